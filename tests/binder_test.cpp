// Binders: class callbacks and lifetimes, weak references, class association, requests and
// transactions on local and in-process remote binders, and the test-support hooks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_parcel_utils.h>
#include <android/binder_stability.h>
#include <binder_host/remote.h>
#include <binder_host/test_support.h>

#include "support/ParcelBytes.h"

namespace zq_test {
namespace {

using ::ndk::ScopedAParcel;
using ::ndk::SpAIBinder;

// Thirteen characters long. The token tests below pass string lengths by hand, so the 14 given for
// the foreign descriptors there has to be recounted whenever one of them is edited.
constexpr char kEchoDescriptor[] = "zq.test.IEcho";
constexpr transaction_code_t kEchoCode = 7;
// Upper bound on each timed wait in these tests. The echo callback waits at its gate for the same
// time, so a lost wakeup or a gate left closed costs five seconds and a failed check, not a hang.
constexpr auto kPatience = std::chrono::seconds(5);

// What the echo class's callbacks saw of one binder. Binder threads write it, so everything is
// atomic or guarded by the mutex.
struct Probe {
    // The user data: deliberately not the creation argument, so a test can tell them apart.
    struct Data {
        // Leads the callbacks from the user data back to the probe. It holds the probe's own
        // address, so a probe must stay where it was built; its mutex and atomics already rule out
        // copying and moving.
        Probe* owner;
    } data{this};

    std::atomic<int> created{0};
    std::atomic<int> destroyed{0};
    std::atomic<int> transactions{0};
    // What echoTransact returns once it has read the request and written the reply. A parcel error
    // takes precedence over it.
    std::atomic<binder_status_t> answer{STATUS_OK};

    std::mutex mutex;
    std::condition_variable changed;
    // This and the plain fields below are read and written under the mutex, since a remote's
    // callback runs on another thread.
    std::thread::id servedOn;
    transaction_code_t lastCode = 0;
    // The parcels the callback was handed.
    const AParcel* servedRequest = nullptr;
    // Kept only to compare addresses with the caller's parcels. The parcels may be gone once the
    // call is over, so neither pointer may be followed later.
    const AParcel* servedReply = nullptr;
    // When set, the callback waits until the test opens the gate (or gives up).
    bool holdAtGate = false;
    bool gateOpen = false;
    // Result of the wait at the gate: true if the test opened it, false if the callback ran out of
    // patience first.
    bool sawGateOpen = false;

    // Runs `done` with the mutex held, so `done` must not lock it again. It suits `destroyed` and
    // `transactions`, which change under the mutex and are followed by a notify; `created` changes
    // without either, so a change to it would wake nobody. Returns what `done` says at the end,
    // which is false after five fruitless seconds.
    bool waitFor(const std::function<bool()>& done) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kPatience, done);
    }
};

// The creation argument must be a live Probe, and it has to outlive the binder, because the user
// data returned here points inside it.
void* echoCreate(void* args) {
    auto* probe = static_cast<Probe*>(args);
    probe->created.fetch_add(1);
    return &probe->data;
}

// Frees nothing: the probe belongs to the test, and this only records that the binder has gone.
void echoDestroy(void* userData) {
    Probe* probe = static_cast<Probe::Data*>(userData)->owner;
    // Under the mutex, so a test waiting for this cannot free the probe while it is in use.
    std::lock_guard<std::mutex> lock(probe->mutex);
    probe->destroyed.fetch_add(1);
    probe->changed.notify_all();
}

// Answers an int32 and a string with the int32 plus one and the string with "!" added.
binder_status_t echoTransact(AIBinder* binder, transaction_code_t code, const AParcel* in,
                             AParcel* out) {
    Probe* probe = static_cast<Probe::Data*>(AIBinder_getUserData(binder))->owner;
    {
        // A unique_lock because waiting at the gate has to give the mutex up; the test needs that
        // same mutex to open the gate.
        std::unique_lock<std::mutex> lock(probe->mutex);
        probe->servedOn = std::this_thread::get_id();
        probe->lastCode = code;
        probe->servedRequest = in;
        probe->servedReply = out;
        if (probe->holdAtGate) {
            probe->sawGateOpen =
                probe->changed.wait_for(lock, kPatience, [probe] { return probe->gateOpen; });
        }
        // Counted after the gate and before the request is read. A test that sees the new count
        // therefore also finds `sawGateOpen` settled, and a call whose arguments cannot be read
        // still counts as delivered.
        probe->transactions.fetch_add(1);
        probe->changed.notify_all();
    }
    // The first failing step skips the rest and becomes the answer. A request of 41 and "ping" is
    // answered with 42 and "ping!".
    int32_t number = 0;
    std::string text;
    binder_status_t status = AParcel_readInt32(in, &number);
    if (status == STATUS_OK) status = ndk::AParcel_readData(in, &text);
    if (status == STATUS_OK) status = AParcel_writeInt32(out, number + 1);
    if (status == STATUS_OK) status = ndk::AParcel_writeData(out, text + "!");
    return status == STATUS_OK ? probe->answer.load() : status;
}

