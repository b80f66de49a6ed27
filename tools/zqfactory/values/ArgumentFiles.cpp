#include "values/ArgumentFiles.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace zqfactory {
namespace {

bool readAll(std::FILE* file, std::string* contents) {
    std::string data;
    char buffer[65536];
    for (size_t got; (got = std::fread(buffer, 1, sizeof(buffer), file)) > 0;) {
        data.append(buffer, got);
    }
    if (std::ferror(file)) return false;
    *contents = std::move(data);
    return true;
}

}  // namespace

bool isFileReference(const std::string& text) { return text.size() > 1 && text[0] == '@'; }

bool readFileReference(const std::string& text, std::string* contents, std::string* error) {
    static bool stdinTaken = false;
    const std::string path = text.substr(1);
    if (path == "-") {
        if (stdinTaken) {
            *error = "standard input (@-) can be read only once; put the other value in a file";
            return false;
        }
        stdinTaken = true;
        if (!readAll(stdin, contents)) {
            *error = std::string("cannot read standard input: ") +
                     std::generic_category().message(errno);
            return false;
        }
        return true;
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *error = "cannot open '" + path + "': " + std::generic_category().message(errno);
        return false;
    }
    const bool ok = readAll(file, contents);
    const int readErrno = errno;
    std::fclose(file);
    if (!ok) *error = "cannot read '" + path + "': " + std::generic_category().message(readErrno);
    return ok;
}

}  // namespace zqfactory
