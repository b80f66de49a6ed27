#include "values/ArgumentFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

namespace zqfactory {
namespace {

// Reads at most one byte past the limit: enough to know there is more. False on a read error,
// with errno set.
bool readAtMost(std::FILE* file, size_t limit, std::string* data) {
    char buffer[65536];
    for (size_t got;
         data->size() <= limit &&
         (got = std::fread(buffer, 1, std::min(sizeof(buffer), limit + 1 - data->size()), file)) >
             0;) {
        data->append(buffer, got);
    }
    return std::ferror(file) == 0;
}

}  // namespace

bool isFileReference(const std::string& text) { return text.size() > 1 && text[0] == '@'; }

bool readFileReference(const std::string& text, std::string* contents, std::string* error,
                       size_t limit) {
    static bool stdinTaken = false;
    const std::string path = text.substr(1);
    const bool fromStdin = path == "-";
    const std::string name = fromStdin ? "standard input (@-)" : "'" + path + "'";
    std::string data;
    bool read = false;
    int readErrno = 0;
    if (fromStdin) {
        if (stdinTaken) {
            *error = "standard input (@-) can be read only once; put the other value in a file";
            return false;
        }
        stdinTaken = true;
        read = readAtMost(stdin, limit, &data);
        readErrno = errno;
    } else {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        if (file == nullptr) {
            *error = "cannot open '" + path + "': " + std::generic_category().message(errno);
            return false;
        }
        read = readAtMost(file, limit, &data);
        readErrno = errno;
        std::fclose(file);
    }
    if (!read) {
        *error = "cannot read " + name + ": " + std::generic_category().message(readErrno);
        return false;
    }
    if (data.size() > limit) {
        *error = name + " holds more than " + std::to_string(limit) +
                 " bytes, the most this argument takes (one call carries at most " +
                 std::to_string(kMaxTransactionBytes) + " bytes)";
        return false;
    }
    *contents = std::move(data);
    return true;
}

}  // namespace zqfactory
