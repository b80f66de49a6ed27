// What a class can be told beyond its callbacks: to go without the interface token, and the
// names of its methods; and whether a thread is serving a transaction.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <binder_host/remote.h>

namespace zq_test {
namespace {

using ::ndk::ScopedAParcel;
using ::ndk::SpAIBinder;

// What one transaction's callback saw.
struct Seen {
    // Atomic because a transaction through a handle may be served on another thread than the one
    // that checks these.
    std::atomic<int32_t> firstWord{0};
    // No parcel has a size of -1, so a callback that never ran can be told from one given an empty
    // request.
    std::atomic<int32_t> dataSize{-1};
    std::atomic<bool> handling{false};
};

binder_status_t recordTransaction(AIBinder* binder, transaction_code_t, const AParcel* in,
                                  AParcel*) {
    // The class's create callback returns its argument unchanged, so the user data is the test's
    // own Seen. The destroy callback does nothing, since the test owns it.
    auto* seen = static_cast<Seen*>(AIBinder_getUserData(binder));
    seen->handling = AIBinder_isHandlingTransaction();
    seen->dataSize = AParcel_getDataSize(in);
    int32_t word = 0;
    // A failed read leaves the earlier value in place and the transaction still succeeds; the
    // tests check the recorded values, not the status alone.
    if (AParcel_readInt32(in, &word) == STATUS_OK) seen->firstWord = word;
    return STATUS_OK;
}

AIBinder_Class* defineRecordingClass(const char* descriptor) {
    return AIBinder_Class_define(
        descriptor, [](void* args) { return args; }, [](void*) {}, recordTransaction);
}

binder_status_t sendWord(AIBinder* binder, int32_t word) {
    ScopedAParcel request;
    binder_status_t status = AIBinder_prepareTransaction(binder, request.getR());
    if (status == STATUS_OK) status = AParcel_writeInt32(request.get(), word);
    if (status != STATUS_OK) return status;
    ScopedAParcel reply;
    return AIBinder_transact(binder, FIRST_CALL_TRANSACTION, request.getR(), reply.getR(), 0);
}

TEST(BinderClassOptions, ATokenlessClassWritesNoTokenAndChecksNone) {
    static AIBinder_Class* tokenless = defineRecordingClass("zq.test.ITokenless");
    // Set before the first binder of this class exists, so both the sending and the receiving side
    // go without the token.
    AIBinder_Class_disableInterfaceTokenHeader(tokenless);
    Seen seen;
    SpAIBinder local(AIBinder_new(tokenless, &seen));
    SpAIBinder remote(AIBinder_Host_newRemote(local.get()));
    ASSERT_TRUE(AIBinder_associateClass(remote.get(), tokenless));

    ScopedAParcel request;
    ASSERT_EQ(AIBinder_prepareTransaction(remote.get(), request.getR()), STATUS_OK);
    EXPECT_EQ(AParcel_getDataSize(request.get()), 0);

    // The callback gets the request from its first byte: what legacy code sends.
    ASSERT_EQ(sendWord(remote.get(), 41), STATUS_OK);
    // One int32 is four bytes; a token in front would make the request larger and shift the first
    // word.
    EXPECT_EQ(seen.dataSize.load(), 4);
    EXPECT_EQ(seen.firstWord.load(), 41);
    // Passes by returning: a null class has to be tolerated.
    AIBinder_Class_disableInterfaceTokenHeader(nullptr);
}

TEST(BinderClassOptions, FunctionNamesAreFoundByCode) {
    static AIBinder_Class* named = defineRecordingClass("zq.test.INamed");
    static AIBinder_Class* unnamed = defineRecordingClass("zq.test.IUnnamed");
    // Static like the class it is given to, so the names stay valid as long as the class may refer
    // to them.
    static const char* names[] = {"open", "close"};
    // Names are indexed from the first call code: that code gives index 0, "open", the next gives
    // 1, "close", and the one after is past the two names and gives null. Code 0 lies below the
    // range, where an unsigned subtraction would wrap to a huge index, so it must give null too.
    AIBinder_Class_setTransactionCodeToFunctionNameMap(named, names, 2);

    const struct {
        AIBinder_Class* clazz;
        transaction_code_t code;
        const char* expected;
    } cases[] = {
        {named, FIRST_CALL_TRANSACTION, "open"},
        {named, FIRST_CALL_TRANSACTION + 1, "close"},
        {named, FIRST_CALL_TRANSACTION + 2, nullptr},
        {named, 0, nullptr},
        {named, 0xffffffffu, nullptr},
        {unnamed, FIRST_CALL_TRANSACTION, nullptr},
        {nullptr, FIRST_CALL_TRANSACTION, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const char* found = AIBinder_Class_getFunctionName(c.clazz, c.code);
        if (c.expected == nullptr) {
            EXPECT_EQ(found, nullptr);
        } else {
            EXPECT_STREQ(found, c.expected);
        }
    }
    AIBinder_Class_setTransactionCodeToFunctionNameMap(nullptr, names, 2);
}

// Only a transaction that came through a handle is being handled; a direct call on a local
// binder is an ordinary function call on the caller's thread.
TEST(BinderHandling, TrueWhileServingThroughAHandleOnly) {
    static AIBinder_Class* clazz = defineRecordingClass("zq.test.IHandling");
    Seen seen;
    SpAIBinder local(AIBinder_new(clazz, &seen));
    SpAIBinder remote(AIBinder_Host_newRemote(local.get()));
    ASSERT_TRUE(AIBinder_associateClass(remote.get(), clazz));

    EXPECT_FALSE(AIBinder_isHandlingTransaction());
    ASSERT_EQ(sendWord(remote.get(), 1), STATUS_OK);
    EXPECT_TRUE(seen.handling.load());
    // Writes into the same Seen, where the call through the handle has just left true. The false
    // read next therefore comes from this direct call.
    ASSERT_EQ(sendWord(local.get(), 2), STATUS_OK);
    EXPECT_FALSE(seen.handling.load());
    // The calling thread is not left marked after either kind of call.
    EXPECT_FALSE(AIBinder_isHandlingTransaction());
}

}  // namespace
}  // namespace zq_test
