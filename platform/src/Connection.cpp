#include "Connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "BinderThreadPool.h"
#include "SocketBinder.h"

namespace binder_host {
namespace {

// What the read buffer starts with, and shrinks back to after large frames.
constexpr size_t kFirstReadCapacity = 4096;
constexpr uint32_t kSmallFramesBeforeShrink = 16;
// The watchdog looks at every connection once a tick, and a socket whose read role has lain
// free over a whole tick gets a thread that waits for something to read: on the serving side
// the thread that put the role down is running a transaction and others may queue behind it;
// on the calling side a release or the peer's death may come between our own calls, and the
// watchdog waits longer there. The watcher takes the role only when something comes, so the
// next call of ours still reads its own reply. Calls made back to back never leave the role
// free that long.
constexpr auto kWatchInterval = std::chrono::milliseconds(5);
constexpr uint64_t kTakeoverTicks = 2;
// A calling side with no call under way waits longer: only a release or the peer's death can
// come, and a watcher woken by the reply of the next call would cost that call time.
constexpr uint64_t kIdleCallerTicks = 20;
// Counted by the watchdog; putting the role down notes the count, which is cheaper than the time.
std::atomic<uint64_t> watchTicks{0};
// Object records of a frame built on the stack; more go to the heap.
constexpr size_t kStackObjects = 8;

ssize_t receiveSome(int fd, uint8_t* buffer, size_t size) {
    for (;;) {
        const ssize_t got = recv(fd, buffer, size, 0);
        if (got < 0 && errno == EINTR) continue;
        return got;
    }
}

bool sendAll(int fd, iovec* pieces, size_t count) {
    while (count > 0) {
        msghdr message{};
        message.msg_iov = pieces;
        message.msg_iovlen = count;
        // MSG_NOSIGNAL: a peer that died must cost a status, not the process.
        const ssize_t sent = sendmsg(fd, &message, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        auto left = static_cast<size_t>(sent);
        while (count > 0 && left >= pieces->iov_len) {
            left -= pieces->iov_len;
            ++pieces;
            --count;
        }
        if (count > 0) {
            pieces->iov_base = static_cast<uint8_t*>(pieces->iov_base) + left;
            pieces->iov_len -= left;
        }
    }
    return true;
}

// Starts a thread that runs `body` on the connection: readAsThread for a thread handed the read
// role, which ends when it gives the role up, or watchAsThread for one that watches an idle
// socket. Such threads come and go with need: a reader serves each connection of the
// publishing side, and others run only briefly.
bool startThread(std::shared_ptr<Connection> connection, void (Connection::*body)()) {
    try {
        std::thread([connection = std::move(connection), body] { (*connection.*body)(); }).detach();
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

bool startReaderThread(std::shared_ptr<Connection> connection) {
    return startThread(std::move(connection), &Connection::readAsThread);
}

// Keeps every open connection alive, and looks at each now and then for a read role that has
// lain free too long. Its thread runs while there are connections.
class Watchdog {
public:
    void add(std::shared_ptr<Connection> connection) {
        std::lock_guard<std::mutex> lock(mMutex);
        mConnections.push_back(std::move(connection));
        if (!mRunning) {
            try {
                std::thread([this] { watch(); }).detach();
                mRunning = true;
            } catch (const std::system_error&) {
                // Tried again with the next connection; until then, readers start only when
                // a connection asks for one.
            }
        }
    }

    void remove(const Connection* connection) {
        std::shared_ptr<Connection> removed;
        std::lock_guard<std::mutex> lock(mMutex);
        for (auto it = mConnections.begin(); it != mConnections.end(); ++it) {
            if (it->get() == connection) {
                // Released outside the lock, after this function returns.
                removed = std::move(*it);
                *it = std::move(mConnections.back());
                mConnections.pop_back();
                break;
            }
        }
        // The last one gone, the thread ends now rather than at its next look.
        if (mConnections.empty()) mEmptied.notify_one();
    }

private:
    void watch() {
        std::vector<std::shared_ptr<Connection>> connections;
        std::unique_lock<std::mutex> lock(mMutex);
        for (;;) {
            mEmptied.wait_for(lock, kWatchInterval, [this] { return mConnections.empty(); });
            if (mConnections.empty()) {
                mRunning = false;
                return;
            }
            connections = mConnections;
            lock.unlock();
            const uint64_t tick = watchTicks.fetch_add(1, std::memory_order_relaxed) + 1;
            for (const std::shared_ptr<Connection>& connection : connections) {
                connection->watch(tick);
            }
            connections.clear();
            lock.lock();
        }
    }

    std::mutex mMutex;
    std::condition_variable mEmptied;
    std::vector<std::shared_ptr<Connection>> mConnections;
    bool mRunning = false;
};

Watchdog& watchdog() {
    static auto* instance = new Watchdog();
    return *instance;
}

}  // namespace

// A transaction served on a binder thread, for when the reader cannot serve it itself.
class Connection::IncomingJob final : public BinderJob {
public:
    IncomingJob(std::shared_ptr<Connection> connection, AIBinder* target, ParcelPointer request,
                const FrameView& frame)
        : mConnection(std::move(connection)),
          mTarget(target),
          mRequest(std::move(request)),
          mCallId(frame.callId),
          mCode(frame.code),
          mFlags(frame.flags) {}

    void run() override {
        ParcelPointer reply(newParcel());
        binder_status_t status = STATUS_NO_MEMORY;
        if (reply != nullptr) {
            ScopedCallingIdentity identity(mConnection->mPeer);
            status = mTarget->deliver(mCode, mRequest.get(), reply.get(), mFlags);
        }
        AIBinder_decStrong(mTarget);
        if ((mFlags & FLAG_ONEWAY) == 0) {
            const AParcel empty;
            mConnection->sendReply(mCallId, status, reply != nullptr ? *reply : empty);
        }
        delete this;
    }

    // Answers with `status` instead of running, for a job no thread can take.
    void refuse(binder_status_t status) {
        AIBinder_decStrong(mTarget);
        if ((mFlags & FLAG_ONEWAY) == 0) mConnection->sendReply(mCallId, status, AParcel());
        delete this;
    }

private:
    ~IncomingJob() = default;

    const std::shared_ptr<Connection> mConnection;
    AIBinder* const mTarget;
    const ParcelPointer mRequest;
    const uint64_t mCallId;
    const transaction_code_t mCode;
    const binder_flags_t mFlags;
};

Connection::Connection(int fd, bool keepsReader, bool closeWhenUnused)
    : mFd(fd), mKeepsReader(keepsReader), mCloseWhenUnused(closeWhenUnused) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0) {
        mPeer = CallingIdentity{credentials.uid, credentials.pid};
    }
    mPending.reserve(8);
    mRoleFreeTick = watchTicks.load(std::memory_order_relaxed);
}

Connection::~Connection() { close(mFd); }

std::shared_ptr<Connection> Connection::start(int fd, AIBinder* root, bool closeWhenUnused) {
    std::shared_ptr<Connection> connection(new Connection(fd, root != nullptr, closeWhenUnused));
    // Kept alive until the socket closes; added first, as a reader may find it closed at once.
    watchdog().add(connection);
    if (root != nullptr) {
        {
            std::lock_guard<std::mutex> lock(connection->mMutex);
            // The peer holds handle 0 once from the start: its peerRoot() accounts for it.
            AIBinder_incStrong(root);
            connection->mExports.emplace(0, Export{root, 1});
            connection->mExportHandles.emplace(root, 0);
            connection->mRole = ReadRole::kThread;
        }
        if (!startReaderThread(connection)) {
            std::lock_guard<std::mutex> lock(connection->mMutex);
            connection->mRole = ReadRole::kFree;
        }
    }
    return connection;
}

AIBinder* Connection::peerRoot() { return importHandle(0); }

bool Connection::isDead() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mDead;
}

void Connection::watch(uint64_t tick) {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mDead || mRole != ReadRole::kFree || mWatching) return;
        const uint64_t patience =
            mKeepsReader.load(std::memory_order_relaxed) ? kTakeoverTicks : kIdleCallerTicks;
        if (tick - mRoleFreeTick < patience) return;
        mWatching = true;
    }
    if (!startThread(shared_from_this(), &Connection::watchAsThread)) {
        // No thread to be had: the watchdog tries again later.
        std::lock_guard<std::mutex> lock(mMutex);
        mWatching = false;
        mRoleFreeTick = watchTicks.load(std::memory_order_relaxed);
    }
}

