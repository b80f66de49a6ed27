// The call shapes the call rows measure, each run against any implementation of the
// interface: a proxy, a remote, or the service itself.
#pragma once

#include <cstdint>
#include <cstring>

#include <android/binder_auto_utils.h>

#include "BenchService.h"
#include "BenchValues.h"

namespace zq_bench {

namespace zqfactoryinterface = ::aidl::vendor::orvex::hardware::zqfactoryinterface;

// Used in two steps: the call operator makes the call and keeps the answer in the object, then
// answered() judges it together with the returned status. The result is not reset between calls,
// so pass the status of the latest call.
struct FuseStateCall {
    static constexpr const char* kName = "getFuseState";
    int32_t result = 0;
    ::ndk::ScopedAStatus operator()(zqfactoryinterface::IZqFactoryInterface& target) {
        return target.getFuseState(&result);
    }
    // The result starts at 0, which differs from kFuseState, so a first call that leaves it
    // unwritten does not count as answered.
    bool answered(const ::ndk::ScopedAStatus& status) const {
        return status.isOk() && result == BenchService::kFuseState;
    }
};

struct DdrTestCall {
    static constexpr const char* kName = "rtDDRTest";
    // Built once with the object, so repeated calls do not pay for constructing these strings.
    DdrTestArguments arguments;
    zqfactoryinterface::IFacIntStr result;
    ::ndk::ScopedAStatus operator()(zqfactoryinterface::IZqFactoryInterface& target) {
        return target.rtDDRTest(arguments.mode, arguments.size, arguments.pattern, &result);
    }
    bool answered(const ::ndk::ScopedAStatus& status) const {
        return status.isOk() && result.strValue == "PASS";
    }
};

struct FmdDataCall {
    static constexpr const char* kName = "sendFmdData/16";
    // Building 16 events of 17 strings each makes 272 strings; doing it here keeps that work out
    // of the call operator.
    zqfactoryinterface::FmdMsg message = fmdMessage(16);
    int32_t result = 0;
    ::ndk::ScopedAStatus operator()(zqfactoryinterface::IZqFactoryInterface& target) {
        return target.sendFmdData(message, &result);
    }
    bool answered(const ::ndk::ScopedAStatus& status) const {
        // The service answers the number of events it received, so this 16 must change together
        // with the one given to fmdMessage and the one in the name.
        return status.isOk() && result == 16;
    }
};

struct ErrorCall {
    static constexpr const char* kName = "lockBigCpu-error";
    int32_t result = 0;
    ::ndk::ScopedAStatus operator()(zqfactoryinterface::IZqFactoryInterface& target) {
        // 1 differs from kLockWithReason, which is 2, so the service fails without a message.
        return target.lockBigCpu(1, &result);
    }
    // Here the failure is the expected answer: an OK status or another kind of exception counts as
    // not answered. The exception code is checked first because the service-specific code has
    // meaning only for that exception.
    bool answered(const ::ndk::ScopedAStatus& status) const {
        return status.getExceptionCode() == EX_SERVICE_SPECIFIC &&
               status.getServiceSpecificError() == BenchService::kBusyError;
    }
};

// The same error, carrying a message back as well.
struct ErrorMessageCall {
    static constexpr const char* kName = "lockBigCpu-error-message";
    int32_t result = 0;
    ::ndk::ScopedAStatus operator()(zqfactoryinterface::IZqFactoryInterface& target) {
        return target.lockBigCpu(BenchService::kLockWithReason, &result);
    }
    bool answered(const ::ndk::ScopedAStatus& status) const {
        // The text is compared by content, since a message that crossed a process boundary is a
        // copy at another address.
        return status.getExceptionCode() == EX_SERVICE_SPECIFIC &&
               status.getServiceSpecificError() == BenchService::kBusyError &&
               std::strcmp(status.getMessage(), BenchService::kBusyMessage) == 0;
    }
};

}  // namespace zq_bench
