#include "Connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "BinderThreadPool.h"
#include "SocketBinder.h"

namespace binder_host {
namespace {

bool readFully(int fd, uint8_t* buffer, size_t size) {
    while (size > 0) {
        ssize_t got = recv(fd, buffer, size, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        buffer += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

bool writeFully(int fd, const uint8_t* buffer, size_t size) {
    while (size > 0) {
        // MSG_NOSIGNAL: a peer that died must cost a status, not the process.
        ssize_t sent = ::send(fd, buffer, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        buffer += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

}  // namespace

Connection::Connection(int fd, bool closeWhenUnused) : mFd(fd), mCloseWhenUnused(closeWhenUnused) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0) {
        mPeer = CallingIdentity{credentials.uid, credentials.pid};
    }
}

Connection::~Connection() { close(mFd); }

std::shared_ptr<Connection> Connection::start(int fd, AIBinder* root, bool closeWhenUnused) {
    std::shared_ptr<Connection> connection(new Connection(fd, closeWhenUnused));
    if (root != nullptr) {
        // The peer holds handle 0 once from the start: its peerRoot() accounts for that hold.
        AIBinder_incStrong(root);
        connection->mExports.emplace(0, Export{root, 1});
        connection->mExportHandles.emplace(root, 0);
    }
    // The reader keeps the connection alive until the socket closes.
    std::thread([connection] { connection->readLoop(); }).detach();
    return connection;
}

AIBinder* Connection::peerRoot() { return importHandle(0); }

bool Connection::isDead() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mDead;
}

binder_status_t Connection::send(const Frame& frame) {
    std::vector<uint8_t> bytes;
    binder_status_t status = encodeFrame(frame, &bytes);
    if (status != STATUS_OK) return status;
    std::lock_guard<std::mutex> lock(mSendMutex);
    return writeFully(mFd, bytes.data(), bytes.size()) ? STATUS_OK : STATUS_DEAD_OBJECT;
}

uint32_t Connection::exportBinder(AIBinder* binder) {
    // Called with mMutex held.
    auto known = mExportHandles.find(binder);
    if (known != mExportHandles.end()) {
        ++mExports[known->second].holds;
        return known->second;
    }
    const uint32_t handle = mNextHandle++;
    AIBinder_incStrong(binder);
    mExports.emplace(handle, Export{binder, 1});
    mExportHandles.emplace(binder, handle);
    return handle;
}

binder_status_t Connection::toFrame(const AParcel& parcel, Frame* frame) {
    if (parcel.data.size() > kMaxTransactionData ||
        parcel.objects.size() > kMaxTransactionObjects) {
        return STATUS_FAILED_TRANSACTION;
    }
    try {
        frame->data = parcel.data;
        frame->objects.reserve(parcel.objects.size());
    } catch (const std::bad_alloc&) {
        return STATUS_NO_MEMORY;
    }
    std::lock_guard<std::mutex> lock(mMutex);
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
        frame->objects.push_back(item);
    }
    return STATUS_OK;
}

AIBinder* Connection::importHandle(uint32_t handle) {
    std::lock_guard<std::mutex> lock(mMutex);
    auto known = mImports.find(handle);
    if (known != mImports.end()) {
        // Reuse the live binder for this handle, unless it is already on its way out.
        SocketBinder* binder = known->second;
        int32_t count = binder->strong.load(std::memory_order_relaxed);
        while (count > 0) {
            if (binder->strong.compare_exchange_weak(count, count + 1)) {
                binder->addHold();
                return binder;
            }
        }
    }
    auto* binder = new (std::nothrow) SocketBinder(shared_from_this(), handle);
    if (binder != nullptr) mImports[handle] = binder;
    return binder;
}

bool Connection::toParcel(Frame& frame, AParcel* parcel) {
    parcel->data = std::move(frame.data);
    parcel->position = 0;
    for (size_t index = 0; index < frame.objects.size(); ++index) {
        const FrameObject& object = frame.objects[index];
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
    Frame frame;
    frame.type = FrameType::kTransaction;
    frame.handle = handle;
    frame.code = code;
    frame.flags = flags;
    binder_status_t status = toFrame(request, &frame);
    if (status != STATUS_OK) return status;
    const bool oneway = (flags & FLAG_ONEWAY) != 0;
    auto call = std::make_shared<PendingCall>();
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mDead) return STATUS_DEAD_OBJECT;
        frame.callId = mNextCallId++;
        if (!oneway) mPending.emplace(frame.callId, call);
    }
    status = send(frame);
    if (status != STATUS_OK || oneway) {
        if (!oneway) {
            std::lock_guard<std::mutex> lock(mMutex);
            mPending.erase(frame.callId);
        }
        return status;
    }
    std::unique_lock<std::mutex> lock(call->mutex);
    call->done.wait(lock, [&] { return call->finished; });
    if (call->status != STATUS_OK) return call->status;
    reply->data = std::move(call->reply.data);
    reply->objects = std::move(call->reply.objects);
    call->reply.objects.clear();
    reply->position = 0;
    return STATUS_OK;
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
        send(release);
    }
    closeIfUnused();
}

void Connection::closeIfUnused() {
    if (!mCloseWhenUnused) return;
    std::lock_guard<std::mutex> lock(mMutex);
    // The reader sees the end of the stream and tears the connection down.
    if (!mDead && mImports.empty() && mExports.empty()) shutdown(mFd, SHUT_RDWR);
}

void Connection::sendReply(uint64_t callId, binder_status_t status, const AParcel& reply) {
    Frame frame;
    frame.type = FrameType::kReply;
    frame.callId = callId;
    frame.status = status;
    if (status == STATUS_OK) {
        binder_status_t framed = toFrame(reply, &frame);
        if (framed != STATUS_OK) {
            frame.status = framed;
            frame.data.clear();
            frame.objects.clear();
        }
    }
    send(frame);
}

bool Connection::handleTransaction(Frame& frame) {
    auto request = std::make_shared<AParcel>();
    if (!toParcel(frame, request.get())) return false;
    AIBinder* target = nullptr;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        auto exported = mExports.find(frame.handle);
        if (exported != mExports.end()) {
            target = exported->second.binder;
            AIBinder_incStrong(target);
        }
    }
    const bool oneway = (frame.flags & FLAG_ONEWAY) != 0;
    if (target == nullptr) {
        if (!oneway) sendReply(frame.callId, STATUS_DEAD_OBJECT, AParcel());
        return true;
    }
    std::shared_ptr<Connection> self = shared_from_this();
    runOnBinderThread([self, target, request, callId = frame.callId, code = frame.code,
                       flags = frame.flags, oneway] {
        AParcel reply;
        binder_status_t status;
        {
            ScopedCallingIdentity identity(self->mPeer);
            status = target->deliver(code, request.get(), &reply, flags);
        }
        AIBinder_decStrong(target);
        if (!oneway) self->sendReply(callId, status, reply);
    });
    return true;
}