// Defined on the first call and then shared. The object's identity matters, not just its
// descriptor: a local binder accepts only the very class object it was made with.
const AIBinder_Class* echoClass() {
    static const AIBinder_Class* clazz =
        AIBinder_Class_define(kEchoDescriptor, echoCreate, echoDestroy, echoTransact);
    return clazz;
}

// Another class object for the same descriptor, as a second module defining it would make.
const AIBinder_Class* twinClass() {
    static const AIBinder_Class* clazz =
        AIBinder_Class_define(kEchoDescriptor, echoCreate, echoDestroy, echoTransact);
    return clazz;
}

// Same callbacks under a different descriptor, so when a binder refuses this class the descriptor
// is the only difference that can explain it.
const AIBinder_Class* otherClass() {
    static const AIBinder_Class* clazz =
        AIBinder_Class_define("zq.test.IOther", echoCreate, echoDestroy, echoTransact);
    return clazz;
}

// Each of the four counts must be at or below its own limit; a surplus in one is not made up for
// by a shortfall in another.
bool noneAbove(const AHost_LiveCounts& now, const AHost_LiveCounts& limit) {
    return now.parcels <= limit.parcels && now.binders <= limit.binders &&
           now.weakBinders <= limit.weakBinders && now.statuses <= limit.statuses;
}

