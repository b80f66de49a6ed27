#include "transport/PeerProcesses.h"

#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include <android/binder_parcel.h>

#include "binder/Binder.h"
#include "binder/SystemTransactions.h"
#include "parcel/Parcel.h"
#include "process/RuntimeDirectory.h"
#include "support/Mutex.h"
#include "support/UnixAddress.h"
#include "transport/Connection.h"
#include "transport/OwnedObjects.h"
#include "transport/RemoteObjects.h"
#include "transport/SocketBinder.h"
#include "transport/UnixSocketListener.h"

namespace binder_host {
namespace {

struct Peers {
    Mutex mutex;
    std::unordered_map<pid_t, std::weak_ptr<Connection>> connections GUARDED_BY(mutex);
    // Every connection, for when the endpoint starts listening.
    std::vector<std::weak_ptr<Connection>> all GUARDED_BY(mutex);
    bool endpointMade GUARDED_BY(mutex) = false;
};

std::atomic<bool> gEndpointListening{false};

// Never destroyed: connections end during exit.
Peers& peers() {
    static auto* instance = new Peers();
    return *instance;
}

// Endpoints live in a folder of their own, apart from the published names' sockets; a service's
// file name never has a '%', so none is in the way.
std::string endpointFolder(const std::string& folder) { return folder + "/%processes"; }

std::string endpointPath(const std::string& folder, pid_t pid) {
    return endpointFolder(folder) + "/" + std::to_string(pid);
}

// Kept apart from any object destroyed at exit, for the exit handler, with the pid it is of.
char gEndpoint[PATH_MAX];
pid_t gEndpointOwner = 0;

void removeEndpoint() {
    // A child forked from this process has an endpoint of its own, if any.
    if (gEndpointOwner == getpid()) unlink(gEndpoint);
}

// A process killed cannot remove its endpoint: those of processes gone are removed here, ours
// among them should our pid have been someone's before.
void removeEndpointsOfTheDead(const std::string& endpoints) {
    DIR* dir = opendir(endpoints.c_str());
    if (dir == nullptr) return;
    while (const dirent* entry = readdir(dir)) {  // NOLINT(concurrency-mt-unsafe)
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || pid <= 0 || pid > INT_MAX) continue;
        if (pid == getpid() || (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)) {
            unlink((endpoints + "/" + entry->d_name).c_str());
        }
    }
    closedir(dir);
}

// Takes the connections of processes of this user that come to reach our objects, capped and
// refused as a published service's are.
bool acceptPeers(LocalProcess& process, int listening, const std::string& path) {
    UnixSocketListener::Options options;
    options.name = path;
    options.sameUserOnly = true;
    return UnixSocketListener::start(
        listening, options, [&process](UnixSocketListener::Accepted accepted) {
            Connection::Options served = Connection::Options::fromEndpoint();
            served.openCount = std::move(accepted.openCount);
            return Connection::start(process, accepted.fd, served) != nullptr;
        });
}

// A connection to the endpoint of `pid`, or null.
std::shared_ptr<Connection> connectToPeer(LocalProcess& process, pid_t pid) {
    std::string folder;
    std::string why;
    if (runtimeDirectory(&folder, &why) != STATUS_OK) return nullptr;
    const int fd = connectUnix(endpointPath(folder, pid));
    if (fd < 0) return nullptr;
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    // Whatever answers must be the very process named, and one of this user's.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        credentials.uid != geteuid() || credentials.pid != pid) {
        close(fd);
        return nullptr;
    }
    return Connection::start(process, fd, Connection::Options::reachingPeer());
}

std::shared_ptr<Connection> reachPeer(LocalProcess& process, pid_t pid) {
    if (std::shared_ptr<Connection> connection = connectionTo(pid)) return connection;
    return connectToPeer(process, pid);
}

}  // namespace

std::shared_ptr<Connection> connectionTo(pid_t pid) {
    Peers& known = peers();
    MutexLock lock(known.mutex);
    auto found = known.connections.find(pid);
    if (found == known.connections.end()) return nullptr;
    std::shared_ptr<Connection> connection = found->second.lock();
    if (connection == nullptr || connection->isDead()) return nullptr;
    return connection;
}

