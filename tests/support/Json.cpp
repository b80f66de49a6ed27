/*
 * Reads JSON text into a tree of Json values by recursive descent. parseJson resets the caller's
 * value and runs a Parser over the text; parseValue picks a branch from the next character and
 * calls itself for array items and object fields. One position moves forward through the text,
 * shared by all the steps. A false result from any step ends the whole parse, and the value may
 * then be partly filled.
 */
#include "support/Json.h"

#include <cctype>
#include <cstdlib>

namespace zq_test {
namespace {

class Parser {
public:
    explicit Parser(const std::string& text) : mText(text) {}

    bool parseDocument(Json* value) {
        if (!parseValue(value)) return false;
        skipSpace();
        // Anything but white space after the value is an error: "1 2" fails with the position at
        // the 2.
        return mPosition == mText.size();
    }

private:
    void skipSpace() {
        // The cast matters because std::isspace is undefined for negative char values.
        while (mPosition < mText.size() &&
               std::isspace(static_cast<unsigned char>(mText[mPosition]))) {
            ++mPosition;
        }
    }
    // Skips white space even when `c` is not there, but steps over `c` only on a match, so callers
    // can test for one character and then try another.
    bool consume(char c) {
        skipSpace();
        if (mPosition < mText.size() && mText[mPosition] == c) {
            ++mPosition;
            return true;
        }
        return false;
    }
    bool literal(const char* word) {
        const std::string expected = word;
        // compare stops at the end of the text, so a cut-off "tru" is simply unequal.
        if (mText.compare(mPosition, expected.size(), expected) != 0) return false;
        mPosition += expected.size();
        return true;
    }
    bool parseString(std::string* out) {
        if (!consume('"')) return false;
        while (mPosition < mText.size()) {
            char c = mText[mPosition++];
            if (c == '"') return true;
            if (c != '\\') {
                *out += c;
                continue;
            }
            if (mPosition >= mText.size()) return false;
            char escaped = mText[mPosition++];
            switch (escaped) {
                case 'n':
                    *out += '\n';
                    break;
                case 't':
                    *out += '\t';
                    break;
                case 'r':
                    *out += '\r';
                    break;
                case 'u': {
                    if (mPosition + 4 > mText.size()) return false;
                    *out += static_cast<char>(
                        std::strtol(mText.substr(mPosition, 4).c_str(), nullptr, 16));
                    mPosition += 4;
                    break;
                }
                default:
                    *out += escaped;
            }
        }
        // The text ended before the closing quote.
        return false;
    }
    bool parseValue(Json* value) {
        skipSpace();
        if (mPosition >= mText.size()) return false;
        const char c = mText[mPosition];
        if (c == '{') {
            value->kind = Json::Kind::kObject;
            ++mPosition;
            if (consume('}')) return true;
            do {
                std::string key;
                skipSpace();
                if (!parseString(&key) || !consume(':')) return false;
                // The field is created in the map first and filled in place.
                if (!parseValue(&value->fields[key])) return false;
            } while (consume(','));
            return consume('}');
        }
        if (c == '[') {
            value->kind = Json::Kind::kArray;
            ++mPosition;
            if (consume(']')) return true;
            do {
                value->items.emplace_back();
                // A trailing comma fails here: in "[1,]" the second item starts at the bracket,
                // which is no value.
                if (!parseValue(&value->items.back())) return false;
            } while (consume(','));
            return consume(']');
        }
        if (c == '"') {
            value->kind = Json::Kind::kString;
            return parseString(&value->text);
        }
        for (bool truth : {true, false}) {
            if (literal(truth ? "true" : "false")) {
                value->kind = Json::Kind::kBool;
                value->boolean = truth;
                return true;
            }
        }
        // The kind is left alone, since a fresh Json is already null.
        if (literal("null")) return true;
        char* end = nullptr;
        value->number = std::strtod(mText.c_str() + mPosition, &end);
        // strtod that converts nothing leaves `end` at its start, which is how any unknown
        // character is turned down.
        if (end == mText.c_str() + mPosition) return false;
        value->kind = Json::Kind::kNumber;
        mPosition = static_cast<size_t>(end - mText.c_str());
        return true;
    }

    // A reference, so the text must outlive the parser; parseJson uses it within a single
    // expression.
    const std::string& mText;
    size_t mPosition = 0;
};

}  // namespace

const Json& Json::operator[](const std::string& key) const {
    // Absent keys share this one null value, so lookups can be chained through missing levels. An
    // explicit null looks the same; `has` tells them apart.
    static const Json kMissing;
    auto found = fields.find(key);
    return found != fields.end() ? found->second : kMissing;
}

bool parseJson(const std::string& text, Json* value) {
    *value = Json();
    return Parser(text).parseDocument(value);
}

}  // namespace zq_test