void Connection::watchAsThread() {
    for (;;) {
        pollfd socket{mFd, POLLIN, 0};
        const int ready = poll(&socket, 1, -1);
        if (ready < 0 && errno == EINTR) continue;
        std::lock_guard<std::mutex> lock(mMutex);
        // A call took the role: it reads what came, and the watchdog looks again once the role
        // lies free.
        if (mDead || mRole != ReadRole::kFree) {
            mWatching = false;
            return;
        }
        // A call may have come, read its reply and gone meanwhile: then there is nothing to
        // read, and the socket is watched on.
        pollfd again{mFd, POLLIN, 0};
        if (ready > 0 && poll(&again, 1, 0) == 0) continue;
        mWatching = false;
        mRole = ReadRole::kThread;
        break;
    }
    readAsThread();
}

void Connection::finishHandover(RoleHandover* handover) {
    if (handover->wake != nullptr) handover->wake->signal();
    if (handover->startReader && !startReaderThread(shared_from_this())) {
        // No thread to be had: the watchdog tries again later.
        std::lock_guard<std::mutex> lock(mMutex);
        mRole = ReadRole::kFree;
        mRoleFreeTick = watchTicks.load(std::memory_order_relaxed);
    }
}

Connection::PendingCall* Connection::firstWaitingCall() {
    // Every call in the list is unanswered; at most one holds the role, and it is not asking.
    for (PendingCall* call : mPending) {
        if (!call->holdsRole) return call;
    }
    return nullptr;
}

