// The interface's kinds as the command line reads and writes them, one rule per kind, so every
// method's arguments and results follow from the method table:
// - from command-line text (integers strictly, strings as given, bytes as hex or @FILE,
//   records as JSON);
// - from and to JSON (records as objects, byte arrays as hex, strings losslessly);
// - as short text for people, and a description of the kind for `describe`.
// `path` names the value in messages: "message.events[2].intValue1".
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/RecordFields.h>

#include "values/ArgumentFiles.h"
#include "values/ClosestNames.h"
#include "values/IntegerText.h"
#include "values/Json.h"
#include "values/LosslessText.h"
#include "values/StrictJson.h"

namespace zqfactory {

namespace zqfactoryinterface = ::aidl::vendor::orvex::hardware::zqfactoryinterface;

template <typename T, typename = void>
struct ValueText;

template <typename Integer>
struct IntegerText {
    static std::string kind() { return sizeof(Integer) == 4 ? "int32" : "int64"; }
    static Json describe() { return kind(); }
    static bool fromText(const std::string& text, Integer* value, const std::string& path,
                         std::string* error) {
        int64_t parsed = 0;
        if (!parseInteger(text, std::numeric_limits<Integer>::min(),
                          std::numeric_limits<Integer>::max(), "an " + kind(), &parsed, error)) {
            *error = path + ": " + *error;
            return false;
        }
        *value = static_cast<Integer>(parsed);
        return true;
    }
    static bool fromJson(const Json& json, Integer* value, const std::string& path,
                         std::string* error) {
        constexpr int64_t kMin = std::numeric_limits<Integer>::min();
        constexpr int64_t kMax = std::numeric_limits<Integer>::max();
        const bool fits = json.is_number_unsigned()
                              ? json.get<uint64_t>() <= static_cast<uint64_t>(kMax)
                              : json.is_number_integer() && json.get<int64_t>() >= kMin &&
                                    json.get<int64_t>() <= kMax;
        if (!fits) {
            *error = path + ": expected an " + kind() +
                     (json.is_number_integer() ? " (" + std::to_string(kMin) + " to " +
                                                     std::to_string(kMax) + "), not " + json.dump()
                                               : ", not " + jsonKindName(json));
            return false;
        }
        *value = static_cast<Integer>(json.get<int64_t>());
        return true;
    }
    static Json toJson(Integer value) { return value; }
    static std::string text(Integer value) { return std::to_string(value); }
};

template <>
struct ValueText<int32_t> : IntegerText<int32_t> {};
template <>
struct ValueText<int64_t> : IntegerText<int64_t> {};

template <>
struct ValueText<bool> {
    static std::string kind() { return "bool"; }
    static Json describe() { return kind(); }
    static bool fromText(const std::string& text, bool* value, const std::string& path,
                         std::string* error) {
        if (text != "true" && text != "false") {
            *error = path + ": " + readable(text) + " is not a bool: write true or false";
            return false;
        }
        *value = text == "true";
        return true;
    }
    static bool fromJson(const Json& json, bool* value, const std::string& path,
                         std::string* error) {
        if (!json.is_boolean()) {
            *error = path + ": expected a bool, not " + jsonKindName(json);
            return false;
        }
        *value = json.get<bool>();
        return true;
    }
    static Json toJson(bool value) { return value; }
    static std::string text(bool value) { return value ? "true" : "false"; }
};

template <>
struct ValueText<std::string> {
    static std::string kind() { return "string"; }
    static Json describe() { return kind(); }
    static bool fromText(const std::string& text, std::string* value, const std::string& path,
                         std::string* error) {
        // Refused here, before any call, as the platform would refuse to write it.
        if (!isUtf8(text)) {
            *error = path + ": " + readable(text) + " " + kNotUtf8;
            return false;
        }
        *value = text;
        return true;
    }
    static bool fromJson(const Json& json, std::string* value, const std::string& path,
                         std::string* error) {
        if (!stringFromJson(json, value, error)) {
            *error = path + ": " + *error;
            return false;
        }
        return true;
    }
    static Json toJson(const std::string& value) { return stringJson(value); }
    static std::string text(const std::string& value) { return readable(value); }
};

template <typename Byte>
struct ValueText<std::vector<Byte>, std::enable_if_t<sizeof(Byte) == 1>> {
    static std::string kind() { return "bytes"; }
    static Json describe() { return kind(); }
    static bool fromText(const std::string& text, std::vector<Byte>* value, const std::string& path,
                         std::string* error) {
        if (isFileReference(text)) {
            std::string contents;
            if (!readFileReference(text, &contents, error)) {
                *error = path + ": " + *error;
                return false;
            }
            value->assign(contents.begin(), contents.end());
            return true;
        }
        return fromHex(text, value, path, error);
    }
    static bool fromJson(const Json& json, std::vector<Byte>* value, const std::string& path,
                         std::string* error) {
        if (!json.is_string()) {
            *error = path + ": expected bytes as a hex string, not " + jsonKindName(json);
            return false;
        }
        return fromHex(json.get<std::string>(), value, path, error);
    }
    static Json toJson(const std::vector<Byte>& value) { return hexOf(value.data(), value.size()); }
    static std::string text(const std::vector<Byte>& value) {
        return value.empty() ? "(no bytes)" : hexOf(value.data(), value.size());
    }

private:
    static bool fromHex(const std::string& text, std::vector<Byte>* value, const std::string& path,
                        std::string* error) {
        std::vector<uint8_t> bytes;
        if (!parseHex(text, &bytes)) {
            *error = path + ": " + readable(text) +
                     " is not hex bytes (two hex digits a byte, or @FILE for a file's bytes)";
            return false;
        }
        value->assign(bytes.begin(), bytes.end());
        return true;
    }
};

// A list of records, as a field of a record.
template <typename Element>
struct ValueText<std::vector<Element>, std::enable_if_t<(sizeof(Element) > 1)>> {
    static std::string kind() { return ValueText<Element>::kind() + "[]"; }
    static Json describe() {
        return Json{{"listOf", ValueText<Element>::kind()},
                    {"fields", ValueText<Element>::describe()}};
    }
    static bool fromJson(const Json& json, std::vector<Element>* value, const std::string& path,
                         std::string* error) {
        if (!json.is_array()) {
            *error = path + ": expected an array of " + ValueText<Element>::kind() + ", not " +
                     jsonKindName(json);
            return false;
        }
        std::vector<Element> elements(json.size());
        for (size_t i = 0; i < json.size(); ++i) {
            if (!ValueText<Element>::fromJson(json[i], &elements[i],
                                              path + "[" + std::to_string(i) + "]", error)) {
                return false;
            }
        }
        *value = std::move(elements);
        return true;
    }
    static Json toJson(const std::vector<Element>& value) {
        Json out = Json::array();
        for (const Element& element : value) out.push_back(ValueText<Element>::toJson(element));
        return out;
    }
    static std::string text(const std::vector<Element>& value) {
        std::string out = "[";
        for (size_t i = 0; i < value.size(); ++i) {
            out += (i > 0 ? ", " : "") + ValueText<Element>::text(value[i]);
        }
        return out + "]";
    }
};

template <typename Record>
struct ValueText<Record, std::void_t<decltype(zqfactoryinterface::RecordFields<Record>::list)>> {
    // The record's type name: the last part of its descriptor.
    static std::string kind() {
        const std::string descriptor = Record::descriptor;
        return descriptor.substr(descriptor.rfind('.') + 1);
    }

