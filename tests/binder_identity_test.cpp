// The order of binders and weak binders: total, null first, one place for all handles of one
// object, and unchanged once the binders are gone.
#include <gtest/gtest.h>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <binder_host/remote.h>

namespace zq_test {
namespace {

using ::ndk::ScopedAIBinder_Weak;
using ::ndk::SpAIBinder;

// Creation returns its argument, here null, as user data, and no transaction is served: these
// tests only compare binders.
const AIBinder_Class* inertClass() {
    static const AIBinder_Class* clazz = AIBinder_Class_define(
        "zq.test.IIdentity", [](void* args) { return args; }, [](void*) {},
        [](AIBinder*, transaction_code_t, const AParcel*, AParcel*) {
            return static_cast<binder_status_t>(STATUS_UNKNOWN_TRANSACTION);
        });
    return clazz;
}

// Neither is less than the other.
bool sameBinder(const AIBinder* a, const AIBinder* b) {
    return !AIBinder_lt(a, b) && !AIBinder_lt(b, a);
}
// Equivalence under the weak order, not pointer equality, so separate weak objects can match.
bool sameWeak(const AIBinder_Weak* a, const AIBinder_Weak* b) {
    return !AIBinder_Weak_lt(a, b) && !AIBinder_Weak_lt(b, a);
}

class BinderIdentity : public ::testing::Test {
protected:
    SpAIBinder a{AIBinder_new(inertClass(), nullptr)};
    SpAIBinder b{AIBinder_new(inertClass(), nullptr)};
};

TEST_F(BinderIdentity, OrderIsTotalWithNullFirst) {
    EXPECT_TRUE(AIBinder_lt(nullptr, a.get()));
    EXPECT_FALSE(AIBinder_lt(a.get(), nullptr));
    EXPECT_TRUE(sameBinder(nullptr, nullptr));
    EXPECT_TRUE(sameBinder(a.get(), a.get()));
    // Exactly one direction may hold: two false results would make distinct objects tie, two true
    // ones would contradict each other. Which object comes first is left open.
    EXPECT_NE(AIBinder_lt(a.get(), b.get()), AIBinder_lt(b.get(), a.get()));
}

TEST_F(BinderIdentity, HandlesOfOneObjectShareItsPlace) {
    SpAIBinder first(AIBinder_Host_newRemote(a.get()));
    SpAIBinder second(AIBinder_Host_newRemote(a.get()));
    SpAIBinder ofB(AIBinder_Host_newRemote(b.get()));
    EXPECT_TRUE(sameBinder(first.get(), second.get()));
    EXPECT_TRUE(sameBinder(first.get(), a.get()));
    // Checked against the originals' own result rather than a fixed answer, since either object
    // may come first.
    EXPECT_EQ(AIBinder_lt(first.get(), ofB.get()), AIBinder_lt(a.get(), b.get()));
}

TEST_F(BinderIdentity, WeakOrderAgreesAndHoldsAfterTheBindersAreGone) {
    ScopedAIBinder_Weak weakA(AIBinder_Weak_new(a.get()));
    ScopedAIBinder_Weak weakB(AIBinder_Weak_new(b.get()));
    ScopedAIBinder_Weak clone(AIBinder_Weak_clone(weakA.get()));
    SpAIBinder handle(AIBinder_Host_newRemote(a.get()));
    ScopedAIBinder_Weak weakHandle(AIBinder_Weak_new(handle.get()));
    // Recorded while both binders live, as the reference for the weak order now and after they are
    // gone.
    const bool aFirst = AIBinder_lt(a.get(), b.get());

    ASSERT_NE(clone.get(), nullptr);
    // The promoted strong reference is a temporary that ends with this check, so it does not keep
    // the object alive past the resets below.
    EXPECT_EQ(clone.promote().get(), a.get());
    EXPECT_TRUE(sameWeak(weakA.get(), clone.get()));
    EXPECT_TRUE(sameWeak(weakA.get(), weakHandle.get()));
    EXPECT_EQ(AIBinder_Weak_lt(weakA.get(), weakB.get()), aFirst);

    // Every strong holder made here is emptied, the handle included, before promotion is expected
    // to yield null.
    handle.set(nullptr);
    a.set(nullptr);
    b.set(nullptr);
    EXPECT_EQ(clone.promote().get(), nullptr);
    EXPECT_TRUE(sameWeak(weakA.get(), clone.get()));
    EXPECT_EQ(AIBinder_Weak_lt(weakA.get(), weakB.get()), aFirst);
    // Both directions are checked, so a tie after destruction would fail just as a swap would.
    EXPECT_EQ(AIBinder_Weak_lt(weakB.get(), weakA.get()), !aFirst);
    EXPECT_TRUE(AIBinder_Weak_lt(nullptr, weakA.get()));
    EXPECT_FALSE(AIBinder_Weak_lt(weakA.get(), nullptr));
    EXPECT_EQ(AIBinder_Weak_clone(nullptr), nullptr);
}

}  // namespace
}  // namespace zq_test
