// The arguments of a dump or a shell command sent to another process: int32 count, then each
// argument as a string.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <android/binder_parcel.h>

namespace binder_host {

binder_status_t writeCommandArguments(AParcel* parcel, const char** args, uint32_t count);

// The arguments as read, and the array of pointers to them that a callback takes.
struct CommandArguments {
    std::vector<std::string> strings;
    std::vector<const char*> argv;
};

binder_status_t readCommandArguments(const AParcel* parcel, CommandArguments* arguments);

}  // namespace binder_host
