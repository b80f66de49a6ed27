// libFuzzer's entry point for the dispatcher target; the target itself is fuzzDispatcher.
#include <cstddef>
#include <cstdint>

#include "FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return zq_fuzz::fuzzDispatcher(data, size);
}