// Binder threads drop their copies of a transaction just after the caller wakes, so counts
// settle shortly after the last call rather than at once. Copies from calls made before `start`
// may still be on their way out when it was taken, so settling means coming back to it or below.
bool countsSettleAt(const AHost_LiveCounts& start) {
    // Polls every millisecond, since nothing signals a change in the counts. The steady clock
    // keeps the deadline unaffected by changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!noneAbove(AHost_getLiveCounts(), start)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Prepares a request to the echo class, sends `number` and `text`, and returns the status.
binder_status_t sendEcho(AIBinder* binder, int32_t number, const std::string& text,
                         binder_flags_t flags, ScopedAParcel* reply) {
    // Owns the request until transact takes it, so the early return after a failed write still
    // frees it. Nothing is sent in that case, and the status of the failed step comes back.
    ScopedAParcel request;
    binder_status_t status = AIBinder_prepareTransaction(binder, request.getR());
    if (status == STATUS_OK) status = AParcel_writeInt32(request.get(), number);
    if (status == STATUS_OK) status = ndk::AParcel_writeData(request.get(), text);
    if (status != STATUS_OK) return status;
    return AIBinder_transact(binder, kEchoCode, request.getR(), reply->getR(), flags);
}

// Takes the number and text that were sent, not the expected answer, and adds the "+ 1" and the
// "!" itself. It reads from the reply's current position, so it works once per reply. A failed
// ASSERT here ends only this helper, and the calling test runs on.
void expectEcho(const AParcel* reply, int32_t number, const std::string& text) {
    ASSERT_NE(reply, nullptr);
    int32_t answeredNumber = 0;
    std::string answeredText;
    ASSERT_EQ(AParcel_readInt32(reply, &answeredNumber), STATUS_OK);
    ASSERT_EQ(ndk::AParcel_readData(reply, &answeredText), STATUS_OK);
    EXPECT_EQ(answeredNumber, number + 1);
    EXPECT_EQ(answeredText, text + "!");
}

// A local echo binder and a remote handle for it, associated with the echo class.
class Binder : public ::testing::Test {
protected:
    // Associating the remote is what lets the tests prepare requests on it; without a class,
    // prepareTransaction refuses with STATUS_INVALID_OPERATION.
    void SetUp() override {
        ASSERT_NE(echoClass(), nullptr);
        ASSERT_NE(local.get(), nullptr);
        remote.set(AIBinder_Host_newRemote(local.get()));
        ASSERT_NE(remote.get(), nullptr);
        ASSERT_TRUE(AIBinder_associateClass(remote.get(), echoClass()));
    }

    // Checks for every test that the binder was destroyed exactly once. A test may have dropped
    // both handles already: clearing them again does nothing, and the count is then already 1.
    void TearDown() override {
        remote.set(nullptr);
        local.set(nullptr);
        // The last reference may be dropped on a binder thread; the probe must outlive it.
        ASSERT_TRUE(probe.waitFor([this] { return probe.destroyed.load() == 1; }));
    }

    // Has to stay declared ahead of `local`. Members are built in order, and AIBinder_new runs
    // echoCreate at once, which writes to the probe.
    Probe probe;
    SpAIBinder local{AIBinder_new(echoClass(), &probe)};
    SpAIBinder remote;
};

TEST_F(Binder, CreateRunsAtOnceAndDestroyAtTheLastStrongReference) {
    EXPECT_EQ(probe.created.load(), 1);
    EXPECT_EQ(AIBinder_getUserData(local.get()), &probe.data);

    // Takes the reference out of the smart pointer, so the counting below is by hand and TearDown
    // finds `local` empty. Together with the remote's hold there are 2 references: incStrong makes
    // 3, decStrong 2, dropping the remote 1, and the last decStrong destroys the binder.
    AIBinder* binder = local.release();
    AIBinder_incStrong(binder);
    AIBinder_decStrong(binder);
    EXPECT_EQ(probe.destroyed.load(), 0);
    // The remote handle keeps its target alive, so only its release leaves ours the last.
    remote.set(nullptr);
    EXPECT_EQ(probe.destroyed.load(), 0);

    AIBinder_decStrong(binder);
    EXPECT_EQ(probe.destroyed.load(), 1);
    EXPECT_EQ(probe.created.load(), 1);
}

TEST_F(Binder, WeakPromotesOnlyWhileAStrongReferenceLives) {
    AIBinder_Weak* weak = AIBinder_Weak_new(local.get());
    ASSERT_NE(weak, nullptr);
    AIBinder* promoted = AIBinder_Weak_promote(weak);
    EXPECT_EQ(promoted, local.get());
    // Three references: the fixture's, the one the remote holds on its target, and the one promote
    // has just added, which the next line gives back.
    EXPECT_EQ(AIBinder_debugGetRefCount(local.get()), 3);
    AIBinder_decStrong(promoted);

    remote.set(nullptr);
    local.set(nullptr);
    EXPECT_EQ(probe.destroyed.load(), 1);
    // The weak handle stays usable after its binder has gone. It is a separate object and still
    // has to be deleted.
    EXPECT_EQ(AIBinder_Weak_promote(weak), nullptr);
    AIBinder_Weak_delete(weak);
}

// A promotion racing the last release either wins a reference or sees the binder gone; it never
// revives a binder already being destroyed.
TEST(BinderRace, PromotionRacingTheLastReleaseNeverRevives) {
    // The outcome depends on timing, so the race is run many times. A fresh probe each round makes
    // "destroyed exactly once" a statement about that round's binder alone.
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        Probe probe;
        AIBinder* binder = AIBinder_new(echoClass(), &probe);
        AIBinder_Weak* weak = AIBinder_Weak_new(binder);
        std::atomic<bool> promoting{false};
        std::thread promoter([weak, &promoting] {
            // Ends only when promotion fails, that is, once no strong reference is left. Each
            // success is paired with a decStrong, so the last release can fall to either thread.
            while (AIBinder* strong = AIBinder_Weak_promote(weak)) {
                promoting = true;
                AIBinder_decStrong(strong);
            }
        });
        // Release only once the other thread is busy promoting, so the two really overlap.
        while (!promoting) std::this_thread::yield();
        AIBinder_decStrong(binder);
        // The other thread uses `weak` and may be the one running echoDestroy on this round's
        // probe, so it has to finish before the count is read and either object goes away.
        promoter.join();
        EXPECT_EQ(probe.destroyed.load(), 1);
        EXPECT_EQ(AIBinder_Weak_promote(weak), nullptr);
        AIBinder_Weak_delete(weak);
    }
}