binder_status_t ensureEndpoint(LocalProcess& process) {
    Peers& known = peers();
    MutexLock lock(known.mutex);
    if (known.endpointMade) return STATUS_OK;
    std::string folder;
    std::string why;
    binder_status_t status = runtimeDirectory(&folder, &why);
    if (status != STATUS_OK) return status;
    const std::string path = endpointPath(folder, getpid());
    if (path.size() >= sizeof(gEndpoint)) return STATUS_NAME_NOT_FOUND;
    // Inside a folder only this user can reach: it need only be a real folder of ours.
    const std::string endpoints = endpointFolder(folder);
    struct stat info {};
    if ((mkdir(endpoints.c_str(), 0700) != 0 && errno != EEXIST) ||
        lstat(endpoints.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != geteuid()) {
        return STATUS_PERMISSION_DENIED;
    }
    removeEndpointsOfTheDead(endpoints);
    const int fd = UnixSocketListener::listenAt(path);
    if (fd < 0) {
        return errno == EMFILE || errno == ENFILE || errno == ENOMEM || errno == ENOBUFS
                   ? STATUS_NO_MEMORY
                   : STATUS_UNKNOWN_ERROR;
    }
    std::memcpy(gEndpoint, path.c_str(), path.size() + 1);
    gEndpointOwner = getpid();
    if (!acceptPeers(process, fd, path)) {
        close(fd);
        unlink(gEndpoint);
        return STATUS_NO_MEMORY;
    }
    std::atexit(removeEndpoint);
    std::at_quick_exit(removeEndpoint);
    known.endpointMade = true;
    gEndpointListening.store(true);
    std::vector<std::shared_ptr<Connection>> open;
    for (const std::weak_ptr<Connection>& each : known.all) {
        if (std::shared_ptr<Connection> connection = each.lock()) open.push_back(connection);
    }
    lock.unlock();
    for (const std::shared_ptr<Connection>& connection : open) connection->startWatching();
    return STATUS_OK;
}

bool endpointListening() { return gEndpointListening.load(std::memory_order_relaxed); }

void rememberPeer(pid_t pid, const std::shared_ptr<Connection>& connection) {
    if (pid <= 0) return;
    Peers& known = peers();
    MutexLock lock(known.mutex);
    known.all.erase(
        std::remove_if(known.all.begin(), known.all.end(),
                       [](const std::weak_ptr<Connection>& each) { return each.expired(); }),
        known.all.end());
    known.all.push_back(connection);
    std::weak_ptr<Connection>& slot = known.connections[pid];
    std::shared_ptr<Connection> current = slot.lock();
    if (current == nullptr || current->isDead()) slot = connection;
}

bool ownedObjectAtHand(uint32_t ownerPid, uint64_t objectId, AIBinder** binder) {
    *binder = nullptr;
    if (ownerPid == 0 || ownerPid > INT_MAX) return true;
    const auto pid = static_cast<pid_t>(ownerPid);
    if (pid == getpid()) {
        *binder = findOwnedObject(objectId);
        return true;
    }
    *binder = knownRemoteObject(pid, objectId);
    return *binder != nullptr;
}

AIBinder* reachOwnedObject(LocalProcess& process, uint32_t ownerPid, uint64_t objectId) {
    AIBinder* atHand = nullptr;
    if (ownedObjectAtHand(ownerPid, objectId, &atHand)) return atHand;
    const auto pid = static_cast<pid_t>(ownerPid);
    std::shared_ptr<Connection> connection = reachPeer(process, pid);
    if (connection == nullptr) return nullptr;
    AParcel request;
    AParcel reply;
    if (AParcel_writeInt64(&request, static_cast<int64_t>(objectId)) != STATUS_OK ||
        connection->transact(kProcessHandle, kAcquireObjectTransaction, request, &reply, 0) !=
            STATUS_OK) {
        return nullptr;
    }
    AIBinder* binder = nullptr;
    if (AParcel_readStrongBinder(&reply, &binder) != STATUS_OK || binder == nullptr) {
        return nullptr;
    }
    SocketBinder* remote = binder->asSocketBinder();
    if (remote == nullptr || remote->link()->peerPid() != pid) return binder;
    remote->learnObjectId(objectId);
    return adoptRemoteObject(pid, objectId, binder);
}

}  // namespace binder_host
