// Services published as sockets in the runtime folder; no central daemon. A service claims its
// name by holding a lock file beside the socket for as long as it lives: the kernel lets go of
// the lock when the process dies, however it dies, so a socket whose lock nobody holds was left
// by a dead service and is replaced, and of two services racing for a name exactly one wins.
#include <android/binder_manager.h>
#include <android/binder_parcel_utils.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "binder/SystemTransactions.h"
#include "parcel/Parcel.h"
#include "process/PublishedServices.h"
#include "process/RuntimeDirectory.h"
#include "support/Mutex.h"
#include "support/SymbolAttributes.h"
#include "transport/Connection.h"
#include "transport/PeerProcesses.h"
#include "transport/RemoteObjects.h"
#include "transport/SocketBinder.h"
#include "transport/ThisProcess.h"

namespace binder_host {
namespace {

// The most connections one published service keeps open, unless the variable says otherwise.
constexpr const char* kMaxConnectionsVariable = "BINDER_HOST_MAX_CONNECTIONS";
constexpr uint32_t kDefaultMaxConnections = 1000;

sockaddr_un addressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// A connected socket to the path, or -1.
int connectTo(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un address = addressOf(path);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A listening socket at the path, or -1 with errno set.
int listenAt(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un address = addressOf(path);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        chmod(path.c_str(), 0600) != 0 || listen(fd, 128) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// The platform's log, as a device's binder library logs a refusal: the caller gets a code, the
// user reads why.
void report(const char* action, const char* instance, const std::string& why) {
    std::fprintf(stderr, "binder: cannot %s '%s': %s\n", action, instance, why.c_str());
}

const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "folder";
    if (S_ISLNK(mode)) return "symbolic link";
    if (S_ISREG(mode)) return "file";
    return "special file";
}

// Claims the name for the life of the process: the lock's descriptor, never closed, or -1 with
// the reason and the exception to return.
int claimName(const std::string& socketPath, std::string* why, binder_exception_t* refusal) {
    const std::string lockPath = lockPathFor(socketPath);
    const int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0) {
        *why = "its lock file " + lockPath +
               " cannot be opened: " + std::generic_category().message(errno);
        *refusal = EX_ILLEGAL_STATE;
        return -1;
    }
    if (flock(lock, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        close(lock);
        *why = error == EWOULDBLOCK
                   ? std::string("a live service already has that name")
                   : "its lock file " + lockPath +
                         " cannot be locked: " + std::generic_category().message(error);
        *refusal = EX_ILLEGAL_STATE;
        return -1;
    }
    // The name is ours: a socket at the path was left by a service that died. Anything else
    // there is not ours to remove.
    struct stat info {};
    if (lstat(socketPath.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) {
            *why = socketPath + " is in the way: it is a " + kindOf(info.st_mode) +
                   ", not a service's socket (remove it to serve this name)";
            close(lock);
            *refusal = EX_ILLEGAL_STATE;
            return -1;
        }
        unlink(socketPath.c_str());
    }
    return lock;
}

// The services this process publishes, and those of other processes it has looked up: a lookup
// gives the one binder there is for the object while it lives, so that binders compare equal.
struct KnownServices {
    Mutex mutex;
    // Strong references, kept for the life of the process as the publication is.
    std::unordered_map<std::string, AIBinder*> published GUARDED_BY(mutex);
    std::unordered_map<std::string, AIBinder_Weak*> found GUARDED_BY(mutex);
};

KnownServices& knownServices() {
    static auto* instance = new KnownServices();
    return *instance;
}

// A binder found before for the socket, still alive, with a strong reference; or null.
AIBinder* foundBefore(const std::string& path) {
    KnownServices& known = knownServices();
    MutexLock lock(known.mutex);
    auto found = known.found.find(path);
    if (found == known.found.end()) return nullptr;
    AIBinder* binder = AIBinder_Weak_promote(found->second);
    // A service that died may be serving again under its name, and our reader may not have
    // seen the death yet: its socket shows it already.
    if (binder != nullptr && !binder->asSocketBinder()->link()->peerHungUp()) return binder;
    AIBinder_decStrong(binder);
    return nullptr;
}

void remember(const std::string& path, AIBinder* binder) {
    AIBinder_Weak* weak = AIBinder_Weak_new(binder);
    if (weak == nullptr) return;
    KnownServices& known = knownServices();
    MutexLock lock(known.mutex);
    AIBinder_Weak*& slot = known.found[path];
    AIBinder_Weak_delete(slot);
    slot = weak;
}

}  // namespace

AIBinder* publishedService(const std::string& instance) {
    KnownServices& known = knownServices();
    MutexLock lock(known.mutex);
    auto published = known.published.find(instance);
    if (published == known.published.end()) return nullptr;
    AIBinder_incStrong(published->second);
    return published->second;
}

namespace {

// The service, asked of its process over the connection this process made to it already, or
// null when there is none or it does not answer. One connection per process, as a device has
// one binder driver: an object of that process is then one binder here, whichever service it
// came by.
AIBinder* askKnownConnection(const std::shared_ptr<Connection>& connection, const char* instance) {
    // One the peer made may be read only while the peer calls: the question would wait.
    if (connection == nullptr || !connection->madeHere()) return nullptr;
    AParcel request;
    AParcel reply;
    AIBinder* binder = nullptr;
    if (AParcel_writeString(&request, instance, static_cast<int32_t>(std::strlen(instance))) !=
            STATUS_OK ||
        connection->transact(kProcessHandle, kFindServiceTransaction, request, &reply, 0) !=
            STATUS_OK ||
        AParcel_readStrongBinder(&reply, &binder) != STATUS_OK) {
        return nullptr;
    }
    return binder;
}

// One strong reference to the service, or null with `status`: STATUS_NAME_NOT_FOUND when
// nothing serves the name, the name's or the folder's refusal (with `why`) otherwise.
AIBinder* find(const char* instance, binder_status_t* status, std::string* why) {
    // Our own: the object itself, called on the caller's thread.
    if (AIBinder* own = publishedService(instance)) {
        *status = STATUS_OK;
        return own;
    }
    std::string path;
    *status = socketPathFor(instance, &path, why);
    if (*status != STATUS_OK) return nullptr;
    if (AIBinder* binder = foundBefore(path)) return binder;
    const int fd = connectTo(path);
    if (fd < 0) {
        *status = STATUS_NAME_NOT_FOUND;
        return nullptr;
    }
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    std::shared_ptr<Connection> known;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0) {
        known = connectionTo(credentials.pid);
    }
    if (AIBinder* binder = askKnownConnection(known, instance)) {
        close(fd);
        remember(path, binder);
        *status = STATUS_OK;
        return binder;
    }
    AIBinder* binder =
        Connection::start(thisProcess(), fd, Connection::Options::reachingPeer())->peerRoot();
    *status = binder != nullptr ? STATUS_OK : STATUS_NO_MEMORY;
    if (binder == nullptr) return nullptr;
    // The service may have reached this process before by another path: the binder it came by
    // stands for it, and the new connection closes unused. With no connection to its process
    // before this one, none can have: the question, a round trip, is not asked.
    FrameObject owner;
    if (known != nullptr && binder->asSocketBinder()->ownerReference(&owner)) {
        binder = adoptRemoteObject(static_cast<pid_t>(owner.ownerPid), owner.objectId, binder);
    }
    remember(path, binder);
    return binder;
}

// Each open connection of a published service costs it a descriptor and a little memory, so
// their number is capped; past the cap, or with the process out of descriptors or unable to
// watch one more socket, a new connection is closed at once, and its caller's first call fails
// with STATUS_DEAD_OBJECT rather than wait for an answer that cannot come.
class Listener {
public:
    Listener(int fd, AIBinder* service, std::string name, uint32_t cap)
        : mFd(fd),
          mService(service),
          mName(std::move(name)),
          mCap(cap),
          mOpen(std::make_shared<std::atomic<uint32_t>>(0)),
          mSpare(open("/dev/null", O_RDONLY | O_CLOEXEC)) {}

