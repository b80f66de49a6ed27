// The socket of one connection, moving whole frames: it reads into its own buffer and hands
// out one frame at a time, and sends a frame from the pieces where they lie. It knows nothing
// of calls or handles.
//
// One thread at a time reads (the connection's reader), with reads that wait for the socket or
// with reads that take only what it has now, a frame cut short kept for the next read; any
// thread may send. A send never waits
// long for a peer that does not read: once the socket has taken nothing for a moment, what is
// left goes to a backlog that a flusher thread sends on. The backlog is bounded, and so is the
// time it may sit unsent; past either the peer is cut off, and its connection ends.
//
// The descriptors the channel holds for its peer (received and not yet handed out, or kept for
// the backlog) count against the process's DescriptorBudget: a peer that would pass it is cut
// off.
//
// File descriptors go as SCM_RIGHTS on the socket message that starts their frame. The kernel
// hands them out with the read that reaches that first byte and never merges two messages'
// descriptors into one read, so each batch received belongs to a frame starting within the bytes
// of its read: a frame claiming descriptors no such batch brought, or a batch that the last frame
// starting within those bytes leaves unclaimed, means the peer is broken, and ends the stream
// before that frame is handed out.
//
// A frame with kRegionDataFrom bytes of data or more carries it in a shared region instead of
// the socket, while the connection has one free (SharedRegion.h). The reader copies it out and
// owes the peer a GIVE_BACK, which goes ahead of the next frame sent; GIVE_BACK frames are taken
// in by the channel and never handed out.

#pragma once

#include <sys/uio.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <android/binder_status.h>

#include "parcel/Parcel.h"
#include "support/Mutex.h"
#include "transport/DescriptorBudget.h"
#include "transport/SharedRegion.h"
#include "transport/TransportFrame.h"

namespace binder_host {

class FrameChannel {
public:
    // What the channel puts up with from its peer, where it differs from the defaults.
    struct Limits {
        // How long a backlog may sit with none of it read before the peer is cut off.
        std::chrono::milliseconds stall = kStallLimit;
        // Where the descriptors it holds for the peer are counted; once they would pass the
        // bound, the peer is cut off.
        DescriptorBudget* descriptors = &DescriptorBudget::forPeers();
    };

    // Takes over `fd`.
    explicit FrameChannel(int fd);
    FrameChannel(int fd, const Limits& limits);
    ~FrameChannel();
    FrameChannel(const FrameChannel&) = delete;
    FrameChannel& operator=(const FrameChannel&) = delete;

    int fd() const { return mFd; }

    // The next frame, decoded in place: valid until the next call, which also closes the
    // frame's descriptors that were not taken. False when the stream is over: closed, broken, a
    // frame that is not ours (its header is refused before its body is read), or descriptors
    // that do not match the frames.
    bool next(FrameView* frame);
    // The next frame if the socket has the rest of it now, without waiting: kFrame as next()
    // gives one, kNotYet when it has not come whole (what came is kept for the next read, of
    // either kind), kEnd when the stream is over.
    enum class Read { kFrame, kNotYet, kEnd };
    Read nextIfReady(FrameView* frame);
    // Waits for the socket's next bytes, up to the limit setWaitLimit gave (which reads that
    // wait for a frame sit through): kFrame once some came (read them with nextIfReady),
    // kNotYet when none came in the time, kEnd when the stream is over.
    Read waitForBytes();
    bool setWaitLimit(std::chrono::milliseconds limit);
    // Bytes read from the socket past the last frame handed out: whoever reads next must read
    // them from here, for the socket will not show them again.
    bool hasUnreadBytes() const { return mReadEnd > mReadNext; }
    // The descriptors of the frame handed out last, which its reader keeps past the next read
    // (in a request that waits for a thread): counted against the budget until they are given
    // back, not only until the next frame.
    CountedDescriptors keepFrameDescriptors() {
        CountedDescriptors kept(mLimits.descriptors, mFrameDescriptorsCounted);
        mFrameDescriptorsCounted = 0;
        return kept;
    }
    // Gives the read buffer back while nothing is in it: a connection that calls no more
    // should not keep a page for it. The next read takes one again.
    void dropIdleBuffer();

