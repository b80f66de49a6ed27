// Every way a proxy call can end, against a remote whose replies each case writes by hand: the
// status the caller gets and what is left in the caller's result. Also what a call puts on the
// wire besides its arguments, and the proxy's binder-level operations. No fallback is ever
// registered in this executable, so -74 always reaches the caller.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/BpZqFactoryInterface.h>
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/IZqFactoryInterface.h>
#include <binder_host/remote.h>
#include <binder_host/test_support.h>

#include "support/ParcelBytes.h"
#include "support/RecordPrinting.h"
#include "support/ScriptedRemote.h"

namespace zq_test {
namespace {

using namespace ::aidl::vendor::orvex::hardware::zqfactoryinterface;

// All that a caller can ask of a status. The fields are compared together, so that a right
// exception with a stray code or message still fails.
struct ExpectedStatus {
    binder_exception_t exception;
    binder_status_t status;
    int32_t serviceSpecific;
    std::string message;
};

ExpectedStatus okStatus() { return {EX_NONE, STATUS_OK, 0, ""}; }
// For failure codes only: a status made from STATUS_OK would carry EX_NONE instead.
ExpectedStatus madeFrom(binder_status_t code) { return {EX_TRANSACTION_FAILED, code, 0, ""}; }

void expectStatus(const ::ndk::ScopedAStatus& status, const ExpectedStatus& expected) {
    // A fatal failure leaves this helper only; the test that called it goes on.
    ASSERT_NE(status.get(), nullptr);
    EXPECT_EQ(status.getExceptionCode(), expected.exception) << status.getDescription();
    EXPECT_EQ(status.getStatus(), expected.status) << status.getDescription();
    EXPECT_EQ(status.getServiceSpecificError(), expected.serviceSpecific)
        << status.getDescription();
    EXPECT_EQ(std::string(status.getMessage()), expected.message);
}

// Success is one int32 and no more: message and code follow only an exception.
ParcelBytes okHeader() { return ParcelBytes().i32(EX_NONE); }

// A record as its writer frames it: the size field, which counts itself, then the fields.
ParcelBytes framed(const ParcelBytes& fields) {
    // Three int32 fields are 12 bytes, so the size written is 4 + 12 = 16.
    return ParcelBytes().i32(static_cast<int32_t>(4 + fields.size())).append(fields);
}

ParcelBytes present(const ParcelBytes& fields) {
    // A record that may be null is preceded by a marker, and 1 says that it follows.
    return ParcelBytes().i32(1).append(framed(fields));
}

// One result kind, met through one method that returns it.
template <typename Result>
struct ResultKind {
    const char* name;
    ::ndk::ScopedAStatus (*call)(IZqFactoryInterface& proxy, Result* result);
    // What the caller's result holds before each call. It must differ from decoded, or a result
    // left alone would look like one that was read.
    Result sentinel;
    // A result as a service writes it after an OK status header, and what it reads as.
    ParcelBytes value;
    Result decoded;
    // A result that ends part-way through, and what the caller's result holds after it.
    ParcelBytes cutShort;
    // Equal to the sentinel where the result is one value, since that is read whole or not at all;
    // records keep the fields read before the data ended.
    Result partial;
};

// A tuple, because each kind has its own result type and so no array can hold them all. In the two
// single-value kinds the cut-short result is two bytes, half of the int32 that either an int32 or
// a bool takes on the wire.
auto resultKinds() {
    return std::make_tuple(
        ResultKind<int32_t>{
            "int32",
            [](IZqFactoryInterface& proxy, int32_t* result) { return proxy.getFuseState(result); },
            -77777, ParcelBytes().i32(424242), 424242, ParcelBytes().raw({0x42, 0x42}), -77777},
        ResultKind<bool>{
            "bool",
            [](IZqFactoryInterface& proxy, bool* result) { return proxy.isFactoryVersion(result); },
            false, ParcelBytes().boolean(true), true, ParcelBytes().raw({1, 0}), false},
        ResultKind<IFacIntStr>{"IFacIntStr",
                               [](IZqFactoryInterface& proxy, IFacIntStr* result) {
                                   // Any item number will do, as the reply is scripted and does
                                   // not depend on the request.
                                   return proxy.getDeviceInfo(7, result);
                               },
                               IFacIntStr{-5, "before"},
                               present(ParcelBytes().i32(17).str("after")), IFacIntStr{17, "after"},
                               // The string's length promises five bytes; two arrive.
                               ParcelBytes().i32(1).i32(20).i32(17).i32(5).raw({'a', 'f'}),
                               IFacIntStr{17, "before"}},
        ResultKind<IOemIntIntInt>{
            "IOemIntIntInt",
            [](IZqFactoryInterface& proxy, IOemIntIntInt* result) {
                return proxy.oeminfo_getinfo(2, result);
            },
            IOemIntIntInt{-1, -2, -3}, present(ParcelBytes().i32(10).i32(20).i32(30)),
            IOemIntIntInt{10, 20, 30},
            // The size covers three fields; the data ends after two.
            ParcelBytes().i32(1).i32(16).i32(10).i32(20), IOemIntIntInt{10, 20, -3}});
}

// gtest builds a new fixture for each test, so counts, scripted replies and whatever the proxy
// caches do not pass from one test to the next.
class ProxyCalls : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(script.remote.get(), nullptr);
        proxy = IZqFactoryInterface::fromBinder(script.remote);
        ASSERT_NE(proxy, nullptr);
        ASSERT_TRUE(proxy->isRemote());
    }