bool Connection::forgetPending(const PendingCall* call) {
    auto found = std::find(mPending.begin(), mPending.end(), call);
    if (found == mPending.end()) return false;
    *found = mPending.back();
    mPending.pop_back();
    return true;
}

void Connection::releaseRoleLocked(RoleHandover* handover) {
    if (mDead) {
        mRole = ReadRole::kFree;
        return;
    }
    if (hasUnreadBytes()) {
        // Bytes already read belong to whoever reads next: a thread, at once.
        mRole = ReadRole::kThread;
        handover->startReader = true;
    } else if (PendingCall* next = firstWaitingCall()) {
        next->holdsRole = true;
        mRole = ReadRole::kCaller;
        handover->wake = next->event;
    } else if (mReaderDisplaced && mKeepsReader.load(std::memory_order_relaxed)) {
        mReaderDisplaced = false;
        mRole = ReadRole::kThread;
        handover->startReader = true;
    } else {
        mRole = ReadRole::kFree;
        mRoleFreeTick = watchTicks.load(std::memory_order_relaxed);
    }
}

void Connection::startOwedReaderLocked(RoleHandover* handover) {
    if (mDead || mRole != ReadRole::kFree || !mReaderDisplaced) return;
    mReaderDisplaced = false;
    mRole = ReadRole::kThread;
    handover->startReader = true;
}

