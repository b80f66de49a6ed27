// libFuzzer's entry point for the proxy reply target; the target itself is fuzzProxyReply.
#include <cstddef>
#include <cstdint>

#include "FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return zq_fuzz::fuzzProxyReply(data, size);
}
