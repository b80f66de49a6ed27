// Binders turned into interface references, and interface references carried in parcels: a
// local service comes back as itself, a remote one as a proxy on the very same binder, anything
// else as empty; a failed read leaves the caller's reference alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/BpZqFactoryInterface.h>
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/IZqFactoryInterface.h>
#include <binder_host/remote.h>

#include "support/ParcelBytes.h"
#include "support/RecordingService.h"

namespace zq_test {

using namespace ::aidl::vendor::orvex::hardware::zqfactoryinterface;

namespace {

// Checks the conversions between binders, interface references and parcels by identity and
// reference count. The fixture builds a local service, a binder of another interface class, and a
// remote binder made from each. Every test passes its results to one helper, which turns an
// expected outcome into pointer and type checks. The parcel tests fill a parcel, rewind it and
// only then read, because reading starts from the current data position.
AIBinder_Class* otherInterfaceClass() {
    // The static local makes the definition run once, so every call hands back the same class
    // pointer.
    static AIBinder_Class* const clazz = AIBinder_Class_define(
        "vendor.orvex.hardware.zqfactoryinterface.IOtherInterface", [](void* args) { return args; },
        [](void*) {},
        [](AIBinder*, transaction_code_t, const AParcel*, AParcel*) -> binder_status_t {
            return STATUS_OK;
        });
    return clazz;
}

// kEmpty and kUnchanged differ only if the reference held something beforehand, which is why the
// parcel tests start from a non-null one.
enum class Becomes { kEmpty, kThatService, kProxyOnRemote, kUnchanged };

class InterfaceReference : public ::testing::Test {
protected:
    void SetUp() override {
        service = ::ndk::SharedRefBase::make<RecordingService>();
        serviceBinder = service->asBinder();
        remote.set(AIBinder_Host_newRemote(serviceBinder.get()));
        // The class's create callback returns its argument, so this binder carries null user data;
        // the tests use only its identity and its class.
        otherLocal.set(AIBinder_new(otherInterfaceClass(), nullptr));
        otherRemote.set(AIBinder_Host_newRemote(otherLocal.get()));
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs with a null
        // remote.
        ASSERT_NE(remote.get(), nullptr);
        ASSERT_NE(otherRemote.get(), nullptr);
    }

    // `before` is what the reference held before it was given to the operation.
    void expectReference(const std::shared_ptr<IZqFactoryInterface>& got, Becomes becomes,
                         const std::shared_ptr<IZqFactoryInterface>& before = nullptr) {
        // With `before` left at its null default, kUnchanged would check the same thing as kEmpty,
        // so a caller expecting kUnchanged has to pass the earlier reference.
        switch (becomes) {
            case Becomes::kEmpty:
                EXPECT_EQ(got, nullptr);
                break;
            case Becomes::kThatService:
                // The object itself, so calls are plain virtual calls with no transaction.
                EXPECT_EQ(got.get(), static_cast<IZqFactoryInterface*>(service.get()));
                break;
            case Becomes::kProxyOnRemote:
                // The assertion returns from this helper alone: it guards the dereferences below,
                // but the calling test carries on with its next statement.
                ASSERT_NE(got, nullptr);
                EXPECT_NE(dynamic_cast<BpZqFactoryInterface*>(got.get()), nullptr);
                EXPECT_TRUE(got->isRemote());
                // Comparing raw binder pointers shows that the proxy wraps the fixture's remote
                // binder itself, not another remote for the same service.
                EXPECT_EQ(got->asBinder().get(), remote.get());
                break;
            case Becomes::kUnchanged:
                EXPECT_EQ(got, before);
                break;
        }
    }

