#include "SocketBytes.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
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

using namespace ::aidl::vendor::orvex::hardware::zqfactoryinterface;

namespace {

// The name the relay is published under, beside the server's own socket.
constexpr const char* kRelayName = "zq-bench-relay";

sockaddr_un addressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    return address;
}

// Follows the frames of one direction: a payload whose data lies in a shared region passes
// none of its data through the socket, yet carries it all the same.
class RegionDataCounter {
public:
    // The region data of the frames whose fields are among these bytes, the next of the stream.
    size_t count(const uint8_t* bytes, size_t size) {
        size_t regionData = 0;
        while (size > 0) {
            if (mLeft > 0) {
                const size_t skipped = std::min<uint64_t>(mLeft, size);
                bytes += skipped;
                size -= skipped;
                mLeft -= skipped;
                continue;
            }
            const size_t taken = std::min(wanted() - mHave, size);
            std::memcpy(mHead + mHave, bytes, taken);
            mHave += taken;
            bytes += taken;
            size -= taken;
            if (mHave < wanted()) continue;
            if (mHave == wanted() && mHave >= kHeader) {
                const size_t sizeAt = sizeWordAt();
                if (sizeAt != 0 && mHave >= sizeAt + 4) {
                    uint32_t word = 0;
                    std::memcpy(&word, mHead + sizeAt, 4);
                    if ((word & kInRegion) != 0) regionData += word & ~kInRegion;
                }
                mLeft = frameSize() - mHave;
                mHave = 0;
            }
        }
        return regionData;
    }

private:
    static constexpr size_t kHeader = 8;
    static constexpr uint32_t kInRegion = uint32_t{1} << 31;

    uint32_t word(size_t at) const {
        uint32_t value = 0;
        std::memcpy(&value, mHead + at, 4);
        return value;
    }
    uint64_t frameSize() const { return kHeader + uint64_t{word(0)}; }
    // Where a transaction's or reply's data size lies; 0 for other frames.
    size_t sizeWordAt() const {
        const uint32_t type = word(4);
        return type == 1 ? kHeader + 28 : type == 2 ? kHeader + 12 : 0;
    }
    // The bytes of the frame to look at: its header, then up to its data size (a frame with
    // none, a release or a hello, is looked at no further than its header).
    size_t wanted() const {
        if (mHave < kHeader) return kHeader;
        const size_t sizeAt = sizeWordAt();
        if (sizeAt == 0) return kHeader;
        return static_cast<size_t>(std::min<uint64_t>(frameSize(), sizeAt + 4));
    }

    uint8_t mHead[kHeader + 28 + 4] = {};
    size_t mHave = 0;
    uint64_t mLeft = 0;
};

// Listens at one path and forwards the first connection it accepts to another, counting the
// bytes of each direction before passing them on, so that a call returning has been counted.
// Descriptors pass along with their bytes, and data in a shared region counts as if it had
// come through the socket.
class CountingRelay {
public:
    static std::unique_ptr<CountingRelay> start(const std::string& path,
                                                const std::string& target) {
        if (path.size() >= sizeof(sockaddr_un::sun_path)) return nullptr;
        const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int stop = eventfd(0, EFD_CLOEXEC);
        const sockaddr_un address = addressOf(path);
        unlink(path.c_str());
        if (listener < 0 || stop < 0 ||
            bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
            listen(listener, 1) != 0) {
            if (listener >= 0) close(listener);
            if (stop >= 0) close(stop);
            return nullptr;
        }
        return std::unique_ptr<CountingRelay>(new CountingRelay(path, target, listener, stop));
    }

    ~CountingRelay() {
        const uint64_t one = 1;
        if (write(mStop, &one, sizeof(one)) != sizeof(one)) {
            // Nothing else can wake the relay; it ends when the sockets close below.
            shutdown(mListener, SHUT_RDWR);
        }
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
        return (fds[1].revents & POLLIN) == 0;
    }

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
        RegionDataCounter counters[2];
        pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {mStop, POLLIN, 0}};
        for (;;) {
            if (poll(fds, 3, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[2].revents != 0) return;
            for (int side = 0; side < 2; ++side) {
                if (fds[side].revents == 0) continue;
                iovec piece{buffer.data(), buffer.size()};
                alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 256)];
                msghdr message{};
                message.msg_iov = &piece;
                message.msg_iovlen = 1;
                message.msg_control = control;
                message.msg_controllen = sizeof(control);
                const ssize_t count = recvmsg(fds[side].fd, &message, MSG_CMSG_CLOEXEC);
                if (count <= 0) return;
                const auto* bytes = reinterpret_cast<const uint8_t*>(buffer.data());
                const size_t regionData = counters[side].count(bytes, static_cast<size_t>(count));
                (side == 0 ? mUpstream : mDownstream) += static_cast<size_t>(count) + regionData;
                // The descriptors go on with the first of these bytes, as they came.
                iovec out{buffer.data(), static_cast<size_t>(count)};
                message.msg_iov = &out;
                if (message.msg_controllen == 0) message.msg_control = nullptr;
                const ssize_t sent = sendmsg(fds[1 - side].fd, &message, MSG_NOSIGNAL);
                for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
                     header = CMSG_NXTHDR(&message, header)) {
                    if (header->cmsg_type != SCM_RIGHTS) continue;
                    const size_t fdCount = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                    for (size_t i = 0; i < fdCount; ++i) {
                        int fd = -1;
                        std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
                        close(fd);
                    }
                }
                if (sent < 0) return;
                if (static_cast<size_t>(sent) < static_cast<size_t>(count) &&
                    !sendAll(fds[1 - side].fd, buffer.data() + sent,
                             static_cast<size_t>(count - sent))) {
                    return;
                }
            }
        }
    }

    const std::string mPath;
    const std::string mTarget;
    const int mListener;
    const int mStop;
    std::atomic<size_t> mUpstream{0};
    std::atomic<size_t> mDownstream{0};
    std::thread mThread;
};

}  // namespace

bool measureSocketBytes(const ServerProcess& server, const CheckedCall& call, SocketBytes* bytes,
                        std::string* error) {
    const std::string target = server.socketPath();
    std::unique_ptr<CountingRelay> relay = CountingRelay::start(socketPathOf(kRelayName), target);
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
    bytes->request = relay->upstream() - upstream;
    bytes->reply = relay->downstream() - downstream;
    return true;
}

}  // namespace zq_bench