    // Counts calls that got as far as the remote's callback. Tests compare differences, because
    // the count runs on through all the cases of a test.
    int64_t delivered() const { return script.delivered(); }

    template <typename Result>
    void runEveryEnding(const ResultKind<Result>& kind);

    // Declared before the proxy, so that it is destroyed after it.
    ScriptedRemote script;
    std::shared_ptr<IZqFactoryInterface> proxy;
};

// What follows the status header in the scripted reply, taken from the result kind under test.
enum class Tail { kNothing, kValue, kCutShort };
// Which of the result kind's values the caller must find in its result afterwards.
enum class Left { kSentinel, kDecoded, kPartial };

// One row of the table. At most one of the three failures is set in a row, so the expected status
// can have come from one place only.
struct Ending {
    const char* name;
    // Injected into the proxy's binder.
    binder_status_t prepareFailure;
    binder_status_t transactFailure;
    // What the remote's callback returns instead of a reply; 0 sends header and tail.
    binder_status_t remoteFailure;
    // Rows whose call fails before the remote still script a good reply, so a proxy that went on
    // regardless would change the result and be caught.
    ParcelBytes header;
    Tail tail;
    ExpectedStatus expected;
    Left left;
    // False just for the two injected failures, which stop the call on the proxy's side.
    bool reachesRemote;
};

