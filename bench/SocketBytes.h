// How many bytes one call puts on the transport's socket each way, so that its baseline can
// carry exactly as many.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "BenchService.h"
#include "CrossProcess.h"

namespace zq_bench {

namespace zqfactoryinterface = ::aidl::vendor::orvex::hardware::zqfactoryinterface;

struct SocketBytes {
    size_t request = 0;
    size_t reply = 0;
};

// One call of a shape, true when it was answered as expected.
using CheckedCall = std::function<bool(zqfactoryinterface::IZqFactoryInterface&)>;

// Reaches the server through a relay that counts what passes each way, makes the call once to
// leave connection set-up behind, then counts the second call. False, with the reason in
// `error`, when the relay cannot be set up or the call is not answered.
bool measureSocketBytes(const ServerProcess& server, const CheckedCall& call, SocketBytes* bytes,
                        std::string* error);

}  // namespace zq_bench
