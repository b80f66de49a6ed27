// Extensions: a second binder a local binder carries, found from the binder itself or from any
// handle to it, with its references counted like any other.
#include <gtest/gtest.h>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <binder_host/remote.h>

namespace zq_test {
namespace {

using ::ndk::SpAIBinder;

// The static is initialised once, so all binders here share one class. Creation hands its argument
// back as user data and destruction does nothing, so a null argument is enough.
const AIBinder_Class* inertClass() {
    static const AIBinder_Class* clazz = AIBinder_Class_define(
        "zq.test.IExtended", [](void* args) { return args; }, [](void*) {},
        [](AIBinder*, transaction_code_t, const AParcel*, AParcel*) {
            // The cast fixes the lambda's deduced return type; the bare enumerator would deduce
            // its enum type, and the lambda could not convert to the callback pointer.
            return static_cast<binder_status_t>(STATUS_UNKNOWN_TRANSACTION);
        });
    return clazz;
}

int32_t refs(const SpAIBinder& binder) { return AIBinder_debugGetRefCount(binder.get()); }

class BinderExtension : public ::testing::Test {
protected:
    // AIBinder_new returns one strong reference and SpAIBinder adopts it, so both counts start at
    // 1.
    SpAIBinder binder{AIBinder_new(inertClass(), nullptr)};
    SpAIBinder extension{AIBinder_new(inertClass(), nullptr)};
};

TEST_F(BinderExtension, ALocalBinderHoldsItsExtensionUntilReplacedOrGone) {
    SpAIBinder found;
    ASSERT_EQ(AIBinder_getExtension(binder.get(), found.getR()), STATUS_OK);
    EXPECT_EQ(found.get(), nullptr);

    ASSERT_EQ(AIBinder_setExtension(binder.get(), extension.get()), STATUS_OK);
    EXPECT_EQ(refs(extension), 2);
    ASSERT_EQ(AIBinder_getExtension(binder.get(), found.getR()), STATUS_OK);
    EXPECT_EQ(found.get(), extension.get());
    // The fixture, the binder and found each hold one.
    EXPECT_EQ(refs(extension), 3);
    // Released here so that the count of 1 below shows the binder dropping its own reference on
    // replacement.
    found.set(nullptr);

    SpAIBinder replacement(AIBinder_new(inertClass(), nullptr));
    ASSERT_EQ(AIBinder_setExtension(binder.get(), replacement.get()), STATUS_OK);
    EXPECT_EQ(refs(extension), 1);
    binder.set(nullptr);
    EXPECT_EQ(refs(replacement), 1);
}

TEST_F(BinderExtension, AHandleAsksTheObjectForIt) {
    ASSERT_EQ(AIBinder_setExtension(binder.get(), extension.get()), STATUS_OK);
    SpAIBinder handle(AIBinder_Host_newRemote(binder.get()));
    SpAIBinder found;
    ASSERT_EQ(AIBinder_getExtension(handle.get(), found.getR()), STATUS_OK);
    EXPECT_EQ(found.get(), extension.get());

    // getR exposes the raw pointer without releasing it, so found is emptied before its reuse
    // below. The count of 2 is then the fixture and the binder, with none kept by the handle.
    found.set(nullptr);
    EXPECT_EQ(refs(extension), 2);

    SpAIBinder bare(AIBinder_new(inertClass(), nullptr));
    SpAIBinder bareHandle(AIBinder_Host_newRemote(bare.get()));
    ASSERT_EQ(AIBinder_getExtension(bareHandle.get(), found.getR()), STATUS_OK);
    EXPECT_EQ(found.get(), nullptr);
}

TEST_F(BinderExtension, HandlesAndNullsAreRefused) {
    SpAIBinder handle(AIBinder_Host_newRemote(binder.get()));
    EXPECT_EQ(AIBinder_setExtension(handle.get(), extension.get()), STATUS_INVALID_OPERATION);
    EXPECT_EQ(AIBinder_setExtension(nullptr, extension.get()), STATUS_UNEXPECTED_NULL);
    EXPECT_EQ(AIBinder_setExtension(binder.get(), nullptr), STATUS_UNEXPECTED_NULL);
    // Starts non-null, so the check below proves the failed call cleared it; a raw pointer, it
    // owns no reference.
    AIBinder* found = extension.get();
    EXPECT_EQ(AIBinder_getExtension(nullptr, &found), STATUS_UNEXPECTED_NULL);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(AIBinder_getExtension(binder.get(), nullptr), STATUS_UNEXPECTED_NULL);
    // Only the fixture's reference is left: no refused call kept one.
    EXPECT_EQ(refs(extension), 1);
}

}  // namespace
}  // namespace zq_test
