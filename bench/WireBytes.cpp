/*
 * Measures how many bytes one call sends each way by placing a relay between the client and the
 * server's socket. measureWireBytes starts the relay, looks the service up under the relay's name,
 * and makes the same call twice. The relay's own thread copies bytes between the two sockets and
 * adds them to two atomic totals, which the measuring thread reads between calls. The difference
 * across the second call is the result. Destroying the relay wakes its thread through an eventfd
 * and joins it.
 */
#include "WireBytes.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <android/binder_auto_utils.h>
#include <android/binder_manager.h>

#include "SocketPingPong.h"

namespace zq_bench {
namespace {

// The name the relay is published under, beside the server's own socket.
constexpr const char* kRelayName = "zq-bench-relay";

sockaddr_un addressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying one byte less than the array holds leaves the last zero of the cleared struct in
    // place, so the path stays terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    return address;
}

// Listens at one path and forwards the first connection it accepts to another, counting the
// bytes of each direction before passing them on, so that a call returning has been counted.
class CountingRelay {
public:
    static std::unique_ptr<CountingRelay> start(const std::string& path,
                                                const std::string& target) {
        // A path must leave room for its terminating zero: with a 108-byte sun_path, 107
        // characters pass and 108 are refused.
        if (path.size() >= sizeof(sockaddr_un::sun_path)) return nullptr;
        const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int stop = eventfd(0, EFD_CLOEXEC);
        const sockaddr_un address = addressOf(path);
        // bind fails on a path that already exists, so a socket file left by an earlier run has to
        // go first.
        unlink(path.c_str());
        if (listener < 0 || stop < 0 ||
            bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
            listen(listener, 1) != 0) {
            if (listener >= 0) close(listener);
            if (stop >= 0) close(stop);
            return nullptr;
        }
        // The socket is already listening here, so a client may connect before the new thread
        // reaches its first poll.
        return std::unique_ptr<CountingRelay>(new CountingRelay(path, target, listener, stop));
    }

    ~CountingRelay() {
        // Nothing reads the eventfd, so once written it stays readable and stops the thread in
        // whichever poll it reaches next.
        const uint64_t one = 1;
        if (write(mStop, &one, sizeof(one)) != sizeof(one)) {
            // Nothing else can wake the relay; it ends when the sockets close below.
            shutdown(mListener, SHUT_RDWR);
        }
        // The thread polls both descriptors, so they are closed only after it has ended.
        mThread.join();
        close(mListener);
        close(mStop);
        unlink(mPath.c_str());
    }

    CountingRelay(const CountingRelay&) = delete;
    CountingRelay& operator=(const CountingRelay&) = delete;

    size_t upstream() const { return mUpstream.load(); }
    size_t downstream() const { return mDownstream.load(); }

private:
    CountingRelay(std::string path, std::string target, int listener, int stop)
        : mPath(std::move(path)),
          mTarget(std::move(target)),
          mListener(listener),
          mStop(stop),
          mThread([this] { run(); }) {}

    // Waits for `fd` to be readable; false once told to stop.
    bool readable(int fd) const {
        pollfd fds[2] = {{fd, POLLIN, 0}, {mStop, POLLIN, 0}};
        while (poll(fds, 2, -1) < 0) {
            if (errno != EINTR) return false;
        }
        // A stop wins even when `fd` is readable too.
        return (fds[1].revents & POLLIN) == 0;
    }

    // Serves a single connection: the server is dialled only after a client has been accepted, and
    // the thread ends when forwarding does.
    void run() {
        if (!readable(mListener)) return;
        const int client = accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC);
        const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_un address = addressOf(mTarget);
        if (client >= 0 && server >= 0 &&
            connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
            forward(client, server);
        }
        if (client >= 0) close(client);
        if (server >= 0) close(server);
    }

    void forward(int client, int server) {
        std::vector<char> buffer(size_t{256} * 1024);
        pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {mStop, POLLIN, 0}};
        for (;;) {
            if (poll(fds, 3, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[2].revents != 0) return;
            for (int side = 0; side < 2; ++side) {
                // A hang-up also sets revents, so the read below then sees the end of the stream.
                if (fds[side].revents == 0) continue;
                const ssize_t count = read(fds[side].fd, buffer.data(), buffer.size());
                // End of stream or an error on either side ends both directions, as run() then
                // closes both sockets.
                if (count <= 0) return;
                (side == 0 ? mUpstream : mDownstream) += static_cast<size_t>(count);
                if (!sendAll(fds[1 - side].fd, buffer.data(), static_cast<size_t>(count))) return;
            }
        }
    }

    const std::string mPath;
    const std::string mTarget;
    const int mListener;
    const int mStop;
    std::atomic<size_t> mUpstream{0};
    std::atomic<size_t> mDownstream{0};
    // Declared last because members are initialised in this order: the thread starts using the
    // others at once.
    std::thread mThread;
};

}  // namespace

// Writes `bytes` only on success and `error` only on failure.
bool measureWireBytes(const ServerProcess& server, const CheckedCall& call, WireBytes* bytes,
                      std::string* error) {
    const std::string target = server.socketPath();
    const std::string folder = target.substr(0, target.rfind('/'));
    std::unique_ptr<CountingRelay> relay = CountingRelay::start(folder + "/" + kRelayName, target);
    if (relay == nullptr) {
        *error = "cannot set up the relay that counts a call's bytes";
        return false;
    }
    // The relay sits in the same runtime folder as the server, so the platform finds it there.
    ::ndk::SpAIBinder binder(AServiceManager_checkService(kRelayName));
    std::shared_ptr<IZqFactoryInterface> client = IZqFactoryInterface::fromBinder(binder);
    if (client == nullptr) {
        *error = "no proxy through the relay";
        return false;
    }
    if (!call(*client)) {
        *error = "unexpected answer through the relay";
        return false;
    }
    const size_t upstream = relay->upstream();
    const size_t downstream = relay->downstream();
    if (!call(*client)) {
        *error = "unexpected answer through the relay";
        return false;
    }
    // If upstream stood at 300 after the first call and 420 after the second, the request is 120
    // bytes.
    bytes->request = relay->upstream() - upstream;
    bytes->reply = relay->downstream() - downstream;
    return true;
}

}  // namespace zq_bench
