#include "simulator/StoreJson.h"

#include <cstdint>
#include <limits>
#include <set>
#include <tuple>

#include "simulator/StoreEntryRules.h"
#include "values/Json.h"
#include "values/StrictJson.h"

namespace zqfactory {
namespace {

// Well-formed UTF-8 as JSON allows it: no overlong forms, no surrogates, nothing past U+10FFFF.
bool isUtf8(const std::string& text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t size = text.size();
    for (size_t i = 0; i < size;) {
        const unsigned char lead = bytes[i];
        size_t length;
        uint32_t low = 0x80, high = 0xbf;  // the allowed range of the second byte
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xc2 && lead <= 0xdf) {
            length = 2;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            length = 3;
            if (lead == 0xe0) low = 0xa0;
            if (lead == 0xed) high = 0x9f;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            length = 4;
            if (lead == 0xf0) low = 0x90;
            if (lead == 0xf4) high = 0x8f;
        } else {
            return false;
        }
        if (size - i < length || bytes[i + 1] < low || bytes[i + 1] > high) return false;
        for (size_t k = 2; k < length; ++k) {
            if (bytes[i + k] < 0x80 || bytes[i + k] > 0xbf) return false;
        }
        i += length;
    }
    return true;
}

std::string toHex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes) {
        hex.push_back(kDigits[byte >> 4]);
        hex.push_back(kDigits[byte & 0xf]);
    }
    return hex;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool fromHex(const std::string& hex, std::string* bytes) {
    if (hex.size() % 2 != 0) return false;
    bytes->clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int high = hexDigit(hex[i]), low = hexDigit(hex[i + 1]);
        if (high < 0 || low < 0) return false;
        bytes->push_back(static_cast<char>(high << 4 | low));
    }
    return true;
}

void putBytes(Json* object, const std::string& name, const std::string& bytes) {
    if (isUtf8(bytes)) {
        (*object)[name] = bytes;
    } else {
        (*object)[name + "Hex"] = toHex(bytes);
    }
}

// Reads one object of the document, field by field; the first problem ends it.
class Reader {
public:
    Reader(const Json& object, std::string where) : mObject(object), mWhere(std::move(where)) {}

    bool bytes(const std::string& name, std::string* value) {
        mKnown.insert(name);
        mKnown.insert(name + "Hex");
        const bool plain = mObject.contains(name), hex = mObject.contains(name + "Hex");
        if (plain == hex) {
            return fail(plain ? "has both '" + name + "' and '" + name + "Hex'"
                              : "has no '" + name + "'");
        }
        const Json& field = mObject.at(plain ? name : name + "Hex");
        if (!field.is_string())
            return fail("'" + name + (plain ? "" : "Hex") + "' is not a string");
        if (plain) {
            *value = field.get<std::string>();
            return true;
        }
        if (!fromHex(field.get<std::string>(), value)) {
            return fail("'" + name + "Hex' is not hex bytes");
        }
        return true;
    }

    bool integer(const std::string& name, int64_t* value) {
        mKnown.insert(name);
        if (!mObject.contains(name)) return fail("has no '" + name + "'");
        const Json& field = mObject.at(name);
        if (field.is_number_unsigned()) {
            if (field.get<uint64_t>() >
                static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
                return fail("'" + name + "' is out of range");
            }
            *value = static_cast<int64_t>(field.get<uint64_t>());
            return true;
        }
        if (!field.is_number_integer()) return fail("'" + name + "' is not an integer");
        *value = field.get<int64_t>();
        return true;
    }

    // Refuses fields it was not asked for: an import that drops data silently is not lossless.
    bool noOthers() {
        for (auto it = mObject.begin(); it != mObject.end(); ++it) {
            if (mKnown.count(it.key()) == 0) return fail("has an unknown field '" + it.key() + "'");
        }
        return true;
    }

    const std::string& error() const { return mError; }

private:
    bool fail(const std::string& what) {
        mError = mWhere + " " + what;
        return false;
    }

    const Json& mObject;
    const std::string mWhere;
    std::set<std::string> mKnown;
    std::string mError;
};

}  // namespace