    // Accepts for ever; the binder threads read what each connection brings.
    [[noreturn]] void run() {
        for (;;) {
            const int fd = accept4(mFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                if (mOpen->load() >= mCap) {
                    refuse(fd, "it has " + std::to_string(mCap) +
                                   " connections open, the most it keeps (set " +
                                   kMaxConnectionsVariable + " for more)");
                    continue;
                }
                mRefusing = false;
                if (Connection::start(thisProcess(), fd, servingOptions()) == nullptr) {
                    // Closed already: nothing could watch it.
                    refuse(-1, "the process cannot watch one more socket");
                }
            } else if (errno == EMFILE || errno == ENFILE) {
                acceptWithSpare();
            } else if (errno != EINTR && errno != ECONNABORTED) {
                // Out of memory for the socket: back off rather than spin.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    }

private:
    // A connection that serves the published binder, counted against the cap.
    Connection::Options servingOptions() const {
        Connection::Options options = Connection::Options::serving(mService);
        options.openCount = mOpen;
        return options;
    }

    // The descriptor kept in reserve makes room to take the waiting connection and close it,
    // so that its caller learns at once instead of waiting in the queue.
    void acceptWithSpare() {
        if (mSpare < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            mSpare = open("/dev/null", O_RDONLY | O_CLOEXEC);
            return;
        }
        close(mSpare);
        const int fd = accept4(mFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) refuse(fd, "the process is out of file descriptors");
        mSpare = open("/dev/null", O_RDONLY | O_CLOEXEC);
    }

    // Said once for each spell of refusals, not for every connection.
    void refuse(int fd, const std::string& why) {
        if (fd >= 0) close(fd);
        if (mRefusing) return;
        mRefusing = true;
        report("take a new connection to", mName.c_str(), why);
    }

    const int mFd;
    AIBinder* const mService;
    const std::string mName;
    const uint32_t mCap;
    const std::shared_ptr<std::atomic<uint32_t>> mOpen;
    int mSpare;
    bool mRefusing = false;
};

uint32_t connectionCap() {
    // Read once per published service, before its thread starts.
    // NOLINTNEXTLINE(concurrency-mt-unsafe)
    const char* text = std::getenv(kMaxConnectionsVariable);
    if (text == nullptr || *text == '\0') return kDefaultMaxConnections;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (*end != '\0' || value == 0 || value > UINT32_MAX) return kDefaultMaxConnections;
    return static_cast<uint32_t>(value);
}

}  // namespace
}  // namespace binder_host

using binder_host::claimName;
using binder_host::find;
using binder_host::listenAt;
using binder_host::report;
using binder_host::socketPathFor;

BINDER_API binder_exception_t AServiceManager_addService(AIBinder* binder, const char* instance) {
    if (binder == nullptr || instance == nullptr) return EX_ILLEGAL_ARGUMENT;
    std::string path;
    std::string why;
    binder_status_t status = socketPathFor(instance, &path, &why);
    if (status != STATUS_OK) {
        report("serve", instance, why);
        return status == STATUS_PERMISSION_DENIED ? EX_SECURITY : EX_ILLEGAL_ARGUMENT;
    }
    binder_exception_t refusal = EX_NONE;
    const int lock = claimName(path, &why, &refusal);
    if (lock < 0) {
        report("serve", instance, why);
        return refusal;
    }
    const int listener = listenAt(path);
    if (listener < 0) {
        report("serve", instance,
               "its socket " + path + " cannot be made: " + std::generic_category().message(errno));
        close(lock);
        return EX_ILLEGAL_STATE;
    }
    // Published for the life of the process, like a registration with a service manager; the
    // lock stays held as long.
    AIBinder_incStrong(binder);
    {
        binder_host::KnownServices& known = binder_host::knownServices();
        binder_host::MutexLock lock(known.mutex);
        AIBinder_incStrong(binder);
        known.published.emplace(instance, binder);
    }
    auto* accepting =
        new binder_host::Listener(listener, binder, instance, binder_host::connectionCap());
    std::thread([accepting] { accepting->run(); }).detach();
    return EX_NONE;
}

BINDER_API AIBinder* AServiceManager_checkService(const char* instance) {
    if (instance == nullptr) return nullptr;
    binder_status_t status = STATUS_OK;
    std::string why;
    AIBinder* binder = find(instance, &status, &why);
    if (status == STATUS_BAD_VALUE || status == STATUS_PERMISSION_DENIED) {
        report("reach", instance, why);
    }
    return binder;
}

BINDER_API AIBinder* AServiceManager_waitForService(const char* instance) {
    if (instance == nullptr) return nullptr;
    for (;;) {
        binder_status_t status = STATUS_OK;
        std::string why;
        if (AIBinder* binder = find(instance, &status, &why)) return binder;
        // A name or a folder that is refused never starts to serve: waiting would be for ever.
        if (status == STATUS_BAD_VALUE || status == STATUS_PERMISSION_DENIED) {
            report("reach", instance, why);
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

BINDER_API AIBinder* AServiceManager_getService(const char* instance) {
    if (instance == nullptr) return nullptr;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        binder_status_t status = STATUS_OK;
        std::string why;
        if (AIBinder* binder = find(instance, &status, &why)) return binder;
        if (status == STATUS_BAD_VALUE || status == STATUS_PERMISSION_DENIED) {
            report("reach", instance, why);
            return nullptr;
        }
        if (std::chrono::steady_clock::now() >= deadline) return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
