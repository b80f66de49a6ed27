// Records on their own: encode, decode (into a new record and into a reused one) and both, for each
// record and for messages of 1, 16 and 256 events; the same bytes copied with memcpy as the limit;
// and malformed records, which must be refused no slower than a good one is read.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>

#include "BenchValues.h"

namespace zq_bench {

using namespace ::aidl::vendor::orvex::hardware::zqfactoryinterface;

namespace {

using ::ndk::ScopedAParcel;

template <typename Record>
std::vector<uint8_t> encode(const Record& value) {
    ScopedAParcel parcel(AParcel_create());
    if (value.writeToParcel(parcel.get()) != STATUS_OK) return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(AParcel_getDataSize(parcel.get())));
    AParcel_marshal(parcel.get(), bytes.data(), 0, bytes.size());
    return bytes;
}

ScopedAParcel parcelOf(const std::vector<uint8_t>& bytes) {
    ScopedAParcel parcel(AParcel_create());
    AParcel_unmarshal(parcel.get(), bytes.data(), bytes.size());
    return parcel;
}

void putInt32(std::vector<uint8_t>* bytes, size_t offset, int32_t value) {
    std::memcpy(bytes->data() + offset, &value, sizeof(value));
}

// Into a parcel that keeps its storage, as a reply or request parcel reused for the next call
// would.
template <typename Record>
void encodeOurs(benchmark::State& state, const Record& value) {
    ScopedAParcel parcel(AParcel_create());
    if (value.writeToParcel(parcel.get()) != STATUS_OK) {
        state.SkipWithError("the record does not encode");
        return;
    }
    for (auto _ : state) {
        AParcel_reset(parcel.get());
        binder_status_t status = value.writeToParcel(parcel.get());
        benchmark::DoNotOptimize(status);
        benchmark::ClobberMemory();
    }
    state.counters["bytes"] = AParcel_getDataSize(parcel.get());
}

// Into a fresh record each time, as the dispatcher reads every argument. `start` is where the
// record begins; `expected` is the status its read must end with.
template <typename Record>
void decodeOurs(benchmark::State& state, const std::vector<uint8_t>& bytes, int32_t start,
                binder_status_t expected) {
    ScopedAParcel parcel = parcelOf(bytes);
    {
        AParcel_setDataPosition(parcel.get(), start);
        Record record;
        const binder_status_t status = record.readFromParcel(parcel.get());
        if (status != expected) {
            state.SkipWithError(
                ("read ended with " + std::to_string(status) + ", not " + std::to_string(expected))
                    .c_str());
            return;
        }
    }
    for (auto _ : state) {
        AParcel_setDataPosition(parcel.get(), start);
        Record record;
        binder_status_t status = record.readFromParcel(parcel.get());
        benchmark::DoNotOptimize(status);
        benchmark::DoNotOptimize(record);
    }
    state.counters["bytes"] = static_cast<double>(bytes.size());
}

// Into one record kept across reads, as a caller that reuses its result does: once its strings
// and lists have grown to the sizes they take, a read only copies.
template <typename Record>
void decodeReused(benchmark::State& state, const std::vector<uint8_t>& bytes) {
    ScopedAParcel parcel = parcelOf(bytes);
    Record record;
    for (auto _ : state) {
        AParcel_setDataPosition(parcel.get(), 0);
        binder_status_t status = record.readFromParcel(parcel.get());
        benchmark::DoNotOptimize(status);
        benchmark::DoNotOptimize(record);
    }
    state.counters["bytes"] = static_cast<double>(bytes.size());
}

template <typename Record>
void roundTripOurs(benchmark::State& state, const Record& value) {
    ScopedAParcel parcel(AParcel_create());
    for (auto _ : state) {
        AParcel_reset(parcel.get());
        binder_status_t status = value.writeToParcel(parcel.get());
        AParcel_setDataPosition(parcel.get(), 0);
        Record record;
        status |= record.readFromParcel(parcel.get());
        benchmark::DoNotOptimize(status);
        benchmark::DoNotOptimize(record);
    }
    state.counters["bytes"] = AParcel_getDataSize(parcel.get());
}

// The limit for moving `size` bytes: `copies` plain copies between buffers already allocated.
void copyBytes(benchmark::State& state, size_t size, int copies) {
    std::vector<uint8_t> source(size, 0x5a);
    std::vector<uint8_t> middle(size);
    std::vector<uint8_t> target(size);
    for (auto _ : state) {
        benchmark::DoNotOptimize(source.data());
        std::memcpy(middle.data(), source.data(), size);
        if (copies > 1) {
            benchmark::DoNotOptimize(middle.data());
            std::memcpy(target.data(), middle.data(), size);
        }
        benchmark::ClobberMemory();
    }
    state.counters["bytes"] = static_cast<double>(size);
}

template <typename Record>
void registerRecordRows(const std::string& name, const Record& value) {
    auto shared = std::make_shared<const Record>(value);
    auto bytes = std::make_shared<const std::vector<uint8_t>>(encode(value));
    benchmark::RegisterBenchmark(("encode/ours/" + name).c_str(),
                                 [shared](benchmark::State& state) { encodeOurs(state, *shared); });
    benchmark::RegisterBenchmark(("decode/ours/" + name).c_str(), [bytes](benchmark::State& state) {
        decodeOurs<Record>(state, *bytes, 0, STATUS_OK);
    });
    benchmark::RegisterBenchmark(
        ("decode/reused/" + name).c_str(),
        [bytes](benchmark::State& state) { decodeReused<Record>(state, *bytes); });
    benchmark::RegisterBenchmark(
        ("roundtrip/ours/" + name).c_str(),
        [shared](benchmark::State& state) { roundTripOurs(state, *shared); });
    const size_t size = bytes->size();
    benchmark::RegisterBenchmark(("memcpy/once/" + name).c_str(),
                                 [size](benchmark::State& state) { copyBytes(state, size, 1); });
    benchmark::RegisterBenchmark(("memcpy/twice/" + name).c_str(),
                                 [size](benchmark::State& state) { copyBytes(state, size, 2); });
}

template <typename Record>
void registerRejectRow(const std::string& kind, const std::string& name, std::vector<uint8_t> bytes,
                       int32_t start, binder_status_t expected) {
    auto shared = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    benchmark::RegisterBenchmark(("reject/" + kind + "/" + name).c_str(),
                                 [shared, start, expected](benchmark::State& state) {
                                     decodeOurs<Record>(state, *shared, start, expected);
                                 });
}

// Cut short: in the middle, and by the last byte, which lets the reader get furthest.
template <typename Record>
void registerTruncatedRows(const std::string& name, const Record& value) {
    const std::vector<uint8_t> good = encode(value);
    const auto half = static_cast<std::ptrdiff_t>(good.size() / 2);
    registerRejectRow<Record>("truncated-half", name,
                              std::vector<uint8_t>(good.begin(), good.begin() + half), 0,
                              STATUS_NOT_ENOUGH_DATA);
    registerRejectRow<Record>("truncated-end", name,
                              std::vector<uint8_t>(good.begin(), good.end() - 1), 0,
                              STATUS_NOT_ENOUGH_DATA);
}

// A size field that would carry the record's end past the largest position. The record sits
// behind a presence marker, as an argument does, so its start is 4.
template <typename Record>
void registerHugeSizeRow(const std::string& name, const Record& value) {
    std::vector<uint8_t> bytes = {1, 0, 0, 0};
    const std::vector<uint8_t> good = encode(value);
    bytes.insert(bytes.end(), good.begin(), good.end());
    putInt32(&bytes, 4, std::numeric_limits<int32_t>::max());
    registerRejectRow<Record>("huge-size", name, std::move(bytes), 4, STATUS_BAD_VALUE);
}

// Size field, three int32, then the event count.
constexpr size_t kEventCountOffset = 16;

void registerMessageCountRows(const std::string& name, const FmdMsg& message) {
    const std::vector<uint8_t> good = encode(message);
    std::vector<uint8_t> huge = good;
    putInt32(&huge, kEventCountOffset, std::numeric_limits<int32_t>::max());
    registerRejectRow<FmdMsg>("huge-count", name, std::move(huge), 0, STATUS_NOT_ENOUGH_DATA);
    // The largest count the data that follows could hold if every event took four bytes: it
    // passes the platform's bound, so the list is sized for it before the first event is read.
    std::vector<uint8_t> bounded = good;
    const auto remaining = static_cast<int32_t>(good.size() - kEventCountOffset - 4);
    putInt32(&bounded, kEventCountOffset, remaining / 4);
    registerRejectRow<FmdMsg>("bounded-count", name, std::move(bounded), 0, STATUS_NOT_ENOUGH_DATA);
}

bool registerAll() {
    registerRecordRows("IFacIntStr", benchValue<IFacIntStr>());
    registerRecordRows("IFacIntStrStr", benchValue<IFacIntStrStr>());
    registerRecordRows("IFacBoolStr", benchValue<IFacBoolStr>());
    registerRecordRows("IFacIntByte", benchValue<IFacIntByte>());
    registerRecordRows("IOemIntIntInt", benchValue<IOemIntIntInt>());
    registerRecordRows("FmdCmdData", benchValue<FmdCmdData>());
    registerRecordRows("FmdEvent", benchValue<FmdEvent>());
    for (int events : {1, 16, 256}) {
        registerRecordRows("FmdMsg/" + std::to_string(events), fmdMessage(events));
    }

    registerTruncatedRows("IFacIntStr", benchValue<IFacIntStr>());
    registerTruncatedRows("FmdCmdData", benchValue<FmdCmdData>());
    registerTruncatedRows("FmdMsg/16", fmdMessage(16));
    registerHugeSizeRow("IFacIntStr", benchValue<IFacIntStr>());
    registerHugeSizeRow("FmdCmdData", benchValue<FmdCmdData>());
    registerHugeSizeRow("FmdMsg/16", fmdMessage(16));

    // A string length and a byte count far beyond the data: refused before any storage.
    std::vector<uint8_t> longString = encode(benchValue<IFacIntStr>());
    putInt32(&longString, 8, std::numeric_limits<int32_t>::max());
    registerRejectRow<IFacIntStr>("huge-length", "IFacIntStr", std::move(longString), 0,
                                  STATUS_NOT_ENOUGH_DATA);
    std::vector<uint8_t> manyBytes = encode(benchValue<IFacIntByte>());
    putInt32(&manyBytes, 8, std::numeric_limits<int32_t>::max());
    registerRejectRow<IFacIntByte>("huge-count", "IFacIntByte", std::move(manyBytes), 0,
                                   STATUS_NOT_ENOUGH_DATA);
    registerMessageCountRows("FmdMsg/16", fmdMessage(16));
    registerMessageCountRows("FmdMsg/256", fmdMessage(256));
    return true;
}

[[maybe_unused]] const bool kRegistered = registerAll();

}  // namespace
}  // namespace zq_bench
