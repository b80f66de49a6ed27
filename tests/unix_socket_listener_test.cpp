// The accepting loop of the platform's Unix sockets on its own, over an abstract socket (which
// any user can reach, so that only the loop's checks keep a peer out): which peers it takes in.
// (Its cap and its refusals when out of descriptors or threads are tested through a service's
// socket and a process's endpoint, in transport_test.cpp.)
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "transport/UnixSocketListener.h"

namespace zq_test {
namespace {

using binder_host::UnixSocketListener;

// An address in the abstract namespace, unique to this process and `name`.
sockaddr_un abstractAddress(const std::string& name) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string unique = "zq-listener-" + std::to_string(getpid()) + "-" + name;
    std::memcpy(address.sun_path + 1, unique.data(),
                std::min(unique.size(), sizeof(address.sun_path) - 1));
    return address;
}

int listenAt(const sockaddr_un& address) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(fd, 16) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Whether a process of user `uid` that connects to `address` is served: the listeners here
// answer one byte to every connection they take in.
bool servedAs(const sockaddr_un& address, uid_t uid) {
    const pid_t child = fork();
    if (child == 0) {
        if (uid != geteuid() && (setgid(uid) != 0 || setuid(uid) != 0)) _exit(3);
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
            _exit(3);
        }
        char answer = 0;
        _exit(recv(fd, &answer, 1, 0) == 1 && answer == 'y' ? 0 : 1);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 3) << "the peer could not connect";
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(UnixSocketListener, TakesInOnlyPeersOfThisUserWhenAsked) {
    if (geteuid() != 0) GTEST_SKIP() << "connecting as another user takes root";
    constexpr uid_t kOtherUser = 65534;
    for (const bool sameUserOnly : {true, false}) {
        const char* name = sameUserOnly ? "this user only" : "any user";
        SCOPED_TRACE(name);
        const sockaddr_un address = abstractAddress(name);
        const int listening = listenAt(address);
        ASSERT_GE(listening, 0);
        UnixSocketListener::Options options;
        options.name = name;
        options.sameUserOnly = sameUserOnly;
        ASSERT_TRUE(UnixSocketListener::start(listening, options,
                                              [](UnixSocketListener::Accepted accepted) {
                                                  send(accepted.fd, "y", 1, MSG_NOSIGNAL);
                                                  close(accepted.fd);
                                                  return true;
                                              }));
        EXPECT_TRUE(servedAs(address, geteuid()));
        EXPECT_EQ(servedAs(address, kOtherUser), !sameUserOnly);
    }
}

}  // namespace
}  // namespace zq_test