std::string contentsToJson(const StoreContents& contents) {
    Json document = Json::object();
    document["zqfactoryStore"] = kStoreJsonFormat;
    Json entries = Json::array();
    for (const StoreEntry& entry : contents.entries) {
        Json object = Json::object();
        object["space"] = spaceName(entry.space);
        object["id"] = entry.id;
        putBytes(&object, "key", entry.key);
        putBytes(&object, "value", std::string(entry.value.begin(), entry.value.end()));
        entries.push_back(std::move(object));
    }
    document["entries"] = std::move(entries);
    Json log = Json::array();
    for (const FmdLogEntry& entry : contents.fmdLog) {
        Json object = Json::object();
        object["seq"] = entry.seq;
        putBytes(&object, "kind", entry.kind);
        putBytes(&object, "summary", entry.summary);
        log.push_back(std::move(object));
    }
    document["fmdLog"] = std::move(log);
    // Every string was checked to be UTF-8 above, so the strict dump has nothing to refuse.
    return document.dump(1) + "\n";
}

bool contentsFromJson(const std::string& text, StoreContents* contents, std::string* error) {
    // Strict: a key given twice is refused rather than the last one kept, and a syntax error
    // names its line and column.
    Json document;
    if (!parseStrictJson(text, &document, error)) return false;
    if (!document.is_object()) {
        *error = "not a store export (a JSON object with \"zqfactoryStore\")";
        return false;
    }
    Reader top(document, "the export");
    int64_t format = 0;
    if (!top.integer("zqfactoryStore", &format)) {
        *error = top.error() + " (is it a store export?)";
        return false;
    }
    if (format != kStoreJsonFormat) {
        *error = "the export has format " + std::to_string(format) + "; this zqfactory reads " +
                 std::to_string(kStoreJsonFormat);
        return false;
    }
    const auto list = [&](const char* name) -> const Json* {
        if (!document.contains(name) || !document.at(name).is_array()) {
            *error = std::string("the export has no list '") + name + "'";
            return nullptr;
        }
        return &document.at(name);
    };
    const Json* entries = list("entries");
    const Json* log = entries != nullptr ? list("fmdLog") : nullptr;
    if (log == nullptr) return false;
    // Only the three known fields at the top.
    for (auto it = document.begin(); it != document.end(); ++it) {
        if (it.key() != "zqfactoryStore" && it.key() != "entries" && it.key() != "fmdLog") {
            *error = "the export has an unknown field '" + it.key() + "'";
            return false;
        }
    }

    StoreContents read;
    std::set<std::tuple<Space, int64_t, std::string>> seen;
    for (size_t i = 0; i < entries->size(); ++i) {
        const Json& object = entries->at(i);
        const std::string where = "entry " + std::to_string(i);
        if (!object.is_object()) {
            *error = where + " is not an object";
            return false;
        }
        Reader reader(object, where);
        std::string spaceText, key, value;
        StoreEntry entry{};
        if (!reader.bytes("space", &spaceText) || !reader.integer("id", &entry.id) ||
            !reader.bytes("key", &key) || !reader.bytes("value", &value) || !reader.noOthers()) {
            *error = reader.error();
            return false;
        }
        std::optional<Space> space = spaceNamed(spaceText);
        if (!space) {
            *error = where;
            *error += " has an unknown space '" + spaceText + "'";
            return false;
        }
        if (!seen.emplace(*space, entry.id, key).second) {
            *error = where;
            *error += " repeats " + spaceText;
            *error += " " + std::to_string(entry.id) + " '" + key + "'";
            return false;
        }
        entry.space = *space;
        entry.key = std::move(key);
        entry.value.assign(value.begin(), value.end());
        std::string why;
        if (!entryFitsTheService(entry, &why)) {
            *error = where;
            *error += " (" + spaceText + " " + std::to_string(entry.id) + ") ";
            *error += why;
            return false;
        }
        read.entries.push_back(std::move(entry));
    }
    std::set<int64_t> seqs;
    for (size_t i = 0; i < log->size(); ++i) {
        const Json& object = log->at(i);
        const std::string where = "Fmd log entry " + std::to_string(i);
        if (!object.is_object()) {
            *error = where + " is not an object";
            return false;
        }
        Reader reader(object, where);
        FmdLogEntry entry{};
        if (!reader.integer("seq", &entry.seq) || !reader.bytes("kind", &entry.kind) ||
            !reader.bytes("summary", &entry.summary) || !reader.noOthers()) {
            *error = reader.error();
            return false;
        }
        std::string why;
        if (!fmdLogEntryFitsTheService(entry, &why)) {
            *error = where;
            *error += " " + why;
            return false;
        }
        if (!seqs.insert(entry.seq).second) {
            *error = where + " has seq " + std::to_string(entry.seq) +
                     ", which an earlier entry has; each seq is used once";
            return false;
        }
        read.fmdLog.push_back(std::move(entry));
    }
    *contents = std::move(read);
    return true;
}

}  // namespace zqfactory
