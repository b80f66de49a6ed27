// A method's request as raw bytes after the interface token, written from its kinds by the
// tool's method table, so that the suite can cut, stretch and spoil it byte by byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "values/Json.h"
#include "values/MethodCommands.h"

namespace zqfactory {

struct RequestBytes {
    std::vector<uint8_t> bytes;
    // Where each input starts.
    std::vector<int32_t> inputStarts;
};

// Valid arguments for the method, from its parameters' kinds: small integers, a short string,
// a few bytes, records at their defaults.
Json sampleArguments(const MethodCommand& method);

// The request the proxy would send after the token: false with the reason when the arguments
// do not fit the method.
bool requestBytes(const MethodCommand& method, const Json& args, RequestBytes* request,
                  std::string* error);

// One int32 as the platform writes it.
std::vector<uint8_t> int32Bytes(int32_t value);

// Whether an input of this kind is an integer, which any four (or eight) bytes decode as.
bool isIntegerKind(const std::string& kind);

}  // namespace zqfactory
