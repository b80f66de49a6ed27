// Writes the seed corpora: valid inputs that reach deep into each target, and a few broken ones
// next to them. Every encoding is built by hand from the parcel layout (ParcelBytes), the valid
// ones too, so that a seed still means what the layout says when an encoder gets it wrong.
//
// Usage: zq_fuzz_seed_writer <corpus directory>   (normally fuzz/corpus)
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/IZqFactoryInterface.h>
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/RecordFields.h>

#include "CallSupport.h"
#include "InputFormats.h"
#include "WireCodec.h"
#include "support/MethodSamples.h"
#include "support/ParcelBytes.h"
#include "support/Samples.h"
#include "support/ScriptedPeer.h"

namespace zq_fuzz {
namespace {

using namespace ::aidl::vendor::orvex::hardware::zqfactoryinterface;
using ::zq_test::ParcelBytes;
using ::zq_test::sample;

// Writes one file per seed under root/target/name and remembers whether any write failed, so that
// one bad file does not stop the rest and main can still report it in the exit code.
class SeedWriter {
public:
    explicit SeedWriter(std::filesystem::path root) : mRoot(std::move(root)) {}

    // Creates the target's directory on first use and replaces a file of the same name, so running
    // the program again refreshes the seeds. Other files in the corpus directory stay as they are.
    void write(const std::string& target, const std::string& name,
               const std::vector<uint8_t>& bytes) {
        const std::filesystem::path directory = mRoot / target;
        std::filesystem::create_directories(directory);
        std::ofstream out(directory / name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        // A file that could not be opened leaves the stream in a failed state too, so this one
        // test covers both opening and writing.
        if (!out) {
            std::fprintf(stderr, "cannot write %s/%s\n", target.c_str(), name.c_str());
            mFailed = true;
        }
        ++mWritten;
    }

    bool failed() const { return mFailed; }
    int written() const { return mWritten; }

private:
    std::filesystem::path mRoot;
    bool mFailed = false;
    int mWritten = 0;
};

// One value as it travels: a record behind its presence marker, framed by its size; a list of
// events as its count and each event so.
void putValue(ParcelBytes& wire, int32_t value) { wire.i32(value); }
// The overloads pick the wire form from the C++ type, so a field or argument must have exactly the
// type the interface gives it: an int64_t takes eight bytes where an int32_t takes four.
void putValue(ParcelBytes& wire, int64_t value) { wire.i64(value); }
void putValue(ParcelBytes& wire, bool value) { wire.boolean(value); }
void putValue(ParcelBytes& wire, const std::string& value) { wire.str(value); }
void putValue(ParcelBytes& wire, const std::vector<uint8_t>& value) { wire.bytes(value); }
// Signed bytes travel with the same bits as unsigned ones: -1 becomes 255, which is 0xff either
// way.
void putValue(ParcelBytes& wire, const std::vector<int8_t>& value) {
    wire.bytes(std::vector<uint8_t>(value.begin(), value.end()));
}
// Takes part in overload resolution only for types with a RecordFields list. It is declared ahead
// of its body because the event list below calls it for each event, while the body needs
// framedRecord, which in turn calls putValue for every field.
template <typename Record, typename = decltype(RecordFields<Record>::list)>
void putValue(ParcelBytes& wire, const Record& record);
// An empty list is just the count 0. This overload has to stand before framedRecord, or a record
// with a list of events among its fields would not find it.
void putValue(ParcelBytes& wire, const std::vector<FmdEvent>& events) {
    wire.i32(static_cast<int32_t>(events.size()));
    for (const FmdEvent& event : events) putValue(wire, event);
}

// Builds the body first, since the size that goes in front depends on it. Fields are written in
// the order of RecordFields, which therefore has to be the order on the wire.
template <typename Record>
ParcelBytes framedRecord(const Record& record) {
    ParcelBytes body;
    std::apply([&](const auto&... field) { (putValue(body, record.*field.member), ...); },
               RecordFields<Record>::list);
    // The size counts its own four bytes: a body of two int32 fields is 8 bytes long and gets the
    // size 12.
    return ParcelBytes().i32(static_cast<int32_t>(4 + body.size())).append(body);
}

// The default template argument stands in the declaration above and may not be repeated here. The
// marker 1 says that a record follows; a null one would be a lone 0.
template <typename Record, typename>
void putValue(ParcelBytes& wire, const Record& record) {
    wire.i32(1).append(framedRecord(record));
}

// Writes the values one after another in argument order, with no count or separator between them.
// With no values at all the result is an empty vector, which is the body of a method without
// inputs.
template <typename... Values>
std::vector<uint8_t> encodeValues(const Values&... values) {
    ParcelBytes wire;
    (putValue(wire, values), ...);
    return wire.data();
}

// Unpacks a tuple of arguments or results into encodeValues, keeping the tuple's order.
template <typename Tuple>
std::vector<uint8_t> encodeTuple(const Tuple& values) {
    return std::apply([](const auto&... each) { return encodeValues(each...); }, values);
}

// Pads to two digits so that a directory listing sorts by code: 8 gives "08-" and 31 gives "31-".
// The buffer has room for six digits, the dash and the terminator; snprintf cuts off anything
// longer.
std::string codePrefix(transaction_code_t code) {
    char prefix[8];
    std::snprintf(prefix, sizeof(prefix), "%02u-", static_cast<unsigned>(code));
    return prefix;
}

// Takes the first part by value and appends to that copy, so the caller's vector stays unchanged
// and a temporary can be moved in.
std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---- dispatcher

template <auto Method>
void writeDispatcherSeed(SeedWriter& writer, const char* name) {
    // Derives the header from the method's code, so the seeds spread over the header's choices and
    // still come out the same on every run. Code 8 gives remote, answer 0 and variant 8; code 37
    // gives local, answer 1 and variant 5, as 37 % 32 is 5.
    constexpr transaction_code_t code = MethodCode<Method>::value;
    DispatcherHeader header;
    header.code = code;
    header.remote = code % 2 == 0;
    header.answer = static_cast<AnswerKind>(code % 4);
    header.variant = static_cast<uint8_t>(code % 32);
    // The body holds the sample arguments in declaration order, built by the putValue overloads
    // above and not by the library's own encoder.
    writer.write("dispatcher", codePrefix(code) + name,
                 encodeDispatcherInput(header, encodeTuple(::zq_test::sampleInputs<Method>())));
}

// The method list drives the macro, so a method added to ZQFACTORY_METHODS gets its valid seed
// without a change here. The requests after it are written out one by one: queries, unknown codes,
// platform codes and broken bodies.
void writeDispatcherSeeds(SeedWriter& writer) {
#define ZQ_FUZZ_DISPATCHER_SEED(name, ...) \
    writeDispatcherSeed<&IZqFactoryInterface::name>(writer, #name);
    ZQFACTORY_METHODS(ZQ_FUZZ_DISPATCHER_SEED)
#undef ZQ_FUZZ_DISPATCHER_SEED

    auto request = [&writer](const std::string& name, transaction_code_t code, bool remote,
                             const ParcelBytes& body) {
        // Only code and remote are set; answer and variant keep the header's defaults, as these
        // seeds are about the code or the body.
        DispatcherHeader header;
        header.code = code;
        header.remote = remote;
        writer.write("dispatcher", name, encodeDispatcherInput(header, body.data()));
    };
    // The two queries take no arguments, so their bodies are empty. One goes through a remote
    // handle and the other does not.
    request("version-query", IZqFactoryInterface::TRANSACTION_getInterfaceVersion, true, {});
    request("hash-query", IZqFactoryInterface::TRANSACTION_getInterfaceHash, false, {});
    request("unknown-code-0", 0, false, ParcelBytes().i32(1));
    request("unknown-code-54", 54, true, ParcelBytes().i32(1));
    // Codes around the upper end of the range: LAST_CALL_TRANSACTION is 0x00ffffff, or 16777215,
    // so 16777216 is the first code past it, and 0xffffffff is the largest a 32-bit code can hold.
    request("unknown-code-16777213", 16777213, false, {});
    request("unknown-code-16777216", 16777216, true, {});
    request("unknown-code-ffffffff", 0xffffffffu, false, {});
    // The seed names follow the order of kPlatformCodes; if that table is reordered, the bodies
    // below no longer go with their codes.
    request("platform-ping", kPlatformCodes[0], true, {});
    request("platform-interface", kPlatformCodes[1], false, {});
    // A null descriptor: raw bytes cannot carry one.
    request("platform-dump", kPlatformCodes[2], true,
            ParcelBytes().i32(0).i32(0).i32(2).str("-a").str(""));
    // Three null descriptors of two zero words each, as in the dump request above, then an
    // argument count of 1 and the argument itself.
    request("platform-shell-command", kPlatformCodes[3], false,
            ParcelBytes().i32(0).i32(0).i32(0).i32(0).i32(0).i32(0).i32(1).str("help"));
    request("platform-extension", kPlatformCodes[4], true, {});

    // Names of broken requests start with the method's code, which must match the number passed
    // next to it. Each body goes wrong at one point, so the arguments before that point are still
    // read.
    request("bad-08-getDeviceInfo-empty-body", 8, false, {});
    // After one whole int32 only two bytes are left, too few for another.
    request("bad-04-getApparatusModel-half-body", 4, true, ParcelBytes().i32(3).raw({1, 2}));
    request("bad-31-usbPlugControl-null-string", 31, false, ParcelBytes().nullStr());
    // The length 3 calls for "abc" and a zero byte after it, but an 'x' stands where the
    // terminator belongs.
    request("bad-27-setDeviceInfo-unterminated-string", 27, true,
            ParcelBytes().i32(2).i32(3).raw({'a', 'b', 'c', 'x'}));
    // The length is the largest int32, so adding one for the terminator would already overflow in
    // 32 bits; only four bytes are really there.
    request("bad-43-rtMapperTest-huge-string-length", 43, false,
            ParcelBytes().i32(0x7fffffff).raw({'a', 'b', 'c', 0}));
    request("bad-39-oeminfo_write-null-bytes", 39, true, ParcelBytes().i32(1).i32(2).nullBytes());
    // Here the count is a multiple of four, so rounding it up for padding changes nothing and the
    // plain comparison with the bytes left has to refuse it.
    request("bad-39-oeminfo_write-huge-count", 39, false,
            ParcelBytes().i32(1).i32(2).i32(0x7ffffff0).raw({1, 2, 3, 4}));
    request("bad-22-sendFmdData-null-marker", 22, true, ParcelBytes().i32(0));
    // A size of 3 is smaller than the size field itself, which takes four bytes.
    request("bad-23-sendFmdOperation-size-3", 23, false, ParcelBytes().i32(1).i32(3));
    // The frame starts at 4, after the marker, so its end would be 4 + 0x7ffffffc = 0x80000000,
    // one more than an int32 can hold.
    request("bad-23-sendFmdOperation-size-past-int32", 23, true,
            ParcelBytes().i32(1).i32(0x7ffffffc).i32(5));
    // An FmdMsg whose one event is null.
    request("bad-22-sendFmdData-null-event", 22, false,
            ParcelBytes().i32(1).i32(24).i32(1).i32(2).i32(3).i32(1).i32(0));
    // The frame of 24 bytes is right for what is there: the size, three ints, the count and one
    // word of event data. Only the count of 0x7fffffff is false, so a reader must not reserve
    // memory on its word.
    request("bad-22-sendFmdData-huge-event-count", 22, true,
            ParcelBytes().i32(1).i32(24).i32(1).i32(2).i32(3).i32(0x7fffffff).i32(1));
    request("bad-06-getBoundPlmnInfo-short-int64", 6, false, ParcelBytes().i32(1).i32(2));
}

// ---- records

template <typename Record>
void writeRecordSeeds(SeedWriter& writer, uint8_t index, const std::string& name) {
    // Each record type gets its own sample variant, from 1 for the first to 8 for the last.
    const std::vector<uint8_t> sampleBytes = encodeValues(sample<Record>(index + 1));
    // encodeValues writes a record with its presence marker; the plain form starts after it.
    const std::vector<uint8_t> plain(sampleBytes.begin() + 4, sampleBytes.end());
    // The plain and the marked form of one value go to the two ways checkRecord reads,
    // readFromParcel and AParcel_readData. The flag must agree with the bytes, or the marker would
    // be taken for the size field.
    writer.write("records", name + "-sample", encodeRecordsInput({index, false}, plain));
    writer.write("records", name + "-marked-sample",
                 encodeRecordsInput({index, true}, sampleBytes));
    // A default-constructed record, cut behind its marker in the same way, gives the smallest
    // complete encoding next to the filled one.
    const std::vector<uint8_t> defaults = encodeValues(Record{});
    writer.write("records", name + "-default",
                 encodeRecordsInput({index, false},
                                    std::vector<uint8_t>(defaults.begin() + 4, defaults.end())));
}

// The numbers are positions in the kRecords table of the records target. With a wrong number the
// bytes would be read as another type and the seed would lose its point.
void writeRecordsSeeds(SeedWriter& writer) {
    writeRecordSeeds<IFacIntStr>(writer, 0, "IFacIntStr");
    writeRecordSeeds<IFacIntStrStr>(writer, 1, "IFacIntStrStr");
    writeRecordSeeds<IFacBoolStr>(writer, 2, "IFacBoolStr");
    writeRecordSeeds<IFacIntByte>(writer, 3, "IFacIntByte");
    writeRecordSeeds<IOemIntIntInt>(writer, 4, "IOemIntIntInt");
    writeRecordSeeds<FmdCmdData>(writer, 5, "FmdCmdData");
    writeRecordSeeds<FmdEvent>(writer, 6, "FmdEvent");
    writeRecordSeeds<FmdMsg>(writer, 7, "FmdMsg");

    // Always the unmarked form, so the first int32 of the bytes is the size field.
    auto record = [&writer](const std::string& name, uint8_t index, const ParcelBytes& bytes) {
        writer.write("records", name, encodeRecordsInput({index, false}, bytes.data()));
    };
    // A writer that knew only the first field, and one that knew a field more than we do.
    record("IFacIntStr-fewer-fields", 0, ParcelBytes().i32(8).i32(-5));
    // The size 24 counts itself and the five ints after it, so a reader that stops after its own
    // fields must still skip to 24.
    record("IOemIntIntInt-more-fields", 4,
           ParcelBytes().i32(24).i32(1).i32(2).i32(3).i32(4).i32(5));
    // A size that ends inside the string: the string is still read whole.
    record("IFacIntStr-size-inside-field", 0, ParcelBytes().i32(10).i32(1).str("abcdef"));
    // Both frames add up: the outer size 40 covers all ten words, and the event's size 16 covers
    // itself and 7, 8 and 9. The event ends early, so any further fields have to come from its
    // defaults and not from bytes behind it.
    record("FmdMsg-one-short-event", 7,
           ParcelBytes().i32(40).i32(1).i32(2).i32(3).i32(1).i32(1).i32(16).i32(7).i32(8).i32(9));
    // A size of 0 does not even cover the size field.
    record("FmdCmdData-size-0", 5, ParcelBytes().i32(0));
}

// ---- proxy replies

template <auto Method>
void writeProxyReplySeed(SeedWriter& writer, const char* name) {
    // The call number is the position in the proxy target's kCalls table, which starts at 0 while
    // codes start at FIRST_CALL_TRANSACTION, so code 8 becomes call 7. This holds as long as
    // ZQFACTORY_METHODS lists the methods in the order of their codes without gaps.
    constexpr transaction_code_t code = MethodCode<Method>::value;
    const ProxyReplyHeader header{static_cast<uint8_t>(code - FIRST_CALL_TRANSACTION), STATUS_OK,
                                  static_cast<uint8_t>(code)};
    // A successful reply is the status header, a lone EX_NONE, followed directly by the result.
    const std::vector<uint8_t> reply =
        concat(ParcelBytes().i32(EX_NONE).data(), encodeValues(::zq_test::sampleResult<Method>()));
    writer.write("proxy_reply", codePrefix(code) + name + "-ok",
                 encodeProxyReplyInput(header, reply));
}

// Gives every method one successful reply, then adds replies for the version queries and for each
// stage at which a call can fail: the transaction, the status header and the result.
void writeProxyReplySeeds(SeedWriter& writer) {
#define ZQ_FUZZ_PROXY_SEED(name, ...) \
    writeProxyReplySeed<&IZqFactoryInterface::name>(writer, #name);
    ZQFACTORY_METHODS(ZQ_FUZZ_PROXY_SEED)
#undef ZQ_FUZZ_PROXY_SEED

    auto reply = [&writer](const std::string& name, uint8_t call, binder_status_t transact,
                           const ParcelBytes& bytes) {
        // The variant, which picks what the out-parameter holds before the call, is fixed at 3 for
        // all of these.
        writer.write("proxy_reply", name, encodeProxyReplyInput({call, transact, 3}, bytes.data()));
    };
    // A real version is cached, so the target expects its second query to cause no transaction.
    // The -1 in the next seed stands for no answer and must be asked for again.
    reply("version-ok", kCallInterfaceVersion, STATUS_OK, ParcelBytes().i32(EX_NONE).i32(1));
    reply("version-none", kCallInterfaceVersion, STATUS_OK, ParcelBytes().i32(EX_NONE).i32(-1));
    reply("hash-ok", kCallInterfaceHash, STATUS_OK,
          ParcelBytes().i32(EX_NONE).str(IZqFactoryInterface::hash));
    reply("hash-empty", kCallInterfaceHash, STATUS_OK, ParcelBytes().i32(EX_NONE).str(""));
    // The string form of "no answer": the call succeeds, yet the second query has to transact
    // again.
    reply("hash-none", kCallInterfaceHash, STATUS_OK, ParcelBytes().i32(EX_NONE).str("-1"));
    // An exception header carries a message and then the service's own error number, here 5. Call
    // 7 is the method with code 8.
    reply("08-getDeviceInfo-service-error", 7, STATUS_OK,
          ParcelBytes().i32(EX_SERVICE_SPECIFIC).str("not now").i32(5));
    // The header itself reads without error but carries a failed transaction, so the caller must
    // see STATUS_DEAD_OBJECT and an out-parameter that has not been touched.
    reply("08-getDeviceInfo-transaction-failed-header", 7, STATUS_OK,
          ParcelBytes().i32(EX_TRANSACTION_FAILED).nullStr().i32(STATUS_DEAD_OBJECT));
    // The header reports success and the marker then says null, so this call fails while reading
    // its result and not before it.
    reply("08-getDeviceInfo-null-result", 7, STATUS_OK, ParcelBytes().i32(EX_NONE).i32(0));
    // A presence marker that is neither 0 nor 1.
    reply("08-getDeviceInfo-marker-2", 7, STATUS_OK,
          ParcelBytes().i32(EX_NONE).i32(2).i32(12).i32(4).str("x"));
    // The remote returns this status before it fills a reply, so the reply bytes stay empty. The
    // same goes for the dead object below.
    reply("01-ReleaseFacHidlResource-unknown-transaction", 0, STATUS_UNKNOWN_TRANSACTION, {});
    reply("05-getBackgroundDebugMode-dead-object", 4, STATUS_DEAD_OBJECT, {});
    // The transaction succeeds but there is not even a status header to read. The next seed has
    // the header and lacks the result.
    reply("09-getFuseState-empty-reply", 8, STATUS_OK, {});
    reply("18-isFactoryVersion-no-result", 17, STATUS_OK, ParcelBytes().i32(EX_NONE));
    // The record claims 20 bytes and its byte array 100, while only three bytes of that array are
    // there.
    reply("35-oeminfo_Read-truncated-bytes", 34, STATUS_OK,
          ParcelBytes().i32(EX_NONE).i32(1).i32(20).i32(9).i32(100).raw({1, 2, 3}));
    // The size 8 covers itself and a single int, as a peer that knew only the first field would
    // send.
    reply("41-oeminfo_getinfo-fewer-fields", 40, STATUS_OK,
          ParcelBytes().i32(EX_NONE).i32(1).i32(8).i32(-1));
}

// ---- parcel primitives

void writeParcelPrimitivesSeeds(SeedWriter& writer) {
    using Op = ParcelOperation;
    // A program is a list of step bytes plus the parcel data they run on. Steps that move the
    // position take their operand from the bytes right after them, so leaving one out would turn
    // the next step into an operand.
    auto program = [&writer](const std::string& name, const std::vector<uint8_t>& steps,
                             const ParcelBytes& data) {
        writer.write("parcel_primitives", name, encodeParcelPrimitivesInput(steps, data.data()));
    };
    // From the start or the end, the operand is one byte; the raw mode takes four, lowest first.
    const uint8_t fromStart =
        operationByte(Op::kSetDataPosition, static_cast<uint8_t>(PositionMode::kFromStart));
    const uint8_t fromEnd =
        operationByte(Op::kSetDataPosition, static_cast<uint8_t>(PositionMode::kFromEnd));
    const uint8_t raw =
        operationByte(Op::kSetDataPosition, static_cast<uint8_t>(PositionMode::kRaw));

    // Reads the items in the order they were written, then goes back to offset 4 and reads an
    // int64 across two of them: 0x7fffffff becomes the low half and 0x89abcdef, the low half of
    // the original int64, the high one.
    program("every-fixed-item-and-strings",
            {operationByte(Op::kReadInt32), operationByte(Op::kReadUint32),
             operationByte(Op::kReadInt64), operationByte(Op::kReadBool),
             operationByte(Op::kReadString), operationByte(Op::kReadByteArray),
             operationByte(Op::kReadInt32), fromStart, 4, operationByte(Op::kReadInt64)},
            ParcelBytes()
                .i32(-7)
                .i32(0x7fffffff)
                .i64(0x0123456789abcdefLL)
                .boolean(true)
                .str("hello")
                .bytes({1, 2, 3, 250, 251})
                .i32(42));
    // The same array is read twice from offset 0, the second time with kFlagRefuse.
    program("parcelable-array",
            {operationByte(Op::kReadParcelableArray), fromStart, 0,
             operationByte(Op::kReadParcelableArray, kFlagRefuse)},
            ParcelBytes().i32(3).i32(1).str("one").i32(2).i32(3).str("three"));
    // Three headers of different lengths lie end to end, so each read must consume exactly its own
    // bytes for the next one to start in the right place.
    program("status-headers",
            {operationByte(Op::kReadStatusHeader), operationByte(Op::kReadStatusHeader),
             operationByte(Op::kReadStatusHeader)},
            ParcelBytes()
                .i32(EX_NONE)
                .i32(EX_SERVICE_SPECIFIC)
                .str("refused")
                .i32(5)
                .i32(EX_TRANSACTION_FAILED)
                .nullStr()
                .i32(STATUS_DEAD_OBJECT));
    // The raw position is 0x7fffffff, far outside the 20 bytes of data. Four bytes before the end
    // lies the 9, which can be read whole; two bytes before the end an int32 no longer fits.
    program("binders-and-positions",
            {operationByte(Op::kReadStrongBinder), operationByte(Op::kReadStrongBinder), raw, 0xff,
             0xff, 0xff, 0x7f, operationByte(Op::kReadInt32), fromEnd, 4,
             operationByte(Op::kReadInt32), fromEnd, 2, operationByte(Op::kReadInt32)},
            ParcelBytes().i32(0).i32(0).i32(1).i32(0).i32(9));
    // Reads nulls with and without kFlagAcceptNull. The last step goes back to the null string at
    // offset 0 and reads it without the flag it had the first time.
    program("nulls-accepted-and-refused",
            {operationByte(Op::kReadString, kFlagAcceptNull), operationByte(Op::kReadByteArray),
             operationByte(Op::kReadByteArray, kFlagAcceptNull),
             operationByte(Op::kReadParcelableArray, kFlagAcceptNull), fromStart, 0,
             operationByte(Op::kReadString)},
            ParcelBytes().nullStr().nullBytes().i32(-1));
    // Three items whose length exceeds what follows, at offsets 0, 8 and 16. The jumps go to fixed
    // offsets, so each item is reached wherever the refused read before it stopped.
    program("lengths-beyond-the-data",
            {operationByte(Op::kReadString), fromStart, 8, operationByte(Op::kReadByteArray),
             fromStart, 16, operationByte(Op::kReadParcelableArray)},
            ParcelBytes()
                .i32(100)
                .raw({'a', 'b', 'c', 0})
                .i32(0x7fffffff)
                .raw({1, 2, 3, 4})
                .i32(3)
                .i32(1));
    // The data follows the steps one for one. Floating-point values are given as raw bytes, lowest
    // first, so 0x3fc00000 is 1.5f. The three chars take two bytes each and two more pad them to a
    // multiple of four, while each bool of the last array takes a whole word.
    program(
        "every-new-scalar-and-fixed-array",
        {operationByte(Op::kReadUint64), operationByte(Op::kReadFloat),
         operationByte(Op::kReadDouble), operationByte(Op::kReadChar), operationByte(Op::kReadByte),
         operationByte(Op::kReadInt32Array), operationByte(Op::kReadUint32Array),
         operationByte(Op::kReadInt64Array), operationByte(Op::kReadUint64Array),
         operationByte(Op::kReadFloatArray), operationByte(Op::kReadDoubleArray),
         operationByte(Op::kReadCharArray), operationByte(Op::kReadBoolArray)},
        ParcelBytes()
            .i64(-1)
            .raw({0, 0, 0xc0, 0x3f})
            .raw({0, 0, 0, 0, 0, 0, 0xe0, 0x3f})
            .i32(0xe9)
            .i32(-2)
            .i32(2)
            .i32(1)
            .i32(-1)
            .i32(1)
            .i32(7)
            .i32(1)
            .i64(3)
            .i32(1)
            .i64(-4)
            .i32(1)
            .raw({0, 0, 0x80, 0x3f})
            .i32(1)
            .raw({0, 0, 0, 0, 0, 0, 0xf0, 0x3f})
            .i32(3)
            .raw({'a', 0, 'b', 0, 'c', 0, 0, 0})
            .i32(2)
            .i32(1)
            .i32(0));
    // One array with a filled, a null and an empty string, read with no flag, with nulls accepted
    // and with kFlagRefuse.
    program("string-arrays",
            {operationByte(Op::kReadStringArray), fromStart, 0,
             operationByte(Op::kReadStringArray, kFlagAcceptNull), fromStart, 0,
             operationByte(Op::kReadStringArray, kFlagRefuse)},
            ParcelBytes().i32(3).str("one").nullStr().str(""));
    // The jump to 16 puts the first holder read at the fifth word however far the two descriptor
    // reads got. The 8 there is the length of the string after it: four bytes of count, then "abc"
    // with its terminator.
    program(
        "descriptors-holders-and-counts",
        {operationByte(Op::kReadParcelFileDescriptor), operationByte(Op::kReadParcelFileDescriptor),
         fromStart, 16, operationByte(Op::kReadParcelableHolder),
         operationByte(Op::kReadParcelableHolder, 1), operationByte(Op::kResizeVector)},
        ParcelBytes()
            .i32(0)
            .i32(0)
            .i32(2)
            .i32(0)
            .i32(0)
            .i32(8)
            .str("abc")
            .i32(1)
            .i32(4)
            .i32(5)
            .i32(2)
            .i32(0)
            .i32(0));
    // The first count is chosen for its product: 0x10000000 elements of eight bytes make
    // 0x80000000, which no longer fits an int32, although the count itself does.
    program(
        "new-counts-beyond-the-data",
        {operationByte(Op::kReadInt64Array), fromStart, 8, operationByte(Op::kReadStringArray),
         operationByte(Op::kReadBoolArray), fromStart, 16, operationByte(Op::kReadParcelableHolder),
         fromStart, 24, operationByte(Op::kResizeVector)},
        ParcelBytes()
            .i32(0x10000000)
            .i64(1)
            .i32(5)
            .str("x")
            .i32(0)
            .i32(0x7ffffff0)
            .i32(0x7fffffff)
            .i32(0));
}

// Frames that break one rule of the frame decoder each and are well formed otherwise, so that
// the decoder's every refusal is reached, to the decoder alone and to a live service.
void writeRefusedFrameSeeds(SeedWriter& writer) {
    using namespace ::zq_test;
    // The limits are written out here, and the seeds at and just past them test the edge only
    // while these agree with the decoder's. The largest body comes to 40 + 1048576 + 98304 =
    // 1146920 bytes.
    constexpr uint32_t kMaxData = 1024 * 1024;
    constexpr uint32_t kMaxObjects = 4096;
    constexpr uint32_t kMaxBody = 40 + kMaxData + 24 * kMaxObjects;
    // Turns words into bytes lowest first by shifting, so the files are the same on any host:
    // 0x5f504e47 becomes 47 4e 50 5f.
    const auto le32 = [](std::initializer_list<uint32_t> words) {
        std::vector<uint8_t> bytes;
        for (uint32_t word : words) {
            for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(word >> (8 * i)));
        }
        return bytes;
    };
    // A ping of handle 0 with its body's words given: call id 1, chained to nothing.
    const auto transaction = [&](std::initializer_list<uint32_t> payload) {
        // Seven fixed words, 28 bytes, come before the payload. The header's size is computed from
        // the finished body, so only the payload can break a rule: {64, 0} makes a body of 36
        // bytes, correctly announced, that claims 64 bytes of data.
        std::vector<uint8_t> body = le32({1, 0, 0, 0, 0, 0x5f504e47, 0});
        const std::vector<uint8_t> rest = le32(payload);
        body.insert(body.end(), rest.begin(), rest.end());
        return concat(le32({static_cast<uint32_t>(body.size()), kFrameTransaction}), body);
    };
    // A transaction whose data lies in region 0 and whose objects name `count` descriptors.
    const auto regionNaming = [&](uint32_t count) {
        // Gives each descriptor eight bytes of data of its own and numbers them from 0 in order,
        // so that the count alone decides whether the frame is refused. The data itself is not in
        // the frame, only its size with the top bit set.
        std::vector<uint8_t> body = le32({1, 0, 0, 0, 0, 0x5f504e47, 0});
        const std::vector<uint8_t> head = le32({0x80000000u | (8 * count), 0, count});
        body.insert(body.end(), head.begin(), head.end());
        for (uint32_t i = 0; i < count; ++i) {
            const std::vector<uint8_t> record = le32({8 * i, kDescriptorObject, i});
            body.insert(body.end(), record.begin(), record.end());
        }
        return concat(le32({static_cast<uint32_t>(body.size()), kFrameTransaction}), body);
    };
    // The loop includes kMaxObjects, which makes 4097 objects, one over the limit. They lie eight
    // bytes apart and so do not overlap; the seed at the limit uses the same list without its last
    // entry.
    std::vector<WireObject> tooMany;
    for (uint32_t i = 0; i <= kMaxObjects; ++i) tooMany.push_back({8 * i, kSenderBinder, i + 1});
    // Eight zero bytes, just enough data for one object at offset 0; at offset 4 the same object
    // would run past the end.
    const std::vector<uint8_t> eight(8);
    // Names starting with "refused-" mark frames the decoder must turn down; the others are there
    // to be accepted by it. When adding one, keep the sizes and counts around the broken rule
    // correct, or an earlier check will refuse the frame first.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } seeds[] = {
        {"refused-header-type-0", le32({0, 0})},
        {"refused-header-type-5", le32({8, 5, 0, 1})},
        // Data in a shared region: the size's top bit, then the region id; no data follows.
        {"region-transaction", transaction({0x80000000u | kMaxData, 0, 0})},
        {"refused-region-of-no-data", transaction({0x80000000u, 0, 0})},
        {"refused-region-over-the-limit", transaction({0x80000000u | (kMaxData + 1), 0, 0})},
        {"refused-region-without-id", transaction({0x80010000u, 0})},
        {"give-back", le32({4, 4, 0})},
        // Give-backs of regions this side never sent: one it may yet have, one past its table,
        // the largest id, and more of them after a call than a frame's send owes back.
        {"give-back-forged-never-sent", le32({4, 4, 3})},
        {"give-back-forged-past-the-table", le32({4, 4, 4})},
        {"give-back-forged-largest-id", le32({4, 4, 0xffffffffu})},
        {"give-backs-forged-after-a-call",
         concat(transactionFrame(1, 0, 0x5f504e47, 0, {}),
                le32({4, 4, 9, 4, 4, 0x80000000u, 4, 4, 0, 4, 4, 0, 4, 4, 1,
                      4, 4, 2, 4, 4, 3,           4, 4, 4, 4, 4, 5, 4, 4, 0xffffffffu}))},
        // Region frames a decoder accepts and a service must still refuse: their descriptor
        // never comes with the bytes, however many of its own the frame names.
        {"region-reply", le32({24, kFrameReply, 1, 0, 0, 0x80000000u | 0x10000u, 0, 0})},
        {"region-transaction-naming-a-descriptor",
         transaction({0x80000000u | 0x10000u, 1, 1, 0, 3, 0})},
        {"region-transaction-naming-253-descriptors", regionNaming(253)},
        {"refused-region-transaction-naming-254-descriptors", regionNaming(254)},
        {"region-transaction-then-give-backs",
         concat(transaction({0x80000000u | kMaxData, 0, 0}), le32({4, 4, 0, 4, 4, 7}))},
        {"refused-region-reply-over-the-limit",
         le32({24, kFrameReply, 1, 0, 0, 0x80000000u | (kMaxData + 1), 0, 0})},
        {"refused-give-back-with-trailing-bytes", le32({8, 4, 0, 0})},
        {"refused-header-one-past-the-body-limit", le32({kMaxBody + 1, kFrameTransaction})},
        {"refused-transaction-fields-cut-short", le32({20, kFrameTransaction, 1, 0, 0, 0, 0})},
        {"refused-reply-without-status", le32({16, kFrameReply, 1, 0, 0, 0})},
        {"refused-release-cut-short", le32({4, kFrameRelease, 0})},
        {"refused-release-of-no-holds", releaseFrame(0, 0)},
        {"refused-release-with-trailing-bytes", le32({12, kFrameRelease, 0, 1, 0})},
        {"refused-data-size-past-the-body", transaction({64, 0})},
        {"refused-data-without-padding", transaction({5, 0x01020304, 0x05, 0})},
        {"refused-data-over-the-limit",
         transactionFrame(1, 0, 0x5f504e47, 0, std::vector<uint8_t>(kMaxData + 4))},
        {"refused-object-count-without-records", transaction({8, 0, 0, 1})},
        {"refused-object-count-over-the-limit",
         transactionFrame(1, 0, 1, 0, std::vector<uint8_t>(8 * tooMany.size()), tooMany)},
        {"refused-object-at-unaligned-offset",
         transactionFrame(1, 0, 1, 0, std::vector<uint8_t>(16), {{2, kSenderBinder, 1}})},
        {"refused-objects-overlapping",
         transactionFrame(1, 0, 1, 0, std::vector<uint8_t>(16),
                          {{0, kSenderBinder, 1}, {4, kSenderBinder, 2}})},
        {"refused-objects-out-of-order",
         transactionFrame(1, 0, 1, 0, std::vector<uint8_t>(16),
                          {{8, kSenderBinder, 1}, {0, kSenderBinder, 2}})},
        {"refused-object-running-past-the-data",
         transactionFrame(1, 0, 1, 0, eight, {{4, kSenderBinder, 1}})},
        {"refused-object-of-kind-0", transactionFrame(1, 0, 1, 0, eight, {{0, 0, 1}})},
        {"refused-object-of-kind-5", transactionFrame(1, 0, 1, 0, eight, {{0, 5, 1}})},
        // An owner binder is followed by its owner: pid, then a 64-bit id.
        {"owner-binder", transaction({8, 0, 0, 1, 0, 4, 1, 1, 0x89abcdef, 0x01234567})},
        {"refused-owner-binder-without-its-owner", transaction({8, 0, 0, 1, 0, 4, 1})},
        {"refused-owner-binder-with-its-owner-cut-short",
         transaction({8, 0, 0, 1, 0, 4, 1, 1, 0x89abcdef})},
        // Descriptors are named 0, 1, 2... in the order the frame carries them.
        {"descriptor-first", transactionFrame(1, 0, 1, 0, eight, {{0, 3, 0}})},
        {"refused-descriptor-out-of-order", transactionFrame(1, 0, 1, 0, eight, {{0, 3, 1}})},
        {"refused-trailing-bytes", transaction({0, 0, 0xdeadbeef})},
        {"refused-reply-trailing-bytes", le32({24, kFrameReply, 1, 0, 0, 0, 0, 7})},
        // At the limits, and accepted.
        {"limit-adjacent-objects",
         transactionFrame(1, 0, 1, 0, std::vector<uint8_t>(16),
                          {{0, kSenderBinder, 1}, {8, kReceiverBinder, 0}})},
        {"limit-4096-objects",
         transactionFrame(1, 0, 1, 0, std::vector<uint8_t>(8 * kMaxObjects),
                          std::vector<WireObject>(tooMany.begin(), tooMany.end() - 1))},
    };
    for (const auto& seed : seeds) {
        // The decoder gets every frame. The service gets those of up to 4096 bytes, which still
        // includes the one naming 253 descriptors: 8 bytes of header, 40 of fixed words and 253 *
        // 12 of records make 3084.
        writer.write("transport_frames", seed.name, seed.bytes);
        // Each service input is a connection: the few large frames stay with the decoder, so
        // that the service is not fuzzed with inputs of a megabyte.
        if (seed.bytes.size() <= 4096) writer.write("transport_service", seed.name, seed.bytes);
    }
}

}  // namespace
}  // namespace zq_fuzz

// Exits with 2 for a wrong command line, 1 if any seed could not be written and 0 otherwise, so a
// build step can tell a bad call from an incomplete corpus.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
        return 2;
    }
    // One writer is passed through all five groups, so its count and its failure flag cover the
    // whole run. The groups use separate names and do not depend on each other's order.
    zq_fuzz::SeedWriter writer{std::filesystem::path(argv[1])};
    zq_fuzz::writeDispatcherSeeds(writer);
    zq_fuzz::writeRecordsSeeds(writer);
    zq_fuzz::writeProxyReplySeeds(writer);
    zq_fuzz::writeParcelPrimitivesSeeds(writer);
    zq_fuzz::writeRefusedFrameSeeds(writer);
    std::printf("%d seed files written under %s\n", writer.written(), argv[1]);
    return writer.failed() ? 1 : 0;
}
