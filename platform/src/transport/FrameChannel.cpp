#include "transport/FrameChannel.h"

#include <fcntl.h>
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

#include "support/CopyBytes.h"

namespace binder_host {
namespace {

// What the read buffer starts with, and shrinks back to after large frames.
constexpr size_t kFirstReadCapacity = 4096;
constexpr uint32_t kSmallFramesBeforeShrink = 16;
// Object records of a frame built on the stack; more go to the heap.
constexpr size_t kStackObjects = 8;
constexpr size_t kMaxWaitingBatches = 2;
// Frames longer than this have their data read straight into storage of its own; for smaller
// ones the extra read costs more than the copy it saves.
constexpr size_t kSplitFrameSize = size_t{64} * 1024;

// Control data with room for the most descriptors one frame carries.
union DescriptorControl {
    cmsghdr header;
    char bytes[CMSG_SPACE(sizeof(int) * kMaxTransactionDescriptors)];
};

void closeAll(const std::vector<int>& fds) {
    for (int fd : fds) {
        if (fd >= 0) close(fd);
    }
}

enum class Sent {
    // What the socket took now went (perhaps nothing).
    kSome,
    kBroken,
    // The socket refused the descriptors (too many in flight, or one not open): nothing went.
    kDescriptorsRefused,
};

// Sends what the socket takes now; the pieces are advanced past what went. Descriptors, when
// there are any, go with the first bytes that go; *descriptorCount drops to 0 once they went.
Sent sendSome(int fd, iovec** pieces, size_t* count, bool* progressed,
              const int* descriptors = nullptr, size_t* descriptorCount = nullptr) {
    *progressed = false;
    while (*count > 0) {
        msghdr message{};
        message.msg_iov = *pieces;
        message.msg_iovlen = *count;
        DescriptorControl control;
        const size_t attached = descriptorCount != nullptr ? *descriptorCount : 0;
        if (attached > 0) {
            message.msg_control = control.bytes;
            message.msg_controllen = CMSG_SPACE(sizeof(int) * attached);
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int) * attached);
            std::memcpy(CMSG_DATA(header), descriptors, sizeof(int) * attached);
        }
        // MSG_NOSIGNAL: a peer that died must cost a status, not the process. MSG_DONTWAIT: a
        // peer that does not read must not hold this thread.
        const ssize_t sent = sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Sent::kSome;
        if (sent < 0 && attached > 0 && (errno == ETOOMANYREFS || errno == EBADF)) {
            return Sent::kDescriptorsRefused;
        }
        if (sent <= 0) return Sent::kBroken;
        if (attached > 0) *descriptorCount = 0;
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
    return Sent::kSome;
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

std::chrono::microseconds FrameChannel::pollBudget(const char* setting) {
    if (setting == nullptr || *setting == '\0') return kDefaultPollBudget;
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(setting, &end, 10);
    if (*end != '\0' || errno != 0 || *setting == '-' ||
        value > static_cast<unsigned long>(kMaxPollBudget.count())) {
        return kDefaultPollBudget;
    }
    return std::chrono::microseconds(value);
}

FrameChannel::FrameChannel(int fd) : FrameChannel(fd, Limits()) {}

FrameChannel::FrameChannel(int fd, const Limits& limits) : mFd(fd), mLimits(limits) {}

FrameChannel::~FrameChannel() {
    std::free(mBytes);
    closeFrameDescriptors();
    for (const ReceivedDescriptors& batch : mReceived) closeCounted(batch.fds);
    {
        MutexLock lock(mSendMutex);
        dropBacklogDescriptors();
    }
    close(mFd);
}

void FrameChannel::closeFrameDescriptors() {
    closeAll(mFrameDescriptors);
    mFrameDescriptors.clear();
    mLimits.descriptors->giveBack(mFrameDescriptorsCounted);
    mFrameDescriptorsCounted = 0;
}

void FrameChannel::closeCounted(const std::vector<int>& fds) {
    closeAll(fds);
    mLimits.descriptors->giveBack(fds.size());
}

ssize_t FrameChannel::receive(uint8_t* into, size_t room, uint64_t from) {
    iovec piece{into, room};
    msghdr message{};
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    DescriptorControl control;
    message.msg_control = control.bytes;
    message.msg_controllen = sizeof(control.bytes);
    ssize_t got = -1;
    bool block = mWaits;
    // Polling first spares the wake-up from a blocking read when the peer answers within the
    // budget, at the cost of the CPU time spent asking.
    // NOLINTNEXTLINE(concurrency-mt-unsafe)
    static const std::chrono::microseconds budget = pollBudget(std::getenv(kPollVariable));
    if (!mWaits) {
        do {
            got = recvmsg(mFd, &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
        } while (got < 0 && errno == EINTR);
    } else if (budget.count() > 0) {
        const auto giveUp = std::chrono::steady_clock::now() + budget;
        for (;;) {
            got = recvmsg(mFd, &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
            if (got < 0 && errno == EINTR) continue;
            if (got >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                block = false;
                break;
            }
            if (std::chrono::steady_clock::now() >= giveUp) break;
        }
    }
    while (block) {
        got = recvmsg(mFd, &message, MSG_CMSG_CLOEXEC);
        // A socket given a time to wait (waitForBytes) ends a wait now and then: a read that
        // waits for the peer waits on.
        block = got < 0 &&
                (errno == EINTR || (!mWaitsOnce && (errno == EAGAIN || errno == EWOULDBLOCK)));
    }
    if (got <= 0) return got;
    ReceivedDescriptors batch{from, from + static_cast<uint64_t>(got), {}, false};
    bool counted = false;
    try {
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
             header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
            const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            const size_t first = batch.fds.size();
            batch.fds.resize(first + count);
            std::memcpy(batch.fds.data() + first, CMSG_DATA(header), count * sizeof(int));
        }
        batch.lost = (message.msg_flags & MSG_CTRUNC) != 0;
        if (!batch.fds.empty() || batch.lost) {
            // Only the frame being read and the one after it can have descriptors waiting: a
            // peer that sends more sends ones no frame will claim, and would fill this
            // process's descriptor table with them. Nor may peers together hold more than the
            // budget: the one whose batch would pass it is cut off, not the process starved.
            if (mReceived.size() >= kMaxWaitingBatches ||
                !mLimits.descriptors->take(batch.fds.size())) {
                closeAll(batch.fds);
                return -1;
            }
            counted = true;
            mReceived.push_back(std::move(batch));
        }
    } catch (const std::bad_alloc&) {
        if (counted) {
            closeCounted(batch.fds);
        } else {
            closeAll(batch.fds);
        }
        return -1;
    }
    return got;
}

bool FrameChannel::claimDescriptors(uint64_t start, FrameView* frame) {
    if (frame->descriptorCount == 0) return true;
    if (mReceived.empty() || mReceived.front().from > start) return false;
    ReceivedDescriptors& batch = mReceived.front();
    if (batch.lost) {
        frame->descriptorsLost = true;
        closeCounted(batch.fds);
    } else if (batch.fds.size() != frame->descriptorCount) {
        return false;
    } else {
        mFrameDescriptors.swap(batch.fds);
        mFrameDescriptorsCounted = mFrameDescriptors.size();
        frame->descriptors = mFrameDescriptors.data();
    }
    mReceived.erase(mReceived.begin());
    return true;
}

bool FrameChannel::batchesClaimable() const {
    // Every later frame starts past the bytes handed out so far: a batch that came wholly
    // within them is left to none, and was sent by a peer that is broken, or means to fill this
    // process's descriptor table with batches nobody closes.
    return mReceived.empty() || mReceived.front().to > mBufferOffset + mReadNext;
}

void FrameChannel::shutdown() { ::shutdown(mFd, SHUT_RDWR); }

bool FrameChannel::setWaitLimit(std::chrono::milliseconds limit) {
    const timeval time{static_cast<time_t>(limit.count() / 1000),
                       static_cast<suseconds_t>((limit.count() % 1000) * 1000)};
    return setsockopt(mFd, SOL_SOCKET, SO_RCVTIMEO, &time, sizeof(time)) == 0;
}

FrameChannel::Read FrameChannel::waitForBytes() {
    if (hasUnreadBytes() || mSplit.active) return Read::kFrame;
    mReadStart = mReadNext;
    if (!makeRoom(kFrameHeaderSize)) return Read::kEnd;
    mWaits = true;
    mWaitsOnce = true;
    const ssize_t got = receive(mBytes + mReadEnd, mCapacity - mReadEnd, mBufferOffset + mReadEnd);
    mWaitsOnce = false;
    if (got > 0) {
        mReadEnd += static_cast<size_t>(got);
        return Read::kFrame;
    }
    return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? Read::kNotYet : Read::kEnd;
}

void FrameChannel::dropIdleBuffer() {
    if (mReadEnd != mReadNext || mSplit.active || mBytes == nullptr) return;
    // Nothing handed out refers to it any more: the last frame's reader is done with it.
    closeFrameDescriptors();
    mBufferOffset += mReadEnd;
    mReadStart = mReadNext = mReadEnd = 0;
    std::free(mBytes);
    mBytes = nullptr;
    mCapacity = 0;
}

bool FrameChannel::next(FrameView* frame) {
    mWaits = true;
    Read read = Read::kEnd;
    while ((read = nextFrame(frame)) == Read::kFrame) {
        if (frame->type != FrameType::kGiveBack) return true;
        giveBack(frame->regionId);
    }
    // The stream is over: descriptors of frames that never came whole are closed now, not when
    // the last holder of the connection lets go.
    for (const ReceivedDescriptors& batch : mReceived) closeCounted(batch.fds);
    mReceived.clear();
    return false;
}

FrameChannel::Read FrameChannel::nextIfReady(FrameView* frame) {
    mWaits = false;
    Read read = Read::kEnd;
    while ((read = nextFrame(frame)) == Read::kFrame) {
        if (frame->type != FrameType::kGiveBack) return read;
        giveBack(frame->regionId);
    }
    if (read == Read::kEnd) {
        for (const ReceivedDescriptors& batch : mReceived) closeCounted(batch.fds);
        mReceived.clear();
    }
    return read;
}

FrameChannel::Read FrameChannel::shortRead(ssize_t got) const {
    return got < 0 && !mWaits && (errno == EAGAIN || errno == EWOULDBLOCK) ? Read::kNotYet
                                                                           : Read::kEnd;
}

FrameChannel::Read FrameChannel::nextFrame(FrameView* frame) {
    if (mSplit.active) return resumeSplitFrame(frame);
    // What the last frame's reader did not take is not anyone's.
    closeFrameDescriptors();
    mReadStart = mReadNext;
    if (mReadStart == mReadEnd) {
        mBufferOffset += mReadEnd;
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
            if (!decodeFrameHeader(mBytes + mReadStart, &length, &type)) return Read::kEnd;
            need = kFrameHeaderSize + length;
            if (have >= need) {
                mSmallFrames = need <= kFirstReadCapacity ? mSmallFrames + 1 : 0;
                if (decodeFrameView(type, mBytes + mReadStart + kFrameHeaderSize, length, frame) !=
                    STATUS_OK) {
                    return Read::kEnd;
                }
                // A region's descriptor comes after those the frame's objects name.
                const bool inRegion = frame->dataInRegion;
                if (inRegion) ++frame->descriptorCount;
                if (!claimDescriptors(mBufferOffset + mReadStart, frame)) return Read::kEnd;
                if (inRegion) {
                    --frame->descriptorCount;
                    if (!copyRegionData(frame)) return Read::kEnd;
                }
                mReadNext = mReadStart + need;
                takeGiveBacksRead();
                return batchesClaimable() ? Read::kFrame : Read::kEnd;
            }
            // A large payload is read up to its data only: the data goes straight into storage
            // a parcel can take over.
            const size_t prefixSize = framePrefixSize(type);
            if (need > kSplitFrameSize && prefixSize != 0) {
                if (have >= prefixSize) {
                    uint32_t dataSize = 0;
                    if (!decodeFramePrefix(type, length, mBytes + mReadStart, &dataSize)) {
                        return Read::kEnd;
                    }
                    return nextSplitFrame(type, need, prefixSize, dataSize, frame);
                }
                need = prefixSize;
            }
        }
        // Room for the rest of this frame, and never more than one frame's worth.
        if (!makeRoom(need)) return Read::kEnd;
        const ssize_t got =
            receive(mBytes + mReadEnd, mCapacity - mReadEnd, mBufferOffset + mReadEnd);
        if (got <= 0) return shortRead(got);
        mReadEnd += static_cast<size_t>(got);
    }
}

bool FrameChannel::copyRegionData(FrameView* frame) {
    // The frame fails on its own when its descriptors were lost; there is nothing to copy.
    if (frame->descriptorsLost) return true;
    if (mFrameDescriptors.empty()) return false;
    const int region = mFrameDescriptors.back();
    mFrameDescriptors.pop_back();
    const binder_status_t status = mIncoming.copyOut(region, frame->dataSize, &mFrameData);
    close(region);
    if (status != STATUS_OK) return false;
    frame->descriptors = mFrameDescriptors.data();
    frame->data = mFrameData.data();
    frame->ownedData = &mFrameData;
    owe(frame->regionId);
    return true;
}

binder_status_t FrameChannel::refuseFrame(bool usedRegion, uint32_t regionId) {
    // Nothing of the frame went: its region is free again, and the give-backs are still owed.
    if (usedRegion) mOutgoing->giveBack(regionId);
    return STATUS_FAILED_TRANSACTION;
}

void FrameChannel::takeGiveBacksRead() {
    // They follow the frame they came with: taken now, the regions are free for the next frame
    // this side sends, before anyone reads again.
    while (mReadEnd - mReadNext >= kGiveBackFrameSize) {
        uint32_t length = 0;
        uint32_t type = 0;
        std::memcpy(&length, mBytes + mReadNext, 4);
        std::memcpy(&type, mBytes + mReadNext + 4, 4);
        if (type != static_cast<uint32_t>(FrameType::kGiveBack) || length != 4) return;
        uint32_t regionId = 0;
        std::memcpy(&regionId, mBytes + mReadNext + kFrameHeaderSize, 4);
        giveBack(regionId);
        mReadNext += kGiveBackFrameSize;
    }
}

void FrameChannel::owe(uint32_t regionId) {
    MutexLock lock(mSendMutex);
    if (mOwedCount < kMaxOwed) mOwed[mOwedCount++] = regionId;
}

void FrameChannel::giveBack(uint32_t regionId) {
    // Not under the send lock: the reader must not wait behind a send the peer reads slowly.
    mOutgoing->giveBack(regionId);
}

bool FrameChannel::makeRoom(size_t need) {
    if (mReadStart + need <= mCapacity) return true;
    const size_t have = mReadEnd - mReadStart;
    if (mReadStart > 0) {
        std::memmove(mBytes, mBytes + mReadStart, have);
        mBufferOffset += mReadStart;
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
    return true;
}

FrameChannel::Read FrameChannel::nextSplitFrame(FrameType type, size_t frameSize, size_t prefixSize,
                                                uint32_t dataSize, FrameView* frame) {
    const size_t dataBytes = (size_t{dataSize} + 3) & ~size_t{3};
    // At least the object count, as the prefix was checked to leave room for.
    const size_t suffixSize = frameSize - prefixSize - dataBytes;
    // The prefix and the suffix stay in the read buffer, side by side.
    if (!makeRoom(prefixSize + suffixSize)) return Read::kEnd;
    const uint8_t* readAhead = mBytes + mReadStart + prefixSize;
    const size_t ahead = mReadEnd - mReadStart - prefixSize;
    // What was read past the data already is the start of the suffix.
    const size_t early = std::min(ahead, dataBytes);
    if (!mFrameData.resizeDiscarding(dataBytes)) return Read::kEnd;
    // A frame may carry no data at all: then there is no storage to copy into.
    if (early > 0) std::memcpy(mFrameData.data(), readAhead, early);
    if (ahead > early) {
        std::memmove(mBytes + mReadStart + prefixSize, readAhead + early, ahead - early);
    }
    mReadEnd -= early;
    mSplit = SplitFrame{
        true,  type, frameSize, prefixSize, dataBytes, suffixSize, mBufferOffset + mReadStart,
        early, false};
    return resumeSplitFrame(frame);
}

FrameChannel::Read FrameChannel::resumeSplitFrame(FrameView* frame) {
    SplitFrame& split = mSplit;
    if (!split.dataRead) {
        while (split.got < split.dataBytes) {
            const ssize_t part = receive(mFrameData.data() + split.got, split.dataBytes - split.got,
                                         split.frameStart + split.prefixSize + split.got);
            if (part <= 0) {
                const Read read = shortRead(part);
                if (read == Read::kEnd) split.active = false;
                return read;
            }
            split.got += static_cast<size_t>(part);
        }
        // From here on the read buffer's bytes lie that much further along the stream.
        mBufferOffset += split.dataBytes;
        split.dataRead = true;
    }
    const size_t suffixStart = mReadStart + split.prefixSize;
    while (mReadEnd - suffixStart < split.suffixSize) {
        const ssize_t part =
            receive(mBytes + mReadEnd, mCapacity - mReadEnd, mBufferOffset + mReadEnd);
        if (part <= 0) {
            const Read read = shortRead(part);
            if (read == Read::kEnd) split.active = false;
            return read;
        }
        mReadEnd += static_cast<size_t>(part);
    }
    split.active = false;
    mSmallFrames = 0;
    if (decodeFrameParts(split.type, mBytes + mReadStart + kFrameHeaderSize,
                         split.prefixSize - kFrameHeaderSize, mFrameData.data(),
                         mBytes + suffixStart, split.suffixSize, frame) != STATUS_OK ||
        !claimDescriptors(split.frameStart, frame)) {
        return Read::kEnd;
    }
    frame->ownedData = &mFrameData;
    mReadNext = suffixStart + split.suffixSize;
    takeGiveBacksRead();
    return batchesClaimable() ? Read::kFrame : Read::kEnd;
}

binder_status_t FrameChannel::send(const Frame& head, const uint8_t* data, size_t dataSize,
                                   const FrameObject* objects, size_t objectCount,
                                   bool* flusherOwed, const int* descriptors,
                                   size_t descriptorCount, int32_t dataRegion) {
    // More would not fit one socket message, nor the control buffer below.
    if (descriptorCount > kMaxTransactionDescriptors) return STATUS_FAILED_TRANSACTION;
    MutexLock lock(mSendMutex);
    if (mCutOff) return STATUS_DEAD_OBJECT;
    const bool payload = framePrefixSize(head.type) != 0;
    // Large data goes through a region of the connection's (when a descriptor more fits the
    // message, and the frame goes out now): the one a parcel wrote it into, else a free one it
    // is copied to.
    Frame regionHead;
    int withRegion[kMaxTransactionDescriptors];
    const Frame* sentHead = &head;
    uint32_t regionId = 0;
    bool usedRegion = false;
    int regionDescriptor = -1;
    if (payload && dataSize > 0 && dataSize <= kRegionSize &&
        descriptorCount < kMaxTransactionDescriptors && mBacklog.size() == mBacklogStart) {
        uint8_t* region = nullptr;
        if (dataRegion >= 0 &&
            mOutgoing->send(static_cast<uint32_t>(dataRegion), &regionDescriptor)) {
            regionId = static_cast<uint32_t>(dataRegion);
            usedRegion = true;
        } else if (dataSize >= kRegionDataFrom &&
                   mOutgoing->take(&regionId, &region, &regionDescriptor)) {
            copyBytes(region, data, dataSize);
            usedRegion = true;
        }
    }
    if (usedRegion) {
        regionHead.type = head.type;
        regionHead.callId = head.callId;
        regionHead.chainedTo = head.chainedTo;
        regionHead.handle = head.handle;
        regionHead.code = head.code;
        regionHead.flags = head.flags;
        regionHead.status = head.status;
        regionHead.dataInRegion = true;
        regionHead.regionId = regionId;
        sentHead = &regionHead;
        if (descriptorCount > 0) {
            std::memcpy(withRegion, descriptors, sizeof(int) * descriptorCount);
        }
        withRegion[descriptorCount++] = regionDescriptor;
        descriptors = withRegion;
    }
    uint8_t prefix[kMaxFramePrefix];
    const size_t prefixSize = encodeFramePrefix(*sentHead, dataSize, objects, objectCount, prefix);
    iovec pieces[4];
    size_t count = 0;
    pieces[count++] = iovec{prefix, prefixSize};
    uint8_t stackSuffix[4 + 3 + (kObjectRecordSize + kOwnerRecordSize) * kStackObjects];
    std::vector<uint8_t> heapSuffix;
    if (payload) {
        const size_t sentData = usedRegion ? 0 : dataSize;
        if (sentData > 0) pieces[count++] = iovec{const_cast<uint8_t*>(data), sentData};
        const size_t suffixSize = encodedFrameSuffixSize(sentData, objects, objectCount);
        uint8_t* suffix = stackSuffix;
        if (suffixSize > sizeof(stackSuffix)) {
            try {
                heapSuffix.resize(suffixSize);
            } catch (const std::bad_alloc&) {
                if (usedRegion) mOutgoing->giveBack(regionId);
                return STATUS_NO_MEMORY;
            }
            suffix = heapSuffix.data();
        }
        encodeFrameSuffix(sentData, objects, objectCount, suffix);
        pieces[count++] = iovec{suffix, suffixSize};
    }
    // Regions of the peer's copied out go back after this frame, in the same message (after it,
    // so that the message's descriptors still come with the frame's first byte).
    uint8_t giveBacks[kMaxOwed * kGiveBackFrameSize];
    const size_t owed = mOwedCount;
    for (size_t i = 0; i < owed; ++i)
        encodeGiveBackFrame(mOwed[i], giveBacks + i * kGiveBackFrameSize);
    if (owed > 0) pieces[count++] = iovec{giveBacks, owed * kGiveBackFrameSize};
    iovec* rest = pieces;
    // Frames go out in order: with a backlog, this one waits its turn behind it.
    if (mBacklog.size() == mBacklogStart) {
        bool progressed = false;
        Sent sent = sendSome(mFd, &rest, &count, &progressed, descriptors, &descriptorCount);
        if (sent == Sent::kDescriptorsRefused) return refuseFrame(usedRegion, regionId);
        if (sent == Sent::kBroken) return STATUS_DEAD_OBJECT;
        mOwedCount = 0;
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
            sent = sendSome(mFd, &rest, &count, &progressed, descriptors, &descriptorCount);
            if (sent == Sent::kDescriptorsRefused) return refuseFrame(usedRegion, regionId);
            if (sent == Sent::kBroken) return STATUS_DEAD_OBJECT;
            if (count == 0) return STATUS_OK;
        }
    }
    // Descriptors not gone yet mean nothing of the frame went: it can still fail alone, unless
    // the peer, which reads too slowly, would hold more of them than the budget allows.
    if (descriptorCount > 0) {
        const binder_status_t backlogged = backlogDescriptors(descriptors, descriptorCount);
        if (backlogged == STATUS_DEAD_OBJECT) {
            cutOff();
            return STATUS_DEAD_OBJECT;
        }
        if (backlogged != STATUS_OK) return refuseFrame(usedRegion, regionId);
    }
    mOwedCount = 0;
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

binder_status_t FrameChannel::backlogDescriptors(const int* descriptors, size_t descriptorCount) {
    if (!mLimits.descriptors->take(descriptorCount)) return STATUS_DEAD_OBJECT;
    // The caller's descriptors may be closed before the flusher sends them.
    try {
        BacklogDescriptors owed{mBacklog.size(), std::vector<int>(descriptorCount, -1)};
        for (size_t i = 0; i < descriptorCount; ++i) {
            owed.fds[i] = fcntl(descriptors[i], F_DUPFD_CLOEXEC, 0);
            if (owed.fds[i] < 0) {
                closeAll(owed.fds);
                mLimits.descriptors->giveBack(descriptorCount);
                return STATUS_FAILED_TRANSACTION;
            }
        }
        mBacklogDescriptors.push_back(std::move(owed));
    } catch (const std::bad_alloc&) {
        mLimits.descriptors->giveBack(descriptorCount);
        return STATUS_FAILED_TRANSACTION;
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
    dropBacklogDescriptors();
    ::shutdown(mFd, SHUT_RDWR);
}

void FrameChannel::dropBacklogDescriptors() {
    for (const BacklogDescriptors& owed : mBacklogDescriptors) closeCounted(owed.fds);
    mBacklogDescriptors.clear();
}

void FrameChannel::flush() {
    auto lastProgress = std::chrono::steady_clock::now();
    MutexLock lock(mSendMutex);
    while (!mCutOff && mBacklog.size() > mBacklogStart) {
        // A frame's descriptors go with its first byte, so a send stops short of the next frame
        // that has some.
        size_t end = mBacklog.size();
        BacklogDescriptors* owed = nullptr;
        if (!mBacklogDescriptors.empty()) {
            if (mBacklogDescriptors.front().at == mBacklogStart) {
                owed = &mBacklogDescriptors.front();
                if (mBacklogDescriptors.size() > 1) end = mBacklogDescriptors[1].at;
            } else {
                end = mBacklogDescriptors.front().at;
            }
        }
        iovec piece{mBacklog.data() + mBacklogStart, end - mBacklogStart};
        iovec* rest = &piece;
        size_t count = 1;
        bool progressed = false;
        size_t owedCount = owed != nullptr ? owed->fds.size() : 0;
        // Descriptors refused now would leave the frame's bytes without them: the peer is cut
        // off, as for a broken socket.
        if (sendSome(mFd, &rest, &count, &progressed, owed != nullptr ? owed->fds.data() : nullptr,
                     &owedCount) != Sent::kSome) {
            cutOff();
            break;
        }
        if (owed != nullptr && owedCount == 0) {
            closeCounted(owed->fds);
            mBacklogDescriptors.erase(mBacklogDescriptors.begin());
        }
        const size_t sent = end - mBacklogStart - (count > 0 ? rest->iov_len : 0);
        mBacklogStart += sent;
        if (mBacklogStart == mBacklog.size()) {
            mBacklog.clear();
            mBacklogStart = 0;
            break;
        }
        if (mBacklogStart > mBacklog.size() / 2) {
            mBacklog.erase(mBacklog.begin(),
                           mBacklog.begin() + static_cast<std::ptrdiff_t>(mBacklogStart));
            for (BacklogDescriptors& each : mBacklogDescriptors) each.at -= mBacklogStart;
            mBacklogStart = 0;
        }
        const auto now = std::chrono::steady_clock::now();
        if (progressed) lastProgress = now;
        if (now - lastProgress >= mLimits.stall) {
            cutOff();
            break;
        }
        // Senders may append meanwhile: the lock is let go while the peer is waited for.
        lock.unlock();
        writable(mFd, std::min(std::chrono::milliseconds(100), mLimits.stall));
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
