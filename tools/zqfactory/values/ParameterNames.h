// The parameter names of every operation, for `describe`, `methods` and arguments given as JSON
// (`call METHOD -d '{"item": 8}'`). The names travel nowhere on the wire; they are the ones the
// interface's header declares. The command table checks at compile time that each method has
// exactly one name per input.
#pragma once

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/IZqFactoryInterface.h>

// X(method, "space-separated names, in argument order").
#define ZQFACTORY_PARAMETER_NAMES(X)                          \
    X(ReleaseFacHidlResource, "")                             \
    X(TrigerManuSpecificOper, "operation parameter data")     \
    X(ManuSpecificOperWithResult, "operation parameter data") \
    X(getApparatusModel, "type index")                        \
    X(getBackgroundDebugMode, "")                             \
    X(getBoundPlmnInfo, "slot plmn")                          \
    X(getControlFlag, "flag index")                           \
    X(getDeviceInfo, "item")                                  \
    X(getFuseState, "")                                       \
    X(getI2cCheckInfo, "bus")                                 \
    X(getManufactureFileName, "")                             \
    X(getManufactureMode, "")                                 \
    X(getMmiDeviceFeaturesCheckResult, "feature")             \
    X(getMmiDeviceSelfCheckResult, "")                        \
    X(getNvBackupResult, "")                                  \
    X(getTestResult, "test")                                  \
    X(getVersionAndTime, "component")                         \
    X(isFactoryVersion, "")                                   \
    X(rtFpgaTest, "command parameter")                        \
    X(rtSetSocInfo, "key value")                              \
    X(operationFmdEnvironment, "operation key value")         \
    X(sendFmdData, "message")                                 \
    X(sendFmdOperation, "command")                            \
    X(setBackgroundDebugMode, "mode reason")                  \
    X(setCommandResult, "command output code")                \
    X(setControlFlag, "flag value index")                     \
    X(setDeviceInfo, "item value")                            \
    X(setLightSleep, "enable")                                \
    X(setMmiResult, "item value")                             \
    X(setTestResult, "test value")                            \
    X(usbPlugControl, "command")                              \
    X(vr_command_test, "command arg1 arg2 arg3")              \
    X(nv_common_read, "item key length")                      \
    X(nv_common_write, "item key length value")               \
    X(oeminfo_Read, "id size")                                \
    X(oeminfo_Read_reused, "id subId size")                   \
    X(oeminfo_erase, "id")                                    \
    X(oeminfo_erase_reused, "id subId")                       \
    X(oeminfo_write, "id size data")                          \
    X(oeminfo_write_reused, "id subId size data")             \
    X(oeminfo_getinfo, "id")                                  \
    X(setWifiCommand, "command parameter mode")               \
    X(rtMapperTest, "parameter")                              \
    X(rtDDRTest, "mode size pattern")                         \
    X(rtEmmcStressAgingTest, "mode duration pattern")         \
    X(rtStorageJoblessTest, "mode parameter")                 \
    X(rtStorageTestJudge, "parameter")                        \
    X(rtWatchdogCtrl, "command")                              \
    X(rtGetSocInfo, "key")                                    \
    X(rtJtagCtrl, "command")                                  \
    X(rtSocTest, "test parameter")                            \
    X(socVoltageOffsetByID, "id")                             \
    X(lockBigCpu, "lock")                                     \
    X(getInterfaceVersion, "")                                \
    X(getInterfaceHash, "")

namespace zqfactory {

template <auto Method>
struct ParameterNames;

#define ZQFACTORY_DECLARE_PARAMETER_NAMES(method, names)                                     \
    template <>                                                                              \
    struct ParameterNames<                                                                   \
        &::aidl::vendor::orvex::hardware::zqfactoryinterface::IZqFactoryInterface::method> { \
        static constexpr const char* value = names;                                          \
    };
ZQFACTORY_PARAMETER_NAMES(ZQFACTORY_DECLARE_PARAMETER_NAMES)
#undef ZQFACTORY_DECLARE_PARAMETER_NAMES

}  // namespace zqfactory
