#include "values/StrictJson.h"

#include <set>
#include <vector>

#include "values/LosslessText.h"

namespace zqfactory {
namespace {

// Where the parser is, so a duplicate key can be named by its path.
struct Frame {
    bool isObject = false;
    std::set<std::string> keys;
    std::string key;
    size_t index = 0;
};

std::string pathOf(const std::vector<Frame>& frames) {
    std::string path;
    for (const Frame& frame : frames) {
        if (frame.isObject) {
            if (!frame.key.empty()) path += (path.empty() ? "" : ".") + frame.key;
        } else {
            path += "[" + std::to_string(frame.index) + "]";
        }
    }
    return path;
}

}  // namespace

bool parseStrictJson(const std::string& text, Json* value, std::string* error) {
    // Its strings would be: said so, rather than where the parser stops.
    if (!isUtf8(text)) {
        *error = std::string("the text ") + kNotUtf8;
        return false;
    }
    std::vector<Frame> frames;
    std::string duplicate;
    // A value inside an array moves the array on to its next index.
    auto valueDone = [&frames] {
        if (!frames.empty() && !frames.back().isObject) ++frames.back().index;
    };
    Json::parser_callback_t watch = [&](int /*depth*/, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start:
                frames.push_back(Frame{true, {}, {}, 0});
                break;
            case Json::parse_event_t::array_start:
                frames.push_back(Frame{false, {}, {}, 0});
                break;
            case Json::parse_event_t::key: {
                Frame& frame = frames.back();
                const std::string key = parsed.get<std::string>();
                if (!frame.keys.insert(key).second && duplicate.empty()) {
                    frame.key = key;
                    duplicate = pathOf(frames);
                }
                frame.key = key;
                break;
            }
            case Json::parse_event_t::object_end:
            case Json::parse_event_t::array_end:
                frames.pop_back();
                valueDone();
                break;
            case Json::parse_event_t::value:
                valueDone();
                break;
        }
        return true;
    };
    try {
        *value = Json::parse(text, watch);
    } catch (const Json::exception& e) {
        // The library's message names the byte and what it expected there.
        std::string message = e.what();
        const size_t bracket = message.find("] ");
        *error = "not valid JSON: " +
                 (bracket == std::string::npos ? message : message.substr(bracket + 2));
        return false;
    }
    if (!duplicate.empty()) {
        *error = "'" + duplicate + "' is given twice";
        return false;
    }
    return true;
}

std::string jsonKindName(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return "a bool";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return "an integer";
        case Json::value_t::number_float:
            return "a fractional number";
        case Json::value_t::string:
            return "a string";
        case Json::value_t::array:
            return "an array";
        case Json::value_t::object:
            return "an object";
        default:
            return "an unexpected value";
    }
}

}  // namespace zqfactory
