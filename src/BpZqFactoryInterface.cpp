/*
 * Turns calls on the interface into calls on a remote binder. Each method names itself as
 * callRemote's template argument, passes the proxy, the result pointer and then its inputs, and
 * returns the status of the outcome. The result pointer is the last parameter here but comes
 * before the inputs there. The version and hash queries put a cache in front of the same path and
 * fill it only when the outcome says a result was read, so a failed first query is asked again.
 */
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/BpZqFactoryInterface.h>

#include "ProxyCall.h"

namespace aidl::vendor::orvex::hardware::zqfactoryinterface {

// The base class keeps a strong reference of its own, so the caller may drop its copy of the
// binder once the proxy is made.
BpZqFactoryInterface::BpZqFactoryInterface(const ::ndk::SpAIBinder& binder)
    : BpCInterface(binder) {}

// The base class gives up its reference here; the binder lives on while others hold it.
BpZqFactoryInterface::~BpZqFactoryInterface() = default;

// Each method hands its inputs to the one call sequence; the code comes from the method table.
::ndk::ScopedAStatus BpZqFactoryInterface::ReleaseFacHidlResource(int32_t* result) {
    // The outcome is a temporary, so its status is moved out rather than copied, which
    // ScopedAStatus does not allow. The outcome's resultRead flag is dropped: the caller has the
    // status alone to tell whether *result may be used.
    return callRemote<&IZqFactoryInterface::ReleaseFacHidlResource>(*this, result).status;
}

::ndk::ScopedAStatus BpZqFactoryInterface::TrigerManuSpecificOper(int32_t operation,
                                                                  int32_t parameter,
                                                                  const std::string& data,
                                                                  IFacIntStrStr* result) {
    // This method and ManuSpecificOperWithResult take the same types in the same order. The
    // template argument is all that tells the two calls apart, and the wrong name would still
    // compile.
    return callRemote<&IZqFactoryInterface::TrigerManuSpecificOper>(*this, result, operation,
                                                                    parameter, data)
        .status;
}

::ndk::ScopedAStatus BpZqFactoryInterface::ManuSpecificOperWithResult(int32_t operation,
                                                                      int32_t parameter,
                                                                      const std::string& data,
                                                                      IFacIntStrStr* result) {
    return callRemote<&IZqFactoryInterface::ManuSpecificOperWithResult>(*this, result, operation,
                                                                        parameter, data)
        .status;
}

::ndk::ScopedAStatus BpZqFactoryInterface::getApparatusModel(int32_t type, int32_t index,
                                                             IFacIntStr* result) {
    // Both inputs are int32_t, so their order is not checked by the compiler: type 2 with index 0
    // must be passed as 2, 0, and a swap would quietly ask for type 0 with index 2.
    return callRemote<&IZqFactoryInterface::getApparatusModel>(*this, result, type, index).status;
}

::ndk::ScopedAStatus BpZqFactoryInterface::getBackgroundDebugMode(int32_t* result) {
    return callRemote<&IZqFactoryInterface::getBackgroundDebugMode>(*this, result).status;
}

::ndk::ScopedAStatus BpZqFactoryInterface::getBoundPlmnInfo(int32_t slot, int64_t plmn,
                                                            IFacIntStr* result) {
    // The one 64-bit input of the interface. A value such as 5000000000 does not fit in 32 bits,
    // so the type must stay int64_t all the way; narrowing it would compile and change the number.
    return callRemote<&IZqFactoryInterface::getBoundPlmnInfo>(*this, result, slot, plmn).status;
}

::ndk::ScopedAStatus BpZqFactoryInterface::getControlFlag(int32_t flag, int32_t index,
                                                          IFacIntStr* result) {
    // The index comes second here but third in setControlFlag, where the value stands between the
    // two.
    return callRemote<&IZqFactoryInterface::getControlFlag>(*this, result, flag, index).status;
}

::ndk::ScopedAStatus BpZqFactoryInterface::getDeviceInfo(int32_t item, IFacIntStr* result) {
    return callRemote<&IZqFactoryInterface::getDeviceInfo>(*this, result, item).status;
}

::ndk::ScopedAStatus BpZqFactoryInterface::getFuseState(int32_t* result) {
    return callRemote<&IZqFactoryInterface::getFuseState>(*this, result).status;
}

::ndk::ScopedAStatus BpZqFactoryInterface::getI2cCheckInfo(int32_t bus, IFacIntStrStr* result) {
    return callRemote<&IZqFactoryInterface::getI2cCheckInfo>(*this, result, bus).status;
}

::ndk::ScopedAStatus BpZqFactoryInterface::getManufactureFileName(IFacIntStr* result) {
    return callRemote<&IZqFactoryInterface::getManufactureFileName>(*this, result).status;
}

::ndk::ScopedAStatus BpZqFactoryInterface::getManufactureMode(int32_t* result) {
    // Several queries without inputs share this int32_t result, getFuseState and getNvBackupResult
    // among them, so a wrong method name in the template argument would go unnoticed by the
    // compiler.
    return callRemote<&IZqFactoryInterface::getManufactureMode>(*this, result).status;
}

::ndk::ScopedAStatus BpZqFactoryInterface::getMmiDeviceFeaturesCheckResult(int32_t feature,
                                                                           int32_t* result) {
    // The feature number is passed on without a range check here. The soak run uses this: it asks
    // for kFeatureLiveObjects to read the live object count of its peer process.
    return callRemote<&IZqFactoryInterface::getMmiDeviceFeaturesCheckResult>(*this, result, feature)
        .status;
}

::ndk::ScopedAStatus BpZqFactoryInterface::getMmiDeviceSelfCheckResult(IFacIntStr* result) {
    return callRemote<&IZqFactoryInterface::getMmiDeviceSelfCheckResult>(*this, result).status;
}

::ndk::ScopedAStatus BpZqFactoryInterface::getNvBackupResult(int32_t* result) {
    return callRemote<&IZqFactoryInterface::getNvBackupResult>(*this, result).status;
}

::ndk::ScopedAStatus BpZqFactoryInterface::getTestResult(int32_t test, IFacIntStr* result) {
    return callRemote<&IZqFactoryInterface::getTestResult>(*this, result, test).status;
}

::ndk::ScopedAStatus BpZqFactoryInterface::getVersionAndTime(int32_t component,
                                                             IFacIntStr* result) {
    return callRemote<&IZqFactoryInterface::getVersionAndTime>(*this, result, component).status;
}

::ndk::ScopedAStatus BpZqFactoryInterface::isFactoryVersion(bool* result) {
    // The answer is in *result; the returned status tells how the call itself went.
    return callRemote<&IZqFactoryInterface::isFactoryVersion>(*this, result).status;
}

::ndk::ScopedAStatus BpZqFactoryInterface::rtFpgaTest(const std::string& command, int32_t parameter,
                                                      IFacIntStr* result) {
    return callRemote<&IZqFactoryInterface::rtFpgaTest>(*this, result, command, parameter).status;
}

::ndk::ScopedAStatus BpZqFactoryInterface::rtSetSocInfo(const std::string& key,
                                                        const std::string& value, int32_t* result) {
    // Key and value are both strings, so only their order tells them apart.
    return callRemote<&IZqFactoryInterface::rtSetSocInfo>(*this, result, key, value).status;
}

::ndk::ScopedAStatus BpZqFactoryInterface::operationFmdEnvironment(int32_t operation,
                                                                   const std::string& key,
                                                                   const std::string& value,
                                                                   int32_t* result) {
    // The operation goes first, then the key and value in the same order as in rtSetSocInfo.
    return callRemote<&IZqFactoryInterface::operationFmdEnvironment>(*this, result, operation, key,
                                                                     value)
        .status;
}

::ndk::ScopedAStatus BpZqFactoryInterface::sendFmdData(const FmdMsg& message, int32_t* result) {
    // The record is taken by reference, so a caller cannot leave it out; a request with the record
    // marked absent is one the dispatcher must refuse.
    return callRemote<&IZqFactoryInterface::sendFmdData>(*this, result, message).status;
}

::ndk::ScopedAStatus BpZqFactoryInterface::sendFmdOperation(const FmdCmdData& command,
                                                            int32_t* result) {
    return callRemote<&IZqFactoryInterface::sendFmdOperation>(*this, result, command).status;
}

::ndk::ScopedAStatus BpZqFactoryInterface::setBackgroundDebugMode(int32_t mode,
                                                                  const std::string& reason,
                                                                  int32_t* result) {
    return callRemote<&IZqFactoryInterface::setBackgroundDebugMode>(*this, result, mode, reason)
        .status;
}

::ndk::ScopedAStatus BpZqFactoryInterface::setCommandResult(const std::string& command,
                                                            const std::string& output, int32_t code,
                                                            IFacIntStr* result) {
    // Here output and code are inputs, the outcome of a command being reported; the service's
    // answer to this call goes to *result.
    return callRemote<&IZqFactoryInterface::setCommandResult>(*this, result, command, output, code)
        .status;
}

::ndk::ScopedAStatus BpZqFactoryInterface::setControlFlag(int32_t flag, const std::string& value,
                                                          int32_t index, int32_t* result) {
    // For flag 3, value "on" and index 1 the inputs are 3, "on", 1. Flag and index have the same
    // type, so swapping them would compile and set flag 1 at index 3.
    return callRemote<&IZqFactoryInterface::setControlFlag>(*this, result, flag, value, index)
        .status;
}

::ndk::ScopedAStatus BpZqFactoryInterface::setDeviceInfo(int32_t item, const std::string& value,
                                                         int32_t* result) {
    return callRemote<&IZqFactoryInterface::setDeviceInfo>(*this, result, item, value).status;
}

::ndk::ScopedAStatus BpZqFactoryInterface::setLightSleep(int32_t enable, int32_t* result) {
    // The switch is an int32_t rather than a bool, so values other than 0 and 1 are passed on
    // unchanged.
    return callRemote<&IZqFactoryInterface::setLightSleep>(*this, result, enable).status;
}

::ndk::ScopedAStatus BpZqFactoryInterface::setMmiResult(int32_t item, int32_t value,
                                                        int32_t* result) {
    // Item before value, both int32_t: item 5 with value 1 is passed as 5, 1.
    return callRemote<&IZqFactoryInterface::setMmiResult>(*this, result, item, value).status;
}

::ndk::ScopedAStatus BpZqFactoryInterface::setTestResult(int32_t test, const std::string& value,
                                                         int32_t* result) {
    return callRemote<&IZqFactoryInterface::setTestResult>(*this, result, test, value).status;
}

::ndk::ScopedAStatus BpZqFactoryInterface::usbPlugControl(const std::string& command,
                                                          IFacIntStr* result) {
    // An empty command is still a string. The null string, which the dispatcher must refuse for
    // this method, cannot be expressed through a std::string reference.
    return callRemote<&IZqFactoryInterface::usbPlugControl>(*this, result, command).status;
}

::ndk::ScopedAStatus BpZqFactoryInterface::vr_command_test(const std::string& command, int32_t arg1,
                                                           int32_t arg2, int32_t arg3,
                                                           IFacIntStr* result) {
    // The three numbers are alike to the compiler, so they must stay in the order arg1, arg2,
    // arg3.
    return callRemote<&IZqFactoryInterface::vr_command_test>(*this, result, command, arg1, arg2,
                                                             arg3)
        .status;
}

::ndk::ScopedAStatus BpZqFactoryInterface::nv_common_read(int32_t item, const std::string& key,
                                                          int32_t length, IFacIntStr* result) {
    return callRemote<&IZqFactoryInterface::nv_common_read>(*this, result, item, key, length)
        .status;
}

::ndk::ScopedAStatus BpZqFactoryInterface::nv_common_write(int32_t item, const std::string& key,
                                                           int32_t length, const std::string& value,
                                                           int32_t* result) {
    // The length is the caller's own number and is not worked out from the value: a length of 8
    // with a value of three characters is passed on as just that.
    return callRemote<&IZqFactoryInterface::nv_common_write>(*this, result, item, key, length,
                                                             value)
        .status;
}

::ndk::ScopedAStatus BpZqFactoryInterface::oeminfo_Read(int32_t id, int32_t size,
                                                        IFacIntByte* result) {
    // Id, then size: 16 bytes of id 7 is passed as 7, 16.
    return callRemote<&IZqFactoryInterface::oeminfo_Read>(*this, result, id, size).status;
}

::ndk::ScopedAStatus BpZqFactoryInterface::oeminfo_Read_reused(int32_t id, int32_t subId,
                                                               int32_t size, IFacIntByte* result) {
    // The sub-id goes between id and size, so the call for id 7, sub-id 2 and size 16 is 7, 2, 16.
    // A size left in second place, as in oeminfo_Read, would be taken for the sub-id.
    return callRemote<&IZqFactoryInterface::oeminfo_Read_reused>(*this, result, id, subId, size)
        .status;
}

::ndk::ScopedAStatus BpZqFactoryInterface::oeminfo_erase(int32_t id, int32_t* result) {
    return callRemote<&IZqFactoryInterface::oeminfo_erase>(*this, result, id).status;
}

::ndk::ScopedAStatus BpZqFactoryInterface::oeminfo_erase_reused(int32_t id, int32_t subId,
                                                                int32_t* result) {
    // These two integers are id and sub-id, while the same types in oeminfo_Read are id and size.
    return callRemote<&IZqFactoryInterface::oeminfo_erase_reused>(*this, result, id, subId).status;
}

::ndk::ScopedAStatus BpZqFactoryInterface::oeminfo_write(int32_t id, int32_t size,
                                                         const std::vector<uint8_t>& data,
                                                         int32_t* result) {
    // Size and data are passed on side by side; the size is not taken from data.size(), so the
    // caller chooses both.
    return callRemote<&IZqFactoryInterface::oeminfo_write>(*this, result, id, size, data).status;
}

::ndk::ScopedAStatus BpZqFactoryInterface::oeminfo_write_reused(int32_t id, int32_t subId,
                                                                int32_t size,
                                                                const std::vector<uint8_t>& data,
                                                                int32_t* result) {
    // Three integers of one type precede the data, in the order id, sub-id, size, as in
    // oeminfo_Read_reused.
    return callRemote<&IZqFactoryInterface::oeminfo_write_reused>(*this, result, id, subId, size,
                                                                  data)
        .status;
}

::ndk::ScopedAStatus BpZqFactoryInterface::oeminfo_getinfo(int32_t id, IOemIntIntInt* result) {
    return callRemote<&IZqFactoryInterface::oeminfo_getinfo>(*this, result, id).status;
}

::ndk::ScopedAStatus BpZqFactoryInterface::setWifiCommand(const std::string& command,
                                                          const std::string& parameter,
                                                          int32_t mode, IFacBoolStr* result) {
    return callRemote<&IZqFactoryInterface::setWifiCommand>(*this, result, command, parameter, mode)
        .status;
}

::ndk::ScopedAStatus BpZqFactoryInterface::rtMapperTest(const std::string& parameter,
                                                        IFacIntStr* result) {
    return callRemote<&IZqFactoryInterface::rtMapperTest>(*this, result, parameter).status;
}

::ndk::ScopedAStatus BpZqFactoryInterface::rtDDRTest(const std::string& mode,
                                                     const std::string& size,
                                                     const std::string& pattern,
                                                     IFacIntStr* result) {
    // All three strings are passed even when some are empty: a request that holds one string of
    // the three is cut short, and the dispatcher must refuse it.
    return callRemote<&IZqFactoryInterface::rtDDRTest>(*this, result, mode, size, pattern).status;
}

::ndk::ScopedAStatus BpZqFactoryInterface::rtEmmcStressAgingTest(const std::string& mode,
                                                                 const std::string& duration,
                                                                 const std::string& pattern,
                                                                 IFacIntStr* result) {
    // Its inputs and result have the same types as rtDDRTest's, so the method named here is what
    // sends the call to the right place.
    return callRemote<&IZqFactoryInterface::rtEmmcStressAgingTest>(*this, result, mode, duration,
                                                                   pattern)
        .status;
}

::ndk::ScopedAStatus BpZqFactoryInterface::rtStorageJoblessTest(const std::string& mode,
                                                                const std::string& parameter,
                                                                IFacIntStr* result) {
    return callRemote<&IZqFactoryInterface::rtStorageJoblessTest>(*this, result, mode, parameter)
        .status;
}

::ndk::ScopedAStatus BpZqFactoryInterface::rtStorageTestJudge(const std::string& parameter,
                                                              IFacIntStr* result) {
    return callRemote<&IZqFactoryInterface::rtStorageTestJudge>(*this, result, parameter).status;
}

::ndk::ScopedAStatus BpZqFactoryInterface::rtWatchdogCtrl(const std::string& command,
                                                          IFacIntStr* result) {
    return callRemote<&IZqFactoryInterface::rtWatchdogCtrl>(*this, result, command).status;
}

::ndk::ScopedAStatus BpZqFactoryInterface::rtGetSocInfo(const std::string& key,
                                                        IFacIntStr* result) {
    return callRemote<&IZqFactoryInterface::rtGetSocInfo>(*this, result, key).status;
}

::ndk::ScopedAStatus BpZqFactoryInterface::rtJtagCtrl(const std::string& command,
                                                      IFacIntStr* result) {
    return callRemote<&IZqFactoryInterface::rtJtagCtrl>(*this, result, command).status;
}

::ndk::ScopedAStatus BpZqFactoryInterface::rtSocTest(const std::string& test,
                                                     const std::string& parameter,
                                                     IFacIntStr* result) {
    // The test comes first and its parameter second; both are strings, so a swap would compile.
    return callRemote<&IZqFactoryInterface::rtSocTest>(*this, result, test, parameter).status;
}

::ndk::ScopedAStatus BpZqFactoryInterface::socVoltageOffsetByID(int32_t id, IFacIntStr* result) {
    return callRemote<&IZqFactoryInterface::socVoltageOffsetByID>(*this, result, id).status;
}

::ndk::ScopedAStatus BpZqFactoryInterface::lockBigCpu(int32_t lock, int32_t* result) {
    return callRemote<&IZqFactoryInterface::lockBigCpu>(*this, result, lock).status;
}

// The version queries are answered from the cache once a service's answer has been read.
::ndk::ScopedAStatus BpZqFactoryInterface::getInterfaceVersion(int32_t* result) {
    // Relaxed order is enough, as the number is all that is shared and no other data is read on
    // the strength of it. Two threads that both find the cache empty both ask the service, and
    // each stores the answer it got.
    const int32_t cached = cachedVersion.load(std::memory_order_relaxed);
    // -1 means that no answer has been kept yet. A service whose version really was -1 would be
    // asked every time.
    if (cached != -1) {
        *result = cached;
        // A cached answer does not touch the binder, so it is given even after the service's
        // process has gone.
        return ::ndk::ScopedAStatus::fromStatus(STATUS_OK);
    }
    // The outcome is kept in a variable because its flag is needed as well as its status.
    ProxyCallOutcome outcome = callRemote<&IZqFactoryInterface::getInterfaceVersion>(*this, result);
    // Without this check, whatever *result held after a failed call would be given as the version
    // from then on. If the service answers 3, then 3 is stored and the next call returns it
    // without a transaction.
    if (outcome.resultRead) cachedVersion.store(*result, std::memory_order_relaxed);
    // Only a member of the local is returned, which the language does not move by itself, and a
    // copy would not compile.
    return std::move(outcome.status);
}

::ndk::ScopedAStatus BpZqFactoryInterface::getInterfaceHash(std::string* result) {
    // Held during the remote call too. A string cannot be read while another thread assigns it,
    // and callers that arrive during the first query wait here, then find the hash in the cache
    // rather than asking again.
    std::lock_guard<std::mutex> lock(cachedHashMutex);
    // The text "-1" marks the empty cache, as the number does for the version.
    if (cachedHash != "-1") {
        *result = cachedHash;
        return ::ndk::ScopedAStatus::fromStatus(STATUS_OK);
    }
    // The answer is read into the caller's string, not into the cache, so a failed call cannot
    // spoil what later callers see.
    ProxyCallOutcome outcome = callRemote<&IZqFactoryInterface::getInterfaceHash>(*this, result);
    // When nothing was read the cache keeps its "-1", and the next caller asks the service again.
    if (outcome.resultRead) cachedHash = *result;
    return std::move(outcome.status);
}

}  // namespace aidl::vendor::orvex::hardware::zqfactoryinterface
