// A lean service for the benchmarks: every method answers at once, so a figure shows the cost
// of carrying the call and nothing of the service's own work. The methods the benchmarks call
// live in BenchService.cpp, out of line, like a real service's would be.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/BnZqFactoryInterface.h>

namespace zq_bench {

using namespace ::aidl::vendor::orvex::hardware::zqfactoryinterface;

class BenchService : public BnZqFactoryInterface {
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

    ::ndk::ScopedAStatus ReleaseFacHidlResource(int32_t* /*result*/) override { return ok(); }
    ::ndk::ScopedAStatus TrigerManuSpecificOper(int32_t /*operation*/, int32_t /*parameter*/,
                                                const std::string& /*data*/,
                                                IFacIntStrStr* /*result*/) override {
        return ok();
    }
    ::ndk::ScopedAStatus ManuSpecificOperWithResult(int32_t /*operation*/, int32_t /*parameter*/,
                                                    const std::string& /*data*/,
                                                    IFacIntStrStr* /*result*/) override {
        return ok();
    }
    ::ndk::ScopedAStatus getApparatusModel(int32_t /*type*/, int32_t /*index*/,
                                           IFacIntStr* /*result*/) override {
        return ok();
    }
    ::ndk::ScopedAStatus getBackgroundDebugMode(int32_t* /*result*/) override { return ok(); }
    ::ndk::ScopedAStatus getBoundPlmnInfo(int32_t /*slot*/, int64_t /*plmn*/,
                                          IFacIntStr* /*result*/) override {
        return ok();
    }
    ::ndk::ScopedAStatus getControlFlag(int32_t /*flag*/, int32_t /*index*/,
                                        IFacIntStr* /*result*/) override {
        return ok();
    }
    ::ndk::ScopedAStatus getDeviceInfo(int32_t /*item*/, IFacIntStr* /*result*/) override {
        return ok();
    }
    ::ndk::ScopedAStatus getFuseState(int32_t* result) override;
    ::ndk::ScopedAStatus getI2cCheckInfo(int32_t /*bus*/, IFacIntStrStr* /*result*/) override {
        return ok();
    }
    ::ndk::ScopedAStatus getManufactureFileName(IFacIntStr* /*result*/) override { return ok(); }
    ::ndk::ScopedAStatus getManufactureMode(int32_t* /*result*/) override { return ok(); }
    ::ndk::ScopedAStatus getMmiDeviceFeaturesCheckResult(int32_t /*feature*/,
                                                         int32_t* /*result*/) override {
        return ok();
    }
    ::ndk::ScopedAStatus getMmiDeviceSelfCheckResult(IFacIntStr* /*result*/) override {
        return ok();
    }
    ::ndk::ScopedAStatus getNvBackupResult(int32_t* /*result*/) override { return ok(); }
    ::ndk::ScopedAStatus getTestResult(int32_t /*test*/, IFacIntStr* /*result*/) override {
        return ok();
    }
    ::ndk::ScopedAStatus getVersionAndTime(int32_t /*component*/, IFacIntStr* /*result*/) override {
        return ok();
    }
    ::ndk::ScopedAStatus isFactoryVersion(bool* /*result*/) override { return ok(); }
    ::ndk::ScopedAStatus rtFpgaTest(const std::string& /*command*/, int32_t /*parameter*/,
                                    IFacIntStr* /*result*/) override {
        return ok();
    }
    ::ndk::ScopedAStatus rtSetSocInfo(const std::string& /*key*/, const std::string& /*value*/,
                                      int32_t* /*result*/) override {
        return ok();
    }
    ::ndk::ScopedAStatus operationFmdEnvironment(int32_t /*operation*/, const std::string& /*key*/,
                                                 const std::string& /*value*/,
                                                 int32_t* /*result*/) override {
        return ok();
    }
    ::ndk::ScopedAStatus sendFmdData(const FmdMsg& message, int32_t* result) override;
    ::ndk::ScopedAStatus sendFmdOperation(const FmdCmdData& /*command*/,
                                          int32_t* /*result*/) override {
        return ok();
    }
    ::ndk::ScopedAStatus setBackgroundDebugMode(int32_t /*mode*/, const std::string& /*reason*/,
                                                int32_t* /*result*/) override {
        return ok();
    }
    ::ndk::ScopedAStatus setCommandResult(const std::string& /*command*/,
                                          const std::string& /*output*/, int32_t /*code*/,
                                          IFacIntStr* /*result*/) override {
        return ok();
    }
    ::ndk::ScopedAStatus setControlFlag(int32_t /*flag*/, const std::string& /*value*/,
                                        int32_t /*index*/, int32_t* /*result*/) override {
        return ok();
    }
    ::ndk::ScopedAStatus setDeviceInfo(int32_t /*item*/, const std::string& /*value*/,
                                       int32_t* /*result*/) override {
        return ok();
    }
    ::ndk::ScopedAStatus setLightSleep(int32_t /*enable*/, int32_t* /*result*/) override {
        return ok();
    }
    ::ndk::ScopedAStatus setMmiResult(int32_t /*item*/, int32_t /*value*/,
                                      int32_t* /*result*/) override {
        return ok();
    }
    ::ndk::ScopedAStatus setTestResult(int32_t /*test*/, const std::string& /*value*/,
                                       int32_t* /*result*/) override {
        return ok();
    }
    ::ndk::ScopedAStatus usbPlugControl(const std::string& /*command*/,
                                        IFacIntStr* /*result*/) override {
        return ok();
    }
    ::ndk::ScopedAStatus vr_command_test(const std::string& /*command*/, int32_t /*arg1*/,
                                         int32_t /*arg2*/, int32_t /*arg3*/,
                                         IFacIntStr* /*result*/) override {
        return ok();
    }
    ::ndk::ScopedAStatus nv_common_read(int32_t /*item*/, const std::string& /*key*/,
                                        int32_t /*length*/, IFacIntStr* /*result*/) override {
        return ok();
    }
    ::ndk::ScopedAStatus nv_common_write(int32_t /*item*/, const std::string& /*key*/,
                                         int32_t /*length*/, const std::string& /*value*/,
                                         int32_t* /*result*/) override {
        return ok();
    }
    // Answers `size` bytes taken from a prepared block, as a service reading stored data would.
    ::ndk::ScopedAStatus oeminfo_Read(int32_t id, int32_t size, IFacIntByte* result) override;
    ::ndk::ScopedAStatus oeminfo_Read_reused(int32_t /*id*/, int32_t /*subId*/, int32_t /*size*/,
                                             IFacIntByte* /*result*/) override {
        return ok();
    }
    ::ndk::ScopedAStatus oeminfo_erase(int32_t /*id*/, int32_t* /*result*/) override {
        return ok();
    }
    ::ndk::ScopedAStatus oeminfo_erase_reused(int32_t /*id*/, int32_t /*subId*/,
                                              int32_t* /*result*/) override {
        return ok();
    }
    // Answers how many bytes arrived.
    ::ndk::ScopedAStatus oeminfo_write(int32_t id, int32_t size, const std::vector<uint8_t>& data,
                                       int32_t* result) override;
    ::ndk::ScopedAStatus oeminfo_write_reused(int32_t /*id*/, int32_t /*subId*/, int32_t /*size*/,
                                              const std::vector<uint8_t>& /*data*/,
                                              int32_t* /*result*/) override {
        return ok();
    }
    ::ndk::ScopedAStatus oeminfo_getinfo(int32_t /*id*/, IOemIntIntInt* /*result*/) override {
        return ok();
    }
    ::ndk::ScopedAStatus setWifiCommand(const std::string& /*command*/,
                                        const std::string& /*parameter*/, int32_t /*mode*/,
                                        IFacBoolStr* /*result*/) override {
        return ok();
    }
    ::ndk::ScopedAStatus rtMapperTest(const std::string& /*parameter*/,
                                      IFacIntStr* /*result*/) override {
        return ok();
    }
    ::ndk::ScopedAStatus rtDDRTest(const std::string& mode, const std::string& size,
                                   const std::string& pattern, IFacIntStr* result) override;
    ::ndk::ScopedAStatus rtEmmcStressAgingTest(const std::string& /*mode*/,
                                               const std::string& /*duration*/,
                                               const std::string& /*pattern*/,
                                               IFacIntStr* /*result*/) override {
        return ok();
    }
    ::ndk::ScopedAStatus rtStorageJoblessTest(const std::string& /*mode*/,
                                              const std::string& /*parameter*/,
                                              IFacIntStr* /*result*/) override {
        return ok();
    }
    ::ndk::ScopedAStatus rtStorageTestJudge(const std::string& /*parameter*/,
                                            IFacIntStr* /*result*/) override {
        return ok();
    }
    ::ndk::ScopedAStatus rtWatchdogCtrl(const std::string& /*command*/,
                                        IFacIntStr* /*result*/) override {
        return ok();
    }
    ::ndk::ScopedAStatus rtGetSocInfo(const std::string& /*key*/, IFacIntStr* /*result*/) override {
        return ok();
    }
    ::ndk::ScopedAStatus rtJtagCtrl(const std::string& /*command*/,
                                    IFacIntStr* /*result*/) override {
        return ok();
    }
    ::ndk::ScopedAStatus rtSocTest(const std::string& /*test*/, const std::string& /*parameter*/,
                                   IFacIntStr* /*result*/) override {
        return ok();
    }
    ::ndk::ScopedAStatus socVoltageOffsetByID(int32_t /*id*/, IFacIntStr* /*result*/) override {
        return ok();
    }
    ::ndk::ScopedAStatus lockBigCpu(int32_t lock, int32_t* result) override;

private:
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
                                   const std::string& pattern, IFacIntStr* result) override;

private:
    void pinServingThread() const;

    const int mCpu;
};

}  // namespace zq_bench