bool Connection::handleReply(Frame& frame) {
    std::shared_ptr<PendingCall> call;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        auto pending = mPending.find(frame.callId);
        if (pending == mPending.end()) return false;
        call = pending->second;
        mPending.erase(pending);
    }
    AParcel reply;
    const bool valid = toParcel(frame, &reply);
    std::lock_guard<std::mutex> lock(call->mutex);
    call->status = valid ? frame.status : STATUS_BAD_VALUE;
    if (valid) {
        call->reply.data = std::move(reply.data);
        call->reply.objects = std::move(reply.objects);
        reply.objects.clear();
    }
    call->finished = true;
    call->done.notify_one();
    return valid;
}

bool Connection::handleRelease(const Frame& frame) {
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

bool Connection::handleFrame(Frame& frame) {
    switch (frame.type) {
        case FrameType::kTransaction:
            return handleTransaction(frame);
        case FrameType::kReply:
            return handleReply(frame);
        case FrameType::kRelease:
            return handleRelease(frame);
    }
    return false;
}

void Connection::readLoop() {
    std::vector<uint8_t> body;
    for (;;) {
        uint8_t header[kFrameHeaderSize];
        uint32_t length = 0;
        FrameType type{};
        if (!readFully(mFd, header, sizeof(header))) break;
        // A header that is not ours, or a body over the limit, ends the connection before any
        // of the body is read.
        if (!decodeFrameHeader(header, &length, &type)) break;
        body.resize(length);
        if (!readFully(mFd, body.data(), body.size())) break;
        Frame frame;
        if (decodeFrameBody(type, body.data(), body.size(), &frame) != STATUS_OK) break;
        if (!handleFrame(frame)) break;
    }
    tearDown();
}

void Connection::tearDown() {
    std::map<uint64_t, std::shared_ptr<PendingCall>> pending;
    std::vector<AIBinder*> exported;
    std::vector<SocketBinder*> imported;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mDead = true;
        pending.swap(mPending);
        for (auto& entry : mExports) exported.push_back(entry.second.binder);
        mExports.clear();
        mExportHandles.clear();
        for (auto& entry : mImports) {
            SocketBinder* binder = entry.second;
            int32_t count = binder->strong.load(std::memory_order_relaxed);
            while (count > 0) {
                if (binder->strong.compare_exchange_weak(count, count + 1)) {
                    imported.push_back(binder);
                    break;
                }
            }
        }
    }
    shutdown(mFd, SHUT_RDWR);
    for (auto& entry : pending) {
        std::lock_guard<std::mutex> lock(entry.second->mutex);
        entry.second->status = STATUS_DEAD_OBJECT;
        entry.second->finished = true;
        entry.second->done.notify_one();
    }
    for (AIBinder* binder : exported) AIBinder_decStrong(binder);
    for (SocketBinder* binder : imported) {
        binder->died();
        AIBinder_decStrong(binder);
    }
}

}  // namespace binder_host
