/*
 * Turns plain field values into the text that fieldsToString puts after each field's name.
 */
#include <iomanip>
#include <ostream>

#include "RecordFraming.h"

namespace aidl::vendor::orvex::hardware::zqfactoryinterface {

void formatValue(std::ostream& out, int32_t value) { out << value; }

void formatValue(std::ostream& out, bool value) { out << (value ? "true" : "false"); }

void formatValue(std::ostream& out, const std::string& value) {
    out << '"';
    // Unsigned, so bytes from 0x80 up reach the last branch unchanged; as negative chars they
    // would pass the c < 0x20 test.
    for (unsigned char c : value) {
        if (c == '"' || c == '\\') {
            out << '\\' << c;
        } else if (c < 0x20 || c == 0x7f) {
            // hex stays set on the stream, so dec restores it for later numbers; a newline becomes
            // \x0a.
            out << "\\x" << std::hex << std::setw(2) << std::setfill('0') << int{c} << std::dec;
        } else {
            out << c;
        }
    }
    out << '"';
}

void formatValue(std::ostream& out, const std::vector<int8_t>& value) {
    out << '[';
    const char* separator = "";
    for (int8_t byte : value) {
        out << separator << int{byte};
        separator = ", ";
    }
    out << ']';
}

}  // namespace aidl::vendor::orvex::hardware::zqfactoryinterface
