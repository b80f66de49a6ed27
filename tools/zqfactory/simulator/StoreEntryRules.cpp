#include "simulator/StoreEntryRules.h"

#include <charconv>
#include <limits>
#include <string_view>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/IFacIntStr.h>

#include "simulator/SimulatedFactoryService.h"
#include "values/CallBytes.h"
#include "values/LosslessText.h"
#include "values/TransactionLimit.h"

namespace zqfactory {
namespace {

constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

bool fail(std::string* why, std::string what) {
    *why = std::move(what);
    return false;
}

// What the message shows of a text that may be long.
std::string shown(std::string_view text) {
    constexpr size_t kShown = 40;
    if (text.size() <= kShown) return readable(std::string(text));
    return readable(std::string(text.substr(0, kShown))) + "... (" + std::to_string(text.size()) +
           " bytes)";
}

// An int32 as the service writes it (std::to_string) and reads it back.
bool isInt32Text(std::string_view text, int64_t min, int64_t max) {
    int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, problem] = std::from_chars(text.data(), end, value);
    return problem == std::errc() && stop == end && value >= min && value <= max &&
           std::to_string(value) == text;
}

std::string rangeText(int64_t min, int64_t max) {
    if (min == kInt32Min && max == kInt32Max) return "an int32";
    return "an integer from " + std::to_string(min) + " to " + std::to_string(max);
}

// "N bytes" for what could be measured, "more than that" for what could not.
std::string bytesText(size_t bytes) {
    return bytes == kUnwritable ? std::string("more than that") : std::to_string(bytes) + " bytes";
}

// Text that travels as a string must be valid UTF-8, as a device refuses any other: an older
// store may hold some that is not.
bool isText(std::string_view text, const std::string& what, const char* call, const char* does,
            std::string* why) {
    if (isUtf8(std::string(text))) return true;
    return fail(why, "has " + what + " " + shown(text) + ", which " + call + " could not " + does +
                         ": it " + kNotUtf8);
}

// The value as a reading call answers it: an IFacIntStr with the value as its text. A value
// past the limit is not copied into a reply to find that out.
bool readableAsText(std::string_view value, const char* reader, std::string* why) {
    if (!isText(value, "a value", reader, "answer", why)) return false;
    zqfactoryinterface::IFacIntStr answer;
    if (value.size() <= kMaxTransactionBytes) answer.strValue = std::string(value);
    const size_t bytes = value.size() <= kMaxTransactionBytes ? replyBytes(answer) : kUnwritable;
    if (bytes <= kMaxTransactionBytes) return true;
    return fail(why, "has a value of " + std::to_string(value.size()) + " bytes, which " + reader +
                         " could not answer: one transaction carries at most " +
                         transactionLimitText() + ", and its reply would take " + bytesText(bytes));
}

// Text that only a request carries, to be written or to name what is read: `texts` bytes of it
// in all, measured as the call's arguments when they could fit.
template <typename Measure>
bool carriedByACall(size_t texts, Measure arguments, const std::string& what, const char* call,
                    std::string* why) {
    const size_t bytes = texts <= kMaxTransactionBytes ? arguments() : kUnwritable;
    if (bytes <= kMaxTransactionBytes) return true;
    return fail(why, "has " + what + " of " + std::to_string(texts) + " bytes, which " + call +
                         " could not carry: one transaction carries at most " +
                         transactionLimitText() + ", and its arguments alone would take " +
                         bytesText(bytes));
}

bool idIs(const StoreEntry& entry, int64_t min, int64_t max, const char* taker, std::string* why) {
    if (entry.id >= min && entry.id <= max) return true;
    if (min == max) {
        return fail(why, "has id " + std::to_string(entry.id) + "; " + spaceName(entry.space) +
                             " entries all have id " + std::to_string(min));
    }
    return fail(why, "has id " + std::to_string(entry.id) + "; " + taker + " takes it as " +
                         rangeText(min, max));
}

bool keyIsEmpty(const StoreEntry& entry, std::string* why) {
    if (entry.key.empty()) return true;
    return fail(why, "has key " + shown(entry.key) + "; in " + spaceName(entry.space) +
                         " the key is empty");
}

bool keyIsInt32(const StoreEntry& entry, const char* meaning, std::string* why) {
    if (isInt32Text(entry.key, kInt32Min, kInt32Max)) return true;
    return fail(why, "has key " + shown(entry.key) + "; in " + spaceName(entry.space) +
                         " the key is the " + meaning + ", an int32 in decimal such as \"-12\"");
}

bool keyIsNotEmpty(const StoreEntry& entry, const char* refuser, std::string* why) {
    if (!entry.key.empty()) return true;
    return fail(why, std::string("has the empty key, which ") + refuser + " refuses");
}

bool valueIsInt32(std::string_view value, int64_t min, int64_t max, const char* reader,
                  std::string* why) {
    if (isInt32Text(value, min, max)) return true;
    return fail(why, "has value " + shown(value) + "; " + reader + " reads " + rangeText(min, max) +
                         " there, in decimal");
}

struct Setting {
    const char* key;
    int64_t min;
    int64_t max;
    const char* reader;
};

// Every setting the service keeps, with what its methods write and read.
const Setting kSettings[] = {
    {"manufacture_mode", kInt32Min, kInt32Max, "getManufactureMode"},
    {"fuse_state", kInt32Min, kInt32Max, "getFuseState"},
    {"background_debug_mode", 0, 2, "getBackgroundDebugMode"},
    {"light_sleep", 0, 1, "setLightSleep"},
    {"big_cpu_locked", 0, 1, "lockBigCpu"},
    {"usb", 0, 1, "usbPlugControl"},
    {"watchdog", 0, 1, "rtWatchdogCtrl"},
    {"jtag", 0, 1, "rtJtagCtrl"},
};
constexpr const char* kDebugReason = "background_debug_reason";

bool settingFits(const StoreEntry& entry, std::string_view value, std::string* why) {
    if (!idIs(entry, 0, 0, "", why)) return false;
    if (entry.key == kDebugReason) {
        return isText(value, "a reason", "setBackgroundDebugMode", "carry", why) &&
               carriedByACall(
                   value.size(), [&] { return argumentBytes(int32_t{0}, value); }, "a reason",
                   "setBackgroundDebugMode", why);
    }
    for (const Setting& setting : kSettings) {
        if (entry.key == setting.key) {
            return valueIsInt32(value, setting.min, setting.max, setting.reader, why);
        }
    }
    std::string known;
    for (const Setting& setting : kSettings) known += std::string(setting.key) + ", ";
    return fail(why, "has key " + shown(entry.key) +
                         ", which is no setting (the settings: " + known + kDebugReason + ")");
}

}  // namespace