template <typename Result>
void ProxyCalls::runEveryEnding(const ResultKind<Result>& kind) {
    SCOPED_TRACE(kind.name);
    // The rows follow a call through its stages: preparing, sending, the remote's own answer, the
    // status header and then the result. To add a row, place it by the stage at which the call
    // ends and choose the value that the stages before it would leave.
    const Ending endings[] = {
        {"prepare fails", STATUS_INVALID_OPERATION, STATUS_OK, STATUS_OK, okHeader(), Tail::kValue,
         madeFrom(STATUS_INVALID_OPERATION), Left::kSentinel, false},
        {"transport reports a dead object", STATUS_OK, STATUS_DEAD_OBJECT, STATUS_OK, okHeader(),
         Tail::kValue, madeFrom(STATUS_DEAD_OBJECT), Left::kSentinel, false},
        {"transport fails the transaction", STATUS_OK, STATUS_FAILED_TRANSACTION, STATUS_OK,
         okHeader(), Tail::kValue, madeFrom(STATUS_FAILED_TRANSACTION), Left::kSentinel, false},
        {"remote does not know the code", STATUS_OK, STATUS_OK, STATUS_UNKNOWN_TRANSACTION,
         ParcelBytes(), Tail::kNothing, madeFrom(STATUS_UNKNOWN_TRANSACTION), Left::kSentinel,
         true},
        {"remote fails with another code", STATUS_OK, STATUS_OK, STATUS_PERMISSION_DENIED,
         ParcelBytes(), Tail::kNothing, madeFrom(STATUS_PERMISSION_DENIED), Left::kSentinel, true},
        {"empty reply", STATUS_OK, STATUS_OK, STATUS_OK, ParcelBytes(), Tail::kNothing,
         madeFrom(STATUS_NOT_ENOUGH_DATA), Left::kSentinel, true},
        {"status header cut short", STATUS_OK, STATUS_OK, STATUS_OK,
         ParcelBytes().i32(EX_SERVICE_SPECIFIC), Tail::kNothing, madeFrom(STATUS_NOT_ENOUGH_DATA),
         Left::kSentinel, true},
        // A well-formed result after an error header must still not be read.
        {"service-specific error",
         STATUS_OK,
         STATUS_OK,
         STATUS_OK,
         ParcelBytes().i32(EX_SERVICE_SPECIFIC).str("no such item").i32(42),
         Tail::kValue,
         {EX_SERVICE_SPECIFIC, STATUS_OK, 42, "no such item"},
         Left::kSentinel,
         true},
        {"exception",
         STATUS_OK,
         STATUS_OK,
         STATUS_OK,
         ParcelBytes().i32(EX_ILLEGAL_STATE).str("not ready").i32(0),
         Tail::kValue,
         {EX_ILLEGAL_STATE, STATUS_OK, 0, "not ready"},
         Left::kSentinel,
         true},
        {"failed transaction sent as a status", STATUS_OK, STATUS_OK, STATUS_OK,
         ParcelBytes().i32(EX_TRANSACTION_FAILED).str("").i32(STATUS_UNKNOWN_TRANSACTION),
         Tail::kValue, madeFrom(STATUS_UNKNOWN_TRANSACTION), Left::kSentinel, true},
        {"OK with no result", STATUS_OK, STATUS_OK, STATUS_OK, okHeader(), Tail::kNothing,
         madeFrom(STATUS_NOT_ENOUGH_DATA), Left::kSentinel, true},
        {"result cut short", STATUS_OK, STATUS_OK, STATUS_OK, okHeader(), Tail::kCutShort,
         madeFrom(STATUS_NOT_ENOUGH_DATA), Left::kPartial, true},
        {"success", STATUS_OK, STATUS_OK, STATUS_OK, okHeader(), Tail::kValue, okStatus(),
         Left::kDecoded, true},
    };
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name);
        // A copy, as appending the tail must not change the row.
        ParcelBytes reply = ending.header;
        if (ending.tail == Tail::kValue) reply.append(kind.value);
        if (ending.tail == Tail::kCutShort) reply.append(kind.cutShort);
        if (ending.remoteFailure != STATUS_OK) {
            script.failWith(ending.remoteFailure);
        } else {
            script.replyWith(reply);
        }
        // Both are set for every row, and STATUS_OK means that nothing is injected.
        AIBinder_Host_setPrepareFailure(script.remote.get(), ending.prepareFailure);
        AIBinder_Host_setTransactFailure(script.remote.get(), ending.transactFailure);
        const int64_t before = delivered();

        // Starts from the sentinel for each row, so that nothing decoded in an earlier row can
        // pass for this one's.
        Result result = kind.sentinel;
        const ::ndk::ScopedAStatus status = kind.call(*proxy, &result);

        // Taken off before the checks, so that no later call on this remote meets a failure left
        // behind.
        AIBinder_Host_setPrepareFailure(script.remote.get(), STATUS_OK);
        AIBinder_Host_setTransactFailure(script.remote.get(), STATUS_OK);
        expectStatus(status, ending.expected);
        switch (ending.left) {
            case Left::kSentinel:
                EXPECT_EQ(result, kind.sentinel);
                break;
            case Left::kDecoded:
                EXPECT_EQ(result, kind.decoded);
                break;
            // A failed call may have changed the result: after the cut-short IOemIntIntInt it is
            // {10, 20, -3}. Only the status tells the caller whether to use it.
            case Left::kPartial:
                EXPECT_EQ(result, kind.partial);
                break;
        }
        // Exactly one delivery, so a proxy that sent a failed call again would fail here as well.
        EXPECT_EQ(delivered() - before, ending.reachesRemote ? 1 : 0);
    }
}

