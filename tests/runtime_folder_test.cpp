// Where services are published and which names they may have: the limits of a name, where the
// runtime folder is when none is given, and lookups that must come back rather than wait.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>

#include "support/SocketPaths.h"
#include "support/TemporaryFolder.h"

namespace zq_test {
namespace {

::ndk::SpAIBinder newLocalBinder() {
    // The static makes this class once per process, so each binder made here shares it. A binder
    // carries no state: creation returns null, there is nothing to free, and every transaction
    // answers STATUS_OK.
    static AIBinder_Class* clazz = AIBinder_Class_define(
        "zq.test.RuntimeFolder", [](void*) -> void* { return nullptr; }, [](void*) {},
        [](AIBinder*, transaction_code_t, const AParcel*, AParcel*) -> binder_status_t {
            return STATUS_OK;
        });
    // AIBinder_new hands over one strong reference, which the SpAIBinder takes and releases when
    // it goes out of scope.
    return ::ndk::SpAIBinder(AIBinder_new(clazz, nullptr));
}

// Each test has a base folder of its own; the environment it changes is put back after.
class RuntimeFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // This process serves the peer: its binder threads run the calls.
        ABinderProcess_startThreadPool();
        ASSERT_FALSE(folder.path().empty());
        saveVariable("BINDER_HOST_RUNTIME_DIR", &savedOverride);
        saveVariable("XDG_RUNTIME_DIR", &savedXdg);
        // Set only after both variables are saved, or TearDown would put this test's value back as
        // the original. The fixture does not create "/run" itself.
        setenv("BINDER_HOST_RUNTIME_DIR", (folder.path() + "/run").c_str(), 1);
        char here[PATH_MAX];
        ASSERT_NE(getcwd(here, sizeof(here)), nullptr);
        savedDirectory = here;
    }
    void TearDown() override {
        restoreVariable("BINDER_HOST_RUNTIME_DIR", savedOverride);
        restoreVariable("XDG_RUNTIME_DIR", savedXdg);
        EXPECT_EQ(chdir(savedDirectory.c_str()), 0);
    }

    static void saveVariable(const char* name, std::pair<bool, std::string>* saved) {
        // The value is copied into a string because the pointer getenv returns may not survive the
        // setenv calls that follow.
        const char* value = std::getenv(name);
        *saved = {value != nullptr, value != nullptr ? value : ""};
    }
    // The flag tells a variable that was unset from one that was set but empty: {false, ""}
    // removes it, {true, ""} sets it to "".
    static void restoreVariable(const char* name, const std::pair<bool, std::string>& saved) {
        if (saved.first) {
            setenv(name, saved.second.c_str(), 1);
        } else {
            unsetenv(name);
        }
    }

    TemporaryFolder folder{"zq-folder"};
    std::pair<bool, std::string> savedOverride;
    std::pair<bool, std::string> savedXdg;
    std::string savedDirectory;
};

TEST_F(RuntimeFolder, TheLongestNameADeviceTakesIsServedAndOneMoreIsNot) {
    ::ndk::SpAIBinder local = newLocalBinder();
    // The limit is checked from both sides: 127 characters are published and found, 128 are
    // refused and have no socket path either.
    const std::string longest(127, 'n');
    EXPECT_EQ(AServiceManager_addService(local.get(), longest.c_str()), EX_NONE);
    ::ndk::SpAIBinder found(AServiceManager_checkService(longest.c_str()));
    EXPECT_NE(found.get(), nullptr);
    const std::string tooLong(128, 'n');
    EXPECT_EQ(AServiceManager_addService(local.get(), tooLong.c_str()), EX_ILLEGAL_ARGUMENT);
    EXPECT_EQ(socketPathOf(tooLong), "");
}

TEST_F(RuntimeFolder, NamesOfEveryAllowedCharacterAreServed) {
    ::ndk::SpAIBinder local = newLocalBinder();
    // Several of these would mean something else as a plain file path: "/" is the root, ".." the
    // parent, and "a//b" the same as "a/b".
    for (const char* name : {"svc0123456789", "name@2", "a.b_c-d:e@f", "vendor.x.IFoo/default1",
                             "ABCXYZ/abcxyz/09", "/", "a//b", "..", "-"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(AServiceManager_addService(local.get(), name), EX_NONE);
        ::ndk::SpAIBinder found(AServiceManager_checkService(name));
        ASSERT_NE(found.get(), nullptr);
        EXPECT_EQ(AIBinder_ping(found.get()), STATUS_OK);
    }
}

TEST_F(RuntimeFolder, AnEmptyOverrideFallsBackToTheUsersRuntimeFolder) {
    const std::string xdg = folder.path() + "/xdg";
    ASSERT_EQ(mkdir(xdg.c_str(), 0700), 0);
    // Empty rather than unset, so this covers a variable that is present but holds nothing.
    setenv("BINDER_HOST_RUNTIME_DIR", "", 1);
    setenv("XDG_RUNTIME_DIR", xdg.c_str(), 1);
    ::ndk::SpAIBinder local = newLocalBinder();
    ASSERT_EQ(AServiceManager_addService(local.get(), "fallback"), EX_NONE);
    struct stat info {};
    ASSERT_EQ(stat((xdg + "/binder-host").c_str(), &info), 0);
    // The mask drops the file type bits: a folder's 040700 becomes 0700, open to its owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // Searching backwards from position 0 can match only at the start, so 0 means the path begins
    // with this folder; the slash rules out a sibling such as "binder-host2".
    ASSERT_EQ(socketPathOf("fallback").rfind(xdg + "/binder-host/", 0), 0u);
    // lstat does not follow a symbolic link, so the entry itself has to be the socket.
    ASSERT_EQ(lstat(socketPathOf("fallback").c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    ::ndk::SpAIBinder found(AServiceManager_checkService("fallback"));
    EXPECT_NE(found.get(), nullptr);
}

TEST_F(RuntimeFolder, LookupsThatCannotSucceedComeBack) {
    // Each is a fault if it never returns: ctest's timeout ends the test.
    EXPECT_EQ(AServiceManager_checkService(nullptr), nullptr);
    EXPECT_EQ(AServiceManager_getService(nullptr), nullptr);
    EXPECT_EQ(AServiceManager_waitForService(nullptr), nullptr);
    const std::string tooLong(128, 'n');
    for (const char* invalid : {"", "a b", "x%y", tooLong.c_str()}) {
        SCOPED_TRACE(invalid);
        EXPECT_EQ(AServiceManager_getService(invalid), nullptr);
        EXPECT_EQ(AServiceManager_waitForService(invalid), nullptr);
    }
    // A valid name nobody serves: getService gives up after a while, checkService at once.
    EXPECT_EQ(AServiceManager_checkService("absent"), nullptr);
    // waitForService is not tried with this name: it is valid, so the call would wait for a
    // service that never comes.
    EXPECT_EQ(AServiceManager_getService("absent"), nullptr);
}

}  // namespace
}  // namespace zq_test