    // Sends one frame: `head` gives its type and fields, `data` and `objects` its payload, and
    // `descriptors` the file descriptors its descriptor objects name, in order (the caller keeps
    // them; the backlog keeps duplicates). STATUS_DEAD_OBJECT when the socket is broken or the
    // peer was cut off; STATUS_FAILED_TRANSACTION, with nothing sent, when the descriptors cannot
    // go. When part of the frame went to the backlog and no flusher runs, `flusherOwed` is set:
    // the caller starts a thread that runs flush(). `dataRegion`, when not -1, is the region of
    // outgoingRegions() that `data` lies in: it goes to the peer as it is.
    binder_status_t send(const Frame& head, const uint8_t* data, size_t dataSize,
                         const FrameObject* objects, size_t objectCount, bool* flusherOwed,
                         const int* descriptors = nullptr, size_t descriptorCount = 0,
                         int32_t dataRegion = -1) EXCLUDES(mSendMutex);
    // The regions large data goes to the peer in: a parcel to be sent here writes into them.
    const std::shared_ptr<OutgoingRegions>& outgoingRegions() const { return mOutgoing; }
    // Sends the backlog as the peer reads it; returns once it is empty or the peer is cut off.
    void flush() EXCLUDES(mSendMutex);
    // For a backlog no flusher can be had for: the peer is cut off.
    void cutOffNow() EXCLUDES(mSendMutex) {
        MutexLock lock(mSendMutex);
        cutOff();
    }

    // Ends the stream both ways: the reader sees its end, sends fail.
    void shutdown();

    // A peer that leaves more than this unread is cut off, and so is one that reads none of
    // its backlog for kStallLimit (unless the channel's limits say otherwise).
    static constexpr size_t kMaxBacklog = size_t{4} << 20;
    static constexpr auto kStallLimit = std::chrono::seconds(5);
    // How long a read asks the socket without blocking before it waits for it, set in
    // microseconds by BINDER_HOST_POLL_MICROSECONDS (read once per process). Polling makes
    // small calls faster where waking a blocked thread is slow, for CPU time spent asking.
    static constexpr const char* kPollVariable = "BINDER_HOST_POLL_MICROSECONDS";
    static constexpr std::chrono::microseconds kDefaultPollBudget{0};
    static constexpr std::chrono::microseconds kMaxPollBudget{10000};
    // The budget a setting asks for; the default for none, or for one that is not a number of
    // microseconds up to kMaxPollBudget.
    static std::chrono::microseconds pollBudget(const char* setting);

    // How long a send keeps at a frame the socket will not take before it leaves the rest to
    // the flusher.
    static constexpr auto kSendGrace = std::chrono::milliseconds(10);

private:
    // Descriptors owed to the peer with the backlog byte at `at`, the first of their frame.
    struct BacklogDescriptors {
        size_t at;
        std::vector<int> fds;
    };
    // Descriptors received with the stream's bytes [from, to).
    struct ReceivedDescriptors {
        uint64_t from;
        uint64_t to;
        std::vector<int> fds;
        // More came than this process could take: the kernel closed the rest.
        bool lost;
    };

