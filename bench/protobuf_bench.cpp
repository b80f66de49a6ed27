// The protobuf peer of the record rows: each record as the equivalent message with the same
// values, serialised into a reused buffer and parsed into a fresh message, as ours are.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "BenchValues.h"
#include "records.pb.h"

namespace zq_bench {

using namespace ::aidl::vendor::orvex::hardware::zqfactoryinterface;

namespace {

// Registers benchmark rows that serialise, parse and round-trip protobuf messages built from the
// project's own records. A toProto overload copies each record into its message field by field,
// before any timing starts. registerProtobufRows then keeps that message and its serialised bytes
// alive for three rows, which pass them to the encode, decode and round-trip loops. Registration
// happens as a side effect of initialising a constant at the end, so nothing has to call it.
pb::IFacIntStr toProto(const IFacIntStr& value) {
    pb::IFacIntStr message;
    message.set_int_value(value.intValue);
    message.set_str_value(value.strValue);
    return message;
}

pb::IFacIntStrStr toProto(const IFacIntStrStr& value) {
    pb::IFacIntStrStr message;
    message.set_int_value(value.intValue);
    message.set_str_value1(value.strValue1);
    message.set_str_value2(value.strValue2);
    return message;
}

pb::IFacBoolStr toProto(const IFacBoolStr& value) {
    pb::IFacBoolStr message;
    message.set_bool_value(value.boolValue);
    message.set_str_value(value.strValue);
    return message;
}

pb::IFacIntByte toProto(const IFacIntByte& value) {
    pb::IFacIntByte message;
    message.set_int_value(value.intValue);
    // Built from pointer and length, so zero bytes inside the data are kept and do not end the
    // string.
    message.set_byte_values(std::string(reinterpret_cast<const char*>(value.byteValues.data()),
                                        value.byteValues.size()));
    return message;
}

pb::IOemIntIntInt toProto(const IOemIntIntInt& value) {
    pb::IOemIntIntInt message;
    message.set_int_value1(value.intValue1);
    message.set_int_value2(value.intValue2);
    message.set_int_value3(value.intValue3);
    return message;
}

pb::FmdCmdData toProto(const FmdCmdData& value) {
    pb::FmdCmdData message;
    message.set_int_value1(value.intValue1);
    message.set_int_value2(value.intValue2);
    message.set_int_value3(value.intValue3);
    message.set_int_value4(value.intValue4);
    message.set_str_value1(value.strValue1);
    message.set_str_value2(value.strValue2);
    message.set_str_value3(value.strValue3);
    message.set_str_value4(value.strValue4);
    message.set_str_value5(value.strValue5);
    message.set_str_value6(value.strValue6);
    message.set_str_value7(value.strValue7);
    return message;
}

// Writes into a message the caller owns, so the same code serves a single event and an event that
// lives inside an FmdMsg.
void fill(const FmdEvent& value, pb::FmdEvent* message) {
    message->set_int_value1(value.intValue1);
    message->set_int_value2(value.intValue2);
    message->set_int_value3(value.intValue3);
    message->set_str_value1(value.strValue1);
    message->set_str_value2(value.strValue2);
    message->set_str_value3(value.strValue3);
    message->set_str_value4(value.strValue4);
    message->set_str_value5(value.strValue5);
    message->set_str_value6(value.strValue6);
    message->set_str_value7(value.strValue7);
    message->set_str_value8(value.strValue8);
    message->set_str_value9(value.strValue9);
    message->set_str_value10(value.strValue10);
    message->set_str_value11(value.strValue11);
    message->set_str_value12(value.strValue12);
    message->set_str_value13(value.strValue13);
    message->set_str_value14(value.strValue14);
    message->set_str_value15(value.strValue15);
    message->set_str_value16(value.strValue16);
    message->set_str_value17(value.strValue17);
}

pb::FmdEvent toProto(const FmdEvent& value) {
    pb::FmdEvent message;
    fill(value, &message);
    return message;
}

pb::FmdMsg toProto(const FmdMsg& value) {
    pb::FmdMsg message;
    message.set_int_value1(value.intValue1);
    message.set_int_value2(value.intValue2);
    message.set_int_value3(value.intValue3);
    // add_events appends an empty event and returns a pointer to it, still owned by the message.
    // Filling it in place avoids a temporary event and a copy, and keeps the order of the list.
    for (const FmdEvent& event : value.events) fill(event, message.add_events());
    return message;
}

// The buffer lives outside the loop and clear() leaves its capacity alone, so once it has grown to
// the size of the message, later passes reuse that storage.
template <typename Message>
void encodeProtobuf(benchmark::State& state, const Message& message) {
    std::string buffer;
    for (auto _ : state) {
        buffer.clear();
        bool written = message.SerializeToString(&buffer);
        benchmark::DoNotOptimize(written);
        // Makes the compiler treat the buffer's contents as observed, so the writes of the
        // serialisation cannot be dropped.
        benchmark::ClobberMemory();
    }
    state.counters["bytes"] = static_cast<double>(buffer.size());
}

// Message appears in no parameter, so it cannot be deduced and the caller has to name it.
template <typename Message>
void decodeProtobuf(benchmark::State& state, const std::string& bytes) {
    for (auto _ : state) {
        // Constructed inside the loop, so each pass also pays for allocating and destroying the
        // message's storage.
        Message message;
        bool parsed = message.ParseFromString(bytes);
        benchmark::DoNotOptimize(parsed);
        benchmark::DoNotOptimize(message);
    }
    state.counters["bytes"] = static_cast<double>(bytes.size());
}

template <typename Message>
void roundTripProtobuf(benchmark::State& state, const Message& message) {
    std::string buffer;
    for (auto _ : state) {
        buffer.clear();
        bool ok = message.SerializeToString(&buffer);
        Message parsed;
        // &= does not short-circuit, so the parse runs whatever the serialisation returned, and ok
        // ends true only if both succeeded.
        ok &= parsed.ParseFromString(buffer);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(parsed);
    }
    state.counters["bytes"] = static_cast<double>(buffer.size());
}

// The message type is whatever toProto returns for the record, so a new record type needs a
// toProto overload before it can be registered here.
template <typename Record>
void registerProtobufRows(const std::string& name, const Record& value) {
    using Message = decltype(toProto(value));
    // The benchmarks run after this function has returned, so the lambdas hold shared pointers by
    // value. Capturing value or a local by reference would leave them dangling.
    auto message = std::make_shared<const Message>(toProto(value));
    auto bytes = std::make_shared<const std::string>(message->SerializeAsString());
    benchmark::RegisterBenchmark(
        ("encode/protobuf/" + name).c_str(),
        [message](benchmark::State& state) { encodeProtobuf(state, *message); });
    benchmark::RegisterBenchmark(
        ("decode/protobuf/" + name).c_str(),
        [bytes](benchmark::State& state) { decodeProtobuf<Message>(state, *bytes); });
    benchmark::RegisterBenchmark(
        ("roundtrip/protobuf/" + name).c_str(),
        [message](benchmark::State& state) { roundTripProtobuf(state, *message); });
}

// Ten names with three rows each, 30 rows in all: seven single records and FmdMsg at three event
// counts. The anonymous namespace keeps this function apart from the one of the same name in
// record_bench.cpp.
bool registerAll() {
    registerProtobufRows("IFacIntStr", benchValue<IFacIntStr>());
    registerProtobufRows("IFacIntStrStr", benchValue<IFacIntStrStr>());
    registerProtobufRows("IFacBoolStr", benchValue<IFacBoolStr>());
    registerProtobufRows("IFacIntByte", benchValue<IFacIntByte>());
    registerProtobufRows("IOemIntIntInt", benchValue<IOemIntIntInt>());
    registerProtobufRows("FmdCmdData", benchValue<FmdCmdData>());
    registerProtobufRows("FmdEvent", benchValue<FmdEvent>());
    // The event count becomes part of the name, so 16 gives rows such as
    // encode/protobuf/FmdMsg/16, matching encode/ours/FmdMsg/16.
    for (int events : {1, 16, 256}) {
        registerProtobufRows("FmdMsg/" + std::to_string(events), fmdMessage(events));
    }
    return true;
}

// Exists for its initialiser, which registers the rows during static initialisation. Nothing reads
// the value, hence maybe_unused.
[[maybe_unused]] const bool kRegistered = registerAll();

}  // namespace
}  // namespace zq_bench
