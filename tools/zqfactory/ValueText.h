// Reading command-line text into the interface's kinds and writing them back as text or JSON,
// one rule per kind, so every method's arguments and results follow from the method table.
#pragma once

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/RecordFields.h>

namespace zqfactory {

using namespace ::aidl::vendor::orvex::hardware::zqfactoryinterface;

std::string jsonQuote(const std::string& text);
std::string hexOf(const uint8_t* bytes, size_t size);
bool parseHex(const std::string& text, std::vector<uint8_t>* bytes);
// "intValue1=5,events[0].strValue2=x": splits on unescaped commas, `\,` and `\\` escape.
bool splitPairs(const std::string& text, std::vector<std::pair<std::string, std::string>>* pairs,
                std::string* error);

// Left undefined, so using a type that no specialization below covers fails to compile. The second
// parameter gives the specializations a place for their conditions.
template <typename T, typename = void>
struct ValueText;

template <typename Integer>
struct IntegerText {
    static std::string kind() { return sizeof(Integer) == 4 ? "int32" : "int64"; }
    static bool parse(const std::string& text, Integer* value, std::string* error) {
        errno = 0;
        char* end = nullptr;
        const long long parsed = std::strtoll(text.c_str(), &end, 0);
        if (text.empty() || *end != '\0' || errno == ERANGE ||
            parsed < std::numeric_limits<Integer>::min() ||
            parsed > std::numeric_limits<Integer>::max()) {
            *error = "'" + text + "' is not an " + kind();
            return false;
        }
        *value = static_cast<Integer>(parsed);
        return true;
    }
    static std::string text(Integer value) { return std::to_string(value); }
    static std::string json(Integer value) { return std::to_string(value); }
};

template <>
struct ValueText<int32_t> : IntegerText<int32_t> {};
template <>
struct ValueText<int64_t> : IntegerText<int64_t> {};

template <>
struct ValueText<bool> {
    static std::string kind() { return "bool"; }
    static bool parse(const std::string& text, bool* value, std::string* error) {
        if (text == "true" || text == "1") {
            *value = true;
        } else if (text == "false" || text == "0") {
            *value = false;
        } else {
            *error = "'" + text + "' is not a bool (true or false)";
            return false;
        }
        return true;
    }
    static std::string text(bool value) { return value ? "true" : "false"; }
    static std::string json(bool value) { return text(value); }
};

template <>
struct ValueText<std::string> {
    static std::string kind() { return "string"; }
    static bool parse(const std::string& text, std::string* value, std::string*) {
        *value = text;
        return true;
    }
    static std::string text(const std::string& value) { return jsonQuote(value); }
    static std::string json(const std::string& value) { return jsonQuote(value); }
};

// Byte vectors are written as hex, two digits a byte.
template <typename Byte>
struct ValueText<std::vector<Byte>, std::enable_if_t<sizeof(Byte) == 1>> {
    static std::string kind() { return "bytes(hex)"; }
    static bool parse(const std::string& text, std::vector<Byte>* value, std::string* error) {
        std::vector<uint8_t> bytes;
        if (!parseHex(text, &bytes)) {
            *error = "'" + text + "' is not hex bytes (two hex digits a byte)";
            return false;
        }
        value->assign(bytes.begin(), bytes.end());
        return true;
    }
    static std::string text(const std::vector<Byte>& value) {
        return hexOf(reinterpret_cast<const uint8_t*>(value.data()), value.size());
    }
    static std::string json(const std::vector<Byte>& value) { return jsonQuote(text(value)); }
};

template <typename Record>
struct ValueText<Record, std::void_t<decltype(RecordFields<Record>::list)>> {
    // The record's type name: the last part of its descriptor.
    static std::string kind() {
        const std::string descriptor = Record::descriptor;
        return descriptor.substr(descriptor.rfind('.') + 1);
    }