    // Adds what is left of the pieces to the backlog; false when that passes the bound.
    bool backlogRest(const iovec* pieces, size_t count) REQUIRES(mSendMutex);
    // Owes the peer duplicates of a frame's descriptors with the next byte of the backlog.
    // STATUS_FAILED_TRANSACTION when the duplicates cannot be had, STATUS_DEAD_OBJECT when they
    // would pass the budget.
    binder_status_t backlogDescriptors(const int* descriptors, size_t descriptorCount)
        REQUIRES(mSendMutex);
    void cutOff() REQUIRES(mSendMutex);
    void dropBacklogDescriptors() REQUIRES(mSendMutex);
    Read nextFrame(FrameView* frame);
    // Copies a region frame's data out of its region (the frame's last descriptor, closed here)
    // into mFrameData; false when the region is not one to be read.
    bool copyRegionData(FrameView* frame);
    void giveBack(uint32_t regionId);
    // Takes in the whole GIVE_BACK frames already read past the frame handed out.
    void takeGiveBacksRead() EXCLUDES(mSendMutex);
    void owe(uint32_t regionId) EXCLUDES(mSendMutex);
    binder_status_t refuseFrame(bool usedRegion, uint32_t regionId) REQUIRES(mSendMutex);
    // Reads the rest of a large payload frame whose prefix is in the buffer: the data into
    // mFrameData, the rest after the prefix.
    Read nextSplitFrame(FrameType type, size_t frameSize, size_t prefixSize, uint32_t dataSize,
                        FrameView* frame);
    // Goes on with the large frame whose reading stopped for bytes not come yet.
    Read resumeSplitFrame(FrameView* frame);
    // Room in the buffer for `need` bytes from mReadStart on; false when out of memory.
    bool makeRoom(size_t need);
    // Reads what the socket has (at most `room` bytes) to `into`, keeping any descriptors that
    // came with it; `from` is the stream offset of the first byte read.
    // With mWaits false it does not wait: -1 with errno EAGAIN when the socket has nothing.
    ssize_t receive(uint8_t* into, size_t room, uint64_t from);
    // What a read that got `got` bytes means for the frame: kEnd, or kNotYet for a read that
    // would have waited.
    Read shortRead(ssize_t got) const;
    // Hands the frame that starts at stream offset `start` the descriptors it claims.
    bool claimDescriptors(uint64_t start, FrameView* frame);
    // After a frame: whether each batch waiting may still be claimed by a frame to come.
    bool batchesClaimable() const;
    void closeFrameDescriptors();
    // Closes descriptors counted against the budget, and gives them back.
    void closeCounted(const std::vector<int>& fds);

    const int mFd;
    const Limits mLimits;
    Mutex mSendMutex;
    // Bytes [mBacklogStart, size) are owed to the peer, in order, before anything else.
    std::vector<uint8_t> mBacklog GUARDED_BY(mSendMutex);
    size_t mBacklogStart GUARDED_BY(mSendMutex) = 0;
    std::vector<BacklogDescriptors> mBacklogDescriptors GUARDED_BY(mSendMutex);
    bool mFlushing GUARDED_BY(mSendMutex) = false;
    bool mCutOff GUARDED_BY(mSendMutex) = false;
    const std::shared_ptr<OutgoingRegions> mOutgoing = std::make_shared<OutgoingRegions>();
    // Regions of the peer's copied out and not given back yet; more than this many owed means
    // the peer sends from regions it never had back, and the extra ones are not answered.
    static constexpr size_t kMaxOwed = 2 * OutgoingRegions::kMaxRegions;
    uint32_t mOwed[kMaxOwed] GUARDED_BY(mSendMutex) = {};
    size_t mOwedCount GUARDED_BY(mSendMutex) = 0;

    // Bytes [mReadStart, mReadEnd) came from the socket, and the frame handed out last ends at
    // mReadNext. Only the reader touches these.
    uint8_t* mBytes = nullptr;
    size_t mCapacity = 0;
    size_t mReadStart = 0;
    size_t mReadNext = 0;
    size_t mReadEnd = 0;
    // Frames that fit the buffer's first size, since the last one that did not.
    uint32_t mSmallFrames = 0;
    // The stream offset of mBytes[0].
    uint64_t mBufferOffset = 0;
    // Batches not yet claimed, in the order they came, and those of the frame handed out last.
    std::vector<ReceivedDescriptors> mReceived;
    std::vector<int> mFrameDescriptors;
    // How many came with the frame handed out last: counted until the next frame, taken or not.
    size_t mFrameDescriptorsCounted = 0;
    // The data of the last large payload frame, unless its reader took the storage.
    ParcelData mFrameData;
    // Whether the reads of the present call wait for the socket, and whether only once, up to
    // the socket's time limit.
    bool mWaits = true;
    bool mWaitsOnce = false;
    // A large frame read in parts, stopped for bytes not come yet: where it stands.
    struct SplitFrame {
        bool active = false;
        FrameType type = FrameType::kTransaction;
        size_t frameSize = 0;
        size_t prefixSize = 0;
        size_t dataBytes = 0;
        size_t suffixSize = 0;
        uint64_t frameStart = 0;
        // Data bytes read into mFrameData; once all are, the suffix is read.
        size_t got = 0;
        bool dataRead = false;
    };
    SplitFrame mSplit;
    IncomingRegions mIncoming;
};

}  // namespace binder_host
