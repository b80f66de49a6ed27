#include "BenchService.h"

#include "CpuPinning.h"

namespace zq_bench {

::ndk::ScopedAStatus BenchService::getFuseState(int32_t* result) {
    *result = kFuseState;
    return ok();
}

::ndk::ScopedAStatus BenchService::sendFmdData(const FmdMsg& message, int32_t* result) {
    *result = static_cast<int32_t>(message.events.size());
    return ok();
}

::ndk::ScopedAStatus BenchService::rtDDRTest(const std::string& mode, const std::string& size,
                                             const std::string& pattern, IFacIntStr* result) {
    result->intValue = static_cast<int32_t>(mode.size() + size.size() + pattern.size());
    // Short enough to stay inside std::string, as a verdict usually is.
    result->strValue = "PASS";
    return ok();
}

::ndk::ScopedAStatus BenchService::lockBigCpu(int32_t /*lock*/, int32_t* /*result*/) {
    return ::ndk::ScopedAStatus::fromServiceSpecificError(kBusyError);
}

void PinningBenchService::pinServingThread() const {
    thread_local int pinnedTo = -1;
    if (mCpu < 0 || pinnedTo == mCpu) return;
    pinThisThread(mCpu);
    pinnedTo = mCpu;
}

::ndk::ScopedAStatus PinningBenchService::getFuseState(int32_t* result) {
    pinServingThread();
    return BenchService::getFuseState(result);
}

::ndk::ScopedAStatus PinningBenchService::rtDDRTest(const std::string& mode,
                                                    const std::string& size,
                                                    const std::string& pattern,
                                                    IFacIntStr* result) {
    pinServingThread();
    return BenchService::rtDDRTest(mode, size, pattern, result);
}

}  // namespace zq_bench
