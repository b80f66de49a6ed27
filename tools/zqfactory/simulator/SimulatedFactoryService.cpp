#include "simulator/SimulatedFactoryService.h"

#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <sstream>

#include "control/CallerDescriptors.h"
#include "values/LosslessText.h"

namespace zqfactory {

using namespace ::aidl::vendor::orvex::hardware::zqfactoryinterface;

namespace {

::ndk::ScopedAStatus failure(int32_t code, const std::string& message) {
    return ::ndk::ScopedAStatus::fromServiceSpecificErrorWithMessage(code, message.c_str());
}

::ndk::ScopedAStatus invalid(const std::string& message) {
    return failure(SimulatedFactoryService::kErrorInvalidArgument, message);
}

// Stable across runs and machines, so simulated measurements repeat exactly.
uint32_t fingerprint(std::initializer_list<std::string> parts) {
    uint32_t hash = 2166136261u;
    for (const std::string& part : parts) {
        for (unsigned char c : part) hash = (hash ^ c) * 16777619u;
        hash = (hash ^ 0xff) * 16777619u;
    }
    return hash;
}

// A simulated test: passes unless a parameter asks for a failure ("fail" anywhere in it).
IFacIntStr simulatedTest(const std::string& name, std::initializer_list<std::string> parameters,
                         const std::string& measurement) {
    bool fail = false;
    for (const std::string& parameter : parameters) {
        fail = fail || parameter.find("fail") != std::string::npos;
    }
    IFacIntStr result;
    result.intValue = fail ? 1 : 0;
    result.strValue = name + ": " + (fail ? "FAIL" : "PASS") + " (" + measurement + ")";
    return result;
}

}  // namespace

SimulatedFactoryService::SimulatedFactoryService(std::unique_ptr<FactoryStore> store)
    : mStore(std::move(store)) {}

::ndk::ScopedAStatus SimulatedFactoryService::storeFailure(const std::string& error) {
    return failure(kErrorStore, "the factory store failed: " + error);
}

::ndk::ScopedAStatus SimulatedFactoryService::storeText(Space space, int64_t id,
                                                        const std::string& key,
                                                        const std::string& value, int32_t* result) {
    Stored<Done> written = mStore->putText(space, id, key, value);
    if (!written.ok()) return storeFailure(written.error());
    *result = 0;
    return ::ndk::ScopedAStatus::ok();
}

::ndk::ScopedAStatus SimulatedFactoryService::readText(Space space, int64_t id,
                                                       const std::string& key,
                                                       const std::string& what,
                                                       IFacIntStr* result) {
    Stored<std::optional<std::string>> value = mStore->getText(space, id, key);
    if (!value.ok()) return storeFailure(value.error());
    if (!*value) return failure(kErrorNotFound, what + " is not set");
    // An older store may hold such text; a device's platform would not send it.
    if (!isUtf8(**value)) {
        return failure(kErrorStore, what +
                                        " in the store is not valid UTF-8, which a device "
                                        "cannot send as a string: set it again (zqfactory "
                                        "store export shows it as hex)");
    }
    result->intValue = 0;
    result->strValue = **value;
    return ::ndk::ScopedAStatus::ok();
}

::ndk::ScopedAStatus SimulatedFactoryService::setSetting(const std::string& key, int32_t value,
                                                         int32_t* result) {
    return storeText(Space::kSetting, 0, key, std::to_string(value), result);
}

Stored<int32_t> SimulatedFactoryService::setting(const std::string& key, int32_t fallback) {
    Stored<std::optional<std::string>> value = mStore->getText(Space::kSetting, 0, key);
    if (!value.ok()) return value.failure();
    return *value ? static_cast<int32_t>(std::strtol((*value)->c_str(), nullptr, 10)) : fallback;
}

::ndk::ScopedAStatus SimulatedFactoryService::answerSetting(const std::string& key,
                                                            int32_t fallback, int32_t* result) {
    Stored<int32_t> value = setting(key, fallback);
    if (!value.ok()) return storeFailure(value.error());
    *result = *value;
    return ::ndk::ScopedAStatus::ok();
}

binder_status_t SimulatedFactoryService::dump(int fd, const char** /*args*/, uint32_t /*numArgs*/) {
    std::ostringstream out;
    // The dump stops at the first store failure and says so: a count it could not read is
    // not a count of 0.
    auto report = [&]() -> std::string {
        out << "Simulated factory service\n";
        Stored<int32_t> manufactureMode = setting("manufacture_mode", 1);
        if (!manufactureMode.ok()) return manufactureMode.error();
        out << "  manufacture mode: " << *manufactureMode << "\n";
        Stored<int32_t> debugMode = setting("background_debug_mode", 0);
        if (!debugMode.ok()) return debugMode.error();
        out << "  background debug mode: " << *debugMode << "\n";
        for (Space space : allSpaces()) {
            if (space == Space::kSetting) continue;
            Stored<int64_t> entries = mStore->count(space);
            if (!entries.ok()) return entries.error();
            out << "  " << spaceName(space) << " entries: " << *entries << "\n";
        }
        Stored<int64_t> logged = mStore->fmdLogCount();
        if (!logged.ok()) return logged.error();
        out << "  fmd log entries: " << *logged << "\n";
        Stored<std::vector<std::string>> recent = mStore->recentFmdLog(5);
        if (!recent.ok()) return recent.error();
        for (const std::string& line : *recent) out << "    " << line << "\n";
        return "";
    };
    const std::string error = report();
    if (!error.empty()) out << "the factory store failed: " << error << "\n";
    std::string why;
    const bool written = CallerDescriptors::write(fd, out.str(), AIBinder_getCallingPid(), &why);
    return written && error.empty() ? STATUS_OK : STATUS_UNKNOWN_ERROR;
}

// Resources and manufacture-specific operations.

::ndk::ScopedAStatus SimulatedFactoryService::ReleaseFacHidlResource(int32_t* result) {
    *result = 0;
    return ::ndk::ScopedAStatus::ok();
}

::ndk::ScopedAStatus SimulatedFactoryService::TrigerManuSpecificOper(int32_t operation,
                                                                     int32_t parameter,
                                                                     const std::string& data,
                                                                     IFacIntStrStr* result) {
    result->intValue = 0;
    result->strValue1 = "operation " + std::to_string(operation) + " triggered with parameter " +
                        std::to_string(parameter);
    result->strValue2 = data;
    return ::ndk::ScopedAStatus::ok();
}

::ndk::ScopedAStatus SimulatedFactoryService::ManuSpecificOperWithResult(int32_t operation,
                                                                         int32_t parameter,
                                                                         const std::string& data,
                                                                         IFacIntStrStr* result) {
    const uint32_t code = fingerprint({std::to_string(operation), std::to_string(parameter), data});
    result->intValue = 0;
    result->strValue1 = "operation " + std::to_string(operation) + " done";
    char digest[16];
    std::snprintf(digest, sizeof(digest), "%08" PRIx32, code);
    result->strValue2 = digest;
    return ::ndk::ScopedAStatus::ok();
}

// Device description.

::ndk::ScopedAStatus SimulatedFactoryService::getApparatusModel(int32_t type, int32_t index,
                                                                IFacIntStr* result) {
    if (type < 0 || index < 0) return invalid("type and index must not be negative");
    result->intValue = 0;
    result->strValue = "ZQ-APP-" + std::to_string(type) + "-" + std::to_string(index);
    return ::ndk::ScopedAStatus::ok();
}

::ndk::ScopedAStatus SimulatedFactoryService::getBoundPlmnInfo(int32_t slot, int64_t plmn,
                                                               IFacIntStr* result) {
    if (slot < 0 || slot > 1) return invalid("slot must be 0 or 1");
    result->intValue = 0;
    result->strValue = "slot " + std::to_string(slot) + " bound to PLMN " + std::to_string(plmn);
    return ::ndk::ScopedAStatus::ok();
}

::ndk::ScopedAStatus SimulatedFactoryService::getFuseState(int32_t* result) {
    return answerSetting("fuse_state", 1, result);
}

::ndk::ScopedAStatus SimulatedFactoryService::getI2cCheckInfo(int32_t bus, IFacIntStrStr* result) {
    if (bus < 0 || bus > 15) return invalid("bus must be between 0 and 15");
    char devices[64];
    const uint32_t seed = fingerprint({std::to_string(bus)});
    std::snprintf(devices, sizeof(devices), "0x%02x,0x%02x", 0x10 + seed % 0x30,
                  0x48 + (seed >> 8) % 0x30);
    result->intValue = 0;
    result->strValue1 = "i2c-" + std::to_string(bus);
    result->strValue2 = devices;
    return ::ndk::ScopedAStatus::ok();
}

::ndk::ScopedAStatus SimulatedFactoryService::getManufactureFileName(IFacIntStr* result) {
    result->intValue = 0;
    result->strValue = "/mnt/vendor/factory/manufacture.bin";
    return ::ndk::ScopedAStatus::ok();
}

::ndk::ScopedAStatus SimulatedFactoryService::getVersionAndTime(int32_t component,
                                                                IFacIntStr* result) {
    result->intValue = 0;
    result->strValue = "ZQF-1.0." + std::to_string(component) + " built 2026-12-01T00:00:00Z";
    return ::ndk::ScopedAStatus::ok();
}

::ndk::ScopedAStatus SimulatedFactoryService::isFactoryVersion(bool* result) {
    *result = true;
    return ::ndk::ScopedAStatus::ok();
}

// Device information, test and MMI results, control flags: stored and read back.

::ndk::ScopedAStatus SimulatedFactoryService::getDeviceInfo(int32_t item, IFacIntStr* result) {
    return readText(Space::kDeviceInfo, item, "", "device information " + std::to_string(item),
                    result);
}

::ndk::ScopedAStatus SimulatedFactoryService::setDeviceInfo(int32_t item, const std::string& value,
                                                            int32_t* result) {
    return storeText(Space::kDeviceInfo, item, "", value, result);
}

::ndk::ScopedAStatus SimulatedFactoryService::getTestResult(int32_t test, IFacIntStr* result) {
    return readText(Space::kTestResult, test, "", "test result " + std::to_string(test), result);
}

::ndk::ScopedAStatus SimulatedFactoryService::setTestResult(int32_t test, const std::string& value,
                                                            int32_t* result) {
    return storeText(Space::kTestResult, test, "", value, result);
}

::ndk::ScopedAStatus SimulatedFactoryService::getMmiDeviceFeaturesCheckResult(int32_t feature,
                                                                              int32_t* result) {
    Stored<std::optional<std::string>> value = mStore->getText(Space::kMmiResult, feature, "");
    if (!value.ok()) return storeFailure(value.error());
    if (!*value) {
        return failure(kErrorNotFound, "MMI item " + std::to_string(feature) + " is not set");
    }
    *result = static_cast<int32_t>(std::strtol((*value)->c_str(), nullptr, 10));
    return ::ndk::ScopedAStatus::ok();
}

::ndk::ScopedAStatus SimulatedFactoryService::getMmiDeviceSelfCheckResult(IFacIntStr* result) {
    // intValue: how many MMI items failed (a value other than 1); strValue: item=value pairs.
    int32_t failed = 0;
    std::string summary;
    for (int32_t item = 0; item < 64; ++item) {
        Stored<std::optional<std::string>> value = mStore->getText(Space::kMmiResult, item, "");
        if (!value.ok()) return storeFailure(value.error());
        if (!*value) continue;
        if (**value != "1") ++failed;
        if (!summary.empty()) summary += ";";
        summary += std::to_string(item) + "=" + **value;
    }
    result->intValue = failed;
    result->strValue = summary;
    return ::ndk::ScopedAStatus::ok();
}

::ndk::ScopedAStatus SimulatedFactoryService::setMmiResult(int32_t item, int32_t value,
                                                           int32_t* result) {
    if (item < 0 || item >= 64) return invalid("MMI item must be between 0 and 63");
    return storeText(Space::kMmiResult, item, "", std::to_string(value), result);
}

::ndk::ScopedAStatus SimulatedFactoryService::getControlFlag(int32_t flag, int32_t index,
                                                             IFacIntStr* result) {
    return readText(Space::kControlFlag, flag, std::to_string(index),
                    "control flag " + std::to_string(flag) + "[" + std::to_string(index) + "]",
                    result);
}

::ndk::ScopedAStatus SimulatedFactoryService::setControlFlag(int32_t flag, const std::string& value,
                                                             int32_t index, int32_t* result) {
    return storeText(Space::kControlFlag, flag, std::to_string(index), value, result);
}

::ndk::ScopedAStatus SimulatedFactoryService::setCommandResult(const std::string& command,
                                                               const std::string& output,
                                                               int32_t code, IFacIntStr* result) {
    if (command.empty()) return invalid("the command must not be empty");
    int32_t stored = 0;
    ::ndk::ScopedAStatus status = storeText(Space::kCommandResult, code, command, output, &stored);
    if (!status.isOk()) return status;
    result->intValue = code;
    result->strValue = "result of '" + command + "' recorded";
    return ::ndk::ScopedAStatus::ok();
}

// Modes.

::ndk::ScopedAStatus SimulatedFactoryService::getManufactureMode(int32_t* result) {
    return answerSetting("manufacture_mode", 1, result);
}

::ndk::ScopedAStatus SimulatedFactoryService::getBackgroundDebugMode(int32_t* result) {
    return answerSetting("background_debug_mode", 0, result);
}

::ndk::ScopedAStatus SimulatedFactoryService::setBackgroundDebugMode(int32_t mode,
                                                                     const std::string& reason,
                                                                     int32_t* result) {
    if (mode < 0 || mode > 2) return invalid("background debug mode must be 0, 1 or 2");
    // The mode and its reason change together or not at all.
    Stored<Done> written = mStore->putTexts(
        Space::kSetting, 0,
        {{"background_debug_mode", std::to_string(mode)}, {"background_debug_reason", reason}});
    if (!written.ok()) return storeFailure(written.error());
    *result = 0;
    return ::ndk::ScopedAStatus::ok();
}

::ndk::ScopedAStatus SimulatedFactoryService::setLightSleep(int32_t enable, int32_t* result) {
    return setSetting("light_sleep", enable != 0 ? 1 : 0, result);
}

::ndk::ScopedAStatus SimulatedFactoryService::lockBigCpu(int32_t lock, int32_t* result) {
    return setSetting("big_cpu_locked", lock != 0 ? 1 : 0, result);
}

// NV items.

::ndk::ScopedAStatus SimulatedFactoryService::getNvBackupResult(int32_t* result) {
    // 0: the NV items are backed up (the simulator keeps them in the store).
    *result = 0;
    return ::ndk::ScopedAStatus::ok();
}

::ndk::ScopedAStatus SimulatedFactoryService::nv_common_read(int32_t item, const std::string& key,
                                                             int32_t length, IFacIntStr* result) {
    if (length < 0) return invalid("length must not be negative");
    ::ndk::ScopedAStatus status =
        readText(Space::kNvItem, item, key, "NV item " + std::to_string(item) + "/" + key, result);
    if (status.isOk() && result->strValue.size() > static_cast<size_t>(length)) {
        result->strValue.resize(static_cast<size_t>(length));
    }
    if (status.isOk()) result->intValue = static_cast<int32_t>(result->strValue.size());
    return status;
}

::ndk::ScopedAStatus SimulatedFactoryService::nv_common_write(int32_t item, const std::string& key,
                                                              int32_t length,
                                                              const std::string& value,
                                                              int32_t* result) {
    if (length < 0 || static_cast<size_t>(length) > value.size()) {
        return invalid("length must be between 0 and the value's length");
    }
    return storeText(Space::kNvItem, item, key, value.substr(0, static_cast<size_t>(length)),
                     result);
}

// The OEM information area: blocks of bytes by id (and sub-id for the _reused variants).

::ndk::ScopedAStatus SimulatedFactoryService::readOem(int32_t id, int32_t subId, int32_t size,
                                                      IFacIntByte* result) {
    if (size < 0 || size > kMaxOemBlock) return invalid("size must be between 0 and 65536");
    Stored<std::optional<Bytes>> stored = mStore->get(Space::kOemInfo, id, std::to_string(subId));
    if (!stored.ok()) return storeFailure(stored.error());
    if (!*stored) {
        return failure(kErrorNotFound, "OEM information block " + std::to_string(id) + "/" +
                                           std::to_string(subId) + " is empty");
    }
    Bytes& block = **stored;
    if (block.size() > static_cast<size_t>(size)) block.resize(static_cast<size_t>(size));
    result->intValue = static_cast<int32_t>(block.size());
    result->byteValues.assign(block.begin(), block.end());
    return ::ndk::ScopedAStatus::ok();
}

::ndk::ScopedAStatus SimulatedFactoryService::writeOem(int32_t id, int32_t subId, int32_t size,
                                                       const std::vector<uint8_t>& data,
                                                       int32_t* result) {
    if (size < 0 || size > kMaxOemBlock || static_cast<size_t>(size) != data.size()) {
        return invalid("size must equal the data's length, at most 65536");
    }
    Stored<Done> written = mStore->put(Space::kOemInfo, id, std::to_string(subId), data);
    if (!written.ok()) return storeFailure(written.error());
    *result = 0;
    return ::ndk::ScopedAStatus::ok();
}

::ndk::ScopedAStatus SimulatedFactoryService::eraseOem(int32_t id, int32_t subId, int32_t* result) {
    // How many blocks were erased: 0 or 1.
    Stored<int> erased = mStore->erase(Space::kOemInfo, id, std::to_string(subId));
    if (!erased.ok()) return storeFailure(erased.error());
    *result = *erased;
    return ::ndk::ScopedAStatus::ok();
}

::ndk::ScopedAStatus SimulatedFactoryService::oeminfo_Read(int32_t id, int32_t size,
                                                           IFacIntByte* result) {
    return readOem(id, 0, size, result);
}

::ndk::ScopedAStatus SimulatedFactoryService::oeminfo_Read_reused(int32_t id, int32_t subId,
                                                                  int32_t size,
                                                                  IFacIntByte* result) {
    return readOem(id, subId, size, result);
}

::ndk::ScopedAStatus SimulatedFactoryService::oeminfo_erase(int32_t id, int32_t* result) {
    return eraseOem(id, 0, result);
}

::ndk::ScopedAStatus SimulatedFactoryService::oeminfo_erase_reused(int32_t id, int32_t subId,
                                                                   int32_t* result) {
    return eraseOem(id, subId, result);
}

::ndk::ScopedAStatus SimulatedFactoryService::oeminfo_write(int32_t id, int32_t size,
                                                            const std::vector<uint8_t>& data,
                                                            int32_t* result) {
    return writeOem(id, 0, size, data, result);
}

::ndk::ScopedAStatus SimulatedFactoryService::oeminfo_write_reused(int32_t id, int32_t subId,
                                                                   int32_t size,
                                                                   const std::vector<uint8_t>& data,
                                                                   int32_t* result) {
    return writeOem(id, subId, size, data, result);
}

int32_t SimulatedFactoryService::int32Field(uint64_t count) {
    return static_cast<int32_t>(
        std::min<uint64_t>(count, static_cast<uint64_t>(std::numeric_limits<int32_t>::max())));
}

::ndk::ScopedAStatus SimulatedFactoryService::oeminfo_getinfo(int32_t id, IOemIntIntInt* result) {
    // intValue1: blocks stored under the id; intValue2: their bytes in all; intValue3: the
    // largest block a write accepts.
    auto blocks = mStore->list(Space::kOemInfo, id);
    if (!blocks.ok()) return storeFailure(blocks.error());
    uint64_t bytes = 0;
    for (const auto& block : *blocks) bytes += block.second.size();
    result->intValue1 = int32Field(blocks->size());
    result->intValue2 = int32Field(bytes);
    result->intValue3 = kMaxOemBlock;
    return ::ndk::ScopedAStatus::ok();
}

// SoC information.

::ndk::ScopedAStatus SimulatedFactoryService::rtSetSocInfo(const std::string& key,
                                                           const std::string& value,
                                                           int32_t* result) {
    if (key.empty()) return invalid("the SoC information key must not be empty");
    return storeText(Space::kSocInfo, 0, key, value, result);
}

::ndk::ScopedAStatus SimulatedFactoryService::rtGetSocInfo(const std::string& key,
                                                           IFacIntStr* result) {
    if (key == "model") {
        result->intValue = 0;
        result->strValue = "ZQ-SoC-8";
        return ::ndk::ScopedAStatus::ok();
    }
    return readText(Space::kSocInfo, 0, key, "SoC information '" + key + "'", result);
}

::ndk::ScopedAStatus SimulatedFactoryService::socVoltageOffsetByID(int32_t id, IFacIntStr* result) {
    if (id < 0 || id > 7) return invalid("the SoC rail id must be between 0 and 7");
    // intValue: the rail's offset in millivolts, between -25 and 24.
    result->intValue = static_cast<int32_t>(fingerprint({"rail", std::to_string(id)}) % 50) - 25;
    result->strValue = "rail " + std::to_string(id);
    return ::ndk::ScopedAStatus::ok();
}

// Fmd data, operations and environment: logged.

::ndk::ScopedAStatus SimulatedFactoryService::operationFmdEnvironment(int32_t operation,
                                                                      const std::string& key,
                                                                      const std::string& value,
                                                                      int32_t* result) {
    // 0 sets the key, 1 erases it (answering how many were erased).
    if (key.empty()) return invalid("the Fmd environment key must not be empty");
    if (operation == 0) return storeText(Space::kFmdEnvironment, 0, key, value, result);
    if (operation == 1) {
        Stored<int> erased = mStore->erase(Space::kFmdEnvironment, 0, key);
        if (!erased.ok()) return storeFailure(erased.error());
        *result = *erased;
        return ::ndk::ScopedAStatus::ok();
    }
    return invalid("operation must be 0 (set) or 1 (erase)");
}

::ndk::ScopedAStatus SimulatedFactoryService::sendFmdData(const FmdMsg& message, int32_t* result) {
    // Answers how many events the message carried.
    const std::string summary = "ints " + std::to_string(message.intValue1) + "," +
                                std::to_string(message.intValue2) + "," +
                                std::to_string(message.intValue3) + ", " +
                                std::to_string(message.events.size()) + " events";
    Stored<Done> logged = mStore->appendFmdLog("data", summary);
    if (!logged.ok()) return storeFailure(logged.error());
    *result = static_cast<int32_t>(message.events.size());
    return ::ndk::ScopedAStatus::ok();
}

::ndk::ScopedAStatus SimulatedFactoryService::sendFmdOperation(const FmdCmdData& command,
                                                               int32_t* result) {
    Stored<Done> logged = mStore->appendFmdLog("operation", command.toString());
    if (!logged.ok()) return storeFailure(logged.error());
    *result = 0;
    return ::ndk::ScopedAStatus::ok();
}

// Hardware tests and controls, simulated.

::ndk::ScopedAStatus SimulatedFactoryService::rtFpgaTest(const std::string& command,
                                                         int32_t parameter, IFacIntStr* result) {
    const uint32_t seed = fingerprint({command, std::to_string(parameter)});
    *result = simulatedTest("FPGA " + command, {command},
                            "link " + std::to_string(100 + seed % 900) + " MHz");
    return ::ndk::ScopedAStatus::ok();
}

::ndk::ScopedAStatus SimulatedFactoryService::control(const std::string& name,
                                                      const std::string& command,
                                                      const char* onCommand, const char* offCommand,
                                                      IFacIntStr* result) {
    // intValue: the state after the command, 1 on and 0 off; "status" only reports it.
    Stored<int32_t> stored = setting(name, 0);
    if (!stored.ok()) return storeFailure(stored.error());
    int32_t state = *stored;
    if (command == onCommand) {
        state = 1;
    } else if (command == offCommand) {
        state = 0;
    } else if (command != "status") {
        return invalid(name + " takes '" + onCommand + "', '" + offCommand + "' or 'status'");
    }
    int32_t written = 0;
    ::ndk::ScopedAStatus status = setSetting(name, state, &written);
    if (!status.isOk()) return status;
    result->intValue = state;
    result->strValue = name + (state != 0 ? " on" : " off");
    return ::ndk::ScopedAStatus::ok();
}

::ndk::ScopedAStatus SimulatedFactoryService::usbPlugControl(const std::string& command,
                                                             IFacIntStr* result) {
    return control("usb", command, "plug", "unplug", result);
}

::ndk::ScopedAStatus SimulatedFactoryService::rtWatchdogCtrl(const std::string& command,
                                                             IFacIntStr* result) {
    return control("watchdog", command, "start", "stop", result);
}

::ndk::ScopedAStatus SimulatedFactoryService::rtJtagCtrl(const std::string& command,
                                                         IFacIntStr* result) {
    return control("jtag", command, "unlock", "lock", result);
}

::ndk::ScopedAStatus SimulatedFactoryService::vr_command_test(const std::string& command,
                                                              int32_t arg1, int32_t arg2,
                                                              int32_t arg3, IFacIntStr* result) {
    if (command.empty()) return invalid("the VR command must not be empty");
    result->intValue = 0;
    result->strValue = "vr " + command + " " + std::to_string(arg1) + " " + std::to_string(arg2) +
                       " " + std::to_string(arg3) + ": ok";
    return ::ndk::ScopedAStatus::ok();
}

::ndk::ScopedAStatus SimulatedFactoryService::setWifiCommand(const std::string& command,
                                                             const std::string& parameter,
                                                             int32_t mode, IFacBoolStr* result) {
    const uint32_t seed = fingerprint({command, parameter, std::to_string(mode)});
    result->boolValue = command.find("fail") == std::string::npos;
    result->strValue = "wifi " + command + ": rssi -" + std::to_string(30 + seed % 50) + " dBm";
    return ::ndk::ScopedAStatus::ok();
}

::ndk::ScopedAStatus SimulatedFactoryService::rtMapperTest(const std::string& parameter,
                                                           IFacIntStr* result) {
    const uint32_t seed = fingerprint({parameter});
    *result = simulatedTest("mapper", {parameter}, std::to_string(seed % 4096) + " pages mapped");
    return ::ndk::ScopedAStatus::ok();
}

::ndk::ScopedAStatus SimulatedFactoryService::rtDDRTest(const std::string& mode,
                                                        const std::string& size,
                                                        const std::string& pattern,
                                                        IFacIntStr* result) {
    const uint32_t seed = fingerprint({mode, size, pattern});
    *result = simulatedTest("DDR " + mode, {mode, size, pattern},
                            std::to_string(12000 + seed % 4000) + " MB/s");
    return ::ndk::ScopedAStatus::ok();
}

::ndk::ScopedAStatus SimulatedFactoryService::rtEmmcStressAgingTest(const std::string& mode,
                                                                    const std::string& duration,
                                                                    const std::string& pattern,
                                                                    IFacIntStr* result) {
    const uint32_t seed = fingerprint({mode, duration, pattern});
    *result = simulatedTest("eMMC ageing " + mode, {mode, duration, pattern},
                            std::to_string(seed % 3) + " bad blocks");
    return ::ndk::ScopedAStatus::ok();
}

::ndk::ScopedAStatus SimulatedFactoryService::rtStorageJoblessTest(const std::string& mode,
                                                                   const std::string& parameter,
                                                                   IFacIntStr* result) {
    const uint32_t seed = fingerprint({mode, parameter});
    *result = simulatedTest("storage " + mode, {mode, parameter},
                            std::to_string(200 + seed % 300) + " MB/s");
    return ::ndk::ScopedAStatus::ok();
}

::ndk::ScopedAStatus SimulatedFactoryService::rtStorageTestJudge(const std::string& parameter,
                                                                 IFacIntStr* result) {
    *result = simulatedTest("storage judgement", {parameter}, "criteria " + parameter);
    return ::ndk::ScopedAStatus::ok();
}

::ndk::ScopedAStatus SimulatedFactoryService::rtSocTest(const std::string& test,
                                                        const std::string& parameter,
                                                        IFacIntStr* result) {
    const uint32_t seed = fingerprint({test, parameter});
    *result =
        simulatedTest("SoC " + test, {test, parameter}, std::to_string(40 + seed % 45) + " C");
    return ::ndk::ScopedAStatus::ok();
}

}  // namespace zqfactory
