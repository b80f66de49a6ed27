// Built when gRPC was not found: the payload rows go without their gRPC peer.
#include "GrpcPeer.h"

namespace zq_bench {

std::unique_ptr<GrpcPeer> GrpcPeer::start(std::string* error) {
    *error = "built without gRPC";
    return nullptr;
}

}  // namespace zq_bench
