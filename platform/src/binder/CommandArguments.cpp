/*
 * Writes and reads an argument list as a count followed by that many strings. Both directions stop
 * at the first failure and return its status, which leaves the parcel or the output partly filled.
 */
#include "binder/CommandArguments.h"

#include <cstdint>
#include <cstring>
#include <new>

#include <android/binder_parcel_utils.h>

#include "parcel/Parcel.h"

namespace binder_host {

binder_status_t writeCommandArguments(AParcel* parcel, const char** args, uint32_t count) {
    // The count travels as an int32, so a larger one would turn negative.
    if (count > static_cast<uint32_t>(INT32_MAX)) return STATUS_BAD_VALUE;
    binder_status_t status = AParcel_writeInt32(parcel, static_cast<int32_t>(count));
    for (uint32_t i = 0; status == STATUS_OK && i < count; ++i) {
        // Found only on reaching the argument, after the count and the earlier strings are
        // written.
        if (args[i] == nullptr) return STATUS_UNEXPECTED_NULL;
        const size_t length = std::strlen(args[i]);
        if (length > static_cast<size_t>(INT32_MAX)) return STATUS_BAD_VALUE;
        status = AParcel_writeString(parcel, args[i], static_cast<int32_t>(length));
    }
    return status;
}

binder_status_t readCommandArguments(const AParcel* parcel, CommandArguments* arguments) {
    int32_t count = 0;
    binder_status_t status = AParcel_readInt32(parcel, &count);
    if (status != STATUS_OK) return status;
    // Each argument takes at least one int32, so a count the request cannot hold is refused
    // before anything is allocated for it.
    if (count < 0 || static_cast<size_t>(count) > remaining(parcel) / 4) return STATUS_BAD_VALUE;
    try {
        arguments->strings.resize(static_cast<size_t>(count));
        for (std::string& argument : arguments->strings) {
            status = ndk::AParcel_readData(parcel, &argument);
            if (status != STATUS_OK) return status;
        }
        // Pointers are taken only once each string has its final value, since assigning to a
        // string can move its characters. They stay valid while the strings are unchanged.
        arguments->argv.clear();
        arguments->argv.reserve(arguments->strings.size());
        for (const std::string& argument : arguments->strings) {
            arguments->argv.push_back(argument.c_str());
        }
    } catch (const std::bad_alloc&) {
        return STATUS_NO_MEMORY;
    }
    return STATUS_OK;
}

}  // namespace binder_host
