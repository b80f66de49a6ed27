// Runs one benchmark scenario a fixed number of times and nothing else, for profilers that
// count rather than time:
//
//   valgrind --tool=callgrind --toggle-collect='*measured*' zq_bench_profile local-getFuseState
//   10000
//
// Everything outside measured() (set-up, warm-up) is left out of the counts, so dividing them
// by the count gives instructions and calls per operation.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/BpZqFactoryInterface.h>
#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>
#include <binder_host/remote.h>

#include "BenchService.h"
#include "BenchValues.h"
#include "CallShapes.h"
#include "CrossProcess.h"
#include "Echo.h"

namespace zq_bench {

using namespace ::aidl::vendor::orvex::hardware::zqfactoryinterface;

namespace {

using Operation = std::function<void()>;

// Not inlined, so that a profiler can switch collection on and off at its boundary.
__attribute__((noinline)) void measured(const Operation& operation, long count) {
    for (long i = 0; i < count; ++i) operation();
}

template <typename Call>
Operation localCall() {
    auto service = ::ndk::SharedRefBase::make<BenchService>();
    auto proxy = ::ndk::SharedRefBase::make<BpZqFactoryInterface>(service->asBinder());
    auto call = std::make_shared<Call>();
    return [proxy, call] { (*call)(*proxy); };
}

template <typename Call>
Operation remoteCall() {
    auto service = ::ndk::SharedRefBase::make<BenchService>();
    ::ndk::SpAIBinder remote(AIBinder_Host_newRemote(service->asBinder().get()));
    std::shared_ptr<IZqFactoryInterface> client = IZqFactoryInterface::fromBinder(remote);
    auto call = std::make_shared<Call>();
    return [client, call] { (*call)(*client); };
}

template <typename Record>
Operation encode(Record value) {
    auto parcel = std::make_shared<::ndk::ScopedAParcel>(AParcel_create());
    return [parcel, value] {
        AParcel_reset(parcel->get());
        value.writeToParcel(parcel->get());
    };
}

template <typename Record>
std::shared_ptr<::ndk::ScopedAParcel> encoded(const Record& value) {
    auto parcel = std::make_shared<::ndk::ScopedAParcel>(AParcel_create());
    value.writeToParcel(parcel->get());
    return parcel;
}

template <typename Record>
Operation decode(const Record& value) {
    auto parcel = encoded(value);
    return [parcel] {
        AParcel_setDataPosition(parcel->get(), 0);
        Record record;
        record.readFromParcel(parcel->get());
    };
}

// An event count that passes the platform's bound: the list is sized before the read fails.
Operation boundedCount(int events) {
    auto parcel = encoded(fmdMessage(events));
    std::vector<uint8_t> bytes(static_cast<size_t>(AParcel_getDataSize(parcel->get())));
    AParcel_marshal(parcel->get(), bytes.data(), 0, bytes.size());
    const auto count = static_cast<int32_t>((bytes.size() - 20) / 4);
    std::memcpy(bytes.data() + 16, &count, sizeof(count));
    AParcel_unmarshal(parcel->get(), bytes.data(), bytes.size());
    return [parcel] {
        AParcel_setDataPosition(parcel->get(), 0);
        FmdMsg message;
        message.readFromParcel(parcel->get());
    };
}

// Starts a service process and makes the operation `body(client)` builds on a client of it;
// the operation keeps the process for as long as it is kept.
template <typename Body>
Operation withServiceProcess(Body body) {
    std::string error;
    std::shared_ptr<ServerProcess> server = ServerProcess::start(&error);
    if (server == nullptr) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return {};
    }
    Operation operation = body(IZqFactoryInterface::fromBinder(server->binder()));
    return [server, operation] { operation(); };
}

template <typename Call>
Operation crossProcessCall() {
    return withServiceProcess([](std::shared_ptr<IZqFactoryInterface> client) {
        auto call = std::make_shared<Call>();
        return [client, call] { (*call)(*client); };
    });
}

// oeminfo_write carrying `size` bytes to the service process.
Operation crossProcessWrite(size_t size) {
    return withServiceProcess([size](std::shared_ptr<IZqFactoryInterface> client) {
        auto data = std::make_shared<std::vector<uint8_t>>(size, 0x5a);
        return [client, data] {
            int32_t result = 0;
            client->oeminfo_write(1, static_cast<int32_t>(data->size()), *data, &result);
        };
    });
}

// oeminfo_Read answered with `size` bytes by the service process, into one reused record.
Operation crossProcessRead(size_t size) {
    return withServiceProcess([size](std::shared_ptr<IZqFactoryInterface> client) {
        auto result = std::make_shared<IFacIntByte>();
        return [client, size, result] {
            client->oeminfo_Read(1, static_cast<int32_t>(size), result.get());
        };
    });
}

Operation socketEcho() {
    std::shared_ptr<SocketEcho> echo = SocketEcho::start(-1);
    return [echo] {
        char message[SocketEcho::kMessageSize] = {};
        char answer[SocketEcho::kMessageSize];
        echo->roundTrip(message, answer);
    };
}

Operation handoff() {
    auto echo = std::make_shared<Echo>(-1);
    return [echo] {
        char message[Echo::kMessageSize] = {};
        char answer[Echo::kMessageSize];
        echo->roundTrip(message, answer);
    };
}

std::map<std::string, std::function<Operation()>> scenarios() {
    return {
        {"local-getFuseState", localCall<FuseStateCall>},
        {"local-rtDDRTest", localCall<DdrTestCall>},
        {"local-sendFmdData16", localCall<FmdDataCall>},
        {"local-error", localCall<ErrorCall>},
        {"hop-getFuseState", remoteCall<FuseStateCall>},
        {"hop-handoff", handoff},
        {"xproc-getFuseState", crossProcessCall<FuseStateCall>},
        {"xproc-socket-echo", socketEcho},
        {"xproc-write-128KiB", [] { return crossProcessWrite(128 * 1024); }},
        {"xproc-write-512KiB", [] { return crossProcessWrite(512 * 1024); }},
        {"xproc-read-128KiB", [] { return crossProcessRead(128 * 1024); }},
        {"encode-IFacIntStr", [] { return encode(benchValue<IFacIntStr>()); }},
        {"decode-IFacIntStr", [] { return decode(benchValue<IFacIntStr>()); }},
        {"encode-FmdEvent", [] { return encode(benchValue<FmdEvent>()); }},
        {"decode-FmdEvent", [] { return decode(benchValue<FmdEvent>()); }},
        {"encode-FmdMsg16", [] { return encode(fmdMessage(16)); }},
        {"decode-FmdMsg16", [] { return decode(fmdMessage(16)); }},
        {"bounded-count-FmdMsg16", [] { return boundedCount(16); }},
    };
}

}  // namespace
}  // namespace zq_bench

int main(int argc, char** argv) {
    const auto scenarios = zq_bench::scenarios();
    const auto found = argc == 3 ? scenarios.find(argv[1]) : scenarios.end();
    if (found == scenarios.end()) {
        std::fprintf(stderr, "usage: %s SCENARIO COUNT\nscenarios:", argv[0]);
        for (const auto& [name, make] : scenarios) std::fprintf(stderr, " %s", name.c_str());
        std::fprintf(stderr, "\n");
        return 2;
    }
    const long count = std::strtol(argv[2], nullptr, 10);
    const zq_bench::Operation operation = found->second();
    if (!operation) return 1;
    // Warm-up: first-call costs (binder creation, thread start, lazy storage) stay outside.
    for (int i = 0; i < 100; ++i) operation();
    zq_bench::measured(operation, count);
    return 0;
}
