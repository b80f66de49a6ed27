// The 53 methods once, in code order, each with its parameters as the interface declares them
// and the names of its inputs: X(name, (parameters..., Result* result), (inputs...)). The proxy,
// the default implementation, the dispatcher, forwarding services and the tools' parameter names
// are made from it; IZqFactoryInterface.h checks each entry against its own declaration and code.
#pragma once

#include <cstddef>
#include <string_view>

// clang-format off
#define ZQFACTORY_METHODS(X)                                                                       \
    X(ReleaseFacHidlResource, (int32_t* result), ())                                               \
    X(TrigerManuSpecificOper, (int32_t operation, int32_t parameter, const std::string& data,      \
                               IFacIntStrStr* result),                                             \
                              (operation, parameter, data))                                        \
    X(ManuSpecificOperWithResult, (int32_t operation, int32_t parameter, const std::string& data,  \
                                   IFacIntStrStr* result),                                         \
                                  (operation, parameter, data))                                    \
    X(getApparatusModel, (int32_t type, int32_t index, IFacIntStr* result), (type, index))         \
    X(getBackgroundDebugMode, (int32_t* result), ())                                               \
    X(getBoundPlmnInfo, (int32_t slot, int64_t plmn, IFacIntStr* result), (slot, plmn))            \
    X(getControlFlag, (int32_t flag, int32_t index, IFacIntStr* result), (flag, index))            \
    X(getDeviceInfo, (int32_t item, IFacIntStr* result), (item))                                   \
    X(getFuseState, (int32_t* result), ())                                                         \
    X(getI2cCheckInfo, (int32_t bus, IFacIntStrStr* result), (bus))                                \
    X(getManufactureFileName, (IFacIntStr* result), ())                                            \
    X(getManufactureMode, (int32_t* result), ())                                                   \
    X(getMmiDeviceFeaturesCheckResult, (int32_t feature, int32_t* result), (feature))              \
    X(getMmiDeviceSelfCheckResult, (IFacIntStr* result), ())                                       \
    X(getNvBackupResult, (int32_t* result), ())                                                    \
    X(getTestResult, (int32_t test, IFacIntStr* result), (test))                                   \
    X(getVersionAndTime, (int32_t component, IFacIntStr* result), (component))                     \
    X(isFactoryVersion, (bool* result), ())                                                        \
    X(rtFpgaTest, (const std::string& command, int32_t parameter, IFacIntStr* result),             \
                  (command, parameter))                                                            \
    X(rtSetSocInfo, (const std::string& key, const std::string& value, int32_t* result),           \
                    (key, value))                                                                  \
    X(operationFmdEnvironment, (int32_t operation, const std::string& key,                         \
                                const std::string& value, int32_t* result),                        \
                               (operation, key, value))                                            \
    X(sendFmdData, (const FmdMsg& message, int32_t* result), (message))                            \
    X(sendFmdOperation, (const FmdCmdData& command, int32_t* result), (command))                   \
    X(setBackgroundDebugMode, (int32_t mode, const std::string& reason, int32_t* result),          \
                              (mode, reason))                                                      \
    X(setCommandResult, (const std::string& command, const std::string& output, int32_t code,      \
                         IFacIntStr* result),                                                      \
                        (command, output, code))                                                   \
    X(setControlFlag, (int32_t flag, const std::string& value, int32_t index, int32_t* result),    \
                      (flag, value, index))                                                        \
    X(setDeviceInfo, (int32_t item, const std::string& value, int32_t* result), (item, value))     \
    X(setLightSleep, (int32_t enable, int32_t* result), (enable))                                  \
    X(setMmiResult, (int32_t item, int32_t value, int32_t* result), (item, value))                 \
    X(setTestResult, (int32_t test, const std::string& value, int32_t* result), (test, value))     \
    X(usbPlugControl, (const std::string& command, IFacIntStr* result), (command))                 \
    X(vr_command_test, (const std::string& command, int32_t arg1, int32_t arg2, int32_t arg3,      \
                        IFacIntStr* result),                                                       \
                       (command, arg1, arg2, arg3))                                                \
    X(nv_common_read, (int32_t item, const std::string& key, int32_t length, IFacIntStr* result),  \
                      (item, key, length))                                                         \
    X(nv_common_write, (int32_t item, const std::string& key, int32_t length,                      \
                        const std::string& value, int32_t* result),                                \
                       (item, key, length, value))                                                 \
    X(oeminfo_Read, (int32_t id, int32_t size, IFacIntByte* result), (id, size))                   \
    X(oeminfo_Read_reused, (int32_t id, int32_t subId, int32_t size, IFacIntByte* result),         \
                           (id, subId, size))                                                      \
    X(oeminfo_erase, (int32_t id, int32_t* result), (id))                                          \
    X(oeminfo_erase_reused, (int32_t id, int32_t subId, int32_t* result), (id, subId))             \
    X(oeminfo_write, (int32_t id, int32_t size, const std::vector<uint8_t>& data,                  \
                      int32_t* result),                                                            \
                     (id, size, data))                                                             \
    X(oeminfo_write_reused, (int32_t id, int32_t subId, int32_t size,                              \
                             const std::vector<uint8_t>& data, int32_t* result),                   \
                            (id, subId, size, data))                                               \
    X(oeminfo_getinfo, (int32_t id, IOemIntIntInt* result), (id))                                  \
    X(setWifiCommand, (const std::string& command, const std::string& parameter, int32_t mode,     \
                       IFacBoolStr* result),                                                       \
                      (command, parameter, mode))                                                  \
    X(rtMapperTest, (const std::string& parameter, IFacIntStr* result), (parameter))               \
    X(rtDDRTest, (const std::string& mode, const std::string& size, const std::string& pattern,    \
                  IFacIntStr* result),                                                             \
                 (mode, size, pattern))                                                            \
    X(rtEmmcStressAgingTest, (const std::string& mode, const std::string& duration,                \
                              const std::string& pattern, IFacIntStr* result),                     \
                             (mode, duration, pattern))                                            \
    X(rtStorageJoblessTest, (const std::string& mode, const std::string& parameter,                \
                             IFacIntStr* result),                                                  \
                            (mode, parameter))                                                     \
    X(rtStorageTestJudge, (const std::string& parameter, IFacIntStr* result), (parameter))         \
    X(rtWatchdogCtrl, (const std::string& command, IFacIntStr* result), (command))                 \
    X(rtGetSocInfo, (const std::string& key, IFacIntStr* result), (key))                           \
    X(rtJtagCtrl, (const std::string& command, IFacIntStr* result), (command))                     \
    X(rtSocTest, (const std::string& test, const std::string& parameter, IFacIntStr* result),      \
                 (test, parameter))                                                                \
    X(socVoltageOffsetByID, (int32_t id, IFacIntStr* result), (id))                                \
    X(lockBigCpu, (int32_t lock, int32_t* result), (lock))

