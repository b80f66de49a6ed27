// The default implementation and the process-wide fallback registry. The registry is one slot
// for the whole process, so every registry test registers objects of its own and assumes
// nothing about what an earlier test left there.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/IZqFactoryInterface.h>
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/MethodTraits.h>
#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>

#include "support/ParcelBytes.h"
#include "support/Samples.h"

namespace zq_test {

using namespace ::aidl::vendor::orvex::hardware::zqfactoryinterface;

namespace {

template <typename Tuple, size_t... I>
Tuple samplesFor(int seed, std::index_sequence<I...>) {
    return Tuple{sample<std::tuple_element_t<I, Tuple>>(seed + static_cast<int>(I))...};
}

template <auto Method>
void expectUnknownAndUntouched(IZqFactoryInterface& impl, const char* name) {
    SCOPED_TRACE(name);
    using Shape = MethodShape<decltype(Method)>;
    using Inputs = typename Shape::Inputs;
    using Result = typename Shape::Result;
    const int seed = static_cast<int>(MethodCode<Method>::value);
    const Inputs inputs = samplesFor<Inputs>(seed, std::make_index_sequence<Shape::kInputCount>());
    // Two different fillings: a method that stores any fixed value changes at least one.
    for (int filling : {0, 1}) {
        SCOPED_TRACE(filling);
        const Result before = sample<Result>(filling);
        Result result = before;
        ::ndk::ScopedAStatus status = std::apply(
            [&](const auto&... input) { return (impl.*Method)(input..., &result); }, inputs);

        EXPECT_FALSE(status.isOk());
        EXPECT_EQ(status.getExceptionCode(), EX_TRANSACTION_FAILED);
        EXPECT_EQ(status.getStatus(), -74);
        EXPECT_TRUE(result == before);
    }
}

TEST(DefaultImpl, EveryMethodAnswersUnknownTransactionAndLeavesItsResult) {
    auto impl = ::ndk::SharedRefBase::make<IZqFactoryInterfaceDefault>();
#define ZQ_CHECK_METHOD(name, ...) \
    expectUnknownAndUntouched<&IZqFactoryInterface::name>(*impl, #name);
    ZQFACTORY_METHODS(ZQ_CHECK_METHOD)
#undef ZQ_CHECK_METHOD
}

// Not the interface's own version and hash: those come from a service built from the library.
TEST(DefaultImpl, VersionQueriesAnswerZeroAndEmptyWithOk) {
    auto impl = ::ndk::SharedRefBase::make<IZqFactoryInterfaceDefault>();
    int32_t version = 77;
    std::string hash = "stale";
    ::ndk::ScopedAStatus versionStatus = impl->getInterfaceVersion(&version);
    ::ndk::ScopedAStatus hashStatus = impl->getInterfaceHash(&hash);
    EXPECT_TRUE(versionStatus.isOk());
    EXPECT_TRUE(hashStatus.isOk());
    EXPECT_EQ(version, 0);
    EXPECT_EQ(hash, "");
}

TEST(DefaultImpl, HasNoBinderAndIsLocal) {
    auto impl = ::ndk::SharedRefBase::make<IZqFactoryInterfaceDefault>();
    EXPECT_EQ(impl->asBinder().get(), nullptr);
    EXPECT_FALSE(impl->isRemote());
    const char* args[] = {"-a"};
    EXPECT_EQ(impl->dump(1, args, 1), STATUS_OK);
    EXPECT_EQ(impl->handleShellCommand(0, 1, 2, args, 1), STATUS_OK);

    // Without a binder, the object travels as a null binder.
    ::ndk::ScopedAParcel parcel(AParcel_create());
    ASSERT_EQ(IZqFactoryInterface::writeToParcel(parcel.get(), impl), STATUS_OK);
    EXPECT_EQ(bytesOf(parcel.get()), ParcelBytes().i32(0).i32(0).data());
}

// A fallback that reports its own destruction, and what the registry held at that moment.
class Fallback : public IZqFactoryInterfaceDefault {
public:
    struct Record {
        int destroyed = 0;
        const IZqFactoryInterface* registeredAtDestruction = nullptr;
    };

    // The record is shared: the registry may destroy a fallback long after its test ended.
    explicit Fallback(std::shared_ptr<Record> record) : mRecord(std::move(record)) {}
    ~Fallback() override {
        ++mRecord->destroyed;
        mRecord->registeredAtDestruction = IZqFactoryInterface::getDefaultImpl().get();
    }

private:
    const std::shared_ptr<Record> mRecord;
};

std::shared_ptr<IZqFactoryInterface> makeFallback(std::shared_ptr<Fallback::Record> record) {
    return ::ndk::SharedRefBase::make<Fallback>(std::move(record));
}

TEST(FallbackRegistry, EmptyRegistrationIsRefusedAndKeepsTheEarlierOne) {
    std::shared_ptr<IZqFactoryInterface> earlier =
        makeFallback(std::make_shared<Fallback::Record>());
    ASSERT_TRUE(IZqFactoryInterface::setDefaultImpl(earlier));

    EXPECT_FALSE(IZqFactoryInterface::setDefaultImpl(nullptr));
    EXPECT_FALSE(IZqFactoryInterface::setDefaultImpl(std::shared_ptr<IZqFactoryInterface>()));

    EXPECT_EQ(IZqFactoryInterface::getDefaultImpl(), earlier);
}

TEST(FallbackRegistry, SecondRegistrationReplacesAndReleasesTheFirst) {
    auto firstRecord = std::make_shared<Fallback::Record>();
    auto secondRecord = std::make_shared<Fallback::Record>();
    std::shared_ptr<IZqFactoryInterface> second = makeFallback(secondRecord);
    {
        // Held by the registry alone once this scope ends.
        std::shared_ptr<IZqFactoryInterface> first = makeFallback(firstRecord);
        ASSERT_TRUE(IZqFactoryInterface::setDefaultImpl(first));
    }
    EXPECT_EQ(firstRecord->destroyed, 0);

    EXPECT_TRUE(IZqFactoryInterface::setDefaultImpl(second));

    EXPECT_EQ(IZqFactoryInterface::getDefaultImpl(), second);
    EXPECT_EQ(firstRecord->destroyed, 1);
    // The new object was in place before the old one went.
    EXPECT_EQ(firstRecord->registeredAtDestruction, second.get());
    EXPECT_EQ(secondRecord->destroyed, 0);
}

TEST(FallbackRegistry, RegisteringTheSameObjectAgainChangesNothing) {
    const struct {
        const char* name;
        bool passTheRegistrySlotItself;
    } cases[] = {
        {"a copy of the registered reference", false},
        {"the registry's own reference", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = std::make_shared<Fallback::Record>();
        std::shared_ptr<IZqFactoryInterface> fallback = makeFallback(record);
        ASSERT_TRUE(IZqFactoryInterface::setDefaultImpl(fallback));
        const long owners = fallback.use_count();
        // Besides the registry only this test owns it; with ours dropped, a registration that
        // lets go of the object destroys it.
        const IZqFactoryInterface* registered = fallback.get();
        fallback.reset();

        if (c.passTheRegistrySlotItself) {
            EXPECT_TRUE(IZqFactoryInterface::setDefaultImpl(IZqFactoryInterface::getDefaultImpl()));
        } else {
            const std::shared_ptr<IZqFactoryInterface> copy = IZqFactoryInterface::getDefaultImpl();
            EXPECT_TRUE(IZqFactoryInterface::setDefaultImpl(copy));
        }

        EXPECT_EQ(record->destroyed, 0);
        EXPECT_EQ(IZqFactoryInterface::getDefaultImpl().get(), registered);
        EXPECT_EQ(IZqFactoryInterface::getDefaultImpl().use_count(), owners - 1);
    }
}

// Callers see later registrations through the reference they were given.
TEST(FallbackRegistry, GetDefaultImplIsTheRegistryItself) {
    const std::shared_ptr<IZqFactoryInterface>& slot = IZqFactoryInterface::getDefaultImpl();
    EXPECT_EQ(&slot, &IZqFactoryInterface::default_impl);
    std::shared_ptr<IZqFactoryInterface> fallback =
        makeFallback(std::make_shared<Fallback::Record>());
    ASSERT_TRUE(IZqFactoryInterface::setDefaultImpl(fallback));
    EXPECT_EQ(slot, fallback);
}

}  // namespace
}  // namespace zq_test
