// libFuzzer's entry point for the live transport target; the target itself is
// fuzzTransportService.
#include <cstddef>
#include <cstdint>

#include "FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return zq_fuzz::fuzzTransportService(data, size);
}
