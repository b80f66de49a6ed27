// The frame channel on its own, over a socketpair: whole frames out of bytes however they
// arrive, and frames sent as the wire layout says (the expected bytes are built by hand).
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "FrameChannel.h"
#include "support/ScriptedPeer.h"
#include "support/WireBytes.h"

namespace zq_test {
namespace {

using binder_host::FrameChannel;
using binder_host::FrameObject;
using binder_host::FrameType;
using binder_host::FrameView;
using binder_host::ObjectKind;

class Channel : public ::testing::Test {
protected:
    void SetUp() override {
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        channel = std::make_unique<FrameChannel>(ends[0]);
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

std::vector<uint8_t> dataOf(const FrameView& frame) {
    return std::vector<uint8_t>(frame.data, frame.data + frame.dataSize);
}

TEST_F(Channel, AFrameArrivingByteByByteComesOutWhole) {
    const std::vector<uint8_t> data = WireBytes().i32(5).str("whole").data();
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
    const std::vector<uint8_t> data = WireBytes().i32(1).i32(0).raw({0xab}).data();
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
    // Cut off once the backlog passed its bound: no more than that, and what the socket itself
    // holds, was ever kept for the peer.
    EXPECT_LE(static_cast<size_t>(frames) * data.size(),
              FrameChannel::kMaxBacklog + size_t{4} * data.size());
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

}  // namespace
}  // namespace zq_test
