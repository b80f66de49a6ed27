// libFuzzer's entry point for the records target; the target itself is fuzzRecords.
#include <cstddef>
#include <cstdint>

#include "FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return zq_fuzz::fuzzRecords(data, size);
}
