// The peer of the payload rows: a gRPC unary call over a Unix socket to a server in another
// process (zq_bench_grpc_server), carrying a protobuf message with a bytes field each way.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace zq_bench {

class GrpcPeer {
public:
    // Null, with the reason in `error`, when the benchmarks were built without gRPC or the
    // server cannot be started.
    static std::unique_ptr<GrpcPeer> start(std::string* error);
    virtual ~GrpcPeer() = default;

    // One call with `requestBytes` in the request, answered with `replyBytes`; false when it
    // fails or the answer is not what was asked for.
    virtual bool exchange(size_t requestBytes, size_t replyBytes) = 0;
};

}  // namespace zq_bench