bool Connection::nextFrame(FrameView* frame) {
    mReadStart = mReadNext;
    if (mReadStart == mReadEnd) {
        mReadStart = mReadNext = mReadEnd = 0;
        // Storage for large frames is kept while they keep coming (freed and taken again it
        // would cost a page fault per page each time), and given back after a run of small
        // ones.
        if (mRead.capacity > kFirstReadCapacity && mSmallFrames >= kSmallFramesBeforeShrink) {
            std::free(mRead.bytes);
            mRead.bytes = nullptr;
            mRead.capacity = 0;
        }
    }
    for (;;) {
        const size_t have = mReadEnd - mReadStart;
        size_t need = kFrameHeaderSize;
        if (have >= kFrameHeaderSize) {
            uint32_t length = 0;
            FrameType type{};
            // A header that is not ours, or a body over the limit, ends the connection before
            // more of the body is read.
            if (!decodeFrameHeader(mRead.bytes + mReadStart, &length, &type)) return false;
            need = kFrameHeaderSize + length;
            if (have >= need) {
                mSmallFrames = need <= kFirstReadCapacity ? mSmallFrames + 1 : 0;
                if (decodeFrameView(type, mRead.bytes + mReadStart + kFrameHeaderSize, length,
                                    frame) != STATUS_OK) {
                    return false;
                }
                mReadNext = mReadStart + need;
                return true;
            }
        }
        // Room for the rest of this frame, and never more than one frame's worth.
        if (mReadStart + need > mRead.capacity) {
            if (mReadStart > 0) {
                std::memmove(mRead.bytes, mRead.bytes + mReadStart, have);
                mReadStart = 0;
                mReadNext = 0;
                mReadEnd = have;
            }
            if (need > mRead.capacity) {
                const size_t capacity = std::max(need, kFirstReadCapacity);
                void* bytes = std::realloc(mRead.bytes, capacity);
                if (bytes == nullptr) return false;
                mRead.bytes = static_cast<uint8_t*>(bytes);
                mRead.capacity = capacity;
            }
        }
        const ssize_t got = receiveSome(mFd, mRead.bytes + mReadEnd, mRead.capacity - mReadEnd);
        if (got <= 0) return false;
        mReadEnd += static_cast<size_t>(got);
    }
}

binder_status_t Connection::sendFrame(const Frame& head, const ParcelData* data,
                                      const std::vector<FrameObject>& objects) {
    const size_t dataSize = data != nullptr ? data->size() : 0;
    uint8_t prefix[kMaxFramePrefix];
    const size_t prefixSize = encodeFramePrefix(head, dataSize, objects.size(), prefix);
    iovec pieces[3];
    size_t count = 0;
    pieces[count++] = iovec{prefix, prefixSize};
    uint8_t stackSuffix[4 + 3 + kObjectRecordSize * kStackObjects];
    std::vector<uint8_t> heapSuffix;
    if (head.type != FrameType::kRelease) {
        if (dataSize > 0) {
            pieces[count++] = iovec{const_cast<uint8_t*>(data->data()), dataSize};
        }
        const size_t suffixSize = encodedFrameSuffixSize(dataSize, objects.size());
        uint8_t* suffix = stackSuffix;
        if (suffixSize > sizeof(stackSuffix)) {
            try {
                heapSuffix.resize(suffixSize);
            } catch (const std::bad_alloc&) {
                return STATUS_NO_MEMORY;
            }
            suffix = heapSuffix.data();
        }
        encodeFrameSuffix(dataSize, objects.data(), objects.size(), suffix);
        pieces[count++] = iovec{suffix, suffixSize};
    }
    std::lock_guard<std::mutex> lock(mSendMutex);
    return sendAll(mFd, pieces, count) ? STATUS_OK : STATUS_DEAD_OBJECT;
}

uint32_t Connection::exportBinder(AIBinder* binder) {
    // Called with mMutex held.
    auto known = mExportHandles.find(binder);
    if (known != mExportHandles.end()) {
        ++mExports[known->second].holds;
        return known->second;
    }
    const uint32_t handle = mNextHandle++;
    if (!mKeepsReader.load(std::memory_order_relaxed)) {
        // The peer may call this binder whenever it likes: a reader thread takes the role the
        // next time it is put down.
        mKeepsReader.store(true, std::memory_order_relaxed);
        mReaderDisplaced = true;
    }
    AIBinder_incStrong(binder);
    mExports.emplace(handle, Export{binder, 1});
    mExportHandles.emplace(binder, handle);
    return handle;
}