TEST_F(Binder, NullArgumentsAreHandled) {
    AIBinder_incStrong(nullptr);
    AIBinder_decStrong(nullptr);
    AIBinder_Weak_delete(nullptr);
    EXPECT_EQ(AIBinder_Weak_promote(nullptr), nullptr);
    EXPECT_EQ(AIBinder_Weak_new(nullptr), nullptr);
    EXPECT_FALSE(AIBinder_isRemote(nullptr));
    EXPECT_EQ(AIBinder_getUserData(nullptr), nullptr);
    EXPECT_FALSE(AIBinder_associateClass(nullptr, echoClass()));
    EXPECT_FALSE(AIBinder_associateClass(local.get(), nullptr));
    EXPECT_EQ(AIBinder_new(nullptr, &probe), nullptr);
    EXPECT_EQ(AIBinder_Host_newRemote(nullptr), nullptr);
    AIBinder_markVintfStability(nullptr);
    EXPECT_FALSE(AIBinder_Host_isVintfStable(nullptr));

    AParcel* request = nullptr;
    EXPECT_EQ(AIBinder_prepareTransaction(nullptr, &request), STATUS_UNEXPECTED_NULL);
    EXPECT_EQ(AIBinder_prepareTransaction(local.get(), nullptr), STATUS_UNEXPECTED_NULL);
    EXPECT_EQ(request, nullptr);
    AParcel* reply = nullptr;
    EXPECT_EQ(AIBinder_transact(local.get(), kEchoCode, nullptr, &reply, 0),
              STATUS_UNEXPECTED_NULL);
    // Here the slot exists but holds no parcel; the call before it passed no slot at all. Both are
    // refused before a reply is made.
    EXPECT_EQ(AIBinder_transact(local.get(), kEchoCode, &request, &reply, 0),
              STATUS_UNEXPECTED_NULL);
    EXPECT_EQ(reply, nullptr);
    // The one creation is the fixture's own binder: AIBinder_new without a class never reached
    // echoCreate.
    EXPECT_EQ(probe.created.load(), 1);
    EXPECT_EQ(probe.transactions.load(), 0);
}

TEST(BinderClass, DefinitionNeedsADescriptorAndEveryCallback) {
    // Each row leaves out exactly one argument, so a definition that wrongly succeeds points to
    // the check that let it through.
    const struct {
        const char* name;
        const char* descriptor;
        AIBinder_Class_onCreate onCreate;
        AIBinder_Class_onDestroy onDestroy;
        AIBinder_Class_onTransact onTransact;
    } cases[] = {
        {"no descriptor", nullptr, echoCreate, echoDestroy, echoTransact},
        {"no create", kEchoDescriptor, nullptr, echoDestroy, echoTransact},
        {"no destroy", kEchoDescriptor, echoCreate, nullptr, echoTransact},
        {"no transact", kEchoDescriptor, echoCreate, echoDestroy, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AIBinder_Class_define(c.descriptor, c.onCreate, c.onDestroy, c.onTransact),
                  nullptr);
    }
    EXPECT_STREQ(AIBinder_Class_getDescriptor(echoClass()), kEchoDescriptor);
}

TEST_F(Binder, LocalBinderBelongsToItsOwnClassObjectOnly) {
    EXPECT_FALSE(AIBinder_isRemote(local.get()));
    EXPECT_TRUE(AIBinder_associateClass(local.get(), echoClass()));
    // The same descriptor from another class object is a collision, not the same interface.
    EXPECT_FALSE(AIBinder_associateClass(local.get(), twinClass()));
    EXPECT_FALSE(AIBinder_associateClass(local.get(), otherClass()));
    EXPECT_EQ(AIBinder_getClass(local.get()), echoClass());
}

