/*
 * Answers calls with constants, with the sizes of what arrived or with a fixed error, so a caller
 * can tell that its data made the trip. The one block of stored bytes is filled at construction
 * and only read afterwards, so serving threads share it without a lock. The pinning variant places
 * the serving thread first and then hands the call to the plain service, so both give the same
 * answers.
 */
#include "BenchService.h"

#include <algorithm>
#include <cstddef>

#include "CpuPinning.h"

namespace zq_bench {

using namespace ::aidl::vendor::orvex::hardware::zqfactoryinterface;

BenchService::BenchService() : mStoredBytes(static_cast<size_t>(kMaxReadSize), 0x5a) {}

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
    // The summed lengths depend on all three strings: "stress", "0x40000000" and
    // "walking-ones-0x5a5a" give 6 + 10 + 19 = 35.
    result->intValue = static_cast<int32_t>(mode.size() + size.size() + pattern.size());
    // Short enough to stay inside std::string, as a verdict usually is.
    result->strValue = "PASS";
    return ok();
}

::ndk::ScopedAStatus BenchService::lockBigCpu(int32_t lock, int32_t* /*result*/) {
    // Both paths fail with the same code and leave the result unwritten; only the message differs,
    // which isolates its cost.
    if (lock == kLockWithReason) {
        return ::ndk::ScopedAStatus::fromServiceSpecificErrorWithMessage(kBusyError, kBusyMessage);
    }
    return ::ndk::ScopedAStatus::fromServiceSpecificError(kBusyError);
}

::ndk::ScopedAStatus BenchService::oeminfo_Read(int32_t id, int32_t size, IFacIntByte* result) {
    // Keeps the end iterator below inside the block, which holds exactly kMaxReadSize bytes: -5
    // becomes 0 and gives an empty answer, 2097152 becomes 1048576.
    const auto count = static_cast<std::ptrdiff_t>(std::clamp(size, 0, kMaxReadSize));
    result->intValue = id;
    result->byteValues.assign(mStoredBytes.begin(), mStoredBytes.begin() + count);
    return ok();
}

::ndk::ScopedAStatus BenchService::oeminfo_write(int32_t /*id*/, int32_t /*size*/,
                                                 const std::vector<uint8_t>& data,
                                                 int32_t* result) {
    *result = static_cast<int32_t>(data.size());
    return ok();
}

// The CPU is remembered per thread, not per service, so a thread serving two instances with
// different CPUs moves again when the instance changes. Repeated calls for the same CPU cost one
// comparison and no system call.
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