    // These members hold their references for the whole test, so the raw pointers the case tables
    // take with get() stay valid without owning anything.
    std::shared_ptr<RecordingService> service;
    ::ndk::SpAIBinder serviceBinder;
    ::ndk::SpAIBinder remote;
    ::ndk::SpAIBinder otherLocal;
    ::ndk::SpAIBinder otherRemote;
};

TEST_F(InterfaceReference, FromBinderGivesTheServiceItselfAProxyOrNothing) {
    const struct {
        const char* name;
        ::ndk::SpAIBinder binder;
        Becomes becomes;
    } cases[] = {
        {"null binder", ::ndk::SpAIBinder(), Becomes::kEmpty},
        {"local binder of another interface", otherLocal, Becomes::kEmpty},
        {"remote binder of another interface", otherRemote, Becomes::kEmpty},
        {"local binder of a service", serviceBinder, Becomes::kThatService},
        {"remote binder of a service", remote, Becomes::kProxyOnRemote},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The baseline already includes the fixture's reference and the copy in `cases`. The
        // result of fromBinder is a temporary that dies at the end of the next statement, so the
        // count must be back here by the comparison.
        const int32_t references = AIBinder_debugGetRefCount(c.binder.get());
        expectReference(IZqFactoryInterface::fromBinder(c.binder), c.becomes);
        // The caller's reference is neither consumed nor leaked once the result is gone.
        EXPECT_EQ(AIBinder_debugGetRefCount(c.binder.get()), references);
    }
}

TEST_F(InterfaceReference, EachFromBinderOnARemoteMakesItsOwnProxyOnTheSameBinder) {
    const std::shared_ptr<IZqFactoryInterface> first = IZqFactoryInterface::fromBinder(remote);
    const std::shared_ptr<IZqFactoryInterface> second = IZqFactoryInterface::fromBinder(remote);
    expectReference(first, Becomes::kProxyOnRemote);
    expectReference(second, Becomes::kProxyOnRemote);
    // Both proxies are still alive here, so different addresses really mean two objects and not
    // one address used twice.
    EXPECT_NE(first, second);
}

TEST_F(InterfaceReference, WrittenReferenceIsItsBinderAndReadsBackAsTheSameInterface) {
    const std::shared_ptr<IZqFactoryInterface> proxy = IZqFactoryInterface::fromBinder(remote);
    ASSERT_NE(proxy, nullptr);
    const struct {
        const char* name;
        std::shared_ptr<IZqFactoryInterface> instance;
        AIBinder* written;
        Becomes readBack;
    } cases[] = {
        {"empty reference", nullptr, nullptr, Becomes::kEmpty},
        // It has no binder to give.
        {"default implementation", ::ndk::SharedRefBase::make<IZqFactoryInterfaceDefault>(),
         nullptr, Becomes::kEmpty},
        {"service object", service, serviceBinder.get(), Becomes::kThatService},
        {"proxy", proxy, remote.get(), Becomes::kProxyOnRemote},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken after `cases` is built, so the references held by the table and by `proxy` are
        // part of the baseline. The inner block then destroys the parcel, `binder` and `received`
        // before the count is compared again.
        const int32_t references = AIBinder_debugGetRefCount(c.written);
        {
            ::ndk::ScopedAParcel parcel(AParcel_create());
            ASSERT_EQ(IZqFactoryInterface::writeToParcel(parcel.get(), c.instance), STATUS_OK);
            // The parcel holds the only reference the write added.
            if (c.written != nullptr) {
                // Must be checked before the reads below, since `binder` and `received` may add
                // references of their own.
                EXPECT_EQ(AIBinder_debugGetRefCount(c.written), references + 1);
            }

            AParcel_setDataPosition(parcel.get(), 0);
            ::ndk::SpAIBinder binder;
            // A plain binder read first shows what was written, independently of the interface's
            // own read; the second rewind lets the same bytes be read again.
            ASSERT_EQ(AParcel_readStrongBinder(parcel.get(), binder.getR()), STATUS_OK);
            EXPECT_EQ(binder.get(), c.written);

            AParcel_setDataPosition(parcel.get(), 0);
            // Starts out non-null so that the kEmpty cases prove the read cleared the reference
            // and did not merely leave it null.
            std::shared_ptr<IZqFactoryInterface> received =
                ::ndk::SharedRefBase::make<IZqFactoryInterfaceDefault>();
            ASSERT_EQ(IZqFactoryInterface::readFromParcel(parcel.get(), &received), STATUS_OK);
            expectReference(received, c.readBack);
            if (c.readBack == Becomes::kProxyOnRemote) {
                // `proxy` is still alive, so this shows that reading builds a new proxy on the
                // same binder, just as fromBinder does.
                EXPECT_NE(received, proxy);
            }
        }
        EXPECT_EQ(AIBinder_debugGetRefCount(c.written), references);
    }
}

TEST_F(InterfaceReference, ReadReplacesTheReferenceOnlyWhenABinderWasRead) {
    auto binderOf = [](AIBinder* binder) {
        return [binder](AParcel* parcel) {
            ASSERT_EQ(AParcel_writeStrongBinder(parcel, binder), STATUS_OK);
        };
    };
    auto bytes = [](ParcelBytes wire) {
        return [wire](AParcel* parcel) {
            ASSERT_EQ(AParcel_unmarshal(parcel, wire.data().data(), wire.size()), STATUS_OK);
        };
    };
    const struct {
        const char* name;
        std::function<void(AParcel*)> fill;
        binder_status_t status;
        Becomes becomes;
    } cases[] = {
        {"null binder", binderOf(nullptr), STATUS_OK, Becomes::kEmpty},
        {"local binder of another interface", binderOf(otherLocal.get()), STATUS_OK,
         Becomes::kEmpty},
        {"remote binder of another interface", binderOf(otherRemote.get()), STATUS_OK,
         Becomes::kEmpty},
        {"nothing in the parcel", bytes(ParcelBytes()), STATUS_NOT_ENOUGH_DATA,
         Becomes::kUnchanged},
        {"binder cut short", bytes(ParcelBytes().i32(1)), STATUS_NOT_ENOUGH_DATA,
         Becomes::kUnchanged},
        // Bytes alone can name no binder: nothing was written into the slot they point at.
        {"forged binder", bytes(ParcelBytes().i32(1).i32(0)), STATUS_BAD_TYPE, Becomes::kUnchanged},
        {"unknown kind of object", bytes(ParcelBytes().i32(2).i32(0)), STATUS_BAD_TYPE,
         Becomes::kUnchanged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::ndk::ScopedAParcel parcel(AParcel_create());
        c.fill(parcel.get());
        AParcel_setDataPosition(parcel.get(), 0);
        const std::shared_ptr<IZqFactoryInterface> before =
            ::ndk::SharedRefBase::make<IZqFactoryInterfaceDefault>();
        std::shared_ptr<IZqFactoryInterface> received = before;
        EXPECT_EQ(IZqFactoryInterface::readFromParcel(parcel.get(), &received), c.status);
        expectReference(received, c.becomes, before);
    }
}

}  // namespace
}  // namespace zq_test
