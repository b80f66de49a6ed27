// The frame channel on its own, over a socketpair: whole frames out of bytes however they
// arrive, and frames sent as the wire layout says (the expected bytes are built by hand).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/Descriptors.h"
#include "support/ParcelBytes.h"
#include "support/ScriptedPeer.h"
#include "transport/FrameChannel.h"

namespace zq_test {
namespace {

using binder_host::FrameChannel;
using binder_host::FrameObject;
using binder_host::FrameType;
using binder_host::FrameView;
using binder_host::ObjectKind;

class Channel : public ::testing::Test {
protected:
    void SetUp() override { openWith(FrameChannel::Limits()); }
    void openWith(const FrameChannel::Limits& limits) {
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        channel = std::make_unique<FrameChannel>(ends[0], limits);
        peer = ends[1];
    }
    void TearDown() override {
        if (peer >= 0) close(peer);
    }

    void write(const std::vector<uint8_t>& bytes) {
        ASSERT_EQ(send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    void hangUp() {
        close(peer);
        peer = -1;
    }
    std::vector<uint8_t> readAll() {
        std::vector<uint8_t> bytes(1 << 16);
        const ssize_t got = recv(peer, bytes.data(), bytes.size(), MSG_DONTWAIT);
        bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
        return bytes;
    }

    std::unique_ptr<FrameChannel> channel;
    int peer = -1;
};

// Writes `bytes` with `descriptors` as SCM_RIGHTS on their first byte, as a peer process would.
void writeCarrying(int fd, const std::vector<uint8_t>& bytes, const std::vector<int>& descriptors) {
    std::vector<cmsghdr> control(CMSG_SPACE(sizeof(int) * descriptors.size()) / sizeof(cmsghdr) + 1,
                                 cmsghdr{});
    iovec piece{const_cast<uint8_t*>(bytes.data()), bytes.size()};
    msghdr message{};
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    if (!descriptors.empty()) {
        message.msg_control = control.data();
        message.msg_controllen = CMSG_SPACE(sizeof(int) * descriptors.size());
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int) * descriptors.size());
        std::memcpy(CMSG_DATA(header), descriptors.data(), sizeof(int) * descriptors.size());
    }
    ASSERT_EQ(sendmsg(fd, &message, MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

bool sameFile(int a, int b) {
    struct stat first {};
    struct stat second {};
    return fstat(a, &first) == 0 && fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

std::vector<uint8_t> dataOf(const FrameView& frame) {
    return std::vector<uint8_t>(frame.data, frame.data + frame.dataSize);
}

// A reader that takes only what the socket has now comes back for the rest: a frame cut short
// anywhere, the large ones whose data is read apart included, comes out whole once the rest has
// come, and the frames around it in order.
TEST_F(Channel, AFrameCutShortAnywhereComesOutWholeOnceTheRestComes) {
    const std::vector<uint8_t> small =
        transactionFrame(1, 3, 9, 0, ParcelBytes().i32(5).str("small").data());
    const std::vector<uint8_t> large =
        transactionFrame(2, 3, 9, 0, std::vector<uint8_t>(200000, 7));
    const std::vector<uint8_t> after = releaseFrame(4, 1);
    const std::vector<uint8_t> stream = joined({small, large, after});
    // Cut at each place that matters: in a header, in the fields, in the large data, in its
    // object count, at a frame's end.
    const size_t cuts[] = {3,
                           small.size() + 5,
                           small.size() + 30,
                           small.size() + 70000,
                           small.size() + large.size() - 2,
                           small.size() + large.size()};
    size_t written = 0;
    std::vector<uint64_t> calls;
    std::vector<FrameType> types;
    auto readWhatCame = [&] {
        for (;;) {
            FrameView frame;
            const FrameChannel::Read read = channel->nextIfReady(&frame);
            if (read == FrameChannel::Read::kNotYet) return;
            ASSERT_EQ(read, FrameChannel::Read::kFrame);
            types.push_back(frame.type);
            if (frame.type == FrameType::kTransaction) {
                calls.push_back(frame.callId);
                if (frame.callId == 2) {
                    ASSERT_EQ(frame.dataSize, 200000u);
                    EXPECT_EQ(frame.data[0], 7);
                    EXPECT_EQ(frame.data[199999], 7);
                }
            }
        }
    };
    for (size_t cut : cuts) {
        SCOPED_TRACE(cut);
        // The socket takes at most its buffer: the reader empties it as it goes.
        while (written < cut) {
            const size_t piece = std::min<size_t>(cut - written, 32768);
            write(std::vector<uint8_t>(
                stream.begin() + static_cast<std::ptrdiff_t>(written),
                stream.begin() + static_cast<std::ptrdiff_t>(written + piece)));
            written += piece;
            readWhatCame();
        }
    }
    write(
        std::vector<uint8_t>(stream.begin() + static_cast<std::ptrdiff_t>(written), stream.end()));
    readWhatCame();
    EXPECT_EQ(calls, (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(types, (std::vector<FrameType>{FrameType::kTransaction, FrameType::kTransaction,
                                             FrameType::kRelease}));
    // The end of the stream is the end, not a frame not yet come.
    hangUp();
    FrameView frame;
    EXPECT_EQ(channel->nextIfReady(&frame), FrameChannel::Read::kEnd);
}

TEST_F(Channel, AFrameArrivingByteByByteComesOutWhole) {
    const std::vector<uint8_t> data = ParcelBytes().i32(5).str("whole").data();
    const std::vector<uint8_t> bytes = transactionFrame(7, 3, 9, 0, data);
    std::thread writer([&] {
        for (uint8_t byte : bytes) send(peer, &byte, 1, MSG_NOSIGNAL);
    });
    FrameView frame;
    ASSERT_TRUE(channel->next(&frame));
    writer.join();
    EXPECT_EQ(frame.type, FrameType::kTransaction);
    EXPECT_EQ(frame.callId, 7u);
    EXPECT_EQ(frame.handle, 3u);
    EXPECT_EQ(frame.code, 9u);
    EXPECT_EQ(dataOf(frame), data);
    EXPECT_FALSE(channel->hasUnreadBytes());
}

TEST_F(Channel, FramesReadTogetherComeOutOneAtATime) {
    // A small frame, one larger than the buffer's first size, and a small one again, in one
    // write: the large one makes the buffer move and grow under frames already read.
    const std::vector<uint8_t> large(100 * 1024, 0x5a);
    write(joined({replyFrame(1, 0, {1, 2, 3, 4}), replyFrame(2, 0, large), releaseFrame(4, 2)}));
    FrameView frame;
    ASSERT_TRUE(channel->next(&frame));
    EXPECT_EQ(frame.callId, 1u);
    EXPECT_EQ(dataOf(frame), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_TRUE(channel->hasUnreadBytes());
    ASSERT_TRUE(channel->next(&frame));
    EXPECT_EQ(frame.callId, 2u);
    EXPECT_EQ(dataOf(frame), large);
    ASSERT_TRUE(channel->next(&frame));
    EXPECT_EQ(frame.type, FrameType::kRelease);
    EXPECT_EQ(frame.handle, 4u);
    EXPECT_EQ(frame.releaseCount, 2u);
    EXPECT_FALSE(channel->hasUnreadBytes());
}

// Sends `bytes` in pieces of `piece` bytes (all at once for 0), the first piece carrying
// `descriptors`.
void writeInPieces(int fd, const std::vector<uint8_t>& bytes, size_t piece,
                   const std::vector<int>& descriptors = {}) {
    const size_t step = piece == 0 ? bytes.size() : piece;
    for (size_t at = 0; at < bytes.size(); at += step) {
        const size_t size = std::min(step, bytes.size() - at);
        writeCarrying(fd, {bytes.begin() + at, bytes.begin() + at + size},
                      at == 0 ? descriptors : std::vector<int>{});
    }
}

// A large frame's data is read into storage of its own, apart from the frame's other bytes:
// however the bytes arrive, the frame comes out whole, with its objects and descriptors, and
// so do the frames around it.
TEST_F(Channel, ALargeFrameComesOutWholeHoweverItArrives) {
    const Pipe pipe = makePipe();
    // Not a multiple of 4, so that the data is padded.
    std::vector<uint8_t> data(200 * 1024 + 3);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 4096);
    const std::vector<WireObject> objects = {{0, kDescriptorObject, 0}, {4096, kSenderBinder, 5}};
    const std::vector<uint8_t> large = transactionFrame(7, 3, 9, 0, data, objects);
    const std::vector<uint8_t> small = replyFrame(2, 0, {1, 2, 3, 4});
    const struct {
        const char* name;
        size_t piece;
        bool smallFirst;
    } cases[] = {
        {"in one write", 0, false},
        {"behind a small frame", 0, true},
        {"in pieces that split the fields", 13, false},
        {"in pieces of odd size", 4093, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        std::thread writer([&] {
            if (c.smallFirst) write(small);
            writeInPieces(peer, large, c.piece, {pipe.writeEnd.get()});
            write(small);
        });
        FrameView frame;
        if (c.smallFirst) {
            ASSERT_TRUE(channel->next(&frame));
            EXPECT_EQ(frame.callId, 2u);
        }
        ASSERT_TRUE(channel->next(&frame));
        EXPECT_EQ(frame.type, FrameType::kTransaction);
        EXPECT_EQ(frame.callId, 7u);
        EXPECT_EQ(frame.code, 9u);
        EXPECT_NE(frame.ownedData, nullptr);
        EXPECT_EQ(dataOf(frame), data);
        ASSERT_EQ(frame.objectCount, 2u);
        EXPECT_EQ(frame.object(1).offset, 4096u);
        EXPECT_EQ(frame.object(1).handle, 5u);
        ASSERT_EQ(frame.descriptorCount, 1u);
        EXPECT_TRUE(sameFile(frame.descriptors[0], pipe.writeEnd.get()));
        ASSERT_TRUE(channel->next(&frame));
        EXPECT_EQ(frame.callId, 2u);
        EXPECT_EQ(dataOf(frame), (std::vector<uint8_t>{1, 2, 3, 4}));
        writer.join();
    }
}

// A large frame whose data size does not fit its body is refused from the first bytes, before
// its data is waited for; descriptors that come inside its data belong to no frame.
TEST_F(Channel, ALargeFrameThatIsNotConsistentEndsTheStream) {
    const Pipe pipe = makePipe();
    const std::vector<uint8_t> large = replyFrame(1, STATUS_OK, std::vector<uint8_t>(64 * 1024, 1));
    // The data size follows the header, the call id and the status.
    constexpr size_t kDataSizeAt = 8 + 8 + 4;
    uint32_t bodyLength = 0;
    std::memcpy(&bodyLength, large.data(), sizeof(bodyLength));
    auto withSizes = [&](uint32_t body, uint32_t data) {
        std::vector<uint8_t> bytes(large.begin(), large.begin() + 4096);
        std::memcpy(bytes.data(), &body, sizeof(body));
        std::memcpy(bytes.data() + kDataSizeAt, &data, sizeof(data));
        return bytes;
    };
    const auto longest = static_cast<uint32_t>(binder_host::kMaxFrameBody);
    for (const auto& c : std::vector<std::pair<const char*, std::vector<uint8_t>>>{
             // The fields take 16 bytes of the body: the padded data ends where the body does.
             {"data that leaves no room for the object count",
              withSizes(bodyLength, bodyLength - 16 - 2)},
             {"data over the limit in a body that could hold it",
              withSizes(longest, static_cast<uint32_t>(binder_host::kMaxTransactionData) + 4)},
         }) {
        SCOPED_TRACE(c.first);
        TearDown();
        SetUp();
        write(c.second);
        FrameChannel* reader = channel.get();
        Background<bool> next([reader] {
            FrameView view;
            return reader->next(&view);
        });
        ASSERT_TRUE(next.finished()) << "the channel waits for data the frame cannot hold";
        EXPECT_FALSE(next.result());
    }

    TearDown();
    SetUp();
    write({large.begin(), large.begin() + 8192});
    writeCarrying(peer, {large.begin() + 8192, large.begin() + 8200}, {pipe.writeEnd.get()});
    write({large.begin() + 8200, large.end()});
    write(replyFrame(2, STATUS_OK, {}));
    hangUp();
    int accepted = 0;
    FrameView frame;
    while (channel->next(&frame)) ++accepted;
    // They came inside the large frame, which claims none: no frame can, and it is not served.
    EXPECT_EQ(accepted, 0);
    channel.reset();
    EXPECT_EQ(openDescriptorsOn(pipe.readEnd.get()), 2u) << "a descriptor that came was left open";
}

TEST(ChannelPolling, TheBudgetIsMicrosecondsUpToTheLimit) {
    using std::chrono::microseconds;
    const struct {
        const char* setting;
        microseconds budget;
    } cases[] = {
        {nullptr, FrameChannel::kDefaultPollBudget},
        {"", FrameChannel::kDefaultPollBudget},
        {"0", microseconds(0)},
        {"40", microseconds(40)},
        {"10000", FrameChannel::kMaxPollBudget},
        {"10001", FrameChannel::kDefaultPollBudget},
        {"-5", FrameChannel::kDefaultPollBudget},
        {"40us", FrameChannel::kDefaultPollBudget},
        {"99999999999999999999999", FrameChannel::kDefaultPollBudget},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting != nullptr ? c.setting : "(unset)");
        EXPECT_EQ(FrameChannel::pollBudget(c.setting).count(), c.budget.count());
    }
}

TEST_F(Channel, TheStreamEndsAtBytesThatAreNotAFrame) {
    const std::vector<uint8_t> reply = replyFrame(1, 0, {1, 2, 3, 4});
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        // Refused from the header alone: the channel does not wait for the body.
        bool headerOnly;
    } cases[] = {
        {"a body over the limit", {0xff, 0xff, 0xff, 0x7f, 2, 0, 0, 0}, true},
        {"an unknown type", {4, 0, 0, 0, 9, 0, 0, 0}, true},
        {"a body that is not consistent", replyFrame(1, 0, {1, 2, 3, 4}, {{8, 1, 1}}), false},
        {"a release of no holds", releaseFrame(1, 0), false},
        {"a frame cut short by the end", {reply.begin(), reply.end() - 2}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        write(c.bytes);
        if (!c.headerOnly) hangUp();
        FrameView frame;
        EXPECT_FALSE(channel->next(&frame));
    }
}

TEST_F(Channel, ASentFrameHasTheWireLayout) {
    binder_host::Frame head;
    head.type = FrameType::kTransaction;
    head.callId = 0x1122334455667788ull;
    head.handle = 3;
    head.code = 9;
    head.flags = 1;
    const std::vector<uint8_t> data = ParcelBytes().i32(1).i32(0).raw({0xab}).data();
    const FrameObject objects[] = {{0, ObjectKind::kReceiverBinder, 6}};
    bool flusherOwed = false;
    ASSERT_EQ(channel->send(head, data.data(), data.size(), objects, 1, &flusherOwed), STATUS_OK);
    EXPECT_EQ(readAll(),
              transactionFrame(0x1122334455667788ull, 3, 9, 1, data, {{0, kReceiverBinder, 6}}));

    head.type = FrameType::kRelease;
    head.releaseCount = 2;
    ASSERT_EQ(channel->send(head, nullptr, 0, nullptr, 0, &flusherOwed), STATUS_OK);
    EXPECT_EQ(readAll(), releaseFrame(3, 2));
    EXPECT_FALSE(flusherOwed);
}

TEST_F(Channel, SendingToAPeerThatHungUpIsADeadObject) {
    hangUp();
    binder_host::Frame head;
    head.type = FrameType::kReply;
    bool flusherOwed = false;
    EXPECT_EQ(channel->send(head, nullptr, 0, nullptr, 0, &flusherOwed), STATUS_DEAD_OBJECT);
}

binder_host::Frame replyHead(uint64_t callId) {
    binder_host::Frame head;
    head.type = FrameType::kReply;
    head.callId = callId;
    return head;
}

TEST_F(Channel, APeerThatReadsNothingIsCutOffPastTheBacklogsBound) {
    const std::vector<uint8_t> data(256 * 1024, 0x7e);
    binder_status_t status = STATUS_OK;
    int frames = 0;
    int flushersOwed = 0;
    // None of these waits for the peer longer than the grace: the rest goes to the backlog.
    while (status == STATUS_OK && frames < 100) {
        bool flusherOwed = false;
        status =
            channel->send(replyHead(++frames), data.data(), data.size(), nullptr, 0, &flusherOwed);
        flushersOwed += flusherOwed ? 1 : 0;
    }
    EXPECT_EQ(status, STATUS_DEAD_OBJECT);
    EXPECT_EQ(flushersOwed, 1);
    // Cut off once the backlog passed its bound: no more than that, what the socket itself
    // holds, and the frames sent in shared regions, was ever kept for the peer.
    EXPECT_LE(
        static_cast<size_t>(frames) * data.size(),
        FrameChannel::kMaxBacklog + (4 + binder_host::OutgoingRegions::kMaxRegions) * data.size());
    // What reached the socket before is still there, then the stream ends.
    std::vector<uint8_t> buffer(1 << 16);
    ssize_t got = 0;
    while ((got = recv(peer, buffer.data(), buffer.size(), 0)) > 0) {
    }
    EXPECT_EQ(got, 0);
    bool flusherOwed = false;
    EXPECT_EQ(channel->send(replyHead(0), nullptr, 0, nullptr, 0, &flusherOwed),
              STATUS_DEAD_OBJECT);
}

// A backlog far short of its bound that the peer reads none of still ends: once it has sat
// unread for the stall limit, the peer is cut off and the flusher returns.
TEST_F(Channel, APeerThatReadsNoneOfItsBacklogIsCutOffOnceItStalls) {
    TearDown();
    FrameChannel::Limits limits;
    limits.stall = std::chrono::milliseconds(20);
    openWith(limits);
    // Below the size that goes through a region: every byte goes through the socket.
    const std::vector<uint8_t> data(32 * 1024, 0x5c);
    bool flusherOwed = false;
    for (uint64_t i = 1; !flusherOwed && i <= 100; ++i) {
        ASSERT_EQ(channel->send(replyHead(i), data.data(), data.size(), nullptr, 0, &flusherOwed),
                  STATUS_OK);
    }
    ASSERT_TRUE(flusherOwed) << "the socket took 3 MiB unread";
    FrameChannel* stalled = channel.get();
    Background<bool> flusher([stalled] {
        stalled->flush();
        return true;
    });
    ASSERT_TRUE(flusher.finished()) << "the flusher waits on for a peer that reads nothing";
    EXPECT_EQ(channel->send(replyHead(0), nullptr, 0, nullptr, 0, &flusherOwed),
              STATUS_DEAD_OBJECT);
    // What reached the socket before is still there, then the stream ends.
    std::vector<uint8_t> buffer(1 << 16);
    ssize_t got = 0;
    while ((got = recv(peer, buffer.data(), buffer.size(), 0)) > 0) {
    }
    EXPECT_EQ(got, 0);
}

TEST_F(Channel, ABacklogGoesOutWholeAndInOrderOnceThePeerReads) {
    FrameChannel reader(peer);
    peer = -1;
    const std::vector<uint8_t> data(256 * 1024, 0x3c);
    constexpr int kFrames = 8;
    bool anyOwed = false;
    for (int i = 1; i <= kFrames; ++i) {
        bool flusherOwed = false;
        ASSERT_EQ(channel->send(replyHead(i), data.data(), data.size(), nullptr, 0, &flusherOwed),
                  STATUS_OK);
        anyOwed = anyOwed || flusherOwed;
    }
    ASSERT_TRUE(anyOwed) << "the socket took 2 MiB unread";
    std::thread flusher([&] { channel->flush(); });
    for (int i = 1; i <= kFrames; ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        FrameView frame;
        ASSERT_TRUE(reader.next(&frame));
        EXPECT_EQ(frame.callId, static_cast<uint64_t>(i));
        EXPECT_EQ(dataOf(frame), data);
    }
    flusher.join();
    // The backlog gone, a frame goes straight out again.
    bool flusherOwed = false;
    ASSERT_EQ(channel->send(replyHead(99), nullptr, 0, nullptr, 0, &flusherOwed), STATUS_OK);
    EXPECT_FALSE(flusherOwed);
    FrameView frame;
    ASSERT_TRUE(reader.next(&frame));
    EXPECT_EQ(frame.callId, 99u);
}

// Every other frame carries two descriptors, and most go through the backlog: each arrives with
// its own frame, and every descriptor is closed once its frame is done.
TEST_F(Channel, DescriptorsArriveWithTheirOwnFramesThroughTheBacklogToo) {
    const Pipe pipe = makePipe();
    auto reader = std::make_unique<FrameChannel>(peer);
    peer = -1;
    const std::vector<uint8_t> data(2048, 0x2d);
    const FrameObject objects[] = {{0, ObjectKind::kDescriptor, 0},
                                   {8, ObjectKind::kDescriptor, 1}};
    const int descriptors[] = {pipe.readEnd.get(), pipe.writeEnd.get()};
    constexpr int kFrames = 1000;
    bool anyOwed = false;
    for (int i = 1; i <= kFrames; ++i) {
        const bool carries = i % 2 == 0;
        bool flusherOwed = false;
        ASSERT_EQ(channel->send(replyHead(i), data.data(), data.size(), carries ? objects : nullptr,
                                carries ? 2 : 0, &flusherOwed, carries ? descriptors : nullptr,
                                carries ? 2 : 0),
                  STATUS_OK);
        anyOwed = anyOwed || flusherOwed;
    }
    ASSERT_TRUE(anyOwed) << "the socket took 2 MB unread";
    std::thread flusher([&] { channel->flush(); });
    for (int i = 1; i <= kFrames; ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        FrameView frame;
        ASSERT_TRUE(reader->next(&frame));
        ASSERT_EQ(frame.callId, static_cast<uint64_t>(i));
        ASSERT_EQ(frame.descriptorCount, i % 2 == 0 ? 2u : 0u);
        for (size_t d = 0; d < frame.descriptorCount; ++d) {
            EXPECT_TRUE(sameFile(frame.descriptors[d], pipe.readEnd.get()));
        }
    }
    flusher.join();
    reader.reset();
    EXPECT_EQ(openDescriptorsOn(pipe.readEnd.get()), 2u);
}

TEST_F(Channel, DescriptorsThatDoNotMatchTheirFramesEndTheStream) {
    const Pipe pipe = makePipe();
    const int one = pipe.writeEnd.get();
    const std::vector<uint8_t> item = ParcelBytes().i32(2).i32(0).i32(2).i32(1).data();
    auto claiming = [&](uint64_t id, std::vector<WireObject> objects) {
        return replyFrame(id, STATUS_OK, item, objects);
    };
    const std::vector<WireObject> claimsOne = {{0, kDescriptorObject, 0}};
    const std::vector<WireObject> claimsTwo = {{0, kDescriptorObject, 0},
                                               {8, kDescriptorObject, 1}};
    const struct {
        const char* name;
        // Written before the first, without descriptors: one read may take both.
        std::vector<uint8_t> ahead;
        std::vector<uint8_t> first;
        std::vector<int> carried;
        std::vector<uint8_t> second;
        // Frames handed out before the stream ends.
        int accepted;
    } cases[] = {
        {"claimed and carried", {}, claiming(1, claimsTwo), {one, one}, claiming(2, {}), 2},
        {"claimed but not carried", {}, claiming(1, claimsOne), {}, claiming(2, {}), 0},
        {"fewer carried than claimed", {}, claiming(1, claimsTwo), {one}, claiming(2, {}), 0},
        {"more carried than claimed", {}, claiming(1, claimsOne), {one, one}, claiming(2, {}), 0},
        // The frame they came with is not served while they stay open.
        {"carried but not claimed", {}, claiming(1, {}), {one}, claiming(2, {}), 0},
        {"carried for the frame after one that claims none",
         claiming(1, {}),
         claiming(2, claimsOne),
         {one},
         claiming(3, {}),
         3},
        {"named out of order",
         {},
         claiming(1, {{0, kDescriptorObject, 1}, {8, kDescriptorObject, 0}}),
         {one, one},
         claiming(2, {}),
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        if (!c.ahead.empty()) write(c.ahead);
        writeCarrying(peer, c.first, c.carried);
        write(c.second);
        hangUp();
        int accepted = 0;
        FrameView frame;
        while (channel->next(&frame)) ++accepted;
        EXPECT_EQ(accepted, c.accepted);
        channel.reset();
        EXPECT_EQ(openDescriptorsOn(one), 2u) << "a descriptor that came was left open";
    }
}

// Descriptors sent inside a frame that never ends: the peer does not get to fill this process's
// descriptor table while the channel waits for the rest.
TEST_F(Channel, DescriptorsPilingUpInsideAFrameEndTheStream) {
    const Pipe pipe = makePipe();
    const std::vector<uint8_t> frame = replyFrame(1, STATUS_OK, std::vector<uint8_t>(4096, 1));
    writeCarrying(peer, {frame.begin(), frame.begin() + 16}, {pipe.writeEnd.get()});
    for (int i = 0; i < 3; ++i) writeCarrying(peer, {0}, {pipe.writeEnd.get()});
    FrameChannel* reader = channel.get();
    Background<bool> next([reader] {
        FrameView view;
        return reader->next(&view);
    });
    ASSERT_TRUE(next.finished()) << "the channel waits on, holding every descriptor sent";
    EXPECT_FALSE(next.result());
    EXPECT_EQ(openDescriptorsOn(pipe.readEnd.get()), 2u);
}

// The soft limit on open descriptors lowered for a scope, which makes the descriptor budget of
// the process for its peers (half of it) that small.
class LoweredFileLimit {
public:
    explicit LoweredFileLimit(rlim_t soft) {
        getrlimit(RLIMIT_NOFILE, &mSaved);
        rlimit lowered = mSaved;
        lowered.rlim_cur = std::min(soft, mSaved.rlim_max);
        mLowered = setrlimit(RLIMIT_NOFILE, &lowered) == 0 && lowered.rlim_cur == soft;
    }
    ~LoweredFileLimit() { setrlimit(RLIMIT_NOFILE, &mSaved); }
    LoweredFileLimit(const LoweredFileLimit&) = delete;
    LoweredFileLimit& operator=(const LoweredFileLimit&) = delete;
    bool lowered() const { return mLowered; }

private:
    rlimit mSaved{};
    bool mLowered = false;
};

// A frame whose objects name `count` descriptors.
std::vector<uint8_t> claimingDescriptors(uint64_t callId, size_t count) {
    std::vector<WireObject> objects;
    for (uint32_t i = 0; i < count; ++i) objects.push_back({8 * i, kDescriptorObject, i});
    return replyFrame(callId, STATUS_OK, std::vector<uint8_t>(8 * count), objects);
}

// Peers together hold no more descriptors than half the process's soft limit: the channel whose
// batch would pass it ends its stream and closes what came; the others go on, and once their
// descriptors are done with, another peer's fit again.
TEST_F(Channel, DescriptorsReceivedFromPeersStayWithinTheProcesssBudget) {
    constexpr size_t kBatch = binder_host::kMaxTransactionDescriptors;
    const Pipe pipe = makePipe();
    const std::vector<int> batch(kBatch, pipe.writeEnd.get());
    // A budget of one batch and a half.
    const LoweredFileLimit limit(3 * kBatch);
    ASSERT_TRUE(limit.lowered());
    ASSERT_LT(openDescriptorCount() + 2 * kBatch, 3 * kBatch) << "too many open to test";
    writeCarrying(peer, claimingDescriptors(1, kBatch), batch);
    FrameView held;
    ASSERT_TRUE(channel->next(&held));
    ASSERT_EQ(held.descriptorCount, kBatch);

    const auto otherPeerSends = [&] {
        int ends[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        FrameChannel other(ends[0]);
        writeCarrying(ends[1], claimingDescriptors(1, kBatch), batch);
        FrameView frame;
        const bool served = other.next(&frame);
        close(ends[1]);
        return served;
    };
    EXPECT_FALSE(otherPeerSends()) << "a second batch passes the budget";
    EXPECT_EQ(openDescriptorsOn(pipe.readEnd.get()), 2 + kBatch);
    // The first channel's next frame closes what its last one brought.
    write(replyFrame(2, STATUS_OK, {}));
    ASSERT_TRUE(channel->next(&held));
    EXPECT_TRUE(otherPeerSends());
    EXPECT_EQ(openDescriptorsOn(pipe.readEnd.get()), 2u);
    EXPECT_EQ(binder_host::DescriptorBudget::forPeers().held(), 0u);
}

// A peer that reads nothing holds the descriptors sent to it while they wait in its backlog; once
// they would pass the process's budget, the peer is cut off rather than the sender run out.
TEST_F(Channel, APeerWhoseBacklogWouldPassTheDescriptorBudgetIsCutOff) {
    constexpr size_t kPerFrame = 50;
    const Pipe pipe = makePipe();
    const std::vector<int> descriptors(kPerFrame, pipe.writeEnd.get());
    std::vector<FrameObject> objects;
    for (uint32_t i = 0; i < kPerFrame; ++i) {
        objects.push_back({8 * i, ObjectKind::kDescriptor, i});
    }
    // Below the size that goes through a region: the socket fills after a few frames.
    const std::vector<uint8_t> data(60 * 1024);
    // A budget of eight frames' descriptors.
    const LoweredFileLimit limit(2 * 8 * kPerFrame);
    ASSERT_TRUE(limit.lowered());
    binder_status_t status = STATUS_OK;
    for (uint64_t i = 1; status == STATUS_OK && i <= 100; ++i) {
        bool flusherOwed = false;
        status =
            channel->send(replyHead(i), data.data(), data.size(), objects.data(), objects.size(),
                          &flusherOwed, descriptors.data(), descriptors.size());
    }
    ASSERT_EQ(status, STATUS_DEAD_OBJECT);
    std::vector<uint8_t> buffer(1 << 16);
    ssize_t got = 0;
    while ((got = recv(peer, buffer.data(), buffer.size(), 0)) > 0) {
    }
    EXPECT_EQ(got, 0);
    channel.reset();
    TearDown();
    EXPECT_EQ(openDescriptorsOn(pipe.readEnd.get()), 2u);
    EXPECT_EQ(binder_host::DescriptorBudget::forPeers().held(), 0u);
    SetUp();
}

// A memfd of `size` bytes holding as much of `data` as fits at its start, with `seals` added.
::ndk::ScopedFileDescriptor makeRegion(size_t size, const std::vector<uint8_t>& data, int seals) {
    ::ndk::ScopedFileDescriptor region(
        memfd_create("test-region", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    const size_t written = std::min(size, data.size());
    if (region.get() < 0 || ftruncate(region.get(), static_cast<off_t>(size)) != 0 ||
        pwrite(region.get(), data.data(), written, 0) != static_cast<ssize_t>(written) ||
        (seals != 0 && fcntl(region.get(), F_ADD_SEALS, seals) != 0)) {
        ADD_FAILURE() << "could not make a region";
    }
    return region;
}

// A peer's region is read only when it cannot change size under the copy and holds the data.
TEST_F(Channel, ARegionFrameIsReadOnlyFromASealedRegionThatHoldsItsData) {
    const int seals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;
    constexpr size_t kData = 100 * 1024;
    const Pipe pipe = makePipe();
    const struct {
        const char* name;
        size_t regionSize;
        int seals;
        bool carried;
        bool withObject;
        bool accepted;
    } cases[] = {
        {"sealed, holding the data", binder_host::kRegionSize, seals, true, true, true},
        {"sealed, the only descriptor", binder_host::kRegionSize, seals, true, false, true},
        {"unsealed", binder_host::kRegionSize, 0, true, true, false},
        {"free to shrink", binder_host::kRegionSize, F_SEAL_GROW | F_SEAL_SEAL, true, true, false},
        {"smaller than the data", kData - 4, seals, true, true, false},
        {"larger than a region may be", binder_host::kRegionSize + 4096, seals, true, true, false},
        {"not sent", binder_host::kRegionSize, seals, false, true, false},
        {"not sent, nor any other", binder_host::kRegionSize, seals, false, false, false},
        {"a pipe, not a region", 0, 0, true, true, false},
    };
    std::vector<uint8_t> data(kData);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::ndk::ScopedFileDescriptor region =
            c.regionSize > 0 ? makeRegion(c.regionSize, data, c.seals)
                             : ::ndk::ScopedFileDescriptor(dup(pipe.readEnd.get()));
        // An object's descriptor first, then the region's.
        std::vector<int> carried;
        std::vector<WireObject> objects;
        if (c.withObject) {
            carried.push_back(pipe.writeEnd.get());
            objects.push_back({8, kDescriptorObject, 0});
        }
        if (c.carried) carried.push_back(region.get());
        writeCarrying(peer, regionTransactionFrame(7, 1, 2, kData, 3, objects), carried);
        FrameView frame;
        ASSERT_EQ(channel->next(&frame), c.accepted);
        if (c.accepted) {
            EXPECT_TRUE(frame.dataInRegion);
            EXPECT_EQ(dataOf(frame), data);
            ASSERT_EQ(frame.descriptorCount, c.withObject ? 1u : 0u);
            if (c.withObject) {
                EXPECT_TRUE(sameFile(frame.descriptors[0], pipe.writeEnd.get()));
            }
            // The region goes back with the next frame this side sends.
            bool flusherOwed = false;
            ASSERT_EQ(channel->send(replyHead(7), nullptr, 0, nullptr, 0, &flusherOwed), STATUS_OK);
            EXPECT_EQ(readAll(), joined({replyFrame(7, STATUS_OK, {}), giveBackFrame(3)}));
        }
        channel.reset();
        TearDown();
        // Whatever came, the channel closed it: only the pipe's own ends are left.
        EXPECT_EQ(openDescriptorsOn(pipe.readEnd.get()), 2u + (c.regionSize > 0 ? 0u : 1u));
        EXPECT_EQ(openDescriptorsNamed("/memfd:test-region"), c.regionSize > 0 ? 1u : 0u);
        SetUp();
    }
}

// Large data goes through the connection's regions while the peer gives them back, and through
// the socket when all are out.
TEST_F(Channel, LargeDataGoesThroughRegionsThePeerGivesBack) {
    FrameChannel receiver(peer);
    peer = -1;
    std::vector<uint8_t> data(binder_host::kRegionDataFrom);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13);
    const auto sendLarge = [&](uint64_t callId) {
        bool flusherOwed = false;
        ASSERT_EQ(
            channel->send(replyHead(callId), data.data(), data.size(), nullptr, 0, &flusherOwed),
            STATUS_OK);
    };
    const auto receive = [&](uint64_t callId, bool inRegion) {
        FrameView frame;
        ASSERT_TRUE(receiver.next(&frame));
        EXPECT_EQ(frame.callId, callId);
        EXPECT_EQ(frame.dataInRegion, inRegion);
        EXPECT_EQ(dataOf(frame), data);
    };
    const size_t regions = binder_host::OutgoingRegions::kMaxRegions;
    for (uint64_t id = 1; id <= regions + 1; ++id) {
        sendLarge(id);
        receive(id, id <= regions);
        data[id] ^= 0xff;
    }
    // An answer gives all of them back: the next large frame goes in a region again.
    bool flusherOwed = false;
    ASSERT_EQ(receiver.send(replyHead(100), nullptr, 0, nullptr, 0, &flusherOwed), STATUS_OK);
    FrameView answer;
    ASSERT_TRUE(channel->next(&answer));
    EXPECT_EQ(answer.callId, 100u);
    sendLarge(200);
    receive(200, true);
}

// A region's descriptor goes with the frame's own: with the most descriptors a message carries
// already, the large data goes inline instead.
TEST_F(Channel, LargeDataWithTheMostDescriptorsAMessageCarriesGoesInline) {
    FrameChannel receiver(peer);
    peer = -1;
    const Pipe pipe = makePipe();
    constexpr size_t kMost = binder_host::kMaxTransactionDescriptors;
    const std::vector<int> descriptors(kMost, pipe.writeEnd.get());
    std::vector<FrameObject> objects(kMost);
    for (size_t i = 0; i < kMost; ++i) {
        objects[i].kind = ObjectKind::kDescriptor;
        objects[i].offset = static_cast<uint32_t>(8 * i);
        objects[i].handle = static_cast<uint32_t>(i);
    }
    std::vector<uint8_t> data(binder_host::kRegionDataFrom);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 3);
    bool flusherOwed = false;
    ASSERT_EQ(channel->send(replyHead(1), data.data(), data.size(), objects.data(), objects.size(),
                            &flusherOwed, descriptors.data(), descriptors.size()),
              STATUS_OK);
    FrameView frame;
    ASSERT_TRUE(receiver.next(&frame));
    EXPECT_FALSE(frame.dataInRegion);
    EXPECT_EQ(dataOf(frame), data);
    ASSERT_EQ(frame.descriptorCount, kMost);
    EXPECT_TRUE(sameFile(frame.descriptors[kMost - 1], pipe.writeEnd.get()));
}

// A peer that hangs up inside the data of a frame read apart ends the stream there.
TEST_F(Channel, APeerThatHangsUpInsideALargeFramesDataEndsTheStream) {
    const std::vector<uint8_t> large =
        replyFrame(1, STATUS_OK, std::vector<uint8_t>(2 * binder_host::kRegionDataFrom, 5));
    write({large.begin(), large.begin() + static_cast<std::ptrdiff_t>(large.size() / 2)});
    hangUp();
    FrameChannel* reader = channel.get();
    Background<bool> next([reader] {
        FrameView view;
        return reader->next(&view);
    });
    ASSERT_TRUE(next.finished()) << "the channel reads on past the peer's end";
    EXPECT_FALSE(next.result());
}

// The peer gets a read-only descriptor of a region; reopened read-write through /proc, as any
// process may reopen a descriptor it holds, it still cannot change what the sender sends.
TEST(OutgoingRegion, ThePeersDescriptorReopenedCannotWriteIntoIt) {
    binder_host::OutgoingRegions regions;
    uint32_t id = 0;
    uint8_t* bytes = nullptr;
    int peerDescriptor = -1;
    ASSERT_TRUE(regions.take(&id, &bytes, &peerDescriptor));
    bytes[0] = 0x11;
    EXPECT_EQ(fcntl(peerDescriptor, F_GETFL) & O_ACCMODE, O_RDONLY);
    const uint8_t written = 0x22;
    EXPECT_NE(pwrite(peerDescriptor, &written, 1, 0), 1);
    const std::string path = "/proc/self/fd/" + std::to_string(peerDescriptor);
    ::ndk::ScopedFileDescriptor reopened(open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (reopened.get() >= 0) {
        const uint8_t other = 0x22;
        EXPECT_NE(pwrite(reopened.get(), &other, 1, 0), 1);
        void* mapped = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, reopened.get(), 0);
        EXPECT_EQ(mapped, MAP_FAILED);
        if (mapped != MAP_FAILED) {
            static_cast<uint8_t*>(mapped)[0] = other;
            munmap(mapped, 4096);
        }
        // Punching a hole would zero the sender's pages.
        EXPECT_NE(fallocate(reopened.get(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, 4096),
                  0);
    }
    EXPECT_EQ(bytes[0], 0x11);
    // The sender's own mapping still writes.
    bytes[1] = 0x33;
    EXPECT_EQ(bytes[1], 0x33);
}

// A parcel to be sent over the channel writes its large data straight into one of the
// channel's regions, which then goes out as it is; the region stays the parcel's until the
// parcel lets it go, whether or not the peer has given it back.
TEST_F(Channel, AParcelWritesLargeDataIntoARegionThatStaysItsOwn) {
    FrameChannel receiver(peer);
    peer = -1;
    const size_t size = binder_host::kRegionDataFrom + 100;
    std::vector<uint8_t> written(size);
    for (size_t i = 0; i < size; ++i) written[i] = static_cast<uint8_t>(i * 7);
    auto parcel = std::make_unique<binder_host::ParcelData>();
    parcel->sendsThrough(channel->outgoingRegions());
    // Small data first, as a parcel holds its header before a large item.
    ASSERT_TRUE(parcel->resizeForWrite(100));
    std::memcpy(parcel->data(), written.data(), 100);
    EXPECT_EQ(parcel->regionIn(channel->outgoingRegions().get()), -1);
    ASSERT_TRUE(parcel->resizeForWrite(size));
    std::memcpy(parcel->data() + 100, written.data() + 100, size - 100);
    const int32_t region = parcel->regionIn(channel->outgoingRegions().get());
    ASSERT_GE(region, 0);

    std::vector<uint8_t> other(binder_host::kRegionDataFrom, 0x33);
    const auto sendBytes = [&](uint64_t callId, const uint8_t* data, size_t dataSize,
                               int32_t dataRegion) {
        bool flusherOwed = false;
        ASSERT_EQ(channel->send(replyHead(callId), data, dataSize, nullptr, 0, &flusherOwed,
                                nullptr, 0, dataRegion),
                  STATUS_OK);
    };
    // The region the frame came in.
    const auto receive = [&](uint64_t callId, const std::vector<uint8_t>& data, bool inRegion) {
        FrameView frame;
        if (!receiver.next(&frame)) {
            ADD_FAILURE() << "no frame " << callId;
            return ~uint32_t{0};
        }
        EXPECT_EQ(frame.callId, callId);
        EXPECT_EQ(frame.dataInRegion, inRegion);
        EXPECT_EQ(dataOf(frame), data);
        return frame.regionId;
    };
    const auto giveAllBack = [&](uint64_t callId) {
        bool flusherOwed = false;
        ASSERT_EQ(receiver.send(replyHead(callId), nullptr, 0, nullptr, 0, &flusherOwed),
                  STATUS_OK);
        FrameView answer;
        ASSERT_TRUE(channel->next(&answer));
    };
    const size_t regions = binder_host::OutgoingRegions::kMaxRegions;

    sendBytes(1, parcel->data(), parcel->size(), region);
    EXPECT_EQ(receive(1, written, true), static_cast<uint32_t>(region));
    // Still on its way, the region is not sent again: the same data goes another way.
    sendBytes(2, parcel->data(), parcel->size(), region);
    EXPECT_NE(receive(2, written, true), static_cast<uint32_t>(region));
    giveAllBack(100);
    // Given back, it is still the parcel's: frames copying their data take the others only.
    for (uint64_t id = 3; id < 3 + regions; ++id) {
        sendBytes(id, other.data(), other.size(), -1);
        receive(id, other, id < 3 + regions - 1);
    }
    EXPECT_EQ(std::vector<uint8_t>(parcel->data(), parcel->data() + parcel->size()), written);
    giveAllBack(101);
    // Let go of, it is free for them too.
    parcel.reset();
    for (uint64_t id = 10; id < 10 + regions; ++id) {
        sendBytes(id, other.data(), other.size(), -1);
        receive(id, other, true);
    }
}

// Growing past what a region holds moves the data to storage of the parcel's own, and regions
// a parcel writes into outlive the channel they were made for.
TEST_F(Channel, ParcelDataLeavesItsRegionIntactAndOutlivesTheChannel) {
    binder_host::ParcelData parcel;
    parcel.sendsThrough(channel->outgoingRegions());
    const auto* regions = channel->outgoingRegions().get();
    ASSERT_TRUE(parcel.resizeForWrite(binder_host::kRegionSize));
    for (size_t i = 0; i < parcel.size(); ++i) parcel.data()[i] = static_cast<uint8_t>(i * 11);
    ASSERT_GE(parcel.regionIn(regions), 0);
    ASSERT_TRUE(parcel.resizeForWrite(binder_host::kRegionSize + 1));
    EXPECT_EQ(parcel.regionIn(regions), -1);
    bool intact = true;
    for (size_t i = 0; i < binder_host::kRegionSize; ++i) {
        intact = intact && parcel.data()[i] == static_cast<uint8_t>(i * 11);
    }
    EXPECT_TRUE(intact);

    // A parcel kept for reuse, or sent elsewhere, lets go of its region: all are free again.
    std::vector<binder_host::ParcelData> parcels(binder_host::OutgoingRegions::kMaxRegions);
    for (size_t i = 0; i < parcels.size(); ++i) {
        parcels[i].sendsThrough(channel->outgoingRegions());
        ASSERT_TRUE(parcels[i].resizeForWrite(binder_host::kRegionDataFrom));
        ASSERT_GE(parcels[i].regionIn(regions), 0);
        if (i % 2 == 0) {
            parcels[i].stopSendingThrough();
        } else {
            parcels[i].sendsThrough(std::make_shared<binder_host::OutgoingRegions>());
        }
        EXPECT_EQ(parcels[i].regionIn(regions), -1);
    }

    std::vector<binder_host::ParcelData> again(binder_host::OutgoingRegions::kMaxRegions);
    for (binder_host::ParcelData& each : again) {
        each.sendsThrough(channel->outgoingRegions());
        ASSERT_TRUE(each.resizeForWrite(binder_host::kRegionDataFrom));
        EXPECT_GE(each.regionIn(regions), 0);
    }
    binder_host::ParcelData& held = again.back();
    channel.reset();
    std::memset(held.data(), 0x44, held.size());
    ASSERT_TRUE(held.resizeForWrite(binder_host::kRegionDataFrom * 2));
    EXPECT_EQ(held.data()[0], 0x44);
}

}  // namespace
}  // namespace zq_test
