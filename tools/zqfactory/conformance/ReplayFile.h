// A hostile request saved when it left the service dead or silent, to send again with
// `zqfactory check --replay FILE`: one JSON object, {"zqfactoryCheckReplay": 1, "seed", "index",
// "code", "token": "valid" | "wrong", "arguments": HEX}, the arguments as raw bytes after the
// interface token.
#pragma once

#include <cstdint>
#include <string>

#include "conformance/HostileRequests.h"

namespace zqfactory {

struct SavedRequest {
    HostileRequest request;
    uint64_t seed = 0;
    uint64_t index = 0;
};

// Writes it in the current folder (else the temporary one) and returns the path, or empty with
// the reason.
std::string saveReplay(const SavedRequest& saved, std::string* error);
bool loadReplay(const std::string& path, SavedRequest* saved, std::string* error);

}  // namespace zqfactory
