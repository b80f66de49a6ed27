// Every file under fuzz/corpus/<target>/ through the target it belongs to. A violated check
// stops the process, so each input's name is printed before it runs: the last name in the
// output of a failed run is the input that broke it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FuzzTargets.h"

namespace zq_fuzz {
namespace {

using Target = int (*)(const uint8_t*, size_t);

std::vector<std::filesystem::path> inputsOf(const std::filesystem::path& directory) {
    std::vector<std::filesystem::path> inputs;
    if (!std::filesystem::is_directory(directory)) return inputs;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        if (entry.is_regular_file()) inputs.push_back(entry.path());
    }
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

std::vector<uint8_t> contentsOf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

// The committed corpus, unless ZQ_FUZZ_CORPUS_DIR names another root, such as the inputs a
// fuzz run found, to replay them under ThreadSanitizer or with gcc.
std::filesystem::path corpusRoot() {
    const char* chosen = std::getenv("ZQ_FUZZ_CORPUS_DIR");
    return chosen != nullptr && *chosen != '\0' ? chosen : ZQ_FUZZ_CORPUS_DIR;
}

void replay(const char* name, Target target) {
    const std::filesystem::path directory = corpusRoot() / name;
    const std::vector<std::filesystem::path> inputs = inputsOf(directory);
    // An empty or misplaced corpus would pass without replaying anything.
    ASSERT_FALSE(inputs.empty()) << "no inputs under " << directory;
    // libFuzzer always starts with the empty input; so does the replay.
    EXPECT_EQ(target(nullptr, 0), 0);
    for (const std::filesystem::path& path : inputs) {
        std::fprintf(stderr, "replaying %s\n", path.c_str());
        const std::vector<uint8_t> bytes = contentsOf(path);
        EXPECT_EQ(target(bytes.data(), bytes.size()), 0) << path;
    }
}

TEST(CorpusReplay, Dispatcher) { replay("dispatcher", fuzzDispatcher); }
TEST(CorpusReplay, Records) { replay("records", fuzzRecords); }
TEST(CorpusReplay, TransportFrames) { replay("transport_frames", fuzzTransportFrames); }
TEST(CorpusReplay, TransportService) { replay("transport_service", fuzzTransportService); }
TEST(CorpusReplay, ProxyReply) { replay("proxy_reply", fuzzProxyReply); }
TEST(CorpusReplay, ParcelPrimitives) { replay("parcel_primitives", fuzzParcelPrimitives); }

}  // namespace
}  // namespace zq_fuzz
