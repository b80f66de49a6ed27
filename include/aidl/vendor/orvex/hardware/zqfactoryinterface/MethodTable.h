// The method table as data: every operation paired with its transaction code and its shape,
// for code that reaches methods generically (the proxy, the dispatcher, tools).
#pragma once

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/IZqFactoryInterface.h>

// X(name) for the 53 methods, in code order. Their codes are IZqFactoryInterface::TRANSACTION_name.
#define ZQFACTORY_METHODS(X)           \
    X(ReleaseFacHidlResource)          \
    X(TrigerManuSpecificOper)          \
    X(ManuSpecificOperWithResult)      \
    X(getApparatusModel)               \
    X(getBackgroundDebugMode)          \
    X(getBoundPlmnInfo)                \
    X(getControlFlag)                  \
    X(getDeviceInfo)                   \
    X(getFuseState)                    \
    X(getI2cCheckInfo)                 \
    X(getManufactureFileName)          \
    X(getManufactureMode)              \
    X(getMmiDeviceFeaturesCheckResult) \
    X(getMmiDeviceSelfCheckResult)     \
    X(getNvBackupResult)               \
    X(getTestResult)                   \
    X(getVersionAndTime)               \
    X(isFactoryVersion)                \
    X(rtFpgaTest)                      \
    X(rtSetSocInfo)                    \
    X(operationFmdEnvironment)         \
    X(sendFmdData)                     \
    X(sendFmdOperation)                \
    X(setBackgroundDebugMode)          \
    X(setCommandResult)                \
    X(setControlFlag)                  \
    X(setDeviceInfo)                   \
    X(setLightSleep)                   \
    X(setMmiResult)                    \
    X(setTestResult)                   \
    X(usbPlugControl)                  \
    X(vr_command_test)                 \
    X(nv_common_read)                  \
    X(nv_common_write)                 \
    X(oeminfo_Read)                    \
    X(oeminfo_Read_reused)             \
    X(oeminfo_erase)                   \
    X(oeminfo_erase_reused)            \
    X(oeminfo_write)                   \
    X(oeminfo_write_reused)            \
    X(oeminfo_getinfo)                 \
    X(setWifiCommand)                  \
    X(rtMapperTest)                    \
    X(rtDDRTest)                       \
    X(rtEmmcStressAgingTest)           \
    X(rtStorageJoblessTest)            \
    X(rtStorageTestJudge)              \
    X(rtWatchdogCtrl)                  \
    X(rtGetSocInfo)                    \
    X(rtJtagCtrl)                      \
    X(rtSocTest)                       \
    X(socVoltageOffsetByID)            \
    X(lockBigCpu)

// The two version queries, answered by the stub itself rather than by the implementation.
#define ZQFACTORY_VERSION_QUERIES(X) \
    X(getInterfaceVersion)           \
    X(getInterfaceHash)

namespace aidl::vendor::orvex::hardware::zqfactoryinterface {

template <auto Method>
struct MethodCode;

#define ZQFACTORY_METHOD_CODE(name)                                                          \
    template <>                                                                              \
    struct MethodCode<&IZqFactoryInterface::name> {                                          \
        static constexpr transaction_code_t value = IZqFactoryInterface::TRANSACTION_##name; \
    };
ZQFACTORY_METHODS(ZQFACTORY_METHOD_CODE)
ZQFACTORY_VERSION_QUERIES(ZQFACTORY_METHOD_CODE)
#undef ZQFACTORY_METHOD_CODE

// Splits a method's parameters into its inputs and the result that the trailing pointer
// receives: every method has that one shape.
template <typename MethodPointer>
struct MethodShape;

template <typename... Params>
struct MethodShape<::ndk::ScopedAStatus (IZqFactoryInterface::*)(Params...)> {
    static constexpr size_t kInputCount = sizeof...(Params) - 1;
    using ResultPointer = std::tuple_element_t<kInputCount, std::tuple<Params...>>;
    static_assert(std::is_pointer_v<ResultPointer>, "a method's last parameter is its result");
    using Result = std::remove_pointer_t<ResultPointer>;

    template <size_t... I>
    static auto inputsOf(std::index_sequence<I...>)
        -> std::tuple<std::decay_t<std::tuple_element_t<I, std::tuple<Params...>>>...>;
    // Each input as a value, default-constructed before it is read.
    using Inputs = decltype(inputsOf(std::make_index_sequence<kInputCount>()));
};

}  // namespace aidl::vendor::orvex::hardware::zqfactoryinterface
