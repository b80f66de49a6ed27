#include "FrameChannel.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace binder_host {
namespace {

// What the read buffer starts with, and shrinks back to after large frames.
constexpr size_t kFirstReadCapacity = 4096;
constexpr uint32_t kSmallFramesBeforeShrink = 16;
// Object records of a frame built on the stack; more go to the heap.
constexpr size_t kStackObjects = 8;

ssize_t receiveSome(int fd, uint8_t* buffer, size_t size) {
    for (;;) {
        const ssize_t got = recv(fd, buffer, size, 0);
        if (got < 0 && errno == EINTR) continue;
        return got;
    }
}

// Sends what the socket takes now; the pieces are advanced past what went.
bool sendSome(int fd, iovec** pieces, size_t* count, bool* progressed) {
    *progressed = false;
    while (*count > 0) {
        msghdr message{};
        message.msg_iov = *pieces;
        message.msg_iovlen = *count;
        // MSG_NOSIGNAL: a peer that died must cost a status, not the process. MSG_DONTWAIT: a
        // peer that does not read must not hold this thread.
        const ssize_t sent = sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (sent <= 0) return false;
        *progressed = true;
        auto left = static_cast<size_t>(sent);
        while (*count > 0 && left >= (*pieces)->iov_len) {
            left -= (*pieces)->iov_len;
            ++*pieces;
            --*count;
        }
        if (*count > 0) {
            (*pieces)->iov_base = static_cast<uint8_t*>((*pieces)->iov_base) + left;
            (*pieces)->iov_len -= left;
        }
    }
    return true;
}

// Waits until the socket takes bytes again, or the time is up; false for the latter.
bool writable(int fd, std::chrono::milliseconds patience) {
    pollfd socket{fd, POLLOUT, 0};
    for (;;) {
        const int ready = poll(&socket, 1, static_cast<int>(patience.count()));
        if (ready < 0 && errno == EINTR) continue;
        return ready > 0;
    }
}

}  // namespace

FrameChannel::FrameChannel(int fd) : mFd(fd) {}

FrameChannel::~FrameChannel() {
    std::free(mBytes);
    close(mFd);
}

void FrameChannel::shutdown() { ::shutdown(mFd, SHUT_RDWR); }

bool FrameChannel::next(FrameView* frame) {
    mReadStart = mReadNext;
    if (mReadStart == mReadEnd) {
        mReadStart = mReadNext = mReadEnd = 0;
        // Storage for large frames is kept while they keep coming (freed and taken again it
        // would cost a page fault per page each time), and given back after a run of small
        // ones.
        if (mCapacity > kFirstReadCapacity && mSmallFrames >= kSmallFramesBeforeShrink) {
            std::free(mBytes);
            mBytes = nullptr;
            mCapacity = 0;
        }
    }
    for (;;) {
        const size_t have = mReadEnd - mReadStart;
        size_t need = kFrameHeaderSize;
        if (have >= kFrameHeaderSize) {
            uint32_t length = 0;
            FrameType type{};
            // A header that is not ours, or a body over the limit, ends the stream before more
            // of the body is read.
            if (!decodeFrameHeader(mBytes + mReadStart, &length, &type)) return false;
            need = kFrameHeaderSize + length;
            if (have >= need) {
                mSmallFrames = need <= kFirstReadCapacity ? mSmallFrames + 1 : 0;
                if (decodeFrameView(type, mBytes + mReadStart + kFrameHeaderSize, length, frame) !=
                    STATUS_OK) {
                    return false;
                }
                mReadNext = mReadStart + need;
                return true;
            }
        }
        // Room for the rest of this frame, and never more than one frame's worth.
        if (mReadStart + need > mCapacity) {
            if (mReadStart > 0) {
                std::memmove(mBytes, mBytes + mReadStart, have);
                mReadStart = 0;
                mReadNext = 0;
                mReadEnd = have;
            }
            if (need > mCapacity) {
                const size_t capacity = std::max(need, kFirstReadCapacity);
                void* bytes = std::realloc(mBytes, capacity);
                if (bytes == nullptr) return false;
                mBytes = static_cast<uint8_t*>(bytes);
                mCapacity = capacity;
            }
        }
        const ssize_t got = receiveSome(mFd, mBytes + mReadEnd, mCapacity - mReadEnd);
        if (got <= 0) return false;
        mReadEnd += static_cast<size_t>(got);
    }
}

