/*
 * Builds wire frames a word at a time and plays one end of a socketpair against the platform. The
 * frame builders append little-endian fields to a body and `framed` puts length and type in front;
 * `read` takes the same layout apart, so a change to one side needs the other. A ScriptedPeer owns
 * both ends until `connect` or `serve` hands the platform its end, which happens once per peer.
 * DeathWatch stands apart: its callback counts deaths under a mutex and wakes whoever waits in
 * `sawDeath`.
 */
#include "support/ScriptedPeer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <binder_host/socket.h>

namespace zq_test {
namespace {

// Lowest byte first, whatever the host's own order: 0x01020304 goes out as 04 03 02 01.
void put32(std::vector<uint8_t>* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void put64(std::vector<uint8_t>* out, uint64_t value) {
    put32(out, static_cast<uint32_t>(value));
    put32(out, static_cast<uint32_t>(value >> 32));
}

// The size word counts the data without its padding. Padding is measured on the whole body, which
// works because whole 4-byte words come before the data: in a transaction 5 bytes end at 37 and
// three zeros bring the body to 40.
void putPayload(std::vector<uint8_t>* out, const std::vector<uint8_t>& data,
                const std::vector<WireObject>& objects) {
    put32(out, static_cast<uint32_t>(data.size()));
    out->insert(out->end(), data.begin(), data.end());
    while (out->size() % 4 != 0) out->push_back(0);
    put32(out, static_cast<uint32_t>(objects.size()));
    for (const WireObject& object : objects) {
        put32(out, object.offset);
        put32(out, object.kind);
        put32(out, object.handle);
    }
}

// The length word covers the body only, not the 8 header bytes.
std::vector<uint8_t> framed(uint32_t type, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> frame;
    put32(&frame, static_cast<uint32_t>(body.size()));
    put32(&frame, type);
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

// Reads fields in order; any shortfall leaves `ok` false.
struct FieldReader {
    // Held by reference, so the body must outlive the reader.
    const std::vector<uint8_t>& body;
    size_t at = 0;
    bool ok = true;
    // A shortfall returns 0 without moving `at`, and nothing sets `ok` back to true, so a caller
    // may read several fields and check once.
    uint32_t u32() {
        uint32_t value = 0;
        if (body.size() - at < 4) {
            ok = false;
            return 0;
        }
        std::memcpy(&value, body.data() + at, 4);
        at += 4;
        return value;
    }
    uint64_t u64() {
        // The low half is read in a statement of its own: with both `u32` calls in one expression
        // the compiler could run them in either order.
        const uint64_t low = u32();
        return low | (static_cast<uint64_t>(u32()) << 32);
    }
};

}  // namespace

// `chainedTo` is the last parameter but the second field on the wire, right after the call id.
std::vector<uint8_t> transactionFrame(uint64_t callId, uint32_t handle, uint32_t code,
                                      uint32_t flags, const std::vector<uint8_t>& data,
                                      const std::vector<WireObject>& objects, uint64_t chainedTo) {
    std::vector<uint8_t> body;
    put64(&body, callId);
    put64(&body, chainedTo);
    put32(&body, handle);
    put32(&body, code);
    put32(&body, flags);
    putPayload(&body, data, objects);
    return framed(kFrameTransaction, body);
}

std::vector<uint8_t> replyFrame(uint64_t callId, int32_t status, const std::vector<uint8_t>& data,
                                const std::vector<WireObject>& objects) {
    std::vector<uint8_t> body;
    put64(&body, callId);
    // A negative status travels as its two's complement bits, and `read` casts it back: -1 is sent
    // as 0xffffffff.
    put32(&body, static_cast<uint32_t>(status));
    putPayload(&body, data, objects);
    return framed(kFrameReply, body);
}

std::vector<uint8_t> releaseFrame(uint32_t handle, uint32_t count) {
    std::vector<uint8_t> body;
    put32(&body, handle);
    put32(&body, count);
    return framed(kFrameRelease, body);
}

std::vector<uint8_t> regionTransactionFrame(uint64_t callId, uint32_t handle, uint32_t code,
                                            uint32_t dataSize, uint32_t regionId,
                                            const std::vector<WireObject>& objects) {
    std::vector<uint8_t> body;
    put64(&body, callId);
    put64(&body, 0);
    put32(&body, handle);
    put32(&body, code);
    put32(&body, 0);
    // The top bit marks data that lies in a region, and the region id takes the place of the
    // bytes: 16 bytes in region 3 are sent as 0x80000010, then 3. `dataSize` must stay below 2^31
    // to leave that bit free.
    put32(&body, dataSize | kDataInRegion);
    put32(&body, regionId);
    put32(&body, static_cast<uint32_t>(objects.size()));
    for (const WireObject& object : objects) {
        put32(&body, object.offset);
        put32(&body, object.kind);
        put32(&body, object.handle);
    }
    return framed(kFrameTransaction, body);
}

std::vector<uint8_t> giveBackFrame(uint32_t regionId) {
    std::vector<uint8_t> body;
    put32(&body, regionId);
    return framed(kFrameGiveBack, body);
}

// The body is two words long, the same 8 bytes that `read` demands of the platform's own hello.
std::vector<uint8_t> helloFrame() {
    std::vector<uint8_t> body;
    put32(&body, 0xffffffff);
    put32(&body, 0);
    return framed(kFrameHello, body);
}

std::vector<uint8_t> joined(std::initializer_list<std::vector<uint8_t>> pieces) {
    std::vector<uint8_t> all;
    for (const auto& piece : pieces) all.insert(all.end(), piece.begin(), piece.end());
    return all;
}

// If the socketpair cannot be made both ends stay -1; `read` then returns false and `write` does
// nothing.
ScriptedPeer::ScriptedPeer() {
    int ends[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0) {
        mFd = ends[0];
        mPlatformEnd = ends[1];
        // The limit applies to each receive, not to a whole frame, so a frame that trickles in can
        // take longer than ten seconds.
        timeval patience{10, 0};
        setsockopt(mFd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof(patience));
    }
}

ScriptedPeer::~ScriptedPeer() {
    close();
    if (mPlatformEnd >= 0) ::close(mPlatformEnd);
}

::ndk::SpAIBinder ScriptedPeer::connect() {
    // A connecting platform waits for the other side's first frame; this one offers no buffer.
    write(helloFrame());
    // The member is cleared before the descriptor is handed over, so the destructor does not close
    // an end that is no longer this object's.
    const int fd = mPlatformEnd;
    mPlatformEnd = -1;
    return ::ndk::SpAIBinder(AIBinder_Host_connectSocket(fd));
}

// Writes no first frame, unlike `connect`; a test that wants one sends it itself.
bool ScriptedPeer::serve(AIBinder* root) {
    const int fd = mPlatformEnd;
    mPlatformEnd = -1;
    return AIBinder_Host_serveSocket(fd, root);
}

// Loops because a stream socket may deliver fewer bytes than asked for. A size of 0 succeeds at
// once, which lets `read` accept a frame with an empty body.
bool ScriptedPeer::readExactly(uint8_t* out, size_t size, SeenFrame* frame) {
    while (size > 0) {
        iovec piece{out, size};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 256)];
        // Built anew each round, since recvmsg overwrites the control length with what it
        // received.
        msghdr message{};
        message.msg_iov = &piece;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        const ssize_t got = recvmsg(mFd, &message, MSG_CMSG_CLOEXEC);
        if (got <= 0) return false;
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
             header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
            // cmsg_len includes the control header, which CMSG_LEN(0) takes off: 8 bytes left over
            // are two descriptors.
            const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int fd = -1;
                std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
                // Owned from here on, so it is closed with the frame even if the rest of the read
                // fails.
                frame->descriptors.emplace_back(fd);
            }
        }
        out += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

// Fields that the arriving type does not carry keep their old values when a SeenFrame is used
// again, so look at `type` first.
bool ScriptedPeer::read(SeenFrame* frame) {
    uint8_t header[8];
    frame->descriptors.clear();
    if (mFd < 0 || !readExactly(header, sizeof(header), frame)) return false;
    uint32_t length = 0;
    std::memcpy(&length, header, 4);
    std::memcpy(&frame->type, header + 4, 4);
    // Bounds the allocation below: a length over 16 MiB counts as unreadable.
    if (length > (16u << 20)) return false;
    std::vector<uint8_t> body(length);
    if (!readExactly(body.data(), body.size(), frame)) return false;
    FieldReader reader{body};
    frame->dataInRegion = false;
    frame->regionId = 0;
    // The platform's first frame offers its transaction buffer; a scripted peer takes no part
    // of it, and its own transactions then take their place as they arrive.
    if (frame->type == kFrameHello) {
        if (body.size() != 8) return false;
        // Starts over with the next frame; the nested call also closes any descriptors that came
        // with the hello.
        return read(frame);
    }
    if (frame->type == kFrameGiveBack) {
        frame->regionId = reader.u32();
        // Bytes left over fail the frame just as missing ones do.
        return reader.ok && reader.at == body.size();
    }
    if (frame->type == kFrameRelease) {
        frame->handle = reader.u32();
        frame->releaseCount = reader.u32();
        return reader.ok && reader.at == body.size();
    }
    frame->callId = reader.u64();
    // Whatever type is left besides a transaction is read with the reply's layout.
    if (frame->type == kFrameTransaction) {
        frame->chainedTo = reader.u64();
        frame->handle = reader.u32();
        frame->code = reader.u32();
        frame->flags = reader.u32();
    } else {
        frame->status = static_cast<int32_t>(reader.u32());
    }
    const uint32_t sizeWord = reader.u32();
    if ((sizeWord & kDataInRegion) != 0) {
        // The region's descriptor is the last of the frame's.
        const uint32_t dataSize = sizeWord & ~kDataInRegion;
        frame->dataInRegion = true;
        frame->regionId = reader.u32();
        if (!reader.ok || frame->descriptors.empty()) return false;
        frame->data.resize(dataSize);
        const int region = frame->descriptors.back().get();
        // Reads from offset 0 without depending on the descriptor's file position; a region
        // shorter than the announced size fails the frame.
        if (pread(region, frame->data.data(), dataSize, 0) != static_cast<ssize_t>(dataSize)) {
            return false;
        }
        // Closes the region's descriptor, so those left are the ones sent besides it.
        frame->descriptors.pop_back();
    } else {
        const uint32_t dataSize = sizeWord;
        if (!reader.ok || body.size() - reader.at < dataSize) return false;
        frame->data.assign(body.begin() + static_cast<ptrdiff_t>(reader.at),
                           body.begin() + static_cast<ptrdiff_t>(reader.at + dataSize));
        reader.at += (dataSize + 3) & ~3u;
    }
    const uint32_t count = reader.u32();
    frame->objects.clear();
    // Testing `ok` ends the loop at the first object that falls short, whatever count the frame
    // announced.
    for (uint32_t i = 0; reader.ok && i < count; ++i) {
        WireObject object{};
        object.offset = reader.u32();
        object.kind = reader.u32();
        object.handle = reader.u32();
        frame->objects.push_back(object);
    }
    return reader.ok && reader.at == body.size();
}

// A receive that times out after ten quiet seconds ends in false, since its errno is not
// ECONNRESET.
bool ScriptedPeer::seesHangUp() {
    if (mFd < 0) return false;
    uint8_t buffer[4096];
    for (;;) {
        const ssize_t got = recv(mFd, buffer, sizeof(buffer), 0);
        if (got == 0) return true;
        // A hang-up with our bytes still unread shows as a reset.
        if (got < 0) return errno == ECONNRESET;
    }
}

bool ScriptedPeer::seesShutdownUnread() {
    if (mFd < 0) return false;
    // Only the hang-up is asked for, so bytes waiting to be read do not end the wait.
    pollfd socket{mFd, POLLRDHUP, 0};
    for (;;) {
        const int ready = poll(&socket, 1, 20000);
        if (ready < 0 && errno == EINTR) continue;
        // POLLHUP is reported without being asked for, so it is checked as well. A timeout leaves
        // `ready` at 0 and gives false.
        return ready > 0 && (socket.revents & (POLLRDHUP | POLLHUP)) != 0;
    }
}

// A failed send ends the write silently; the test notices by what it reads afterwards.
// MSG_NOSIGNAL keeps a closed platform end from killing the test with SIGPIPE.
void ScriptedPeer::write(const std::vector<uint8_t>& bytes) {
    size_t sent = 0;
    while (mFd >= 0 && sent < bytes.size()) {
        const ssize_t count = send(mFd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count <= 0) return;
        sent += static_cast<size_t>(count);
    }
}

void ScriptedPeer::write(const std::vector<uint8_t>& bytes, const std::vector<int>& descriptors) {
    if (mFd < 0 || bytes.empty()) return;
    // Room for 256 descriptors, which bounds what a test may pass. The caller keeps its own copies
    // open or closes them, as the kernel duplicates what it sends.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 256)] = {};
    iovec piece{const_cast<uint8_t*>(bytes.data()), 1};
    msghdr message{};
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    if (!descriptors.empty()) {
        message.msg_control = control;
        // The buffer length includes the trailing alignment and cmsg_len does not: for one
        // descriptor on 64-bit Linux, 24 against 20.
        message.msg_controllen = CMSG_SPACE(sizeof(int) * descriptors.size());
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int) * descriptors.size());
        std::memcpy(CMSG_DATA(header), descriptors.data(), sizeof(int) * descriptors.size());
    }
    if (sendmsg(mFd, &message, MSG_NOSIGNAL) != 1) return;
    write(std::vector<uint8_t>(bytes.begin() + 1, bytes.end()));
}

