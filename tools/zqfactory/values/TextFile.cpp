#include "values/TextFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace zqfactory {

bool readTextFile(const std::string& path, std::string* contents, std::string* error) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *error = "cannot read " + path + ": " + std::generic_category().message(errno);
        return false;
    }
    struct stat info {};
    if (fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fclose(file);
        *error = path + " is a folder, not a file";
        return false;
    }
    std::string data;
    char buffer[65536];
    for (size_t got; (got = std::fread(buffer, 1, sizeof(buffer), file)) > 0;) {
        data.append(buffer, got);
    }
    const bool failed = std::ferror(file) != 0;
    const int readErrno = errno;
    std::fclose(file);
    if (failed) {
        *error = "cannot read " + path + ": " + std::generic_category().message(readErrno);
        return false;
    }
    *contents = std::move(data);
    return true;
}

}  // namespace zqfactory
