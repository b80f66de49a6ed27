// Helper programs the benchmarks start are built into the same folder as the benchmarks.
#pragma once

#include <string>

namespace zq_bench {

// The path of `name` beside the running executable; `name` alone when that is unknown.
std::string besideThisExecutable(const char* name);

}  // namespace zq_bench
