// The gRPC server of the payload rows' peer: answers each Payload with the number of bytes it
// carried and as many bytes as it asks for, taken from a prepared block (as BenchService's
// oeminfo_Read does).
//
//   zq_bench_grpc_server unix:PATH
//
// Its threads run on the serving CPU of ZQ_BENCH_CPUS (every thread it starts inherits that).
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include <grpcpp/grpcpp.h>

#include "CpuPinning.h"
#include "echo.grpc.pb.h"

namespace {

// As much as the largest read row asks for.
constexpr size_t kMaxReply = size_t{1024} * 1024;

class PayloadEchoService final : public zq_bench_echo::PayloadEcho::Service {
public:
    grpc::Status Exchange(grpc::ServerContext* /*context*/, const zq_bench_echo::Payload* request,
                          zq_bench_echo::Payload* reply) override {
        const size_t size = std::min<size_t>(request->reply_size(), mStored.size());
        reply->set_value(static_cast<int32_t>(request->data().size()));
        reply->set_data(mStored.data(), size);
        return grpc::Status::OK;
    }

private:
    const std::string mStored = std::string(kMaxReply, 'Z');
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s unix:PATH\n", argv[0]);
        return 2;
    }
    // A benchmark killed half-way must not leave a server behind.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() == 1) return 1;
    // Before gRPC starts any thread, so that all of them inherit the CPU.
    zq_bench::pinThisThread(zq_bench::benchCpus().server);

    PayloadEchoService service;
    grpc::ServerBuilder builder;
    builder.AddListeningPort(argv[1], grpc::InsecureServerCredentials());
    builder.RegisterService(&service);
    std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
    if (server == nullptr) {
        std::fprintf(stderr, "zq_bench_grpc_server: cannot listen at %s\n", argv[1]);
        return 1;
    }
    server->Wait();
    return 0;
}