    static bool parse(const std::string& text, Record* value, std::string* error) {
        std::vector<std::pair<std::string, std::string>> pairs;
        if (!splitPairs(text, &pairs, error)) return false;
        for (const auto& [key, fieldText] : pairs) {
            if (!assign(value, key, fieldText, error)) return false;
        }
        return true;
    }

    // Sets one field named by `key`; a list field takes `name[index].field`.
    static bool assign(Record* value, const std::string& key, const std::string& fieldText,
                       std::string* error) {
        bool found = false;
        bool ok = true;
        std::apply(
            [&](const auto&... field) {
                (void)((assignField(value, field, key, fieldText, &found, &ok, error), !found) &&
                       ...);
            },
            RecordFields<Record>::list);
        if (!found) {
            *error = "no field '" + key + "'; fields are " + fieldNames();
            return false;
        }
        return ok;
    }

    static std::string fieldNames() {
        std::string names;
        std::apply(
            [&](const auto&... field) {
                ((names += (names.empty() ? "" : ", ") + std::string(field.name)), ...);
            },
            RecordFields<Record>::list);
        return names;
    }

    static std::string text(const Record& value) { return value.toString(); }

    static std::string json(const Record& value) {
        std::string out = "{";
        std::apply(
            [&](const auto&... field) {
                ((out += (out.size() > 1 ? ", " : "") + jsonQuote(field.name) + ": " +
                         jsonOf(value.*field.member)),
                 ...);
            },
            RecordFields<Record>::list);
        return out + "}";
    }

private:
    template <typename T>
    static std::string jsonOf(const T& member) {
        return ValueText<T>::json(member);
    }
    template <typename Element>
    static std::string jsonOf(const std::vector<Element>& elements) {
        if constexpr (sizeof(Element) == 1) {
            return ValueText<std::vector<Element>>::json(elements);
        } else {
            std::string out = "[";
            for (const Element& element : elements) {
                out += (out.size() > 1 ? ", " : "") + ValueText<Element>::json(element);
            }
            return out + "]";
        }
    }

    template <typename T>
    static void assignTo(T* member, const std::string& subKey, const std::string& fieldText,
                         bool* ok, std::string* error) {
        if (!subKey.empty()) {
            *error = "'" + subKey + "' follows a field that has no parts";
            *ok = false;
            return;
        }
        *ok = ValueText<T>::parse(fieldText, member, error);
    }
    template <typename Element>
    static void assignTo(std::vector<Element>* member, const std::string& subKey,
                         const std::string& fieldText, bool* ok, std::string* error) {
        if constexpr (sizeof(Element) == 1) {
            if (!subKey.empty()) {
                *error = "byte fields have no parts";
                *ok = false;
                return;
            }
            *ok = ValueText<std::vector<Element>>::parse(fieldText, member, error);
        } else {
            // [index].field: the list grows to hold the index; at most 1024 elements.
            char* end = nullptr;
            const long index = subKey.size() > 2 && subKey[0] == '['
                                   ? std::strtol(subKey.c_str() + 1, &end, 10)
                                   : -1;
            if (index < 0 || index >= 1024 || end == nullptr || end[0] != ']' || end[1] != '.') {
                *error = "a list field is set as name[index].field, index 0 to 1023";
                *ok = false;
                return;
            }
            if (member->size() <= static_cast<size_t>(index)) {
                member->resize(static_cast<size_t>(index) + 1);
            }
            *ok = ValueText<Element>::assign(&(*member)[static_cast<size_t>(index)], end + 2,
                                             fieldText, error);
        }
    }

    template <typename Field>
    static void assignField(Record* value, const Field& field, const std::string& key,
                            const std::string& fieldText, bool* found, bool* ok,
                            std::string* error) {
        const std::string name = field.name;
        if (key.compare(0, name.size(), name) != 0) return;
        const std::string rest = key.substr(name.size());
        if (!rest.empty() && rest[0] != '[') return;
        *found = true;
        assignTo(&(value->*field.member), rest, fieldText, ok, error);
    }
};

}  // namespace zqfactory
