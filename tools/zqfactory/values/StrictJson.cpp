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

// A first pass over the text that builds nothing: it finds syntax errors and repeated keys.
// The library's own way to watch a parse, a callback, rescans the enclosing array at the end of
// every object in it, which made a scenario of 300 000 answers take 40 s to read.
class Checker : public nlohmann::json_sax<Json> {
public:
    bool null() override { return valueDone(); }
    bool boolean(bool /*value*/) override { return valueDone(); }
    bool number_integer(number_integer_t /*value*/) override { return valueDone(); }
    bool number_unsigned(number_unsigned_t /*value*/) override { return valueDone(); }
    bool number_float(number_float_t /*value*/, const string_t& /*text*/) override {
        return valueDone();
    }
    bool string(string_t& /*value*/) override { return valueDone(); }
    bool binary(binary_t& /*value*/) override { return valueDone(); }
    bool start_object(std::size_t /*elements*/) override {
        mFrames.push_back(Frame{true, {}, {}, 0});
        return true;
    }
    bool key(string_t& key) override {
        Frame& frame = mFrames.back();
        frame.key = key;
        if (!frame.keys.insert(key).second && mDuplicate.empty()) mDuplicate = pathOf(mFrames);
        return true;
    }
    bool end_object() override { return containerDone(); }
    bool start_array(std::size_t /*elements*/) override {
        mFrames.push_back(Frame{false, {}, {}, 0});
        return true;
    }
    bool end_array() override { return containerDone(); }
    bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                     const nlohmann::detail::exception& failure) override {
        // The library's message names the line, the column and what it expected there.
        const std::string message = failure.what();
        const size_t bracket = message.find("] ");
        mSyntaxError = bracket == std::string::npos ? message : message.substr(bracket + 2);
        return false;
    }

    const std::string& syntaxError() const { return mSyntaxError; }
    const std::string& duplicate() const { return mDuplicate; }

private:
    // A value inside an array moves the array on to its next index.
    bool valueDone() {
        if (!mFrames.empty() && !mFrames.back().isObject) ++mFrames.back().index;
        return true;
    }
    bool containerDone() {
        mFrames.pop_back();
        return valueDone();
    }

    std::vector<Frame> mFrames;
    std::string mDuplicate;
    std::string mSyntaxError;
};

}  // namespace

bool parseStrictJson(const std::string& text, Json* value, std::string* error) {
    // Its strings would be: said so, rather than where the parser stops.
    if (!isUtf8(text)) {
        *error = std::string("the text ") + kNotUtf8;
        return false;
    }
    Checker checker;
    if (!Json::sax_parse(text, &checker)) {
        *error = "not valid JSON: " + (checker.syntaxError().empty() ? std::string("cannot be read")
                                                                     : checker.syntaxError());
        return false;
    }
    if (!checker.duplicate().empty()) {
        *error = "'" + checker.duplicate() + "' is given twice";
        return false;
    }
    // Checked above: this parse cannot fail.
    *value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value->is_discarded()) {
        *error = "not valid JSON";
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
