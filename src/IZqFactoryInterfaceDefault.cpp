/*
 * Answers the factory operations with a failed status and does no work, giving the interface a
 * concrete implementation that has no device behind it. The operations go through one helper, so
 * they fail in the same way and a caller needs a single check to recognise them. The version and
 * hash queries are the exception: they succeed and write fixed values through their out-pointers.
 * The object has no binder of its own and reports itself as local. No method here keeps state, so
 * calls may come in any order and none affects a later one.
 */
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/IZqFactoryInterface.h>

namespace aidl::vendor::orvex::hardware::zqfactoryinterface {
namespace {

// The arguments are ignored and the result is left exactly as the caller passed it.
::ndk::ScopedAStatus unknownTransaction() {
    // A new status is allocated on every call because ScopedAStatus takes ownership and deletes
    // what it holds; one shared AStatus handed to several wrappers would be deleted more than
    // once. The caller sees isOk() return false and getStatus() return STATUS_UNKNOWN_TRANSACTION,
    // with EX_TRANSACTION_FAILED as the exception code. It is therefore a transport-style failure,
    // distinct from a service-specific error that an implementation might report for a request it
    // understood but could not carry out.
    return ::ndk::ScopedAStatus(AStatus_fromStatus(STATUS_UNKNOWN_TRANSACTION));
}

}  // namespace

::ndk::ScopedAStatus IZqFactoryInterfaceDefault::ReleaseFacHidlResource(int32_t* /*result*/) {
    // Nothing is held here that could be released, so repeating the call gives the same failure
    // each time and leaves the other methods' behaviour as it was.
    return unknownTransaction();
}

::ndk::ScopedAStatus IZqFactoryInterfaceDefault::TrigerManuSpecificOper(int32_t /*operation*/,
                                                                        int32_t /*parameter*/,
                                                                        const std::string& /*data*/,
                                                                        IFacIntStrStr* /*result*/) {
    // The operation code is not examined, so codes 0 and 5000 are refused alike. A refusal from
    // here says nothing about whether a particular code exists.
    return unknownTransaction();
}

::ndk::ScopedAStatus IZqFactoryInterfaceDefault::ManuSpecificOperWithResult(
    int32_t /*operation*/, int32_t /*parameter*/, const std::string& /*data*/,
    IFacIntStrStr* /*result*/) {
    return unknownTransaction();
}

::ndk::ScopedAStatus IZqFactoryInterfaceDefault::getApparatusModel(int32_t /*type*/,
                                                                   int32_t /*index*/,
                                                                   IFacIntStr* /*result*/) {
    return unknownTransaction();
}

::ndk::ScopedAStatus IZqFactoryInterfaceDefault::getBackgroundDebugMode(int32_t* /*result*/) {
    // The mode comes back through the pointer and the failure through the return value. A caller
    // that set its variable to 1 beforehand still reads 1 afterwards, so it must test the status
    // before using the number.
    return unknownTransaction();
}

::ndk::ScopedAStatus IZqFactoryInterfaceDefault::getBoundPlmnInfo(int32_t /*slot*/,
                                                                  int64_t /*plmn*/,
                                                                  IFacIntStr* /*result*/) {
    return unknownTransaction();
}

::ndk::ScopedAStatus IZqFactoryInterfaceDefault::getControlFlag(int32_t /*flag*/, int32_t /*index*/,
                                                                IFacIntStr* /*result*/) {
    return unknownTransaction();
}

::ndk::ScopedAStatus IZqFactoryInterfaceDefault::getDeviceInfo(int32_t /*item*/,
                                                               IFacIntStr* /*result*/) {
    return unknownTransaction();
}

::ndk::ScopedAStatus IZqFactoryInterfaceDefault::getFuseState(int32_t* /*result*/) {
    return unknownTransaction();
}

::ndk::ScopedAStatus IZqFactoryInterfaceDefault::getI2cCheckInfo(int32_t /*bus*/,
                                                                 IFacIntStrStr* /*result*/) {
    // The record behind the pointer is neither cleared nor filled. If a caller reuses one record
    // across several bus numbers, it still holds the data of the last call that succeeded
    // elsewhere.
    return unknownTransaction();
}

::ndk::ScopedAStatus IZqFactoryInterfaceDefault::getManufactureFileName(IFacIntStr* /*result*/) {
    return unknownTransaction();
}

::ndk::ScopedAStatus IZqFactoryInterfaceDefault::getManufactureMode(int32_t* /*result*/) {
    return unknownTransaction();
}

::ndk::ScopedAStatus IZqFactoryInterfaceDefault::getMmiDeviceFeaturesCheckResult(
    int32_t /*feature*/, int32_t* /*result*/) {
    // The failure means that no check was run, which is different from a check that ran and found
    // a missing feature. Callers should keep the two cases apart.
    return unknownTransaction();
}

::ndk::ScopedAStatus IZqFactoryInterfaceDefault::getMmiDeviceSelfCheckResult(
    IFacIntStr* /*result*/) {
    return unknownTransaction();
}

::ndk::ScopedAStatus IZqFactoryInterfaceDefault::getNvBackupResult(int32_t* /*result*/) {
    return unknownTransaction();
}

::ndk::ScopedAStatus IZqFactoryInterfaceDefault::getTestResult(int32_t /*test*/,
                                                               IFacIntStr* /*result*/) {
    return unknownTransaction();
}

::ndk::ScopedAStatus IZqFactoryInterfaceDefault::getVersionAndTime(int32_t /*component*/,
                                                                   IFacIntStr* /*result*/) {
    return unknownTransaction();
}

::ndk::ScopedAStatus IZqFactoryInterfaceDefault::isFactoryVersion(bool* /*result*/) {
    // With a bool there is no spare value to signal "no answer": a variable preset to false stays
    // false and looks like a real reply. Only the returned status tells the two apart.
    return unknownTransaction();
}

::ndk::ScopedAStatus IZqFactoryInterfaceDefault::rtFpgaTest(const std::string& /*command*/,
                                                            int32_t /*parameter*/,
                                                            IFacIntStr* /*result*/) {
    return unknownTransaction();
}

::ndk::ScopedAStatus IZqFactoryInterfaceDefault::rtSetSocInfo(const std::string& /*key*/,
                                                              const std::string& /*value*/,
                                                              int32_t* /*result*/) {
    // The strings arrive by reference and are not copied, so nothing from this call outlives it
    // and the caller may reuse or destroy them at once.
    return unknownTransaction();
}

::ndk::ScopedAStatus IZqFactoryInterfaceDefault::operationFmdEnvironment(
    int32_t /*operation*/, const std::string& /*key*/, const std::string& /*value*/,
    int32_t* /*result*/) {
    return unknownTransaction();
}

::ndk::ScopedAStatus IZqFactoryInterfaceDefault::sendFmdData(const FmdMsg& /*message*/,
                                                             int32_t* /*result*/) {
    // The message is dropped here without being queued, so a caller that needs it delivered has to
    // keep its own copy and send it again to another implementation.
    return unknownTransaction();
}

::ndk::ScopedAStatus IZqFactoryInterfaceDefault::sendFmdOperation(const FmdCmdData& /*command*/,
                                                                  int32_t* /*result*/) {
    return unknownTransaction();
}

::ndk::ScopedAStatus IZqFactoryInterfaceDefault::setBackgroundDebugMode(
    int32_t /*mode*/, const std::string& /*reason*/, int32_t* /*result*/) {
    // No mode is remembered. Setting 1 here and then calling getBackgroundDebugMode on the same
    // object yields two failures, not a 1.
    return unknownTransaction();
}

::ndk::ScopedAStatus IZqFactoryInterfaceDefault::setCommandResult(const std::string& /*command*/,
                                                                  const std::string& /*output*/,
                                                                  int32_t /*code*/,
                                                                  IFacIntStr* /*result*/) {
    return unknownTransaction();
}

::ndk::ScopedAStatus IZqFactoryInterfaceDefault::setControlFlag(int32_t /*flag*/,
                                                                const std::string& /*value*/,
                                                                int32_t /*index*/,
                                                                int32_t* /*result*/) {
    // The value is text while the outcome is an integer, and neither is parsed or produced here;
    // "abc" and "1" end in the same status.
    return unknownTransaction();
}

::ndk::ScopedAStatus IZqFactoryInterfaceDefault::setDeviceInfo(int32_t /*item*/,
                                                               const std::string& /*value*/,
                                                               int32_t* /*result*/) {
    return unknownTransaction();
}

::ndk::ScopedAStatus IZqFactoryInterfaceDefault::setLightSleep(int32_t /*enable*/,
                                                               int32_t* /*result*/) {
    return unknownTransaction();
}

::ndk::ScopedAStatus IZqFactoryInterfaceDefault::setMmiResult(int32_t /*item*/, int32_t /*value*/,
                                                              int32_t* /*result*/) {
    return unknownTransaction();
}

::ndk::ScopedAStatus IZqFactoryInterfaceDefault::setTestResult(int32_t /*test*/,
                                                               const std::string& /*value*/,
                                                               int32_t* /*result*/) {
    // Because nothing is stored, getTestResult cannot return this value later, even for the same
    // test number.
    return unknownTransaction();
}

::ndk::ScopedAStatus IZqFactoryInterfaceDefault::usbPlugControl(const std::string& /*command*/,
                                                                IFacIntStr* /*result*/) {
    return unknownTransaction();
}

::ndk::ScopedAStatus IZqFactoryInterfaceDefault::vr_command_test(const std::string& /*command*/,
                                                                 int32_t /*arg1*/, int32_t /*arg2*/,
                                                                 int32_t /*arg3*/,
                                                                 IFacIntStr* /*result*/) {
    // The three integers have no range checks at this level, so a failure is no evidence that one
    // of them was out of bounds.
    return unknownTransaction();
}

::ndk::ScopedAStatus IZqFactoryInterfaceDefault::nv_common_read(int32_t /*item*/,
                                                                const std::string& /*key*/,
                                                                int32_t /*length*/,
                                                                IFacIntStr* /*result*/) {
    return unknownTransaction();
}

::ndk::ScopedAStatus IZqFactoryInterfaceDefault::nv_common_write(int32_t /*item*/,
                                                                 const std::string& /*key*/,
                                                                 int32_t /*length*/,
                                                                 const std::string& /*value*/,
                                                                 int32_t* /*result*/) {
    // The length is not compared with the size of the value. A length of 8 with a 3-character
    // value is refused exactly as a matching pair would be, so this class cannot be used to test
    // argument checking.
    return unknownTransaction();
}

::ndk::ScopedAStatus IZqFactoryInterfaceDefault::oeminfo_Read(int32_t /*id*/, int32_t /*size*/,
                                                              IFacIntByte* /*result*/) {
    // No buffer is sized from the requested size, so zero, negative and very large values cost the
    // same and allocate nothing beyond the status.
    return unknownTransaction();
}

::ndk::ScopedAStatus IZqFactoryInterfaceDefault::oeminfo_Read_reused(int32_t /*id*/,
                                                                     int32_t /*subId*/,
                                                                     int32_t /*size*/,
                                                                     IFacIntByte* /*result*/) {
    return unknownTransaction();
}

::ndk::ScopedAStatus IZqFactoryInterfaceDefault::oeminfo_erase(int32_t /*id*/,
                                                               int32_t* /*result*/) {
    return unknownTransaction();
}

::ndk::ScopedAStatus IZqFactoryInterfaceDefault::oeminfo_erase_reused(int32_t /*id*/,
                                                                      int32_t /*subId*/,
                                                                      int32_t* /*result*/) {
    // No erase takes place, so a caller must not go on as if the entry were gone.
    return unknownTransaction();
}

::ndk::ScopedAStatus IZqFactoryInterfaceDefault::oeminfo_write(int32_t /*id*/, int32_t /*size*/,
                                                               const std::vector<uint8_t>& /*data*/,
                                                               int32_t* /*result*/) {
    return unknownTransaction();
}

::ndk::ScopedAStatus IZqFactoryInterfaceDefault::oeminfo_write_reused(
    int32_t /*id*/, int32_t /*subId*/, int32_t /*size*/, const std::vector<uint8_t>& /*data*/,
    int32_t* /*result*/) {
    // The byte vector is not read, so an empty one is acceptable here whatever size is passed.
    // Overriding this method in a derived class means deciding how size and data.size() relate, as
    // no rule is set at this level.
    return unknownTransaction();
}

::ndk::ScopedAStatus IZqFactoryInterfaceDefault::oeminfo_getinfo(int32_t /*id*/,
                                                                 IOemIntIntInt* /*result*/) {
    return unknownTransaction();
}

::ndk::ScopedAStatus IZqFactoryInterfaceDefault::setWifiCommand(const std::string& /*command*/,
                                                                const std::string& /*parameter*/,
                                                                int32_t /*mode*/,
                                                                IFacBoolStr* /*result*/) {
    return unknownTransaction();
}

::ndk::ScopedAStatus IZqFactoryInterfaceDefault::rtMapperTest(const std::string& /*parameter*/,
                                                              IFacIntStr* /*result*/) {
    return unknownTransaction();
}

::ndk::ScopedAStatus IZqFactoryInterfaceDefault::rtDDRTest(const std::string& /*mode*/,
                                                           const std::string& /*size*/,
                                                           const std::string& /*pattern*/,
                                                           IFacIntStr* /*result*/) {
    return unknownTransaction();
}

::ndk::ScopedAStatus IZqFactoryInterfaceDefault::rtEmmcStressAgingTest(
    const std::string& /*mode*/, const std::string& /*duration*/, const std::string& /*pattern*/,
    IFacIntStr* /*result*/) {
    // The duration is plain text that is never parsed, and the call returns at once instead of
    // running for that time.
    return unknownTransaction();
}

::ndk::ScopedAStatus IZqFactoryInterfaceDefault::rtStorageJoblessTest(
    const std::string& /*mode*/, const std::string& /*parameter*/, IFacIntStr* /*result*/) {
    return unknownTransaction();
}

::ndk::ScopedAStatus IZqFactoryInterfaceDefault::rtStorageTestJudge(
    const std::string& /*parameter*/, IFacIntStr* /*result*/) {
    return unknownTransaction();
}

::ndk::ScopedAStatus IZqFactoryInterfaceDefault::rtWatchdogCtrl(const std::string& /*command*/,
                                                                IFacIntStr* /*result*/) {
    // No watchdog is touched, so the failure must not be taken to mean that one was stopped or
    // started.
    return unknownTransaction();
}

::ndk::ScopedAStatus IZqFactoryInterfaceDefault::rtGetSocInfo(const std::string& /*key*/,
                                                              IFacIntStr* /*result*/) {
    return unknownTransaction();
}

::ndk::ScopedAStatus IZqFactoryInterfaceDefault::rtJtagCtrl(const std::string& /*command*/,
                                                            IFacIntStr* /*result*/) {
    return unknownTransaction();
}

::ndk::ScopedAStatus IZqFactoryInterfaceDefault::rtSocTest(const std::string& /*test*/,
                                                           const std::string& /*parameter*/,
                                                           IFacIntStr* /*result*/) {
    return unknownTransaction();
}

::ndk::ScopedAStatus IZqFactoryInterfaceDefault::socVoltageOffsetByID(int32_t /*id*/,
                                                                      IFacIntStr* /*result*/) {
    // The identifier is not looked up, so known and unknown ones cannot be told apart by the
    // status.
    return unknownTransaction();
}

::ndk::ScopedAStatus IZqFactoryInterfaceDefault::lockBigCpu(int32_t /*lock*/, int32_t* /*result*/) {
    // There is no lock count or owner to balance: a call with 1 needs no matching call with 0.
    return unknownTransaction();
}

::ndk::ScopedAStatus IZqFactoryInterfaceDefault::getInterfaceVersion(int32_t* result) {
    *result = 0;
    // Success is reported along with a literal 0, without consulting IZqFactoryInterface::version.
    // The pointer is written unconditionally and so must not be null, unlike in the operations
    // above, which never dereference theirs.
    return ::ndk::ScopedAStatus(AStatus_newOk());
}

::ndk::ScopedAStatus IZqFactoryInterfaceDefault::getInterfaceHash(std::string* result) {
    *result = "";
    // The caller's string is overwritten before the OK status is created, so its earlier contents
    // are lost. As with the version query, the pointer has to be valid.
    return ::ndk::ScopedAStatus(AStatus_newOk());
}

::ndk::SpAIBinder IZqFactoryInterfaceDefault::asBinder() { return ::ndk::SpAIBinder(); }

// This matches asBinder, which hands back an empty SpAIBinder because there is no remote or local
// binder object. Passing such an instance to IZqFactoryInterface::writeToParcel therefore writes a
// null binder, just as a null instance would. On the reading side fromBinder cannot associate a
// null binder with the class and returns nullptr, while readFromParcel still reports STATUS_OK.
bool IZqFactoryInterfaceDefault::isRemote() { return false; }

}  // namespace aidl::vendor::orvex::hardware::zqfactoryinterface
