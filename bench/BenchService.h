// A lean service for the benchmarks: every method answers at once, so a figure shows the cost
// of carrying the call and nothing of the service's own work. The methods the benchmarks call
// live in BenchService.cpp, out of line, like a real service's would be.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/ForwardingService.h>

namespace zq_bench {

namespace zqfactoryinterface = ::aidl::vendor::orvex::hardware::zqfactoryinterface;

class BenchService : public zqfactoryinterface::ForwardingService<BenchService> {
public:
    // What getFuseState answers, and the service-specific error lockBigCpu always fails with:
    // with a message when asked to lock with kLockWithReason, else without.
    static constexpr int32_t kFuseState = 0x5a;
    static constexpr int32_t kBusyError = 16;
    static constexpr int32_t kLockWithReason = 2;
    static constexpr const char* kBusyMessage = "big cores are held by a running stress test";
    // The most bytes oeminfo_Read answers with; a larger size is answered with this many.
    static constexpr int32_t kMaxReadSize = 1024 * 1024;

    BenchService();

    // The methods the benchmarks look at; every other one answers OK at once.
    ::ndk::ScopedAStatus getFuseState(int32_t* result) override;
    // Answers how many events arrived.
    ::ndk::ScopedAStatus sendFmdData(const zqfactoryinterface::FmdMsg& message,
                                     int32_t* result) override;
    // Answers `size` bytes taken from a prepared block, as a service reading stored data would.
    ::ndk::ScopedAStatus oeminfo_Read(int32_t id, int32_t size,
                                      zqfactoryinterface::IFacIntByte* result) override;
    // Answers how many bytes arrived.
    ::ndk::ScopedAStatus oeminfo_write(int32_t id, int32_t size, const std::vector<uint8_t>& data,
                                       int32_t* result) override;
    ::ndk::ScopedAStatus rtDDRTest(const std::string& mode, const std::string& size,
                                   const std::string& pattern,
                                   zqfactoryinterface::IFacIntStr* result) override;
    ::ndk::ScopedAStatus lockBigCpu(int32_t lock, int32_t* result) override;

private:
    friend class zqfactoryinterface::ForwardingService<BenchService>;

    template <auto Method, typename Result, typename... Inputs>
    ::ndk::ScopedAStatus handle(Result* /*result*/, const Inputs&... /*inputs*/) {
        return ok();
    }

    static ::ndk::ScopedAStatus ok() { return ::ndk::ScopedAStatus::ok(); }

    const std::vector<int8_t> mStoredBytes;
};

// Moves each thread that serves it to one CPU on its first call, so that both ends of a
// thread-hop measurement stay where they were put. Only the methods the thread-hop rows call
// do this; a local call never reaches it.
class PinningBenchService : public BenchService {
public:
    explicit PinningBenchService(int cpu) : mCpu(cpu) {}

    ::ndk::ScopedAStatus getFuseState(int32_t* result) override;
    ::ndk::ScopedAStatus rtDDRTest(const std::string& mode, const std::string& size,
                                   const std::string& pattern,
                                   zqfactoryinterface::IFacIntStr* result) override;

private:
    void pinServingThread() const;

    const int mCpu;
};

}  // namespace zq_bench