TEST_F(Binder, RemoteHasNoUserDataAndLearnsItsClassByDescriptor) {
    // A new handle, because SetUp has already given the fixture's remote its class.
    SpAIBinder fresh(AIBinder_Host_newRemote(local.get()));
    ASSERT_NE(fresh.get(), nullptr);
    EXPECT_TRUE(AIBinder_isRemote(fresh.get()));
    EXPECT_EQ(AIBinder_getUserData(fresh.get()), nullptr);
    EXPECT_EQ(AIBinder_getClass(fresh.get()), nullptr);
    // Without a class there is no token to prepare a request with.
    AParcel* request = nullptr;
    EXPECT_EQ(AIBinder_prepareTransaction(fresh.get(), &request), STATUS_INVALID_OPERATION);
    EXPECT_EQ(request, nullptr);

    EXPECT_FALSE(AIBinder_associateClass(fresh.get(), otherClass()));
    EXPECT_EQ(AIBinder_getClass(fresh.get()), nullptr);
    // The first class with a matching descriptor is the one that sticks. echoClass is then
    // accepted as well, having the same descriptor, but getClass goes on returning the twin.
    EXPECT_TRUE(AIBinder_associateClass(fresh.get(), twinClass()));
    EXPECT_TRUE(AIBinder_associateClass(fresh.get(), echoClass()));
    EXPECT_EQ(AIBinder_getClass(fresh.get()), twinClass());
}

TEST_F(Binder, PrepareWritesTheInterfaceToken) {
    for (AIBinder* binder : {local.get(), remote.get()}) {
        SCOPED_TRACE(AIBinder_isRemote(binder) ? "remote" : "local");
        ScopedAParcel request;
        ASSERT_EQ(AIBinder_prepareTransaction(binder, request.getR()), STATUS_OK);
        // The token is the descriptor string and nothing else, and the position is left at its
        // end, so the caller's first write follows it.
        EXPECT_EQ(bytesOf(request.get()), ParcelBytes().str(kEchoDescriptor).data());
        EXPECT_EQ(AParcel_getDataPosition(request.get()), AParcel_getDataSize(request.get()));
    }
}

// The class's callback only ever sees requests for its own interface.
TEST_F(Binder, ForeignTokensNeverReachTheCallback) {
    const struct {
        const char* name;
        void (*rewrite)(AParcel* request);
    } cases[] = {
        {"another descriptor", [](AParcel* r) { AParcel_writeString(r, "zq.test.IOther", 14); }},
        {"descriptor with a suffix",
         [](AParcel* r) { AParcel_writeString(r, "zq.test.IEcho2", 14); }},
        {"empty token", [](AParcel* r) { AParcel_writeString(r, "", 0); }},
        {"null token", [](AParcel* r) { AParcel_writeString(r, nullptr, -1); }},
        {"no token at all", [](AParcel* r) { AParcel_reset(r); }},
    };
    for (const auto& c : cases) {
        for (AIBinder* binder : {local.get(), remote.get()}) {
            SCOPED_TRACE(std::string(c.name) + (AIBinder_isRemote(binder) ? " remote" : " local"));
            ScopedAParcel request;
            ASSERT_EQ(AIBinder_prepareTransaction(binder, request.getR()), STATUS_OK);
            // Back to the start, so that the rewrite lands on the token and not after it.
            ASSERT_EQ(AParcel_setDataPosition(request.get(), 0), STATUS_OK);
            c.rewrite(request.get());
            ScopedAParcel reply;
            EXPECT_EQ(AIBinder_transact(binder, kEchoCode, request.getR(), reply.getR(), 0),
                      STATUS_BAD_TYPE);
            EXPECT_EQ(reply.get(), nullptr);
        }
    }
    EXPECT_EQ(probe.transactions.load(), 0);
}

TEST_F(Binder, CodesOutsideTheCallRangeAreUnknown) {
    // One code just below the call range, one just above it, and the largest possible. The request
    // carries a proper token, so only the code can be the reason for refusal.
    for (transaction_code_t code : {0u, LAST_CALL_TRANSACTION + 1u, 0xffffffffu}) {
        for (AIBinder* binder : {local.get(), remote.get()}) {
            SCOPED_TRACE(std::to_string(code) + (AIBinder_isRemote(binder) ? " remote" : " local"));
            ScopedAParcel request;
            ASSERT_EQ(AIBinder_prepareTransaction(binder, request.getR()), STATUS_OK);
            ScopedAParcel reply;
            EXPECT_EQ(AIBinder_transact(binder, code, request.getR(), reply.getR(), 0),
                      STATUS_UNKNOWN_TRANSACTION);
        }
    }
    EXPECT_EQ(probe.transactions.load(), 0);
}

