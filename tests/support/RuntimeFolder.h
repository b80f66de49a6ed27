// A private runtime folder for a test process and the peers it starts: services are published
// there, not in the user's shared one, and it goes with everything in it at the end.
#pragma once

#include <string>

namespace zq_test {

class RuntimeFolder {
public:
    // Points BINDER_HOST_RUNTIME_DIR at a new folder named after `prefix`.
    explicit RuntimeFolder(const std::string& prefix);
    // Removes the folder and puts the variable back as it was.
    ~RuntimeFolder();
    RuntimeFolder(const RuntimeFolder&) = delete;
    RuntimeFolder& operator=(const RuntimeFolder&) = delete;

    const std::string& path() const { return mPath; }

private:
    std::string mPath;
    bool mHadValue = false;
    std::string mSavedValue;
};

}  // namespace zq_test