binder_status_t Connection::exportObjectsLocked(const AParcel& parcel,
                                                std::vector<FrameObject>* objects) {
    if (mDead) return STATUS_DEAD_OBJECT;
    for (const AParcel::Object& object : parcel.objects) {
        FrameObject item;
        item.offset = static_cast<uint32_t>(object.offset);
        auto* remote = dynamic_cast<SocketBinder*>(object.binder);
        if (remote != nullptr && remote->connection() == this) {
            // The peer's own object goes back as the handle it gave us.
            item.kind = ObjectKind::kReceiverBinder;
            item.handle = remote->handle();
        } else {
            item.kind = ObjectKind::kSenderBinder;
            item.handle = exportBinder(object.binder);
        }
        objects->push_back(item);
    }
    return STATUS_OK;
}

AIBinder* Connection::importHandle(uint32_t handle) {
    std::lock_guard<std::mutex> lock(mMutex);
    auto known = mImports.find(handle);
    if (known != mImports.end()) {
        // Reuse the live binder for this handle, unless it is already on its way out.
        SocketBinder* binder = known->second;
        if (binder->tryIncStrong()) {
            binder->addHold();
            return binder;
        }
    }
    auto* binder = new (std::nothrow) SocketBinder(shared_from_this(), handle);
    if (binder != nullptr) mImports[handle] = binder;
    return binder;
}

bool Connection::toParcel(const FrameView& frame, AParcel* parcel) {
    if (!parcel->data.assign(frame.data, frame.dataSize)) return false;
    parcel->position = 0;
    try {
        parcel->objects.reserve(frame.objectCount);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (size_t index = 0; index < frame.objectCount; ++index) {
        const FrameObject object = frame.object(index);
        AIBinder* binder = nullptr;
        if (object.kind == ObjectKind::kSenderBinder) {
            binder = importHandle(object.handle);
        } else {
            std::lock_guard<std::mutex> lock(mMutex);
            auto exported = mExports.find(object.handle);
            if (exported != mExports.end()) {
                binder = exported->second.binder;
                AIBinder_incStrong(binder);
            }
        }
        if (binder == nullptr) return false;
        // The item in the data names its slot in this parcel, as a local write would.
        const int32_t item[2] = {1, static_cast<int32_t>(index)};
        std::memcpy(parcel->data.data() + object.offset, item, sizeof(item));
        parcel->objects.push_back(AParcel::Object{object.offset, binder});
    }
    return true;
}

binder_status_t Connection::transact(uint32_t handle, transaction_code_t code,
                                     const AParcel& request, AParcel* reply, binder_flags_t flags) {
    if (request.data.size() > kMaxTransactionData ||
        request.objects.size() > kMaxTransactionObjects) {
        return STATUS_FAILED_TRANSACTION;
    }
    Frame head;
    head.type = FrameType::kTransaction;
    head.handle = handle;
    head.code = code;
    head.flags = flags;
    std::vector<FrameObject> objects;
    const bool oneway = (flags & FLAG_ONEWAY) != 0;
    PendingCall call;
    call.reply = reply;
    if (!oneway) {
        call.event = thisThreadWakeEvent();
        if (call.event == nullptr) return STATUS_NO_MEMORY;
    }
    if (!request.objects.empty()) {
        try {
            objects.reserve(request.objects.size());
        } catch (const std::bad_alloc&) {
            return STATUS_NO_MEMORY;
        }
    }
    // Taken here, the role is this call's alone: no other thread changes call.holdsRole.
    bool reading = false;
    RoleHandover owedReader;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // Listed before anything is exported, so that a failure leaves no hold behind.
        if (!oneway) {
            try {
                mPending.push_back(&call);
            } catch (const std::bad_alloc&) {
                return STATUS_NO_MEMORY;
            }
        }
        binder_status_t status = exportObjectsLocked(request, &objects);
        if (status != STATUS_OK) {
            if (!oneway) forgetPending(&call);
            return status;
        }
        head.callId = mNextCallId++;
        if (!oneway) {
            call.id = head.callId;
            if (mRole == ReadRole::kFree) {
                mRole = ReadRole::kCaller;
                call.holdsRole = true;
                reading = true;
            }
        }
        startOwedReaderLocked(&owedReader);
    }
    finishHandover(&owedReader);
    const binder_status_t sent = sendFrame(head, &request.data, objects);
    if (oneway) return sent;
    if (sent != STATUS_OK) {
        // The call cannot be answered. Should it hold the role, a reader thread takes the role
        // over: whatever the socket still has, its end included, is read.
        RoleHandover handover;
        {
            std::unique_lock<std::mutex> lock(mMutex);
            const bool listed = !call.finished && forgetPending(&call);
            if (call.holdsRole && !mDead) {
                mRole = ReadRole::kThread;
                handover.startReader = true;
            }
            // Out of the list but unanswered, the call is being finished by the thread that
            // took it out (a reader tearing the connection down): it must not go first.
            while (!listed && !call.finished) {
                call.event->reset();
                lock.unlock();
                call.event->wait();
                lock.lock();
            }
        }
        finishHandover(&handover);
        return sent;
    }
    if (!reading) {
        std::unique_lock<std::mutex> lock(mMutex);
        while (!call.finished && !call.holdsRole) {
            // A dead connection's reader is finishing every call: this one is among them.
            if (mRole == ReadRole::kFree && !mDead) {
                mRole = ReadRole::kCaller;
                call.holdsRole = true;
                break;
            }
            // Whoever answers the call or hands it the role changes it under the lock first,
            // so a signal always comes after this reset; a stale one only means one more look.
            call.event->reset();
            lock.unlock();
            call.event->wait();
            lock.lock();
        }
    }
    if (call.holdsRole) readAsCaller(&call);
    return call.status;
}