#define ZQFACTORY_VERSION_QUERIES(X)                                                               \
    X(getInterfaceVersion, (int32_t* result), ())                                                  \
    X(getInterfaceHash, (std::string* result), ())

// clang-format on

// Declares one method as an override, inside a class derived from IZqFactoryInterface:
// ZQFACTORY_METHODS(ZQFACTORY_OVERRIDE_DECLARATION).
#define ZQFACTORY_OVERRIDE_DECLARATION(name, parameters, inputs) \
    ::ndk::ScopedAStatus name parameters override;

namespace aidl::vendor::orvex::hardware::zqfactoryinterface::method_list {

constexpr bool isNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The last name in each comma-separated part of a parenthesised list as the list spells it:
// "item" and "result" of "(int32_t item, IFacIntStr* result)", "id" of "(id)". Empty past the
// last part. No type of the interface has a comma of its own.
constexpr std::string_view nameAt(std::string_view list, size_t index) {
    size_t part = 0;
    std::string_view last;
    for (size_t i = 0; i < list.size();) {
        if (isNameCharacter(list[i])) {
            size_t end = i;
            while (end < list.size() && isNameCharacter(list[end])) ++end;
            if (part == index) last = list.substr(i, end - i);
            i = end;
            continue;
        }
        if (list[i] == ',') {
            if (part == index) return last;
            ++part;
        }
        ++i;
    }
    return part == index ? last : std::string_view();
}

constexpr size_t nameCount(std::string_view list) {
    size_t count = 0;
    while (!nameAt(list, count).empty()) ++count;
    return count;
}

// The inputs name the parameters in order, and the last parameter is the result.
constexpr bool inputsNameParameters(std::string_view parameters, std::string_view inputs) {
    const size_t count = nameCount(inputs);
    if (nameCount(parameters) != count + 1 || nameAt(parameters, count) != "result") return false;
    for (size_t i = 0; i < count; ++i) {
        if (nameAt(parameters, i) != nameAt(inputs, i)) return false;
    }
    return true;
}

// Two inputs of one type swapped would still compile wherever the list forwards a call.
#define ZQFACTORY_CHECK_INPUTS(name, parameters, inputs)      \
    static_assert(inputsNameParameters(#parameters, #inputs), \
                  "MethodList.h: the inputs of " #name        \
                  " must name its parameters in order, and its last one must be result");
ZQFACTORY_METHODS(ZQFACTORY_CHECK_INPUTS)
ZQFACTORY_VERSION_QUERIES(ZQFACTORY_CHECK_INPUTS)
#undef ZQFACTORY_CHECK_INPUTS

}  // namespace aidl::vendor::orvex::hardware::zqfactoryinterface::method_list