    // Each field's name and kind; a list of records as {"listOf": kind, "fields": {...}}.
    static Json describe() {
        Json fields = Json::object();
        std::apply(
            [&](const auto&... field) {
                ((fields[field.name] = kindOf(value0().*field.member)), ...);
            },
            zqfactoryinterface::RecordFields<Record>::list);
        return fields;
    }

    static bool fromText(const std::string& text, Record* value, const std::string& path,
                         std::string* error) {
        Json json;
        if (!parseStrictJson(text, &json, error)) {
            *error = path + " (" + kind() + ", a JSON object): " + *error;
            return false;
        }
        return fromJson(json, value, path, error);
    }

    // Fields left out keep their defaults; unknown fields are refused, so a typo is not sent
    // as a default.
    static bool fromJson(const Json& json, Record* value, const std::string& path,
                         std::string* error) {
        if (!json.is_object()) {
            *error = path + ": expected " + kind() + " as a JSON object, not " + jsonKindName(json);
            return false;
        }
        Record parsed;
        for (const auto& item : json.items()) {
            const std::string& key = item.key();
            const Json& fieldJson = item.value();
            std::string fieldPath = path;
            fieldPath += '.';
            fieldPath += key;
            bool found = false;
            bool ok = true;
            std::apply(
                [&](const auto&... field) {
                    (void)((!found && key == field.name
                                ? (found = true,
                                   ok = ValueText<std::decay_t<decltype(parsed.*field.member)>>::
                                       fromJson(fieldJson, &(parsed.*field.member), fieldPath,
                                                error))
                                : false) ||
                           ...);
                },
                zqfactoryinterface::RecordFields<Record>::list);
            if (!found) {
                *error = path + ": " + kind() + " has no field " + readable(key) +
                         suggestion(key, fieldNames()) + " (its fields: " + listed() + ")";
                return false;
            }
            if (!ok) return false;
        }
        *value = std::move(parsed);
        return true;
    }

    static Json toJson(const Record& value) {
        Json out = Json::object();
        std::apply(
            [&](const auto&... field) { ((out[field.name] = toJsonOf(value.*field.member)), ...); },
            zqfactoryinterface::RecordFields<Record>::list);
        return out;
    }

    // One field a line: "intValue: 0".
    static std::string text(const Record& value) {
        std::string out;
        std::apply(
            [&](const auto&... field) {
                ((out += (out.empty() ? "" : "\n") + std::string(field.name) + ": " +
                         textOf(value.*field.member)),
                 ...);
            },
            zqfactoryinterface::RecordFields<Record>::list);
        return out;
    }

    static std::vector<std::string> fieldNames() {
        std::vector<std::string> names;
        std::apply([&](const auto&... field) { (names.emplace_back(field.name), ...); },
                   zqfactoryinterface::RecordFields<Record>::list);
        return names;
    }

private:
    template <typename T>
    static constexpr bool kIsNested =
        !std::is_arithmetic_v<T> && !std::is_same_v<T, std::string> &&
        !std::is_same_v<T, std::vector<int8_t>> && !std::is_same_v<T, std::vector<uint8_t>>;

    static const Record& value0() {
        static const Record kEmpty{};
        return kEmpty;
    }
    template <typename T>
    static Json kindOf(const T&) {
        return ValueText<T>::describe();
    }
    template <typename T>
    static Json toJsonOf(const T& member) {
        return ValueText<T>::toJson(member);
    }
    template <typename T>
    static std::string textOf(const T& member) {
        if constexpr (kIsNested<T>) {
            // Nested records and lists stay on one line inside their parent.
            return ValueText<T>::toJson(member).dump();
        } else {
            return ValueText<T>::text(member);
        }
    }
    static std::string listed() {
        std::string out;
        for (const std::string& name : fieldNames()) out += (out.empty() ? "" : ", ") + name;
        return out;
    }
};

}  // namespace zqfactory