TEST_F(ProxyCalls, EachWayACallEndsHasItsStatusAndResult) {
    // The fold runs the kinds one after another on the same remote: 4 kinds with 13 endings each
    // make 52 calls.
    std::apply([this](const auto&... kind) { (runEveryEnding(kind), ...); }, resultKinds());
}

TEST_F(ProxyCalls, RecordResultMarkerZeroIsNullAnyOtherIsPresent) {
    // Framed without a marker, since each case puts its own in front.
    const ParcelBytes intStr = framed(ParcelBytes().i32(17).str("after"));
    const ParcelBytes oemInfo = framed(ParcelBytes().i32(10).i32(20).i32(30));
    const struct {
        const char* name;
        // Only zero means null. A proxy that tested for 1, or for a positive number, would pass
        // the first two rows and fail a later one.
        int32_t marker;
        bool present;
    } cases[] = {
        {"0", 0, false},
        {"1", 1, true},
        {"2", 2, true},
        {"-1", -1, true},
        {"INT32_MIN", INT32_MIN, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The record follows even the zero marker, so a proxy that reads it anyway shows.
        const ExpectedStatus expected = c.present ? okStatus() : madeFrom(STATUS_UNEXPECTED_NULL);
        {
            // For marker 2 the reply is the header 0, then 2, then the framed record, and it is
            // read just as with marker 1.
            script.replyWith(okHeader().i32(c.marker).append(intStr));
            IFacIntStr result{-5, "before"};
            expectStatus(proxy->getDeviceInfo(7, &result), expected);
            EXPECT_EQ(result, (c.present ? IFacIntStr{17, "after"} : IFacIntStr{-5, "before"}));
        }
        {
            // The second record type has its own reading code, so it is held to the same rule.
            script.replyWith(okHeader().i32(c.marker).append(oemInfo));
            IOemIntIntInt result{-1, -2, -3};
            expectStatus(proxy->oeminfo_getinfo(2, &result), expected);
            EXPECT_EQ(result, (c.present ? IOemIntIntInt{10, 20, 30} : IOemIntIntInt{-1, -2, -3}));
        }
    }
}

TEST_F(ProxyCalls, ArgumentThatCannotBeWrittenSendsNothing) {
    FmdMsg message;
    message.intValue1 = 1;
    // The events are never written: the limit for this message stops the marker in front of the
    // record.
    message.events.resize(2);
    FmdCmdData command;
    command.strValue1 = "command";
    // Each limit lets the arguments before the failing one in and stops that one.
    const struct {
        const char* name;
        // Bytes of arguments the request takes before a write fails. With 4, setMmiResult writes
        // its first int32 and fails on the second; with 8, oeminfo_write gets both its numbers in
        // and fails on the vector; with 12, the marker and the record's size field fit with 4
        // bytes to spare, so the failure falls inside the record.
        int32_t limit;
        std::function<::ndk::ScopedAStatus(IZqFactoryInterface&, int32_t*)> call;
    } cases[] = {
        {"second int32", 4,
         [](IZqFactoryInterface& p, int32_t* r) { return p.setMmiResult(1, 2, r); }},
        {"string", 4,
         [](IZqFactoryInterface& p, int32_t* r) { return p.setDeviceInfo(7, "value", r); }},
        {"byte vector", 8,
         [](IZqFactoryInterface& p, int32_t* r) {
             return p.oeminfo_write(1, 3, {1, 2, 3}, r);
         }},
        {"record marker", 0,
         [&](IZqFactoryInterface& p, int32_t* r) { return p.sendFmdData(message, r); }},
        {"field inside a record", 12,
         [&](IZqFactoryInterface& p, int32_t* r) { return p.sendFmdOperation(command, r); }},
    };
    // A reply that would succeed: if a call were sent after all, the result would become 99.
    script.replyWith(okHeader().i32(99));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AIBinder_Host_setRequestWriteLimit(script.remote.get(), c.limit);
        const int64_t before = delivered();
        int32_t result = -77777;
        const ::ndk::ScopedAStatus status = c.call(*proxy, &result);
        // -1 lifts the limit again.
        AIBinder_Host_setRequestWriteLimit(script.remote.get(), -1);
        // The error of the failed write comes back to the caller as it is, and the half-written
        // request is dropped.
        expectStatus(status, madeFrom(STATUS_NO_MEMORY));
        EXPECT_EQ(result, -77777);
        EXPECT_EQ(delivered(), before);
    }
    // Checked once more over all the cases, by what the remote recorded instead of by its count.
    EXPECT_TRUE(script.received().empty());
}