// Whatever happens, the request belongs to the platform once transact is called: the caller's
// handle is emptied and nothing is left alive afterwards.
TEST_F(Binder, TransactTakesOverTheRequestOnEveryPath) {
    // `injected` is the failure set on the binder, with STATUS_OK meaning none, and `answer` is
    // what the callback returns. `delivered` says whether the callback ran, which differs from
    // success: in the last row it runs and the call still fails.
    const struct {
        const char* name;
        binder_flags_t flags;
        binder_status_t injected;
        bool preparedForTheOtherBinder;
        bool replySlot;
        binder_status_t answer;
        binder_status_t expected;
        bool delivered;
    } cases[] = {
        {"delivered", FLAG_PRIVATE_VENDOR, STATUS_OK, false, true, STATUS_OK, STATUS_OK, true},
        {"every known flag but one-way", FLAG_PRIVATE_VENDOR | FLAG_CLEAR_BUF, STATUS_OK, false,
         true, STATUS_OK, STATUS_OK, true},
        {"unknown flag", FLAG_PRIVATE_VENDOR | 0x04, STATUS_OK, false, true, STATUS_OK,
         STATUS_BAD_VALUE, false},
        {"unknown high flag", 0x80000000u, STATUS_OK, false, true, STATUS_OK, STATUS_BAD_VALUE,
         false},
        {"injected transport failure", 0, STATUS_DEAD_OBJECT, false, true, STATUS_OK,
         STATUS_DEAD_OBJECT, false},
        {"request prepared for another binder", 0, STATUS_OK, true, true, STATUS_OK,
         STATUS_BAD_VALUE, false},
        {"no reply slot", 0, STATUS_OK, false, false, STATUS_OK, STATUS_UNEXPECTED_NULL, false},
        {"callback fails", 0, STATUS_OK, false, true, STATUS_INVALID_OPERATION,
         STATUS_INVALID_OPERATION, true},
    };
    for (const auto& c : cases) {
        for (AIBinder* binder : {local.get(), remote.get()}) {
            SCOPED_TRACE(std::string(c.name) + (AIBinder_isRemote(binder) ? " remote" : " local"));
            AIBinder* other = binder == local.get() ? remote.get() : local.get();
            // Taken before the request exists, so a request left behind on any path shows up as a
            // surplus.
            const AHost_LiveCounts before = AHost_getLiveCounts();
            const int transactionsBefore = probe.transactions.load();
            AIBinder_Host_setTransactFailure(binder, c.injected);
            probe.answer = c.answer;

            // A raw pointer and not a ScopedAParcel, so the check below can see transact itself
            // empty the handle.
            AParcel* request = nullptr;
            ASSERT_EQ(
                AIBinder_prepareTransaction(c.preparedForTheOtherBinder ? other : binder, &request),
                STATUS_OK);
            ASSERT_EQ(AParcel_writeInt32(request, 41), STATUS_OK);
            ASSERT_EQ(ndk::AParcel_writeData(request, std::string("ping")), STATUS_OK);
            ScopedAParcel reply;
            const binder_status_t status = AIBinder_transact(
                binder, kEchoCode, &request, c.replySlot ? reply.getR() : nullptr, c.flags);

            EXPECT_EQ(status, c.expected);
            EXPECT_EQ(request, nullptr);
            EXPECT_EQ(probe.transactions.load() - transactionsBefore, c.delivered ? 1 : 0);
            if (status == STATUS_OK) expectEcho(reply.get(), 41, "ping");
            // The reply was created after `before` was taken; were it still held, the counts could
            // not come back down.
            reply.set(nullptr);
            // Both settings outlast the call. The next pass uses the other binder and the same
            // probe, so they are put back here.
            AIBinder_Host_setTransactFailure(binder, STATUS_OK);
            probe.answer = STATUS_OK;
            EXPECT_TRUE(countsSettleAt(before));
        }
    }
}