void Connection::readAsCaller(PendingCall* call) {
    // This thread reads, so only it finishes its own call; it stays listed until the role is
    // put down, both under one lock.
    bool ownListed = !call->finished;
    bool open = true;
    while (!call->finished) {
        FrameView frame;
        if (!nextFrame(&frame)) {
            open = false;
            break;
        }
        bool valid = true;
        switch (frame.type) {
            case FrameType::kReply:
                if (frame.callId == call->id) {
                    valid = toParcel(frame, call->reply);
                    call->status = valid ? frame.status : STATUS_BAD_VALUE;
                    call->finished = true;
                } else {
                    bool handedOver = false;
                    valid = deliverReply(frame, false, &handedOver);
                }
                break;
            case FrameType::kTransaction: {
                // Served on a binder thread: this thread is here for its own reply.
                bool keepReading = true;
                valid = serveTransaction(frame, false, &keepReading);
                break;
            }
            case FrameType::kRelease:
                valid = handleRelease(frame);
                break;
        }
        if (!valid) {
            open = false;
            break;
        }
    }
    if (!open) {
        // Fails every waiting call, this one too unless its broken reply already did.
        if (call->finished && ownListed) {
            std::lock_guard<std::mutex> lock(mMutex);
            forgetPending(call);
        }
        tearDown();
        return;
    }
    RoleHandover handover;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (ownListed) forgetPending(call);
        call->holdsRole = false;
        releaseRoleLocked(&handover);
    }
    finishHandover(&handover);
}

bool Connection::deliverReply(const FrameView& frame, bool handRole, bool* roleHandedOver) {
    PendingCall* call = nullptr;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        auto found =
            std::find_if(mPending.begin(), mPending.end(),
                         [&](const PendingCall* pending) { return pending->id == frame.callId; });
        if (found == mPending.end()) return false;
        call = *found;
        *found = mPending.back();
        mPending.pop_back();
    }
    // Out of the list, the call is this thread's to finish: its caller only waits.
    const bool valid = toParcel(frame, call->reply);
    WakeEvent* wake = nullptr;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        call->status = valid ? frame.status : STATUS_BAD_VALUE;
        call->finished = true;
        if (!call->holdsRole) {
            wake = call->event;
            if (valid && handRole && !mDead) {
                call->holdsRole = true;
                mRole = ReadRole::kCaller;
                *roleHandedOver = true;
            }
        }
    }
    if (wake != nullptr) wake->signal();
    return valid;
}