TEST_F(ProxyCalls, EveryCallIsTwoWayWithTheVendorFlagAndItsOwnCode) {
    const struct {
        const char* name;
        // Plain numbers instead of the interface's own constants: a method inserted in the middle
        // would move the constants along with the proxy, and only a literal shows that the codes
        // changed. The two version queries sit at the top of the range, 16777215 being 0xffffff,
        // out of the way of methods added at the end.
        transaction_code_t code;
        std::function<void(IZqFactoryInterface&)> call;
    } cases[] = {
        {"first method", 1,
         [](IZqFactoryInterface& p) {
             int32_t r;
             p.ReleaseFacHidlResource(&r);
         }},
        {"getDeviceInfo", 8,
         [](IZqFactoryInterface& p) {
             IFacIntStr r;
             p.getDeviceInfo(1, &r);
         }},
        {"isFactoryVersion", 18,
         [](IZqFactoryInterface& p) {
             bool r;
             p.isFactoryVersion(&r);
         }},
        {"last method", 53,
         [](IZqFactoryInterface& p) {
             int32_t r;
             p.lockBigCpu(1, &r);
         }},
        {"getInterfaceVersion", 16777215,
         [](IZqFactoryInterface& p) {
             int32_t r;
             p.getInterfaceVersion(&r);
         }},
        {"getInterfaceHash", 16777214,
         [](IZqFactoryInterface& p) {
             std::string r;
             p.getInterfaceHash(&r);
         }},
    };
    // An error status: nothing is decoded and the version queries cache nothing.
    script.replyWith(ParcelBytes().i32(EX_ILLEGAL_STATE).str("").i32(0));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Leaves the list to this case alone, which lets the size check below ask for exactly one
        // entry.
        script.clearReceived();
        // The platform's count is not cleared with the list, so it is compared by difference.
        const int64_t before = AIBinder_Host_getTransactionCount(script.remote.get());

        c.call(*proxy);

        // A class's transaction callback is never told the flags; the platform remembers them.
        transaction_code_t code = 0;
        binder_flags_t flags = 0;
        EXPECT_EQ(AIBinder_Host_getTransactionCount(script.remote.get()), before + 1);
        // Fatal, because code and flags mean nothing if no transaction was remembered.
        ASSERT_TRUE(AIBinder_Host_getLastTransaction(script.remote.get(), &code, &flags));
        EXPECT_EQ(code, c.code);
        // Compared whole, not masked: a oneway call would add FLAG_ONEWAY and give 0x10000001.
        EXPECT_EQ(flags, 0x10000000u);
        const std::vector<ScriptedRemote::Received> received = script.received();
        ASSERT_EQ(received.size(), 1u);
        // The same code seen from the receiving side, after the check of what was sent.
        EXPECT_EQ(received[0].code, c.code);
    }
}

