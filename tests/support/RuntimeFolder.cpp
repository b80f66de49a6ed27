/*
 * Moves BINDER_HOST_RUNTIME_DIR to a fresh folder on construction and restores it on destruction;
 * the variable is process-wide, so nested objects must end in reverse order.
 */
#include "RuntimeFolder.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "TemporaryFolder.h"

namespace zq_test {

namespace {
constexpr const char* kVariable = "BINDER_HOST_RUNTIME_DIR";
}  // namespace

RuntimeFolder::RuntimeFolder(const std::string& prefix) : mPath(makeTemporaryFolder(prefix)) {
    if (const char* saved = std::getenv(kVariable); saved != nullptr) {
        mHadValue = true;
        // Copied, since setenv may replace the text getenv points to.
        mSavedValue = saved;
    }
    setenv(kVariable, mPath.c_str(), 1);
}

RuntimeFolder::~RuntimeFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(mPath, ignored);
    if (mHadValue) {
        setenv(kVariable, mSavedValue.c_str(), 1);
    } else {
        unsetenv(kVariable);
    }
}

}  // namespace zq_test
