// A served binder against a peer that writes every frame by hand: hostile frames close that
// one connection and nothing else, and legal frames right at the limits still travel.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_process.h>
#include <android/binder_status.h>
#include <binder_host/test_support.h>
#include <binder_host/transaction_buffer.h>

#include "support/ParcelBytes.h"
#include "support/RuntimeFolder.h"
#include "support/ScriptedPeer.h"

namespace zq_test {
namespace {

// Drives a served binder and a binder proxy over connections whose far end is a script writing raw
// frames, and checks what each side does at and just past the data and object limits. One class
// serves both roles: its transaction handler counts, creates or returns binders, so the size of a
// request or reply is set by the test. Small builders produce frames that break the layout, where
// the shared helpers produce consistent ones. A test writes a frame, reads the answer by call id,
// and then pings, on the same connection to show it survived or on a fresh one to show the service
// did.
constexpr uint32_t kMaxData = 1024 * 1024;
// Both limits are inclusive: 4096 objects travel and 4097 do not, just as 1 MiB of data travels
// and 4 bytes more does not.
constexpr uint32_t kMaxObjects = 4096;
// The four characters of _PNG packed with the first in the highest byte, 0x5f504e47. It lies
// outside the codes the handler below knows, yet the tests expect STATUS_OK for it.
constexpr transaction_code_t kPingCode = ('_' << 24) | ('P' << 16) | ('N' << 8) | 'G';

// Replies with the number of binders at the front of the request.
constexpr transaction_code_t kCountBinders = FIRST_CALL_TRANSACTION;
// Replies with one binder of its own, made for the call.
constexpr transaction_code_t kGiveBinder = FIRST_CALL_TRANSACTION + 1;
// Request: int32 binders, int32 bytes. Replies with that many binders (the service itself),
// then that many zero bytes.
constexpr transaction_code_t kReplyOfSize = FIRST_CALL_TRANSACTION + 2;

// Waits for a permit, then answers.
constexpr transaction_code_t kWaitForPermit = FIRST_CALL_TRANSACTION + 3;
std::atomic<int> permits{0};

// The calls the service has run, and the code of the last.
std::atomic<int64_t> servedCalls{0};
std::atomic<transaction_code_t> lastServedCode{0};

binder_status_t serveLimits(AIBinder* self, transaction_code_t code, const AParcel* request,
                            AParcel* reply) {
    lastServedCode.store(code);
    ++servedCalls;
    switch (code) {
        case kCountBinders: {
            int32_t count = 0;
            for (;;) {
                ::ndk::SpAIBinder binder;
                if (AParcel_readStrongBinder(request, binder.getR()) != STATUS_OK ||
                    binder.get() == nullptr) {
                    break;
                }
                ++count;
            }
            return AParcel_writeInt32(reply, count);
        }
        case kGiveBinder: {
            ::ndk::SpAIBinder given(AIBinder_new(AIBinder_getClass(self), nullptr));
            return AParcel_writeStrongBinder(reply, given.get());
        }
        case kReplyOfSize: {
            int32_t binders = 0;
            int32_t bytes = 0;
            if (AParcel_readInt32(request, &binders) != STATUS_OK ||
                AParcel_readInt32(request, &bytes) != STATUS_OK) {
                return STATUS_BAD_VALUE;
            }
            for (int32_t i = 0; i < binders; ++i) {
                binder_status_t status = AParcel_writeStrongBinder(reply, self);
                if (status != STATUS_OK) return status;
            }
            for (int32_t i = 0; i < bytes / 4; ++i) {
                binder_status_t status = AParcel_writeInt32(reply, 0);
                if (status != STATUS_OK) return status;
            }
            return STATUS_OK;
        }
        case kWaitForPermit:
            for (;;) {
                int left = permits.load();
                if (left > 0 && permits.compare_exchange_weak(left, left - 1)) return STATUS_OK;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        default:
            return STATUS_UNKNOWN_TRANSACTION;
    }
}

// The class is defined once, on first use, and shared by the services and the proxy. The proxy
// must be associated with this same class, whose descriptor the scripted peer repeats by hand. The
// create callback passes its argument through, here null, so the destroy callback has nothing to
// free.
AIBinder_Class* limitsClass() {
    static AIBinder_Class* clazz = [] {
        AIBinder_Class* defined = AIBinder_Class_define(
            "zq.test.FrameLimits", [](void* args) { return args; }, [](void*) {}, serveLimits);
        // The peer's requests are written by hand and carry no interface token.
        AIBinder_Class_disableInterfaceTokenHeader(defined);
        return defined;
    }();
    return clazz;
}

// Appends the value lowest byte first, whatever the byte order of the host: 0xdeadbeef goes out as
// ef, be, ad, de.
void put32(std::vector<uint8_t>* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A frame with exactly the body given, whatever it says.
std::vector<uint8_t> rawFrame(uint32_t type, const std::vector<uint8_t>& body) {
    // The length field counts the body alone, without these 8 header bytes. It is always true to
    // the body given, so a case built here is wrong inside the body and not in its length.
    std::vector<uint8_t> frame;
    put32(&frame, static_cast<uint32_t>(body.size()));
    put32(&frame, type);
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

// A transaction's fields up to its payload: call id, chained-to, handle, code, flags.
std::vector<uint8_t> transactionHead(uint64_t callId, uint32_t handle, transaction_code_t code) {
    std::vector<uint8_t> body;
    // A 64-bit call id is written low half first, which makes the two calls equal to one
    // little-endian 64-bit field. The whole head is 28 bytes: 8 + 8 + 4 + 4 + 4.
    put32(&body, static_cast<uint32_t>(callId));
    put32(&body, static_cast<uint32_t>(callId >> 32));
    put32(&body, 0);
    put32(&body, 0);
    put32(&body, handle);
    put32(&body, code);
    put32(&body, 0);
    return body;
}

// `count` binders of the peer, 8 bytes apart from the start of the data.
std::vector<WireObject> peerBinders(uint32_t count) {
    std::vector<WireObject> objects;
    // Handles start at 1 and are all different, so nothing here repeats a binder. Each object
    // takes 8 bytes, so the data has to be at least 8 * count long: 32768 bytes for 4096.
    for (uint32_t i = 0; i < count; ++i) objects.push_back({8 * i, kSenderBinder, i + 1});
    return objects;
}

std::vector<uint8_t> replyOfSizeRequest(int32_t binders, int32_t bytes) {
    return ParcelBytes().i32(binders).i32(bytes).data();
}

// Holds one service and one connection to it. Tests that end or spoil a connection open their own
// ScriptedPeer to the same service and leave the member alone.
class FrameLimits : public ::testing::Test {
protected:
    void SetUp() override {
        // This process serves the peer: its binder threads run the calls.
        ABinderProcess_startThreadPool();
        service.set(AIBinder_new(limitsClass(), nullptr));
        ASSERT_TRUE(peer.serve(service.get()));
    }

    // Reads frames until the reply to `callId`; the platform may send releases first.
    static bool replyTo(ScriptedPeer& from, uint64_t callId, SeenFrame* reply) {
        for (;;) {
            if (!from.read(reply)) return false;
            if (reply->type == kFrameReply && reply->callId == callId) return true;
            // Releases are skipped, but any other frame ends the search, including a reply to a
            // different call. A caller must therefore collect replies in the order it made the
            // calls, with none left unread.
            if (reply->type != kFrameRelease) return false;
        }
    }

    static void expectPingAnswered(ScriptedPeer& on, uint64_t callId) {
        // Addressed to handle 0, the root, with empty data. It works only while the peer still has
        // a hold on the root.
        on.write(transactionFrame(callId, 0, kPingCode, 0, {}));
        SeenFrame reply;
        ASSERT_TRUE(replyTo(on, callId, &reply));
        EXPECT_EQ(reply.status, STATUS_OK);
    }

    // The service still answers a connection of its own.
    void expectServiceServesOthers() {
        // Uses a new connection because the one under test may be closed; call id 1 cannot clash
        // with ids used there.
        ScriptedPeer other;
        ASSERT_TRUE(other.serve(service.get()));
        expectPingAnswered(other, 1);
    }

    ::ndk::SpAIBinder service;
    ScriptedPeer peer;
};

TEST_F(FrameLimits, AHostileFrameClosesOnlyItsConnection) {
    std::vector<uint8_t> trailing = transactionHead(1, 0, kPingCode);
    put32(&trailing, 0);  // no data
    put32(&trailing, 0);  // no objects
    put32(&trailing, 0xdeadbeef);

    std::vector<uint8_t> dataPastBody = transactionHead(1, 0, kCountBinders);
    put32(&dataPastBody, 64);
    put32(&dataPastBody, 0);

    std::vector<uint8_t> countWithoutRecords = transactionHead(1, 0, kCountBinders);
    put32(&countWithoutRecords, 8);
    put32(&countWithoutRecords, 0);
    put32(&countWithoutRecords, 0);
    put32(&countWithoutRecords, 1);

    const std::vector<uint8_t> eightBytes(8);
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"a data size past the body", rawFrame(kFrameTransaction, dataPastBody)},
        {"an object count with no object records",
         rawFrame(kFrameTransaction, countWithoutRecords)},
        {"4 trailing bytes", rawFrame(kFrameTransaction, trailing)},
        {"data of 1 MiB + 4",
         transactionFrame(1, 0, kCountBinders, 0, std::vector<uint8_t>(kMaxData + 4))},
        {"4097 objects",
         transactionFrame(1, 0, kCountBinders, 0, std::vector<uint8_t>(8 * (kMaxObjects + 1)),
                          peerBinders(kMaxObjects + 1))},
        {"an object at an unaligned offset",
         transactionFrame(1, 0, kCountBinders, 0, std::vector<uint8_t>(16),
                          {{2, kSenderBinder, 1}})},
        {"two objects that overlap",
         transactionFrame(1, 0, kCountBinders, 0, std::vector<uint8_t>(16),
                          {{0, kSenderBinder, 1}, {4, kSenderBinder, 2}})},
        {"an object running past the end of the data",
         transactionFrame(1, 0, kCountBinders, 0, eightBytes, {{4, kSenderBinder, 1}})},
        {"an object of an unknown kind",
         transactionFrame(1, 0, kCountBinders, 0, eightBytes, {{0, 3, 0}})},
        {"a binder of a stability no binder has",
         transactionFrame(1, 0, kCountBinders, 0, eightBytes, {{0, kSenderBinder | (5u << 8), 1}})},
        {"a binder of ours coming home with a stability",
         transactionFrame(1, 0, kCountBinders, 0, eightBytes,
                          {{0, kReceiverBinder | (4u << 8), 0}})},
        {"an object naming a binder of ours never handed out",
         transactionFrame(1, 0, kCountBinders, 0, eightBytes, {{0, kReceiverBinder, 99}})},
        {"a release of no holds", releaseFrame(0, 0)},
        {"a release of two holds on handle 0, held once", releaseFrame(0, 2)},
        {"a release of a handle never handed out", releaseFrame(99, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer hostile;
        ASSERT_TRUE(hostile.serve(service.get()));
        // A call of the same connection before shows it open up to the hostile frame.
        expectPingAnswered(hostile, 7);
        hostile.write(c.bytes);
        EXPECT_TRUE(hostile.seesHangUp());
        expectServiceServesOthers();
        EXPECT_EQ(ABinderProcess_Host_getTransactionBufferBytesInUse(), 0u)
            << "the frame's place in the buffer is still taken";
    }
}

TEST_F(FrameLimits, ATransactionToAReleasedHandleAnswersDeadObject) {
    const struct {
        const char* name;
        bool root;
        bool handedOut;
    } cases[] = {
        {"the root, after its last hold went", true, true},
        {"a binder handed out, then released", false, true},
        {"a handle never handed out", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer scripted;
        ASSERT_TRUE(scripted.serve(service.get()));
        uint32_t handle = c.handedOut ? 0 : 99;
        if (!c.root && c.handedOut) {
            scripted.write(transactionFrame(1, 0, kGiveBinder, 0, {}));
            SeenFrame given;
            ASSERT_TRUE(replyTo(scripted, 1, &given));
            ASSERT_EQ(given.status, STATUS_OK);
            ASSERT_EQ(given.objects.size(), 1u);
            ASSERT_EQ(given.objects[0].kind, kSenderBinder);
            handle = given.objects[0].handle;
            ASSERT_NE(handle, 0u);
        }
        if (c.handedOut) scripted.write(releaseFrame(handle, 1));
        scripted.write(transactionFrame(2, handle, kPingCode, 0, {}));
        SeenFrame reply;
        ASSERT_TRUE(replyTo(scripted, 2, &reply));
        EXPECT_EQ(reply.status, STATUS_DEAD_OBJECT);
        EXPECT_TRUE(reply.data.empty());
        EXPECT_EQ(ABinderProcess_Host_getTransactionBufferBytesInUse(), 0u);
        // Still open: the handle named nothing, the frame was well formed.
        if (!c.root) expectPingAnswered(scripted, 3);
    }
    expectServiceServesOthers();
}

// A peer that cannot reserve hears whether each oneway call was queued; once each has run, or
// was refused, its place in the buffer is free again.
TEST_F(FrameLimits, OnewayCallsGiveTheirPlaceInTheBufferBack) {
    constexpr uint64_t kCalls = 200;
    const std::vector<uint8_t> data(1024);
    for (uint64_t id = 1; id <= kCalls; ++id) {
        // Every other one to a handle never handed out.
        peer.write(transactionFrame(id, id % 2 == 0 ? 0 : 99, kCountBinders, FLAG_ONEWAY, data));
    }
    for (uint64_t id = 1; id <= kCalls; ++id) {
        SeenFrame reply;
        ASSERT_TRUE(replyTo(peer, id, &reply));
        EXPECT_EQ(reply.status, id % 2 == 0 ? STATUS_OK : STATUS_DEAD_OBJECT);
    }
    // The queued ones run on a binder thread meanwhile.
    size_t inUse = 0;
    for (int i = 0; i < 1000 && (inUse = ABinderProcess_Host_getTransactionBufferBytesInUse()) > 0;
         ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(inUse, 0u);
}

// An owner's endpoint is reached only when the very process it names answers: a socket another
// process listens on in its place is let go unread.
TEST_F(FrameLimits, AnOwnerEndpointAnsweredByAnotherProcessIsNotReached) {
    RuntimeFolder folder("zq-impostor-");
    const std::string endpoints = folder.path() + "/%processes";
    ASSERT_EQ(mkdir(endpoints.c_str(), 0700), 0);
    // The parent is alive and of this user, but this process answers for it.
    const pid_t named = getppid();
    const int listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = endpoints + "/" + std::to_string(named);
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(listening, 4), 0);
    // A binder of that process's, which the service must reach to run the call.
    std::vector<uint8_t> body = transactionHead(1, 0, kCountBinders);
    for (uint32_t word : {8u, 0u, 0u, 1u, 0u, 4u, 1u, static_cast<uint32_t>(named), 1u, 0u}) {
        put32(&body, word);
    }
    peer.write(rawFrame(kFrameTransaction, body));
    pollfd waiting{listening, POLLIN, 0};
    ASSERT_EQ(poll(&waiting, 1, 10000), 1) << "the owner was never looked for";
    const int reached = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(reached, 0);
    pollfd answer{reached, POLLIN, 0};
    ASSERT_EQ(poll(&answer, 1, 10000), 1);
    char first = 0;
    EXPECT_EQ(recv(reached, &first, 1, 0), 0) << "the service spoke to the impostor";
    close(reached);
    close(listening);
    SeenFrame reply;
    ASSERT_TRUE(replyTo(peer, 1, &reply));
    EXPECT_EQ(reply.status, STATUS_DEAD_OBJECT);
}

// A oneway call naming a binder whose owner cannot be reached is dropped in its turn, never
// delivered with a null binder; the call after it runs, and what they held of the queue is
// free again.
TEST_F(FrameLimits, AOnewayCallWhoseOwnerCannotBeReachedIsNotDelivered) {
    const int64_t before = servedCalls.load();
    // The parent has no endpoint to reach it by.
    std::vector<uint8_t> body = transactionHead(1, 0, kCountBinders);
    body[24] = FLAG_ONEWAY;
    for (uint32_t word : {8u, 0u, 0u, 1u, 0u, 4u, 1u, static_cast<uint32_t>(getppid()), 1u, 0u}) {
        put32(&body, word);
    }
    peer.write(joined(
        {rawFrame(kFrameTransaction, body), transactionFrame(2, 0, kGiveBinder, FLAG_ONEWAY, {})}));
    for (uint64_t id = 1; id <= 2; ++id) {
        SeenFrame queued;
        ASSERT_TRUE(replyTo(peer, id, &queued));
        EXPECT_EQ(queued.status, STATUS_OK);
    }
    // Both were queued: once the queue is empty, both had their turn.
    for (int i = 0; i < 1000 && AIBinder_Host_getPendingOnewayBytes(service.get()) > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(AIBinder_Host_getPendingOnewayBytes(service.get()), 0);
    EXPECT_EQ(servedCalls.load() - before, 1);
    EXPECT_EQ(lastServedCode.load(), kGiveBinder);
}

// A binder's queued oneway calls count until each has run, the running one included.
TEST_F(FrameLimits, PendingOnewayBytesGoDownAsEachCallRuns) {
    for (uint64_t id = 1; id <= 3; ++id) {
        peer.write(transactionFrame(id, 0, kWaitForPermit, FLAG_ONEWAY, std::vector<uint8_t>(64)));
        SeenFrame queued;
        ASSERT_TRUE(replyTo(peer, id, &queued));
        ASSERT_EQ(queued.status, STATUS_OK);
    }
    const int64_t all = AIBinder_Host_getPendingOnewayBytes(service.get());
    EXPECT_GT(all, 0);
    for (int left = 2; left >= 0; --left) {
        SCOPED_TRACE(std::to_string(left) + " left");
        ++permits;
        int64_t pending = all;
        for (int i = 0; i < 1000 && (pending = AIBinder_Host_getPendingOnewayBytes(service.get())) >
                                        all * left / 3;
             ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(pending, all * left / 3);
    }
}

TEST_F(FrameLimits, ARequestAtTheLimitsTravels) {
    // The largest request takes more than the default buffer.
    ABinderProcess_Host_setTransactionBufferBytes(size_t{4} << 20);
    const struct {
        const char* name;
        uint32_t dataSize;
        std::vector<WireObject> objects;
    } cases[] = {
        {"1 MiB of data with 4096 binders", kMaxData, peerBinders(kMaxObjects)},
        {"binders at offsets 0 and 8", 16, {{0, kSenderBinder, 1}, {8, kSenderBinder, 2}}},
        {"the same binder twice", 16, {{0, kSenderBinder, 1}, {8, kSenderBinder, 1}}},
    };
    uint64_t callId = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        peer.write(transactionFrame(callId, 0, kCountBinders, 0, std::vector<uint8_t>(c.dataSize),
                                    c.objects));
        SeenFrame reply;
        ASSERT_TRUE(replyTo(peer, callId, &reply));
        EXPECT_EQ(reply.status, STATUS_OK);
        EXPECT_EQ(reply.data, ParcelBytes().i32(static_cast<int32_t>(c.objects.size())).data());
        expectPingAnswered(peer, callId + 1);
        callId += 2;
    }
    ABinderProcess_Host_setTransactionBufferBytes(0);
}

TEST_F(FrameLimits, AReplyPastTheLimitsFailsTheCallAndKeepsTheConnection) {
    // The request is 8 bytes in each case; what passes a limit is the reply the service builds
    // from it. The caller then gets a failed status with no data or objects.
    const struct {
        const char* name;
        int32_t binders;
        int32_t bytes;
        binder_status_t status;
    } cases[] = {
        {"exactly 1 MiB", 0, static_cast<int32_t>(kMaxData), STATUS_OK},
        {"4096 binders", static_cast<int32_t>(kMaxObjects), 0, STATUS_OK},
        {"1 MiB + 4", 0, static_cast<int32_t>(kMaxData) + 4, STATUS_FAILED_TRANSACTION},
        {"4097 binders", static_cast<int32_t>(kMaxObjects) + 1, 0, STATUS_FAILED_TRANSACTION},
    };
    uint64_t callId = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        peer.write(
            transactionFrame(callId, 0, kReplyOfSize, 0, replyOfSizeRequest(c.binders, c.bytes)));
        SeenFrame reply;
        ASSERT_TRUE(replyTo(peer, callId, &reply));
        EXPECT_EQ(reply.status, c.status);
        if (c.status == STATUS_OK) {
            // A binder takes 8 bytes of data as well as an object record, so 4096 binders give
            // 32768 bytes.
            EXPECT_EQ(reply.data.size(),
                      8u * static_cast<size_t>(c.binders) + static_cast<size_t>(c.bytes));
            EXPECT_EQ(reply.objects.size(), static_cast<size_t>(c.binders));
            // Every binder was the service: handle 0, held once more each time.
            if (!reply.objects.empty()) {
                // Gives back just the holds this reply added. The hold the connection began with
                // stays, so the ping below still finds the root.
                peer.write(releaseFrame(0, static_cast<uint32_t>(reply.objects.size())));
            }
        } else {
            EXPECT_TRUE(reply.data.empty());
            EXPECT_TRUE(reply.objects.empty());
        }
        expectPingAnswered(peer, callId + 1);
        callId += 2;
    }
}

// The calling side: a reply the peer writes by hand fails the call and closes the connection.
TEST(BrokenReply, FailsTheCallAndClosesTheConnection) {
    const struct {
        const char* name;
        binder_status_t status;
        // A function rather than ready bytes, because the reply must carry the call id of a
        // request not yet read.
        std::vector<uint8_t> (*reply)(uint64_t callId);
    } cases[] = {
        {"16 bytes without its status", STATUS_DEAD_OBJECT,
         [](uint64_t callId) {
             // A reply needs at least 20 bytes: call id 8, status 4, data size 4, object count 4.
             // Without the status these 16 cannot be read as a reply, so the caller sees the
             // connection die. The other case is well formed but names a missing binder, which
             // gives a status of its own.
             std::vector<uint8_t> body;
             put32(&body, static_cast<uint32_t>(callId));
             put32(&body, static_cast<uint32_t>(callId >> 32));
             put32(&body, 0);  // data size
             put32(&body, 0);  // object count
             return rawFrame(kFrameReply, body);
         }},
        {"naming a receiver binder that does not exist", STATUS_BAD_VALUE,
         [](uint64_t callId) {
             return replyFrame(callId, STATUS_OK, std::vector<uint8_t>(8),
                               {{0, kReceiverBinder, 99}});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer scripted;
        ::ndk::SpAIBinder binder = scripted.connect();
        ASSERT_NE(binder.get(), nullptr);
        // The ping blocks until it is answered, and the answer is written by this thread, so it
        // runs in the background. The lambda holds its own reference to the binder.
        Background<binder_status_t> ping([binder] { return AIBinder_ping(binder.get()); });
        SeenFrame request;
        ASSERT_TRUE(scripted.read(&request));
        scripted.write(c.reply(request.callId));
        ASSERT_TRUE(ping.finished());
        EXPECT_EQ(ping.result(), c.status);
        EXPECT_TRUE(scripted.seesHangUp());
        EXPECT_FALSE(AIBinder_isAlive(binder.get()));
    }
}

// A request made through a proxy: data of `bytes` zero bytes, a string of `characters` ASCII
// characters unless 0, then `binders` times one binder.
binder_status_t callWith(AIBinder* remote, AIBinder* carried, size_t bytes, size_t characters,
                         size_t binders) {
    ::ndk::ScopedAParcel request;
    ::ndk::ScopedAParcel reply;
    binder_status_t status = AIBinder_prepareTransaction(remote, request.getR());
    for (size_t i = 0; status == STATUS_OK && i < bytes / 4; ++i) {
        status = AParcel_writeInt32(request.get(), 0);
    }
    if (status == STATUS_OK && characters > 0) {
        const std::string text(characters, 'x');
        status = AParcel_writeString(request.get(), text.data(), static_cast<int32_t>(text.size()));
    }
    for (size_t i = 0; status == STATUS_OK && i < binders; ++i) {
        status = AParcel_writeStrongBinder(request.get(), carried);
    }
    if (status != STATUS_OK) return status;
    return AIBinder_transact(remote, kCountBinders, request.getR(), reply.getR(), 0);
}

TEST(ClientRequest, PastTheLimitsFailsOnTheSendingSideAndKeepsTheConnection) {
    ScriptedPeer scripted;
    ::ndk::SpAIBinder remote = scripted.connect();
    ASSERT_NE(remote.get(), nullptr);
    {
        // A proxy makes requests once it knows the class: the descriptor query comes first.
        AIBinder* target = remote.get();
        Background<bool> associating(
            [target] { return AIBinder_associateClass(target, limitsClass()); });
        SeenFrame query;
        ASSERT_TRUE(scripted.read(&query));
        scripted.write(
            replyFrame(query.callId, STATUS_OK, ParcelBytes().str("zq.test.FrameLimits").data()));
        ASSERT_TRUE(associating.finished());
        ASSERT_TRUE(associating.result());
    }
    ::ndk::SpAIBinder carried(AIBinder_new(limitsClass(), nullptr));
    const struct {
        const char* name;
        size_t bytes;
        size_t characters;
        size_t binders;
        bool travels;
    } cases[] = {
        {"exactly 1 MiB", kMaxData, 0, 0, true},
        {"4096 binders", 0, 0, kMaxObjects, true},
        {"1 MiB + 4", kMaxData + 4, 0, 0, false},
        {"4097 binders", 0, 0, kMaxObjects + 1, false},
        // Two bytes a character on the wire, as on a device.
        {"a string of 500 000 ASCII characters", 0, 500000, 0, true},
        {"a string of 700 000 ASCII characters", 0, 700000, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AIBinder* target = remote.get();
        AIBinder* binder = carried.get();
        Background<binder_status_t> call([target, binder, c] {
            return callWith(target, binder, c.bytes, c.characters, c.binders);
        });
        if (c.travels) {
            SeenFrame request;
            ASSERT_TRUE(scripted.read(&request));
            const size_t text = c.characters > 0 ? 4 + ((c.characters + 1) * 2 + 3) / 4 * 4 : 0;
            EXPECT_EQ(request.data.size(), c.bytes + text + 8 * c.binders);
            EXPECT_EQ(request.objects.size(), c.binders);
            scripted.write(replyFrame(request.callId, STATUS_OK, {}));
            if (!request.objects.empty()) {
                scripted.write(releaseFrame(request.objects[0].handle,
                                            static_cast<uint32_t>(request.objects.size())));
            }
        }
        ASSERT_TRUE(call.finished());
        EXPECT_EQ(call.result(), c.travels ? STATUS_OK : STATUS_FAILED_TRANSACTION);
        // The next call goes out on the same connection.
        Background<binder_status_t> ping([target] { return AIBinder_ping(target); });
        SeenFrame pinged;
        ASSERT_TRUE(scripted.read(&pinged));
        EXPECT_EQ(pinged.code, kPingCode);
        scripted.write(replyFrame(pinged.callId, STATUS_OK, {}));
        ASSERT_TRUE(ping.finished());
        EXPECT_EQ(ping.result(), STATUS_OK);
    }
}

}  // namespace
}  // namespace zq_test
