// libFuzzer's entry point for the parcel primitives target; the target itself is
// fuzzParcelPrimitives.
#include <cstddef>
#include <cstdint>

#include "FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return zq_fuzz::fuzzParcelPrimitives(data, size);
}