// A remote's callback sees only copies of the caller's parcels, as another process would.
TEST_F(Binder, RemoteServesCopiesOnABinderThreadAndLocalTheCallersParcelsOnTheCaller) {
    const struct {
        const char* name;
        AIBinder* binder;
        bool onCaller;
    } cases[] = {
        {"local", local.get(), true},
        {"remote", remote.get(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedAParcel request;
        ASSERT_EQ(AIBinder_prepareTransaction(c.binder, request.getR()), STATUS_OK);
        ASSERT_EQ(AParcel_writeInt32(request.get(), -7), STATUS_OK);
        ASSERT_EQ(ndk::AParcel_writeData(request.get(), std::string("caf\xc3\xa9")), STATUS_OK);
        // Noted now because transact empties the handle, leaving no other way to tell afterwards
        // whether the callback was given this very parcel.
        const AParcel* sent = request.get();
        ScopedAParcel reply;
        ASSERT_EQ(AIBinder_transact(c.binder, kEchoCode, request.getR(), reply.getR(),
                                    FLAG_PRIVATE_VENDOR),
                  STATUS_OK);
        expectEcho(reply.get(), -7, "caf\xc3\xa9");
        // Held for the comparisons because a remote's callback filled in these fields on a binder
        // thread.
        std::lock_guard<std::mutex> lock(probe.mutex);
        EXPECT_EQ(probe.servedOn == std::this_thread::get_id(), c.onCaller);
        EXPECT_EQ(probe.servedRequest == sent, c.onCaller);
        EXPECT_EQ(probe.servedReply == reply.get(), c.onCaller);
        EXPECT_EQ(probe.lastCode, kEchoCode);
    }
}

TEST_F(Binder, OnewayReturnsBeforeTheCallbackFinishes) {
    {
        std::lock_guard<std::mutex> lock(probe.mutex);
        probe.holdAtGate = true;
    }
    ScopedAParcel reply;
    // Were the caller waiting for the reply, this would only return once the callback gave up
    // at the closed gate.
    ASSERT_EQ(sendEcho(remote.get(), 1, "fire", FLAG_ONEWAY | FLAG_PRIVATE_VENDOR, &reply),
              STATUS_OK);
    {
        std::lock_guard<std::mutex> lock(probe.mutex);
        probe.gateOpen = true;
        probe.changed.notify_all();
    }
    // Waiting for the count comes first: it rises only after the callback has left the gate and
    // stored `sawGateOpen`.
    ASSERT_TRUE(probe.waitFor([this] { return probe.transactions.load() == 1; }));
    std::lock_guard<std::mutex> lock(probe.mutex);
    EXPECT_TRUE(probe.sawGateOpen);
}

TEST_F(Binder, InjectedPrepareFailureHoldsUntilCleared) {
    AIBinder_Host_setPrepareFailure(local.get(), STATUS_NO_MEMORY);
    AParcel* request = nullptr;
    EXPECT_EQ(AIBinder_prepareTransaction(local.get(), &request), STATUS_NO_MEMORY);
    EXPECT_EQ(request, nullptr);
    // A second attempt, to show that the first did not use the failure up.
    EXPECT_EQ(AIBinder_prepareTransaction(local.get(), &request), STATUS_NO_MEMORY);

    AIBinder_Host_setPrepareFailure(local.get(), STATUS_OK);
    ScopedAParcel reply;
    EXPECT_EQ(sendEcho(local.get(), 1, "a", 0, &reply), STATUS_OK);
}

TEST_F(Binder, InjectedTransactFailureHoldsUntilCleared) {
    AIBinder_Host_setTransactFailure(remote.get(), STATUS_FAILED_TRANSACTION);
    for (int attempt = 0; attempt < 2; ++attempt) {
        ScopedAParcel reply;
        EXPECT_EQ(sendEcho(remote.get(), 1, "a", 0, &reply), STATUS_FAILED_TRANSACTION);
    }
    // Injected failures are not counted as transactions, so the count reaches 1 only with the call
    // that goes through after clearing.
    EXPECT_EQ(AIBinder_Host_getTransactionCount(remote.get()), 0);

    AIBinder_Host_setTransactFailure(remote.get(), STATUS_OK);
    ScopedAParcel reply;
    EXPECT_EQ(sendEcho(remote.get(), 1, "a", 0, &reply), STATUS_OK);
    EXPECT_EQ(AIBinder_Host_getTransactionCount(remote.get()), 1);
    EXPECT_EQ(probe.transactions.load(), 1);
}

TEST_F(Binder, RequestWriteLimitCountsFromAfterTheToken) {
    // The limit of 8 leaves the token out. The int64 uses all 8 bytes; the int32 would bring the
    // total to 12 and is refused, and the size stays at the token plus 8.
    const int32_t tokenSize = static_cast<int32_t>(ParcelBytes().str(kEchoDescriptor).size());
    AIBinder_Host_setRequestWriteLimit(local.get(), 8);
    ScopedAParcel request;
    ASSERT_EQ(AIBinder_prepareTransaction(local.get(), request.getR()), STATUS_OK);
    EXPECT_EQ(AParcel_writeInt64(request.get(), 1), STATUS_OK);
    EXPECT_EQ(AParcel_writeInt32(request.get(), 2), STATUS_NO_MEMORY);
    EXPECT_EQ(AParcel_getDataSize(request.get()), tokenSize + 8);

    // A negative limit lifts the restriction, which the 1000-character string then shows.
    AIBinder_Host_setRequestWriteLimit(local.get(), -1);
    ScopedAParcel reply;
    EXPECT_EQ(sendEcho(local.get(), 1, std::string(1000, 'x'), 0, &reply), STATUS_OK);
}

TEST_F(Binder, TransactionCountCountsDeliveredTransactionsOnly) {
    EXPECT_EQ(AIBinder_Host_getTransactionCount(local.get()), 0);
    // The middle call carries an unknown flag and is refused, so three calls leave a count of 2.
    // Their statuses are ignored because the count is what is tested.
    for (binder_flags_t flags : {0u, 0x04u, 0u}) {
        ScopedAParcel reply;
        sendEcho(local.get(), 1, "a", flags, &reply);
    }
    EXPECT_EQ(AIBinder_Host_getTransactionCount(local.get()), 2);
    EXPECT_EQ(AIBinder_Host_getTransactionCount(nullptr), 0);
}

// The mark stays on the binder it was set on: a remote for a marked binder does not report it.
TEST_F(Binder, VintfMarkIsRecordedPerBinder) {
    EXPECT_FALSE(AIBinder_Host_isVintfStable(local.get()));
    AIBinder_markVintfStability(local.get());
    EXPECT_TRUE(AIBinder_Host_isVintfStable(local.get()));
    EXPECT_FALSE(AIBinder_Host_isVintfStable(remote.get()));
}

TEST_F(Binder, NothingOutlivesAWorkload) {
    // Taken with the fixture's binder and remote alive, so they weigh equally on both sides. The
    // inner block ends before the final check so that the weak handle and the status are gone too.
    const AHost_LiveCounts start = AHost_getLiveCounts();
    {
        Probe second;
        SpAIBinder binder(AIBinder_new(echoClass(), &second));
        SpAIBinder handle(AIBinder_Host_newRemote(binder.get()));
        ASSERT_TRUE(AIBinder_associateClass(handle.get(), echoClass()));
        ::ndk::ScopedAIBinder_Weak weak(AIBinder_Weak_new(binder.get()));
        for (AIBinder* target : {binder.get(), handle.get(), remote.get()}) {
            ScopedAParcel reply;
            ASSERT_EQ(sendEcho(target, 3, "x", 0, &reply), STATUS_OK);
            ScopedAParcel refused;
            EXPECT_EQ(sendEcho(target, 3, "x", 0x04, &refused), STATUS_BAD_VALUE);
        }
        // The parcel keeps `handle` alive, and `handle` keeps `binder` alive. The binder can
        // therefore be destroyed only after the parcel, both handles and the promoted reference
        // have all been dropped.
        ScopedAParcel carrier(AParcel_create());
        ASSERT_EQ(AParcel_writeStrongBinder(carrier.get(), handle.get()), STATUS_OK);
        ::ndk::ScopedAStatus status(AStatus_fromServiceSpecificErrorWithMessage(1, "m"));
        ASSERT_EQ(AParcel_writeStatusHeader(carrier.get(), status.get()), STATUS_OK);
        SpAIBinder promoted = weak.promote();
        EXPECT_EQ(promoted.get(), binder.get());

        handle.set(nullptr);
        binder.set(nullptr);
        promoted.set(nullptr);
        carrier.set(nullptr);
        // `second` lives in this block, and a binder thread may be the one to drop the last
        // reference, so the block must not end before echoDestroy has run.
        ASSERT_TRUE(second.waitFor([&] { return second.destroyed.load() == 1; }));
    }
    EXPECT_TRUE(countsSettleAt(start));
}

}  // namespace
}  // namespace zq_test