bool entryFitsTheService(const StoreEntry& entry, std::string* why) {
    const std::string_view value(reinterpret_cast<const char*>(entry.value.data()),
                                 entry.value.size());
    switch (entry.space) {
        case Space::kDeviceInfo:
            return idIs(entry, kInt32Min, kInt32Max, "getDeviceInfo", why) &&
                   keyIsEmpty(entry, why) && readableAsText(value, "getDeviceInfo", why);
        case Space::kTestResult:
            return idIs(entry, kInt32Min, kInt32Max, "getTestResult", why) &&
                   keyIsEmpty(entry, why) && readableAsText(value, "getTestResult", why);
        case Space::kMmiResult:
            return idIs(entry, kInt32Min, kInt32Max, "getMmiDeviceFeaturesCheckResult", why) &&
                   keyIsEmpty(entry, why) &&
                   valueIsInt32(value, kInt32Min, kInt32Max, "getMmiDeviceFeaturesCheckResult",
                                why);
        case Space::kControlFlag:
            return idIs(entry, kInt32Min, kInt32Max, "getControlFlag", why) &&
                   keyIsInt32(entry, "index", why) && readableAsText(value, "getControlFlag", why);
        case Space::kSetting:
            return settingFits(entry, value, why);
        case Space::kNvItem:
            return idIs(entry, kInt32Min, kInt32Max, "nv_common_read", why) &&
                   isText(entry.key, "a key", "nv_common_read", "carry", why) &&
                   carriedByACall(
                       entry.key.size(),
                       [&] { return argumentBytes(int32_t{0}, entry.key, int32_t{0}); }, "a key",
                       "nv_common_read", why) &&
                   readableAsText(value, "nv_common_read", why);
        case Space::kOemInfo:
            if (!idIs(entry, kInt32Min, kInt32Max, "oeminfo_Read_reused", why) ||
                !keyIsInt32(entry, "sub-id", why)) {
                return false;
            }
            if (entry.value.size() > static_cast<size_t>(SimulatedFactoryService::kMaxOemBlock)) {
                return fail(why, "has a block of " + std::to_string(entry.value.size()) +
                                     " bytes; an OEM block holds at most " +
                                     std::to_string(SimulatedFactoryService::kMaxOemBlock));
            }
            return true;
        case Space::kSocInfo:
            return idIs(entry, 0, 0, "", why) && keyIsNotEmpty(entry, "rtSetSocInfo", why) &&
                   isText(entry.key, "a key", "rtGetSocInfo", "carry", why) &&
                   carriedByACall(
                       entry.key.size(), [&] { return argumentBytes(entry.key); }, "a key",
                       "rtGetSocInfo", why) &&
                   readableAsText(value, "rtGetSocInfo", why);
        case Space::kFmdEnvironment:
            return idIs(entry, 0, 0, "", why) &&
                   keyIsNotEmpty(entry, "operationFmdEnvironment", why) &&
                   isText(entry.key, "a key", "operationFmdEnvironment", "carry", why) &&
                   isText(value, "a value", "operationFmdEnvironment", "carry", why) &&
                   carriedByACall(
                       entry.key.size() + value.size(),
                       [&] { return argumentBytes(int32_t{0}, entry.key, value); },
                       "a key and value", "operationFmdEnvironment", why);
        case Space::kCommandResult:
            return idIs(entry, kInt32Min, kInt32Max, "setCommandResult", why) &&
                   keyIsNotEmpty(entry, "setCommandResult", why) &&
                   isText(entry.key, "a command", "setCommandResult", "carry", why) &&
                   isText(value, "an output", "setCommandResult", "carry", why) &&
                   carriedByACall(
                       entry.key.size() + value.size(),
                       [&] { return argumentBytes(entry.key, value, int32_t{0}); },
                       "a command and output", "setCommandResult", why);
    }
    return fail(why, "is of no kind the service keeps");
}

bool fmdLogEntryFitsTheService(const FmdLogEntry& entry, std::string* why) {
    if (entry.seq < 1 || entry.seq > kMaxFmdLogSeq) {
        return fail(why, "has seq " + std::to_string(entry.seq) + "; seq numbers run from 1 to " +
                             std::to_string(kMaxFmdLogSeq) +
                             " (2^53), leaving the log room to "
                             "grow");
    }
    if (entry.kind != "data" && entry.kind != "operation") {
        return fail(why, "has kind " + shown(entry.kind) +
                             "; the log holds \"data\" (sendFmdData) and \"operation\" "
                             "(sendFmdOperation)");
    }
    if (entry.summary.size() > kMaxTransactionBytes) {
        return fail(why, "has a summary of " + std::to_string(entry.summary.size()) +
                             " bytes, more than the call it records could carry (" +
                             transactionLimitText() + ")");
    }
    return true;
}

}  // namespace zqfactory
