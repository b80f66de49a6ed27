#include "FrameChannel.h"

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
                                   const FrameObject* objects, size_t objectCount) {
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
    return sendAll(mFd, pieces, count) ? STATUS_OK : STATUS_DEAD_OBJECT;
}

}  // namespace binder_host