// On the wire an empty string or vector has length 0 and a null one length -1. A service that
// reads a non-null argument refuses -1, so mixing them up would make calls with empty values fail.
TEST_F(ProxyCalls, EmptyStringsAndByteVectorsAreSentEmptyNotNull) {
    const struct {
        const char* name;
        std::function<void(IZqFactoryInterface&)> call;
        // The arguments alone, in the order they are written.
        ParcelBytes request;
    } cases[] = {
        {"string",
         [](IZqFactoryInterface& p) {
             int32_t r;
             p.setDeviceInfo(7, "", &r);
         },
         ParcelBytes().i32(7).str("")},
        {"byte vector",
         [](IZqFactoryInterface& p) {
             int32_t r;
             // The number 0 and the empty vector are separate arguments, and both must appear in
             // the request.
             p.oeminfo_write(1, 0, {}, &r);
         },
         ParcelBytes().i32(1).i32(0).bytes({})},
        {"strings around a non-empty one",
         [](IZqFactoryInterface& p) {
             IFacIntStr r;
             // The "x" in the middle shows the position of each empty string, so one left out or
             // moved changes the bytes.
             p.rtDDRTest("", "x", "", &r);
         },
         ParcelBytes().str("").str("x").str("")},
    };
    // One reply for all the cases. For rtDDRTest, which returns a record, the 0 reads as a null
    // marker and the call ends in an error; that does not matter, as only the request is compared.
    script.replyWith(okHeader().i32(0));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        script.clearReceived();
        c.call(*proxy);
        const std::vector<ScriptedRemote::Received> received = script.received();
        ASSERT_EQ(received.size(), 1u);
        // As hex, so that a mismatch prints bytes that can be compared by eye.
        EXPECT_EQ(hexOf(received[0].request), hexOf(c.request.data()));
    }
}

TEST_F(ProxyCalls, AsBinderHandsOutTheHeldBinderWithANewReference) {
    // Already includes the reference that the proxy itself holds.
    const int32_t before = AIBinder_debugGetRefCount(script.remote.get());
    {
        const ::ndk::SpAIBinder first = proxy->asBinder();
        const ::ndk::SpAIBinder second = proxy->asBinder();
        EXPECT_EQ(first.get(), script.remote.get());
        EXPECT_EQ(second.get(), script.remote.get());
        // One more for each handle, though all of them point to the same binder: the caller owns
        // what asBinder returns.
        EXPECT_EQ(AIBinder_debugGetRefCount(script.remote.get()), before + 2);
    }
    // Both handles gave their reference back at the end of the block, and the proxy kept its own.
    EXPECT_EQ(AIBinder_debugGetRefCount(script.remote.get()), before);
}

TEST_F(ProxyCalls, IsRemoteIsWhatThePlatformSaysOfTheHeldBinder) {
    EXPECT_TRUE(proxy->isRemote());
    // The constructor is public: a proxy over a local binder must not claim to be remote.
    const auto overLocal = ::ndk::SharedRefBase::make<BpZqFactoryInterface>(script.local);
    // The answer has to come from the binder held, not from the class of the object asked.
    EXPECT_FALSE(overLocal->isRemote());
}

TEST_F(ProxyCalls, ShellCommandStaysLocalAndDumpReachesTheRemote) {
    const char* argv[] = {"status", "--all"};
    // The proxy answers STATUS_OK without passing the command on, so a caller cannot take this
    // status as a sign that the service ran it.
    EXPECT_EQ(proxy->handleShellCommand(0, 1, 2, argv, 2), STATUS_OK);
    EXPECT_EQ(script.shellCommands(), 0);
    EXPECT_EQ(delivered(), 0);

    // The empty argument must arrive as an entry of its own, neither dropped nor taken for the end
    // of the list.
    const char* args[] = {"--verbose", ""};
    // The remote's own answer comes back, which shows that dump was not settled in the proxy as
    // the shell command was.
    EXPECT_EQ(proxy->dump(9, args, 2), ScriptedRemote::kDumpAnswer);
    const std::vector<ScriptedRemote::Dump> dumps = script.dumps();
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_EQ(dumps[0].fd, 9);
    EXPECT_EQ(dumps[0].args, (std::vector<std::string>{"--verbose", ""}));
    // Still zero after the dump: it reaches the remote by its own callback and not as one of the
    // interface's transactions.
    EXPECT_EQ(delivered(), 0);
}

}  // namespace
}  // namespace zq_test
