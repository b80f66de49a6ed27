// libFuzzer's entry point for the transport target; the target itself is fuzzTransportFrames.
#include <cstddef>
#include <cstdint>

#include "FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return zq_fuzz::fuzzTransportFrames(data, size);
}
