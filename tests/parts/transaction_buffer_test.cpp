// The transaction buffer as its peers see it: a connection offers its process's buffer in its
// first frame, a sender takes its requests' places there before sending, and what a connection's
// peer took for requests that never came is free again once the connection ends. The peer is
// played by the test over a socketpair, its reservations made as a platform's would be.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include <android/binder_ibinder.h>
#include <android/binder_process.h>
#include <binder_host/socket.h>
#include <binder_host/transaction_buffer.h>

#include "transport/PeerBuffer.h"
#include "transport/TransactionBuffer.h"
#include "transport/TransportFrame.h"

namespace zq_test {
namespace {

using binder_host::BufferSlot;
using binder_host::PeerBuffer;

AIBinder* newService() {
    static AIBinder_Class* clazz = AIBinder_Class_define(
        "zq.test.Buffer", [](void*) -> void* { return nullptr; }, [](void*) {},
        [](AIBinder*, transaction_code_t, const AParcel*, AParcel*) -> binder_status_t {
            return STATUS_OK;
        });
    return AIBinder_new(clazz, nullptr);
}

bool becomesTrue(const std::function<bool()>& condition) {
    for (int i = 0; i < 2000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// One connection served by this process, its other end played here.
class ServedConnection {
public:
    ServedConnection() {
        // Binder threads read what the peer sends, and see it go.
        ABinderProcess_startThreadPool();
        int ends[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        mPeer = ends[1];
        AIBinder* service = newService();
        EXPECT_TRUE(AIBinder_Host_serveSocket(ends[0], service));
        AIBinder_decStrong(service);
    }
    ~ServedConnection() {
        if (mPeer >= 0) close(mPeer);
        if (mBuffer >= 0) close(mBuffer);
    }

    // The first frame the platform sends: the buffer and this connection's slot of it.
    bool readHello() {
        uint8_t frame[16];
        iovec piece{frame, sizeof(frame)};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        msghdr message{};
        message.msg_iov = &piece;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        if (recvmsg(mPeer, &message, MSG_WAITALL | MSG_CMSG_CLOEXEC) != sizeof(frame)) {
            return false;
        }
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        if (header == nullptr || header->cmsg_type != SCM_RIGHTS) return false;
        std::memcpy(&mBuffer, CMSG_DATA(header), sizeof(int));
        uint32_t words[4];
        std::memcpy(words, frame, sizeof(words));
        mSlot = BufferSlot{words[2], words[3], true};
        return words[0] == 8 && words[1] == static_cast<uint32_t>(binder_host::FrameType::kHello);
    }

    std::unique_ptr<PeerBuffer> mapBuffer() { return PeerBuffer::map(mBuffer, mSlot); }
    // The peer goes away.
    void hangUp() {
        close(mPeer);
        mPeer = -1;
    }

    int mPeer = -1;
    int mBuffer = -1;
    BufferSlot mSlot;
};

TEST(TransactionBuffer, ASenderTakesItsPlaceFirstAndWhatNeverCameIsFreeOnceTheConnectionEnds) {
    ABinderProcess_Host_setTransactionBufferBytes(64 * 1024);
    const size_t before = ABinderProcess_Host_getTransactionBufferBytesInUse();
    ServedConnection connection;
    ASSERT_TRUE(connection.readHello());
    std::unique_ptr<PeerBuffer> buffer = connection.mapBuffer();
    ASSERT_NE(buffer, nullptr);
    // Two-way requests may take all of it, oneway ones half.
    EXPECT_EQ(buffer->reserve(40 * 1024, false), STATUS_OK);
    EXPECT_EQ(buffer->reserve(30 * 1024, false), STATUS_FAILED_TRANSACTION);
    EXPECT_EQ(buffer->reserve(20 * 1024, true), STATUS_OK);
    EXPECT_EQ(buffer->reserve(16 * 1024, true), STATUS_FAILED_TRANSACTION);
    EXPECT_EQ(ABinderProcess_Host_getTransactionBufferBytesInUse(), before + 60 * 1024);
    // One given back by the sender, the rest left for requests that never come.
    buffer->cancel(20 * 1024, true);
    EXPECT_EQ(ABinderProcess_Host_getTransactionBufferBytesInUse(), before + 40 * 1024);
    connection.hangUp();
    EXPECT_TRUE(becomesTrue(
        [&] { return ABinderProcess_Host_getTransactionBufferBytesInUse() == before; }));
    // The slot is closed: nothing more can be reserved through it.
    EXPECT_EQ(buffer->reserve(8, false), STATUS_DEAD_OBJECT);
    EXPECT_EQ(ABinderProcess_Host_getTransactionBufferBytesInUse(), before);
    ABinderProcess_Host_setTransactionBufferBytes(0);
}

// What is left fits exactly, of the buffer and of the oneway half; a request's objects cost 8
// bytes each on top of its data, as a device's driver counts them.
TEST(TransactionBuffer, ARequestCostingExactlyWhatIsLeftFits) {
    EXPECT_EQ(binder_host::transactionBufferCost(100, 0, false), 104u);
    EXPECT_EQ(binder_host::transactionBufferCost(100, 3, false), 104u + 3 * 8);
    EXPECT_EQ(binder_host::transactionBufferCost(100, 3, true), 104u + 3 * 8 + 96);
    constexpr size_t kBuffer = 64 * 1024;
    ABinderProcess_Host_setTransactionBufferBytes(kBuffer);
    ServedConnection connection;
    ASSERT_TRUE(connection.readHello());
    std::unique_ptr<PeerBuffer> buffer = connection.mapBuffer();
    ASSERT_NE(buffer, nullptr);
    const size_t before = ABinderProcess_Host_getTransactionBufferBytesInUse();
    ASSERT_EQ(before, 0u) << "another test's requests still hold the buffer";
    EXPECT_EQ(buffer->reserve(20 * 1024, true), STATUS_OK);
    EXPECT_EQ(buffer->reserve(12 * 1024, true), STATUS_OK);
    EXPECT_EQ(buffer->reserve(8, true), STATUS_FAILED_TRANSACTION);
    EXPECT_EQ(buffer->reserve(kBuffer - 32 * 1024, false), STATUS_OK);
    EXPECT_EQ(buffer->reserve(8, false), STATUS_FAILED_TRANSACTION);
    buffer->cancel(32 * 1024, true);
    buffer->cancel(kBuffer - 32 * 1024, false);
    // Taken as it arrives, from a peer that did not reserve, the same.
    EXPECT_TRUE(binder_host::reserveTransactionBuffer(kBuffer, false));
    EXPECT_FALSE(binder_host::reserveTransactionBuffer(8, false));
    binder_host::releaseTransactionBuffer(kBuffer, false);
    EXPECT_EQ(ABinderProcess_Host_getTransactionBufferBytesInUse(), 0u);
    ABinderProcess_Host_setTransactionBufferBytes(0);
}

TEST(TransactionBuffer, EachConnectionHasASlotOfItsOwn) {
    ServedConnection first;
    ServedConnection second;
    ASSERT_TRUE(first.readHello());
    ASSERT_TRUE(second.readHello());
    EXPECT_NE(first.mSlot.index, second.mSlot.index);
    std::unique_ptr<PeerBuffer> firstBuffer = first.mapBuffer();
    std::unique_ptr<PeerBuffer> secondBuffer = second.mapBuffer();
    ASSERT_NE(firstBuffer, nullptr);
    ASSERT_NE(secondBuffer, nullptr);
    const size_t before = ABinderProcess_Host_getTransactionBufferBytesInUse();
    ASSERT_EQ(firstBuffer->reserve(1000, false), STATUS_OK);
    ASSERT_EQ(secondBuffer->reserve(2000, false), STATUS_OK);
    // The end of one gives back only what its own peer took.
    first.hangUp();
    EXPECT_TRUE(becomesTrue(
        [&] { return ABinderProcess_Host_getTransactionBufferBytesInUse() == before + 2000; }));
    secondBuffer->cancel(2000, false);
    EXPECT_EQ(ABinderProcess_Host_getTransactionBufferBytesInUse(), before);
}

// A peer's buffer is mapped only when it cannot be shrunk under us, which would make a reserve
// fault; a connection whose peer offers another closes.
TEST(TransactionBuffer, ABufferThatCouldShrinkIsRefused) {
    const int fd = memfd_create("zq-test-unsealed", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(binder_host::kTransactionBufferPageBytes)), 0);
    EXPECT_EQ(PeerBuffer::map(fd, BufferSlot{0, 1, true}), nullptr);
    ASSERT_EQ(fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW), 0);
    // Sealed, but not a buffer: nothing that says it is one.
    EXPECT_EQ(PeerBuffer::map(fd, BufferSlot{0, 1, true}), nullptr);

    const int unsealed = memfd_create("zq-test-unsealed", MFD_CLOEXEC);
    ASSERT_EQ(ftruncate(unsealed, static_cast<off_t>(binder_host::kTransactionBufferPageBytes)), 0);
    ServedConnection connection;
    ASSERT_TRUE(connection.readHello());
    const uint32_t hello[4] = {8, static_cast<uint32_t>(binder_host::FrameType::kHello), 0, 1};
    iovec piece{const_cast<uint32_t*>(hello), sizeof(hello)};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msghdr message{};
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &unsealed, sizeof(int));
    ASSERT_EQ(sendmsg(connection.mPeer, &message, MSG_NOSIGNAL),
              static_cast<ssize_t>(sizeof(hello)));
    char byte = 0;
    EXPECT_EQ(recv(connection.mPeer, &byte, 1, 0), 0) << "the connection stayed open";
    close(unsealed);
    close(fd);
}

}  // namespace
}  // namespace zq_test
