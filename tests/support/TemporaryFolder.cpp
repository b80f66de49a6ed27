/*
 * Makes uniquely named folders and files from a common name pattern and removes a folder with its
 * contents when its owner goes. A failed creation is printed and gives an empty path, which the
 * destructor takes as nothing to remove.
 */
#include "support/TemporaryFolder.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

namespace zq_test {
namespace {

std::vector<char> patternFor(const std::string& prefix) {
    std::error_code error;
    std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) base = ".";
    const std::string pattern = (base / (prefix + "-XXXXXX")).string();
    // The closing zero is copied too, as mkdtemp and mkstemp need a C string that they can
    // overwrite in place.
    return std::vector<char>(pattern.c_str(), pattern.c_str() + pattern.size() + 1);
}

}  // namespace

std::string makeTemporaryFolder(const std::string& prefix) {
    std::vector<char> pattern = patternFor(prefix);
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("cannot make a temporary folder");
        return std::string();
    }
    return pattern.data();
}

std::string makeTemporaryFile(const std::string& prefix) {
    std::vector<char> pattern = patternFor(prefix);
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
        std::perror("cannot make a temporary file");
        return std::string();
    }
    close(fd);
    return pattern.data();
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ignored;
    if (!mPath.empty()) std::filesystem::remove_all(mPath, ignored);
}

}  // namespace zq_test