binder_status_t FrameChannel::send(const Frame& head, const uint8_t* data, size_t dataSize,
                                   const FrameObject* objects, size_t objectCount,
                                   bool* flusherOwed) {
    uint8_t prefix[kMaxFramePrefix];
    const size_t prefixSize = encodeFramePrefix(head, dataSize, objectCount, prefix);
    iovec pieces[3];
    size_t count = 0;
    pieces[count++] = iovec{prefix, prefixSize};
    uint8_t stackSuffix[4 + 3 + kObjectRecordSize * kStackObjects];
    std::vector<uint8_t> heapSuffix;
    if (head.type != FrameType::kRelease) {
        if (dataSize > 0) pieces[count++] = iovec{const_cast<uint8_t*>(data), dataSize};
        const size_t suffixSize = encodedFrameSuffixSize(dataSize, objectCount);
        uint8_t* suffix = stackSuffix;
        if (suffixSize > sizeof(stackSuffix)) {
            try {
                heapSuffix.resize(suffixSize);
            } catch (const std::bad_alloc&) {
                return STATUS_NO_MEMORY;
            }
            suffix = heapSuffix.data();
        }
        encodeFrameSuffix(dataSize, objects, objectCount, suffix);
        pieces[count++] = iovec{suffix, suffixSize};
    }
    MutexLock lock(mSendMutex);
    if (mCutOff) return STATUS_DEAD_OBJECT;
    iovec* rest = pieces;
    // Frames go out in order: with a backlog, this one waits its turn behind it.
    if (mBacklog.size() == mBacklogStart) {
        bool progressed = false;
        if (!sendSome(mFd, &rest, &count, &progressed)) return STATUS_DEAD_OBJECT;
        if (count == 0) return STATUS_OK;
        // A reading peer takes a whole frame far sooner than this; one that reads slowly or
        // not at all leaves the rest to the flusher.
        const auto giveUp = std::chrono::steady_clock::now() + kSendGrace;
        for (;;) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= giveUp ||
                !writable(mFd, std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - now) +
                                   std::chrono::milliseconds(1))) {
                break;
            }
            if (!sendSome(mFd, &rest, &count, &progressed)) return STATUS_DEAD_OBJECT;
            if (count == 0) return STATUS_OK;
        }
    }
    if (!backlogRest(rest, count)) {
        cutOff();
        return STATUS_DEAD_OBJECT;
    }
    if (!mFlushing) {
        mFlushing = true;
        *flusherOwed = true;
    }
    return STATUS_OK;
}

bool FrameChannel::backlogRest(const iovec* pieces, size_t count) {
    size_t bytes = 0;
    for (size_t i = 0; i < count; ++i) bytes += pieces[i].iov_len;
    if (mBacklog.size() - mBacklogStart + bytes > kMaxBacklog) return false;
    try {
        for (size_t i = 0; i < count; ++i) {
            const auto* at = static_cast<const uint8_t*>(pieces[i].iov_base);
            mBacklog.insert(mBacklog.end(), at, at + pieces[i].iov_len);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void FrameChannel::cutOff() {
    // The reader sees the end of the stream and ends the connection; what the peer never read
    // is dropped.
    mCutOff = true;
    mBacklog.clear();
    mBacklog.shrink_to_fit();
    mBacklogStart = 0;
    ::shutdown(mFd, SHUT_RDWR);
}

void FrameChannel::flush() {
    auto lastProgress = std::chrono::steady_clock::now();
    MutexLock lock(mSendMutex);
    while (!mCutOff && mBacklog.size() > mBacklogStart) {
        iovec piece{mBacklog.data() + mBacklogStart, mBacklog.size() - mBacklogStart};
        iovec* rest = &piece;
        size_t count = 1;
        bool progressed = false;
        if (!sendSome(mFd, &rest, &count, &progressed)) {
            cutOff();
            break;
        }
        const size_t sent = mBacklog.size() - mBacklogStart - (count > 0 ? rest->iov_len : 0);
        mBacklogStart += sent;
        if (mBacklogStart == mBacklog.size()) {
            mBacklog.clear();
            mBacklogStart = 0;
            break;
        }
        if (mBacklogStart > mBacklog.size() / 2) {
            mBacklog.erase(mBacklog.begin(),
                           mBacklog.begin() + static_cast<std::ptrdiff_t>(mBacklogStart));
            mBacklogStart = 0;
        }
        const auto now = std::chrono::steady_clock::now();
        if (progressed) lastProgress = now;
        if (now - lastProgress >= kStallLimit) {
            cutOff();
            break;
        }
        // Senders may append meanwhile: the lock is let go while the peer is waited for.
        lock.unlock();
        writable(mFd, std::chrono::milliseconds(100));
        lock.lock();
    }
    if (mBacklog.empty() || mCutOff) {
        // Storage a stalled peer made grow is given back.
        std::vector<uint8_t>().swap(mBacklog);
        mBacklogStart = 0;
    }
    mFlushing = false;
}

}  // namespace binder_host
