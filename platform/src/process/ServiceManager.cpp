// Services published as sockets in the runtime folder; no central daemon. A service claims its
// name by holding a lock file beside the socket for as long as it lives: the kernel lets go of
// the lock when the process dies, however it dies, so a socket whose lock nobody holds was left
// by a dead service and is replaced, and of two services racing for a name exactly one wins.
#include <android/binder_manager.h>
#include <android/binder_parcel_utils.h>
#include <binder_host/service_names.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
#include <vector>

#include "binder/Binder.h"
#include "binder/SystemTransactions.h"
#include "parcel/Parcel.h"
#include "process/DeclaredServices.h"
#include "process/PublishedServices.h"
#include "process/RuntimeDirectory.h"
#include "support/Mutex.h"
#include "support/SymbolAttributes.h"
#include "support/UnixAddress.h"
#include "transport/Connection.h"
#include "transport/PeerProcesses.h"
#include "transport/RemoteObjects.h"
#include "transport/SocketBinder.h"
#include "transport/ThisProcess.h"
#include "transport/UnixSocketListener.h"

namespace binder_host {
namespace {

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
int claimName(const std::string& name, const std::string& socketPath, std::string* why,
              binder_exception_t* refusal) {
    const std::string lockPath = lockPathFor(socketPath);
    *refusal = EX_ILLEGAL_STATE;
    int lock = -1;
    // A service that ends removes its lock file while it still holds it: a lock taken on a file
    // that is no longer at the path claims nothing, and the file there now is tried instead.
    for (int attempt = 0; lock < 0; ++attempt) {
        lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (lock < 0) {
            *why = "its lock file " + lockPath +
                   " cannot be opened: " + std::generic_category().message(errno);
            return -1;
        }
        if (flock(lock, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            close(lock);
            if (error != EWOULDBLOCK) {
                *why = "its lock file " + lockPath +
                       " cannot be locked: " + std::generic_category().message(error);
            } else if (const std::string holder = nameInLock(socketPath);
                       !holder.empty() && holder != name) {
                *why = "its socket " + socketPath + " is that of the live service '";
                *why += holder + "', whose name has the same hash (choose another name)";
            } else {
                *why = "a live service already has that name";
            }
            return -1;
        }
        struct stat held {};
        struct stat there {};
        if (fstat(lock, &held) != 0 || stat(lockPath.c_str(), &there) != 0 ||
            held.st_ino != there.st_ino || held.st_dev != there.st_dev) {
            close(lock);
            lock = -1;
            if (attempt == 100) {
                *why = "its lock file " + lockPath + " keeps being replaced";
                return -1;
            }
        }
    }
    // The name, for lookups and listings: the socket's file name is only its hash.
    if (ftruncate(lock, 0) != 0 ||
        pwrite(lock, name.data(), name.size(), 0) != static_cast<ssize_t>(name.size())) {
        *why = "its lock file " + lockPath +
               " cannot be written: " + std::generic_category().message(errno);
        close(lock);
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
            return -1;
        }
        unlink(socketPath.c_str());
    }
    return lock;
}

// The sockets and locks this process publishes, removed when it exits normally (exit or
// quick_exit); a process killed leaves them, and the next service of the name replaces them.
struct PublishedFiles {
    Mutex mutex;
    pid_t owner GUARDED_BY(mutex) = 0;
    std::vector<std::string> sockets GUARDED_BY(mutex);
};

PublishedFiles& publishedFiles() {
    static auto* instance = new PublishedFiles();
    return *instance;
}

void removePublishedFiles() {
    PublishedFiles& files = publishedFiles();
    MutexLock lock(files.mutex);
    // A child forked from the service does not own its names.
    if (files.owner != getpid()) return;
    for (const std::string& socketPath : files.sockets) {
        // The socket first: the name stays claimed until the lock file goes.
        unlink(socketPath.c_str());
        unlink(lockPathFor(socketPath).c_str());
    }
    files.sockets.clear();
}

void removeAtExit(const std::string& socketPath) {
    PublishedFiles& files = publishedFiles();
    MutexLock lock(files.mutex);
    if (files.owner != getpid()) {
        files.owner = getpid();
        files.sockets.clear();
        std::atexit(removePublishedFiles);
        std::at_quick_exit(removePublishedFiles);
    }
    files.sockets.push_back(socketPath);
}

// A name withdrawn may be another process's by the time this one exits.
void keepAtExit(const std::string& socketPath) {
    PublishedFiles& files = publishedFiles();
    MutexLock lock(files.mutex);
    files.sockets.erase(std::remove(files.sockets.begin(), files.sockets.end(), socketPath),
                        files.sockets.end());
}

// The services this process publishes, and those of other processes it has looked up: a lookup
// gives the one binder there is for the object while it lives, so that binders compare equal.
struct KnownServices {
    Mutex mutex;
    // Strong references, kept while the name is served.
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
    const int fd = connectUnix(path);
    if (fd < 0) {
        *status = STATUS_NAME_NOT_FOUND;
        return nullptr;
    }
    // Published by this process since the first look: its socket is ours.
    if (AIBinder* own = publishedService(instance)) {
        close(fd);
        *status = STATUS_OK;
        return own;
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

// Takes the connections to a published service: each is served with the service as the peer's
// handle 0, and read by the process's binder threads.
bool serveConnections(int listening, AIBinder* service, const std::string& name) {
    UnixSocketListener::Options options;
    options.name = name;
    return UnixSocketListener::start(
        listening, options, [service](UnixSocketListener::Accepted accepted) {
            Connection::Options serving = Connection::Options::serving(service);
            serving.openCount = std::move(accepted.openCount);
            return Connection::start(thisProcess(), accepted.fd, serving) != nullptr;
        });
}

// What serves a published name: its socket and the lock that claims the name.
struct Publication {
    std::string path;
    int lock = -1;
};

struct Publications {
    Mutex mutex;
    std::unordered_map<std::string, Publication> byName GUARDED_BY(mutex);
};

Publications& publications() {
    static auto* instance = new Publications();
    return *instance;
}

}  // namespace

binder_exception_t publishService(AIBinder* binder, const char* instance) {
    if (binder == nullptr || instance == nullptr) return EX_ILLEGAL_ARGUMENT;
    std::string path;
    std::string why;
    binder_status_t status = socketPathFor(instance, &path, &why);
    if (status != STATUS_OK) {
        report("serve", instance, why);
        return status == STATUS_PERMISSION_DENIED ? EX_SECURITY : EX_ILLEGAL_ARGUMENT;
    }
    binder_exception_t refusal = EX_NONE;
    const int lock = claimName(instance, path, &why, &refusal);
    if (lock < 0) {
        report("serve", instance, why);
        return refusal;
    }
    // Known before its socket is: a lookup of this process that the socket's appearance
    // prompts finds the object itself.
    AIBinder* replaced = nullptr;
    {
        KnownServices& known = knownServices();
        MutexLock servicesLock(known.mutex);
        AIBinder_incStrong(binder);
        replaced = std::exchange(known.published[instance], binder);
    }
    AIBinder_decStrong(replaced);
    auto unpublish = [&] {
        {
            KnownServices& known = knownServices();
            MutexLock servicesLock(known.mutex);
            known.published.erase(instance);
        }
        AIBinder_decStrong(binder);
    };
    const int listener = UnixSocketListener::listenAt(path);
    if (listener < 0) {
        const int error = errno;
        unpublish();
        report("serve", instance,
               "its socket " + path + " cannot be made: " + std::generic_category().message(error));
        close(lock);
        return EX_ILLEGAL_STATE;
    }
    // Held while the name is served; the lock stays held as long. Sent out, as a device sends
    // it to its service manager: what must be set before that is fixed from now on.
    binder->sentOut = true;
    AIBinder_incStrong(binder);
    if (!serveConnections(listener, binder, instance)) {
        report("serve", instance, "no thread can be started to take its connections");
        AIBinder_decStrong(binder);
        unpublish();
        close(listener);
        unlink(path.c_str());
        close(lock);
        return EX_ILLEGAL_STATE;
    }
    binder_host::removeAtExit(path);
    {
        Publications& all = publications();
        MutexLock held(all.mutex);
        all.byName[instance] = Publication{path, lock};
    }
    return EX_NONE;
}

bool withdrawService(const std::string& instance) {
    Publication publication;
    {
        Publications& all = publications();
        MutexLock held(all.mutex);
        auto found = all.byName.find(instance);
        if (found == all.byName.end()) return false;
        publication = found->second;
        all.byName.erase(found);
    }
    // The path first, so that no one new connects; then the name is free for another process.
    // The accepting thread stays, waiting on a socket no one can reach any more: the loop has
    // no end, and a withdrawal is rare (a lazy service's last act, or undone by reRegister).
    keepAtExit(publication.path);
    unlink(publication.path.c_str());
    close(publication.lock);
    AIBinder* binder = nullptr;
    {
        KnownServices& known = knownServices();
        MutexLock servicesLock(known.mutex);
        auto found = known.published.find(instance);
        if (found != known.published.end()) {
            binder = found->second;
            known.published.erase(found);
        }
    }
    AIBinder_decStrong(binder);
    return true;
}

}  // namespace binder_host

using binder_host::find;
using binder_host::report;

BINDER_API binder_exception_t AServiceManager_addService(AIBinder* binder, const char* instance) {
    return binder_host::publishService(binder, instance);
}

BINDER_API binder_exception_t AServiceManager_addServiceWithFlags(
    AIBinder* binder, const char* instance, const AServiceManager_AddServiceFlag /*flag*/) {
    // Isolated processes and dump priorities have no counterpart here.
    return binder_host::publishService(binder, instance);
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
    for (bool first = true;; first = false) {
        binder_status_t status = STATUS_OK;
        std::string why;
        if (AIBinder* binder = find(instance, &status, &why)) return binder;
        // A declared lazy service that is not running is started, as a device's service
        // manager has init start it.
        if (first && status == STATUS_NAME_NOT_FOUND) binder_host::startDeclaredService(instance);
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
    for (bool first = true;; first = false) {
        binder_status_t status = STATUS_OK;
        std::string why;
        if (AIBinder* binder = find(instance, &status, &why)) return binder;
        if (first && status == STATUS_NAME_NOT_FOUND) binder_host::startDeclaredService(instance);
        if (status == STATUS_BAD_VALUE || status == STATUS_PERMISSION_DENIED) {
            report("reach", instance, why);
            return nullptr;
        }
        if (std::chrono::steady_clock::now() >= deadline) return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

BINDER_API binder_status_t AServiceManager_Host_forEachPublished(void* context,
                                                                 void (*onName)(const char*,
                                                                                void*)) {
    if (onName == nullptr) return STATUS_UNEXPECTED_NULL;
    std::string folder;
    std::string why;
    const binder_status_t status = binder_host::runtimeDirectory(&folder, &why);
    if (status != STATUS_OK) {
        std::fprintf(stderr, "binder: cannot list the services: %s\n", why.c_str());
        return status;
    }
    for (const std::string& name : binder_host::namesWithSockets(folder)) {
        onName(name.c_str(), context);
    }
    return STATUS_OK;
}

BINDER_API binder_status_t AServiceManager_Host_getSocketPath(const char* instance, char* path,
                                                              size_t size) {
    if (instance == nullptr || path == nullptr) return STATUS_UNEXPECTED_NULL;
    std::string socketPath;
    std::string why;
    const binder_status_t status = binder_host::socketPathFor(instance, &socketPath, &why);
    if (status != STATUS_OK) {
        report("find the socket of", instance, why);
        return status;
    }
    if (socketPath.size() >= size) return STATUS_BAD_VALUE;
    std::memcpy(path, socketPath.c_str(), socketPath.size() + 1);
    return STATUS_OK;
}
