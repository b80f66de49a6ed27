// Calls to a service in another process (zq_bench_server) over the platform's transport, each
// held against exactly its own bytes through a Unix stream socket to another process and back
// (counted on the wire before timing), taken in turns with it: the shapes that carry more than
// a few words, and payloads from 64 B to 1000 KiB, these with a gRPC call carrying the same
// bytes over a Unix socket as their peer.
//
// No method carries a byte array both ways, so each payload size has two rows: oeminfo_write
// carries it in the request and oeminfo_Read in the reply.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <android/binder_auto_utils.h>

#include "BenchService.h"
#include "CallShapes.h"
#include "CpuPinning.h"
#include "CrossProcess.h"
#include "GrpcPeer.h"
#include "PairedTiming.h"
#include "SocketBytes.h"
#include "SocketPingPong.h"

namespace zq_bench {

using namespace ::aidl::vendor::orvex::hardware::zqfactoryinterface;

namespace {

// What one row measures: the call, and what its peer carries when it has one.
struct Row {
    CheckedCall call;
    // The payload each call carries, for MB/s; 0 for none.
    size_t payloadBytes = 0;
    bool withGrpc = false;
    size_t grpcRequestBytes = 0;
    size_t grpcReplyBytes = 0;
};

void crossProcessRow(benchmark::State& state, const Row& row) {
    std::string error;
    std::unique_ptr<ServerProcess> server = ServerProcess::start(&error);
    SocketBytes bytes;
    if (server == nullptr || !measureSocketBytes(*server, row.call, &bytes, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::shared_ptr<IZqFactoryInterface> client = IZqFactoryInterface::fromBinder(server->binder());
    std::unique_ptr<SocketPingPong> pingPong =
        SocketPingPong::start(bytes.request, bytes.reply, benchCpus().server);
    if (client == nullptr || pingPong == nullptr || !row.call(*client)) {
        state.SkipWithError(client == nullptr     ? "no proxy for the service"
                            : pingPong == nullptr ? "no ping-pong process"
                                                  : "unexpected answer");
        return;
    }
    std::unique_ptr<GrpcPeer> grpc;
    if (row.withGrpc) {
        std::string why;
        grpc = GrpcPeer::start(&why);
        if (grpc != nullptr && !grpc->exchange(row.grpcRequestBytes, row.grpcReplyBytes)) {
            state.SkipWithError("unexpected gRPC answer");
            return;
        }
    }
    bool failed = false;
    auto ours = [&] { failed |= !row.call(*client); };
    auto socket = [&] { failed |= !pingPong->roundTrip(); };
    auto peer = [&] { failed |= !grpc->exchange(row.grpcRequestBytes, row.grpcReplyBytes); };
    Samples samples[3];
    if (grpc != nullptr) {
        takeTurns(state, samples, ours, socket, peer);
    } else {
        takeTurns(state, samples, ours, socket);
    }
    if (failed) {
        state.SkipWithError("a call or an exchange failed while timed");
        return;
    }
    const auto payload = static_cast<double>(row.payloadBytes);
    samples[0].report(state, "", payload);
    samples[1].report(state, "base_", payload);
    if (grpc != nullptr) samples[2].report(state, "peer_", payload);
    state.counters["request_bytes"] = static_cast<double>(bytes.request);
    state.counters["reply_bytes"] = static_cast<double>(bytes.reply);
}

template <typename Call>
void shapeRow(benchmark::State& state) {
    auto call = std::make_shared<Call>();
    Row row;
    row.call = [call](IZqFactoryInterface& target) { return call->answered((*call)(target)); };
    crossProcessRow(state, row);
}

// oeminfo_write with state.range(0) bytes.
void writeRow(benchmark::State& state) {
    const auto size = static_cast<size_t>(state.range(0));
    auto data = std::make_shared<std::vector<uint8_t>>(size, 0x5a);
    auto result = std::make_shared<int32_t>(0);
    Row row;
    row.call = [data, result](IZqFactoryInterface& target) {
        const ::ndk::ScopedAStatus status =
            target.oeminfo_write(1, static_cast<int32_t>(data->size()), *data, result.get());
        return status.isOk() && static_cast<size_t>(*result) == data->size();
    };
    row.payloadBytes = size;
    row.withGrpc = true;
    row.grpcRequestBytes = size;
    row.grpcReplyBytes = 0;
    crossProcessRow(state, row);
}

// oeminfo_Read answered with state.range(0) bytes.
void readRow(benchmark::State& state) {
    const auto size = static_cast<int32_t>(state.range(0));
    auto result = std::make_shared<IFacIntByte>();
    Row row;
    row.call = [size, result](IZqFactoryInterface& target) {
        const ::ndk::ScopedAStatus status = target.oeminfo_Read(1, size, result.get());
        return status.isOk() && result->byteValues.size() == static_cast<size_t>(size);
    };
    row.payloadBytes = static_cast<size_t>(size);
    row.withGrpc = true;
    row.grpcRequestBytes = 0;
    row.grpcReplyBytes = static_cast<size_t>(size);
    crossProcessRow(state, row);
}

[[maybe_unused]] const bool kRegistered = [] {
    // The service process inherits it: room for a payload near 1 MiB in its shared transaction
    // buffer, whose default holds half that for oneway calls.
    setenv("BINDER_HOST_TRANSACTION_BUFFER_BYTES", "8388608", 0);
    // Each iteration is one call and one ping-pong (and one gRPC call); the counters hold their
    // latencies.
    benchmark::RegisterBenchmark("xproc/paired/sendFmdData/16", shapeRow<FmdDataCall>)
        ->UseRealTime();
    benchmark::RegisterBenchmark("xproc/paired/lockBigCpu-error-message",
                                 shapeRow<ErrorMessageCall>)
        ->UseRealTime();
    for (const char* name : {"payload/paired/write", "payload/paired/read"}) {
        auto* bench = benchmark::RegisterBenchmark(
            name, name == std::string("payload/paired/write") ? writeRow : readRow);
        // The largest that fits the transaction buffer (1 MiB less 8 KiB) with the call's other
        // fields.
        for (const int64_t size : {64, 1024, 16 * 1024, 128 * 1024, 512 * 1024, 1000 * 1024}) {
            bench->Arg(size);
        }
        bench->UseRealTime();
    }
    return true;
}();

}  // namespace
}  // namespace zq_bench
