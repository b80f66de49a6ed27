// A small JSON reader, enough to check what the command-line tool prints.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zq_test {

struct Json {
    enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
    Kind kind = Kind::kNull;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> fields;

    bool has(const std::string& key) const { return fields.count(key) != 0; }
    const Json& operator[](const std::string& key) const;
};

// Parses into a fresh value; false when the text is not one complete JSON value.
bool parseJson(const std::string& text, Json* value);

}  // namespace zq_test
