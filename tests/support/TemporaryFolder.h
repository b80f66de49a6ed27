// Folders and files of a test's own under the system's temporary folder ($TMPDIR when set), so
// that a run can be given a private one and checked for what it leaves behind.
#pragma once

#include <string>

namespace zq_test {

// A new, empty folder named `prefix` followed by a unique suffix, made owner-only.
std::string makeTemporaryFolder(const std::string& prefix);
// A new, empty file of that kind, closed.
std::string makeTemporaryFile(const std::string& prefix);

// A folder removed with everything in it when this object goes, also when its test failed.
class TemporaryFolder {
public:
    explicit TemporaryFolder(const std::string& prefix) : mPath(makeTemporaryFolder(prefix)) {}
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::string& path() const { return mPath; }

private:
    std::string mPath;
};

}  // namespace zq_test