AIBinder* Connection::exportedTarget(uint32_t handle) {
    // Called with mMutex held.
    auto exported = mExports.find(handle);
    if (exported == mExports.end()) return nullptr;
    AIBinder_incStrong(exported->second.binder);
    return exported->second.binder;
}

bool Connection::serveTransaction(const FrameView& frame, bool mayRunHere, bool* keepReading) {
    *keepReading = true;
    const bool oneway = (frame.flags & FLAG_ONEWAY) != 0;
    ParcelPointer request(newParcel());
    if (request == nullptr) {
        if (!oneway) sendReply(frame.callId, STATUS_NO_MEMORY, AParcel());
        return true;
    }
    if (!toParcel(frame, request.get())) return false;
    AIBinder* target = nullptr;
    bool here = false;
    RoleHandover handover;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        target = exportedTarget(frame.handle);
        // One transaction at a time runs on a reader thread; while it runs, or with more
        // frames already read, others go to binder threads and the reader reads on.
        if (target != nullptr && mayRunHere && !mRunningInline && !hasUnreadBytes()) {
            here = true;
            mRunningInline = true;
            // Put down while the transaction runs: it may call back over this very
            // connection, and others may be queued behind it. A reader thread is here, so
            // none is owed.
            mReaderDisplaced = false;
            releaseRoleLocked(&handover);
        }
    }
    if (target == nullptr) {
        if (!oneway) sendReply(frame.callId, STATUS_DEAD_OBJECT, AParcel());
        return true;
    }
    if (!here) {
        auto* job =
            new (std::nothrow) IncomingJob(shared_from_this(), target, std::move(request), frame);
        if (job == nullptr) {
            AIBinder_decStrong(target);
            if (!oneway) sendReply(frame.callId, STATUS_NO_MEMORY, AParcel());
            return true;
        }
        if (!runOnBinderThread(job)) job->refuse(STATUS_NO_MEMORY);
        return true;
    }
    finishHandover(&handover);
    // The request's bytes lay in the read buffer, which may be someone else's by now: only
    // what was copied out is used from here on.
    ParcelPointer reply(newParcel());
    binder_status_t status = STATUS_NO_MEMORY;
    if (reply != nullptr) {
        ScopedCallingIdentity identity(mPeer);
        status = target->deliver(frame.code, request.get(), reply.get(), frame.flags);
    }
    AIBinder_decStrong(target);
    if (!oneway) {
        const AParcel empty;
        sendReply(frame.callId, status, reply != nullptr ? *reply : empty);
    }
    std::lock_guard<std::mutex> lock(mMutex);
    mRunningInline = false;
    if (!mDead && mRole == ReadRole::kFree) {
        mRole = ReadRole::kThread;
    } else {
        if (mRole == ReadRole::kCaller) mReaderDisplaced = true;
        *keepReading = false;
    }
    return true;
}

void Connection::readAsThread() {
    for (;;) {
        FrameView frame;
        if (!nextFrame(&frame)) break;
        bool valid = true;
        switch (frame.type) {
            case FrameType::kTransaction: {
                bool keepReading = true;
                valid = serveTransaction(frame, true, &keepReading);
                if (valid && !keepReading) return;
                break;
            }
            case FrameType::kReply: {
                // On the calling side a caller reads its own replies; once this one is answered,
                // it reads the next ones itself.
                bool handedOver = false;
                valid = deliverReply(
                    frame, !mKeepsReader.load(std::memory_order_relaxed) && !hasUnreadBytes(),
                    &handedOver);
                if (valid && handedOver) return;
                break;
            }
            case FrameType::kRelease:
                valid = handleRelease(frame);
                break;
        }
        if (!valid) break;
    }
    tearDown();
}

