// readFromParcel of one of the eight records on arbitrary bytes. Whatever it accepts must
// survive a write and a read unchanged, and encode the same way every time.
#include <string>
#include <vector>

#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>
#include <android/binder_parcel_utils.h>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/IZqFactoryInterface.h>

#include "FuzzCheck.h"
#include "FuzzInput.h"
#include "FuzzTargets.h"
#include "InputFormats.h"
#include "LiveCountsCheck.h"
#include "support/ParcelBytes.h"

namespace zq_fuzz {
namespace {

using namespace ::aidl::vendor::orvex::hardware::zqfactoryinterface;

// Puts four bytes together lowest first, whatever the host's byte order. Bytes past the end count
// as zero, so a short vector is never read outside its bounds: {0x05, 0x01} at offset 0 gives
// 0x0105, 261.
int32_t int32At(const std::vector<uint8_t>& bytes, size_t offset) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4 && offset + i < bytes.size(); ++i) {
        value |= static_cast<uint32_t>(bytes[offset + i]) << (8 * i);
    }
    return static_cast<int32_t>(value);
}

// Writes into an empty parcel with no presence marker, so the frame starts at offset 0 and its
// size field, which counts itself, must equal the whole length.
template <typename Record>
std::vector<uint8_t> encode(const Record& record, const char* name) {
    ::ndk::ScopedAParcel parcel(AParcel_create());
    const binder_status_t written = record.writeToParcel(parcel.get());
    FUZZ_CHECK(written == STATUS_OK,
               std::string(name) + ": cannot write what was read: " + std::to_string(written));
    std::vector<uint8_t> bytes = ::zq_test::bytesOf(parcel.get());
    FUZZ_CHECK(int32At(bytes, 0) == static_cast<int32_t>(bytes.size()),
               std::string(name) + ": size field " + std::to_string(int32At(bytes, 0)) + " for " +
                   std::to_string(bytes.size()) + " bytes");
    return bytes;
}

// Takes one input through read, write, read and write again. A refused read is a valid outcome and
// ends the check; the comparisons apply only to a record that was accepted.
template <typename Record>
void checkRecord(const RecordsHeader& header, const std::vector<uint8_t>& bytes, const char* name) {
    ::ndk::ScopedAParcel parcel(AParcel_create());
    AParcel_unmarshal(parcel.get(), bytes.data(), bytes.size());
    Record record;
    // AParcel_readData expects a presence marker before the record, readFromParcel starts at the
    // size field itself.
    const binder_status_t status = header.marked ? ::ndk::AParcel_readData(parcel.get(), &record)
                                                 : record.readFromParcel(parcel.get());
    if (status != STATUS_OK) {
        FUZZ_CHECK(isReadRefusal(status),
                   std::string(name) + ": read failed with " + std::to_string(status));
        return;
    }
    // A read ends where the size field says the record ends, whatever it read before.
    const size_t start = header.marked ? 4 : 0;
    // With a marker the frame starts at 4, so a size of 12 must leave the position at 16; without
    // one it must be 12.
    const int32_t size = int32At(bytes, start);
    FUZZ_CHECK(AParcel_getDataPosition(parcel.get()) == static_cast<int32_t>(start) + size,
               std::string(name) + ": read ends at " +
                   std::to_string(AParcel_getDataPosition(parcel.get())) + ", size field says " +
                   std::to_string(size));

    // The comparisons below use this encoding and not the input, which may carry more or fewer
    // fields than the record itself writes.
    const std::vector<uint8_t> encoded = encode(record, name);
    ::ndk::ScopedAParcel again(AParcel_create());
    AParcel_unmarshal(again.get(), encoded.data(), encoded.size());
    Record readBack;
    const binder_status_t reread = readBack.readFromParcel(again.get());
    FUZZ_CHECK(reread == STATUS_OK,
               std::string(name) + ": its own encoding does not read: " + std::to_string(reread));
    FUZZ_CHECK(AParcel_getDataPosition(again.get()) == static_cast<int32_t>(encoded.size()),
               std::string(name) + ": its own encoding is not read to the end");
    FUZZ_CHECK(readBack == record, std::string(name) + ": round trip changed it: " +
                                       record.toString() + " became " + readBack.toString());
    // Compares the text as well, so a printed field that operator== passed over would still show
    // here.
    FUZZ_CHECK(readBack.toString() == record.toString(),
               std::string(name) + ": equal records print differently");
    FUZZ_CHECK(encode(readBack, name) == encoded,
               std::string(name) + ": the same value encodes differently");
}

// Pairs a name for failure messages with the checkRecord instance for that type.
struct RecordEntry {
    const char* name;
    void (*check)(const RecordsHeader&, const std::vector<uint8_t>&, const char*);
};

// The position is the record number in the input header, and writeRecordsSeeds uses the same
// numbers. Reordering the table changes which type an existing input is read as.
const RecordEntry kRecords[kRecordCount] = {
    {"IFacIntStr", &checkRecord<IFacIntStr>},       {"IFacIntStrStr", &checkRecord<IFacIntStrStr>},
    {"IFacBoolStr", &checkRecord<IFacBoolStr>},     {"IFacIntByte", &checkRecord<IFacIntByte>},
    {"IOemIntIntInt", &checkRecord<IOemIntIntInt>}, {"FmdCmdData", &checkRecord<FmdCmdData>},
    {"FmdEvent", &checkRecord<FmdEvent>},           {"FmdMsg", &checkRecord<FmdMsg>},
};

}  // namespace

// The header is taken off the front first and the remainder is the parcel data. The record number
// indexes the table directly, so it must be below kRecordCount.
int fuzzRecords(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    const RecordsHeader header = takeRecordsHeader(input);
    const std::vector<uint8_t> bytes = input.takeRest();
    // Taken before the check creates its parcels, which are gone again once it returns, so the
    // counts can be compared then.
    const LiveCountsCheck counts;
    const RecordEntry& entry = kRecords[header.record];
    entry.check(header, bytes, entry.name);
    counts.expectSettled();
    return 0;
}

}  // namespace zq_fuzz
