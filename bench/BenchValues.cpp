/*
 * Builds the records that the benchmarks send and compare, from constants and indexes alone, so
 * every run carries identical data. Strings of a chosen length come from one padding helper;
 * events use it for all their strings, and a message is a row of such events. The header declares
 * the general template without a body, so a new record type needs its own specialization here and
 * a declaration there.
 */
#include "BenchValues.h"

#include <cstdint>

namespace zq_bench {

using namespace ::aidl::vendor::orvex::hardware::zqfactoryinterface;

namespace {

// A text of `length` printable characters, starting with `tag` so values differ.
std::string text(const std::string& tag, size_t length) {
    static const char kFiller[] = "factory-zq1000-calibration-data-block-";
    // The filler position follows the current length, not zero, so text("cmd-", 24) continues at
    // filler index 4 and gives "cmd-ory-zq1000-calibrati". Subtracting 1 leaves out the
    // terminating null, which would otherwise end up in the text.
    std::string value = tag;
    while (value.size() < length) value += kFiller[value.size() % (sizeof(kFiller) - 1)];
    // Matters only when the tag is longer than the length: "10.0:" with length 4 becomes "10.0".
    value.resize(length);
    return value;
}

}  // namespace

template <>
IFacIntStr benchValue<IFacIntStr>() {
    return IFacIntStr{1, "SN:ZQ1000-4F2A9C71"};
}

template <>
IFacIntStrStr benchValue<IFacIntStrStr>() {
    return IFacIntStrStr{2, "i2c-3 addr 0x1c", "ack ok, 400 kHz, 2 retries"};
}

template <>
IFacBoolStr benchValue<IFacBoolStr>() {
    return IFacBoolStr{true, "wlan0 tx power set to 17 dBm"};
}

template <>
IFacIntByte benchValue<IFacIntByte>() {
    IFacIntByte value;
    value.intValue = 64;
    // The cast wraps values above 127: i = 6 gives 94, i = 7 gives 131 and is stored as -125.
    // Since 37 is odd, the 64 bytes all differ, and none of them is zero.
    for (int i = 0; i < 64; ++i) value.byteValues.push_back(static_cast<int8_t>(i * 37 - 128));
    return value;
}

template <>
IOemIntIntInt benchValue<IOemIntIntInt>() {
    return IOemIntIntInt{0x1000, 4096, -1};
}

template <>
FmdCmdData benchValue<FmdCmdData>() {
    FmdCmdData value;
    value.intValue1 = 7;
    value.intValue2 = -2;
    value.intValue3 = 1 << 20;
    value.intValue4 = 300;
    value.strValue1 = "modem";
    value.strValue2 = text("cmd-", 24);
    value.strValue3 = "AT+ZQFMD=1";
    value.strValue4 = text("arg-", 18);
    value.strValue5 = "0";
    value.strValue6 = text("path:/data/fmd/", 32);
    value.strValue7 = "seven";
    return value;
}

FmdEvent fmdEvent(int index) {
    FmdEvent event;
    event.intValue1 = index;
    event.intValue2 = 1000 + index;
    event.intValue3 = -index;
    // Pointers let one loop fill the separately named fields; a string field added to the record
    // must be listed here too, or it stays empty.
    std::string* strings[] = {
        &event.strValue1,  &event.strValue2,  &event.strValue3,  &event.strValue4,
        &event.strValue5,  &event.strValue6,  &event.strValue7,  &event.strValue8,
        &event.strValue9,  &event.strValue10, &event.strValue11, &event.strValue12,
        &event.strValue13, &event.strValue14, &event.strValue15, &event.strValue16,
        &event.strValue17,
    };
    // Lengths from 4 to 28: about half fit in std::string's own storage, half need the heap.
    for (size_t i = 0; i < std::size(strings); ++i) {
        *strings[i] = text(std::to_string(index) + "." + std::to_string(i) + ":", 4 + (i * 7) % 25);
    }
    return event;
}

template <>
FmdEvent benchValue<FmdEvent>() {
    return fmdEvent(0);
}

// The count is also stored in the record itself. Zero or a negative count gives a message without
// events.
FmdMsg fmdMessage(int eventCount) {
    FmdMsg message;
    message.intValue1 = eventCount;
    message.intValue2 = 22;
    message.intValue3 = -33;
    for (int i = 0; i < eventCount; ++i) message.events.push_back(fmdEvent(i));
    return message;
}

}  // namespace zq_bench