void Connection::forgetImport(uint32_t handle, const SocketBinder* binder, uint32_t holds) {
    bool tellPeer = false;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        auto known = mImports.find(handle);
        if (known != mImports.end() && known->second == binder) mImports.erase(known);
        tellPeer = !mDead;
    }
    if (tellPeer) {
        Frame release;
        release.type = FrameType::kRelease;
        release.handle = handle;
        release.releaseCount = holds;
        sendFrame(release, nullptr, {});
    }
    closeIfUnused();
}

void Connection::closeIfUnused() {
    if (!mCloseWhenUnused) return;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mDead || !mImports.empty() || !mExports.empty()) return;
        // The reader sees the end of the stream and tears the connection down.
        shutdown(mFd, SHUT_RDWR);
        if (mRole != ReadRole::kFree) return;
        // No one reads, and with nothing held through the connection no call can be waiting
        // and none can come: this thread tears it down.
        mRole = ReadRole::kCaller;
    }
    tearDown();
}

void Connection::sendReply(uint64_t callId, binder_status_t status, const AParcel& reply) {
    Frame head;
    head.type = FrameType::kReply;
    head.callId = callId;
    head.status = status;
    std::vector<FrameObject> objects;
    const ParcelData* data = nullptr;
    RoleHandover owedReader;
    if (status == STATUS_OK) {
        binder_status_t framed = STATUS_OK;
        if (reply.data.size() > kMaxTransactionData ||
            reply.objects.size() > kMaxTransactionObjects) {
            framed = STATUS_FAILED_TRANSACTION;
        } else if (!reply.objects.empty()) {
            try {
                objects.reserve(reply.objects.size());
                std::lock_guard<std::mutex> lock(mMutex);
                framed = exportObjectsLocked(reply, &objects);
                startOwedReaderLocked(&owedReader);
            } catch (const std::bad_alloc&) {
                framed = STATUS_NO_MEMORY;
            }
        }
        if (framed == STATUS_OK) {
            data = &reply.data;
        } else {
            head.status = framed;
            objects.clear();
        }
    }
    finishHandover(&owedReader);
    sendFrame(head, data, objects);
}

bool Connection::handleRelease(const FrameView& frame) {
    AIBinder* released = nullptr;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        auto exported = mExports.find(frame.handle);
        // Dropping more holds than were given means the peer is broken.
        if (exported == mExports.end() || exported->second.holds < frame.releaseCount) {
            return false;
        }
        exported->second.holds -= frame.releaseCount;
        if (exported->second.holds == 0) {
            released = exported->second.binder;
            mExportHandles.erase(released);
            mExports.erase(exported);
        }
    }
    AIBinder_decStrong(released);
    closeIfUnused();
    return true;
}

void Connection::tearDown() {
    std::vector<PendingCall*> pending;
    std::vector<AIBinder*> exported;
    std::vector<SocketBinder*> imported;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // Only the reader tears down; a reader started after that finds nothing left to do.
        if (mDead) return;
        mDead = true;
        mRole = ReadRole::kFree;
        pending.swap(mPending);
        for (auto& entry : mExports) exported.push_back(entry.second.binder);
        mExports.clear();
        mExportHandles.clear();
        for (auto& entry : mImports) {
            SocketBinder* binder = entry.second;
            if (binder->tryIncStrong()) imported.push_back(binder);
        }
    }
    shutdown(mFd, SHUT_RDWR);
    // Death recipients have run by the time a waiting call learns of the death, so that a
    // caller who sees STATUS_DEAD_OBJECT also sees the binder reported dead.
    for (SocketBinder* binder : imported) binder->died();
    for (PendingCall* call : pending) {
        WakeEvent* wake = nullptr;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            call->status = STATUS_DEAD_OBJECT;
            call->finished = true;
            wake = call->event;
        }
        wake->signal();
    }
    for (AIBinder* binder : exported) AIBinder_decStrong(binder);
    for (SocketBinder* binder : imported) AIBinder_decStrong(binder);
    watchdog().remove(this);
}

}  // namespace binder_host