// May be called again, and the destructor does so: -1 turns later closes, reads and writes into
// no-ops.
void ScriptedPeer::close() {
    if (mFd >= 0) ::close(mFd);
    mFd = -1;
}

DeathWatch::DeathWatch() : mRecipient(AIBinder_DeathRecipient_new(&DeathWatch::onDied)) {}

DeathWatch::~DeathWatch() { AIBinder_DeathRecipient_delete(mRecipient); }

// The cookie is the bare `this`, so the watch must stay alive for as long as a death can be
// reported. Linking several binders adds their deaths into one count.
binder_status_t DeathWatch::linkTo(AIBinder* binder) {
    return AIBinder_linkToDeath(binder, mRecipient, this);
}

void DeathWatch::onDied(void* cookie) {
    auto* watch = static_cast<DeathWatch*>(cookie);
    std::lock_guard<std::mutex> lock(watch->mMutex);
    ++watch->mDeaths;
    watch->mChanged.notify_all();
}

// The count is tested before waiting, so a death reported earlier returns true at once; it is not
// used up, and a second call does not wait for another.
bool DeathWatch::sawDeath() {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, std::chrono::seconds(20), [this] { return mDeaths > 0; });
}

int DeathWatch::deaths() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mDeaths;
}

}  // namespace zq_test
