// Publishing under a name: who gets it, and what a refusal says. Each case has a runtime folder
// of its own; the platform's reasons are read from what it writes to standard error.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_process.h>

#include "support/SocketPaths.h"
#include "support/TemporaryFolder.h"

namespace zq_test {
namespace {

binder_status_t answerNothing(AIBinder*, transaction_code_t, const AParcel*, AParcel*) {
    return STATUS_OK;
}

::ndk::SpAIBinder newLocalBinder() {
    // Built on the first call and then shared by each binder made here. The binders carry no user
    // data, so the create callback returns null and the destroy callback has nothing to free.
    static AIBinder_Class* clazz = AIBinder_Class_define(
        "zq.test.Named", [](void*) -> void* { return nullptr; }, [](void*) {}, answerNothing);
    return ::ndk::SpAIBinder(AIBinder_new(clazz, nullptr));
}

// What `body` wrote to standard error.
std::string standardErrorOf(const std::function<void()>& body) {
    // Text buffered before the capture must go to the real standard error, not into the file.
    std::fflush(stderr);
    const std::string pattern = makeTemporaryFile("zq-stderr");
    const int capture = open(pattern.c_str(), O_WRONLY | O_CLOEXEC);
    // The duplicate keeps the original standard error open while descriptor 2 points at the file.
    // The switch is process-wide, so threads that `body` starts are captured too.
    const int saved = dup(STDERR_FILENO);
    dup2(capture, STDERR_FILENO);
    body();
    // Flushed before the original descriptor comes back, or the last buffered text would miss the
    // file.
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(capture);
    std::ifstream file(pattern);
    std::stringstream text;
    text << file.rdbuf();
    unlink(pattern.c_str());
    return text.str();
}

// A fresh base folder; BINDER_HOST_RUNTIME_DIR points at `run` inside it.
class ServiceNames : public ::testing::Test {
protected:
    // EachRefusalSaysWhatIsWrong also calls this by hand for each case, so it has to work when
    // repeated: each call takes a new base and overwrites the variable.
    void SetUp() override {
        // This process serves the peer: its binder threads run the calls.
        ABinderProcess_startThreadPool();
        base = makeTemporaryFolder("zq-names");
        // Only the path is set here. A test that needs the folder beforehand makes it itself.
        run = base + "/run";
        setenv("BINDER_HOST_RUNTIME_DIR", run.c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(base); }

    // A socket file at the path that nobody listens on, as a service that died leaves it.
    static void leaveStaleSocket(const std::string& path) {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address starts zeroed and the copy stops one byte short, so the path stays
        // terminated.
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        // bind() creates the socket file, so the folder must already exist. Without a listen(), a
        // connection to it is refused.
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        // Closing the descriptor does not remove the file, and that is what leaves it stale.
        close(fd);
    }

    std::string base;
    std::string run;
};

TEST_F(ServiceNames, OfTwoServicesRacingForANameExactlyOneWins) {
    ASSERT_EQ(mkdir(run.c_str(), 0700), 0);
    ::ndk::SpAIBinder first = newLocalBinder();
    ::ndk::SpAIBinder second = newLocalBinder();
    // The same two binders compete in each trial, but under a new name, since the winner of an
    // earlier trial still holds the old one.
    for (int trial = 0; trial < 40; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        const std::string name = "raced-" + std::to_string(trial);
        // The hard case: a dead service's socket is in the way of both.
        leaveStaleSocket(socketPathOf(name));
        // A starting gate: each thread counts itself in and spins until both have, so the two
        // calls overlap as closely as possible.
        std::atomic<int> ready{0};
        binder_exception_t results[2] = {EX_NONE, EX_NONE};
        auto contend = [&](int index, AIBinder* binder) {
            ++ready;
            while (ready.load() < 2) {
            }
            results[index] = AServiceManager_addService(binder, name.c_str());
        };
        // Both joins are inside the capture, so the loser's message is written before standard
        // error is restored, and both results are set before they are read.
        const std::string said = standardErrorOf([&] {
            std::thread a(contend, 0, first.get());
            std::thread b(contend, 1, second.get());
            a.join();
            b.join();
        });
        // Each comparison counts as 0 or 1: one winner gives 1, two winners 2, none 0.
        EXPECT_EQ((results[0] == EX_NONE) + (results[1] == EX_NONE), 1);
        // Picks the loser's result: with {EX_NONE, EX_ILLEGAL_STATE} the first entry won, so the
        // second is compared.
        EXPECT_EQ(results[0] == EX_NONE ? results[1] : results[0], EX_ILLEGAL_STATE);
        EXPECT_NE(said.find("cannot serve '" + name + "': a live service already has that name"),
                  std::string::npos)
            << said;
        // The winner is the one clients reach.
        ::ndk::SpAIBinder found(AServiceManager_checkService(name.c_str()));
        ASSERT_NE(found.get(), nullptr);
        EXPECT_EQ(AIBinder_ping(found.get()), STATUS_OK);
    }
}

TEST_F(ServiceNames, EachRefusalSaysWhatIsWrong) {
    ::ndk::SpAIBinder local = newLocalBinder();
    const struct {
        const char* name;
        // Gets the path of the runtime folder, which does not exist yet. Null when the name alone
        // is at fault.
        std::function<void(const std::string& folder)> prepare;
        std::string serviceName;
        binder_exception_t refusal;
        // $RUN stands for the case's runtime folder.
        std::string said;
    } cases[] = {
        {"a folder others can reach",
         [](const std::string& folder) { mkdir(folder.c_str(), 0755); }, "x", EX_SECURITY,
         "the runtime folder $RUN is mode 0755; it must be 0700 and yours"},
        {"a file where the folder should be",
         [](const std::string& folder) { std::ofstream(folder.c_str()) << "not a folder"; }, "x",
         EX_SECURITY, "the runtime folder $RUN is not a folder"},
        {"a folder whose parent is missing",
         [](const std::string& folder) {
             // Moves the variable instead of making a folder, so two levels are missing. The next
             // SetUp points it back.
             setenv("BINDER_HOST_RUNTIME_DIR", (folder + "/no-such-parent/run").c_str(), 1);
         },
         "x", EX_SECURITY,
         "the runtime folder $RUN/no-such-parent/run cannot be made: $RUN/no-such-parent does "
         "not exist"},
        {"a folder where the socket should be",
         [](const std::string& folder) {
             mkdir(folder.c_str(), 0700);
             mkdir(socketPathOf("x").c_str(), 0700);
         },
         "x", EX_ILLEGAL_STATE, "$SOCKET is in the way: it is a folder, not a service's socket"},
        {"a name with a space", nullptr, "a name", EX_ILLEGAL_ARGUMENT,
         "'a name' is not a valid service name"},
        {"a name over a device's limit", nullptr, std::string(128, 'n'), EX_ILLEGAL_ARGUMENT,
         "the name has 128 characters; a name has at most 127"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework has already run SetUp once, so that folder is removed before a new one is
        // made. The last case's folder is left to the framework's own TearDown.
        TearDown();
        SetUp();
        if (c.prepare) c.prepare(run);
        std::string expected = c.said;
        // Filled in after `prepare`, when the case's folder is settled; 7 is the length of
        // "$SOCKET".
        if (size_t at = expected.find("$SOCKET"); at != std::string::npos) {
            expected.replace(at, 7, socketPathOf(c.serviceName));
        }
        // The text may hold $RUN more than once, as the missing-parent case does. The search
        // resumes after the inserted path, so that path is not searched again.
        for (size_t at = expected.find("$RUN"); at != std::string::npos;
             at = expected.find("$RUN", at + run.size())) {
            expected.replace(at, 4, run);
        }
        binder_exception_t published = EX_NONE;
        const std::string said = standardErrorOf(
            [&] { published = AServiceManager_addService(local.get(), c.serviceName.c_str()); });
        EXPECT_EQ(published, c.refusal);
        EXPECT_NE(said.find("binder: cannot serve '" + c.serviceName + "': " + expected),
                  std::string::npos)
            << said;
        // Nothing was published. A client of a refused name or folder is told the same, and is
        // not made to wait for a service that cannot come.
        AIBinder* found = nullptr;
        const std::string told = standardErrorOf([&] {
            // With EX_ILLEGAL_STATE the name and folder are valid, so a wait could go on; that
            // case looks only once. The others must return from the wait with null.
            found = c.refusal == EX_ILLEGAL_STATE
                        ? AServiceManager_checkService(c.serviceName.c_str())
                        : AServiceManager_waitForService(c.serviceName.c_str());
        });
        EXPECT_EQ(found, nullptr);
        if (c.refusal != EX_ILLEGAL_STATE) {
            EXPECT_NE(told.find("binder: cannot reach '" + c.serviceName + "': " + expected),
                      std::string::npos)
                << told;
        }
    }
}

TEST_F(ServiceNames, AFolderOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can give a folder away";
    ASSERT_EQ(mkdir(run.c_str(), 0700), 0);
    // The mode stays 0700, so the owner is the only thing wrong with the folder.
    ASSERT_EQ(chown(run.c_str(), 65534, 65534), 0);
    ::ndk::SpAIBinder local = newLocalBinder();
    binder_exception_t published = EX_NONE;
    const std::string said =
        standardErrorOf([&] { published = AServiceManager_addService(local.get(), "x"); });
    EXPECT_EQ(published, EX_SECURITY);
    EXPECT_NE(said.find("the runtime folder " + run +
                        " belongs to user 65534; it must be 0700 and yours (user 0)"),
              std::string::npos)
        << said;
}

// A socket is named by a hash of its name, so the longest name fits the longest folder.
TEST_F(ServiceNames, AnyNameFitsAFolderOfAnyLength) {
    // 107 characters is the longest path a Linux socket address holds with its terminator; the
    // others lie on either side of it.
    for (const size_t folderLength : {size_t{20}, size_t{107}, size_t{300}}) {
        SCOPED_TRACE("a folder of " + std::to_string(folderLength) + " characters");
        std::string folder = base;
        while (folder.size() < folderLength) {
            // Parts stay at 200 characters because a file name is limited to 255. The slash comes
            // on top: from a base of 20 towards 300, the steps give 221, then 301.
            folder += "/" + std::string(std::min<size_t>(200, folderLength - folder.size()), 'r');
            mkdir(folder.c_str(), 0700);
        }
        run = folder + "/run";
        setenv("BINDER_HOST_RUNTIME_DIR", run.c_str(), 1);
        ::ndk::SpAIBinder local = newLocalBinder();
        // The 8 is "vendor/" and the second slash. For 107: 7 + 3 + 1 + 116 = 127.
        const std::string longest = "vendor/" + std::to_string(folderLength) + "/" +
                                    std::string(127 - 8 - std::to_string(folderLength).size(), 'n');
        ASSERT_EQ(longest.size(), 127u);
        EXPECT_EQ(AServiceManager_addService(local.get(), longest.c_str()), EX_NONE);
        struct stat info {};
        // lstat() does not follow a link, so the socket itself must be at this path.
        ASSERT_EQ(lstat(socketPathOf(longest).c_str(), &info), 0);
        EXPECT_TRUE(S_ISSOCK(info.st_mode));
    }
}

}  // namespace
}  // namespace zq_test
