#include "conformance/RequestBytes.h"

#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>

namespace zqfactory {

namespace {

std::vector<uint8_t> bytesOf(const AParcel* parcel) {
    std::vector<uint8_t> bytes(static_cast<size_t>(AParcel_getDataSize(parcel)));
    if (!bytes.empty() && AParcel_marshal(parcel, bytes.data(), 0, bytes.size()) != STATUS_OK) {
        bytes.clear();
    }
    return bytes;
}

}  // namespace

bool isIntegerKind(const std::string& kind) { return kind == "int32" || kind == "int64"; }

Json sampleArguments(const MethodCommand& method) {
    Json args = Json::object();
    for (const Parameter& parameter : method.parameters) {
        if (isIntegerKind(parameter.kind)) {
            args[parameter.name] = 1;
        } else if (parameter.kind == "string") {
            // A query where a command is taken: the usb, watchdog and jtag controls know it.
            args[parameter.name] = "status";
        } else if (parameter.kind == "bytes") {
            // One byte, as long as the integers before it say.
            args[parameter.name] = "a5";
        } else {
            args[parameter.name] = Json::object();
        }
    }
    return args;
}

bool requestBytes(const MethodCommand& method, const Json& args, RequestBytes* request,
                  std::string* error) {
    RequestWriter writer;
    if (!method.requestFromJson(args, &writer, error)) return false;
    ::ndk::ScopedAParcel parcel(AParcel_create());
    request->inputStarts.clear();
    const binder_status_t status = writer(parcel.get(), &request->inputStarts);
    if (status != STATUS_OK) {
        *error = "the arguments cannot be written: status " + std::to_string(status);
        return false;
    }
    request->bytes = bytesOf(parcel.get());
    return true;
}

std::vector<uint8_t> int32Bytes(int32_t value) {
    ::ndk::ScopedAParcel parcel(AParcel_create());
    AParcel_writeInt32(parcel.get(), value);
    return bytesOf(parcel.get());
}

}  // namespace zqfactory
