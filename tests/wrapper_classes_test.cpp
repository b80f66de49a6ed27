// The wrapper layer: owning handles, shared ownership of interface objects, the user-data
// callbacks, and how stubs and proxies hold their binders.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_interface_utils.h>
#include <binder_host/remote.h>
#include <binder_host/shell_command.h>
#include <binder_host/test_support.h>

#include "support/Descriptors.h"

namespace zq_test {
namespace {

using ::ndk::ICInterface;
using ::ndk::SharedRefBase;
using ::ndk::SpAIBinder;

// Binders whose user data is a destruction counter (or nothing, for a null argument).
const AIBinder_Class* plainClass() {
    // The function-local static defines the class once, on the first call, so binders made by
    // different tests all carry the same class pointer. The creation callback returns its argument
    // unchanged, which makes the second argument of AIBinder_new the binder's user data.
    static const AIBinder_Class* clazz = AIBinder_Class_define(
        "zq.test.IPlain", [](void* args) { return args; },
        [](void* userData) {
            // Runs when the last strong reference goes. The null check is what lets a test that
            // does not count destructions pass nullptr instead of a counter.
            if (userData != nullptr) ++*static_cast<int*>(userData);
        },
        [](AIBinder*, transaction_code_t, const AParcel*, AParcel*) {
            // The cast fixes the lambda's return type. The status constant is an enumerator, and a
            // lambda that returned the enumeration would not convert to the transaction callback's
            // function pointer type.
            return static_cast<binder_status_t>(STATUS_UNKNOWN_TRANSACTION);
        });
    return clazz;
}

// Reads through get(), so asking for the count does not itself add a reference and the tests can
// compare exact numbers.
int32_t refCount(const SpAIBinder& binder) { return AIBinder_debugGetRefCount(binder.get()); }

TEST(SpAIBinder, CopyTakesAReferenceAndMoveDoesNot) {
    int destroyed = 0;
    // AIBinder_new hands back one reference and the handle adopts it, so the count starts at 1. A
    // handle that took a reference of its own here would show 2 and leak the binder.
    SpAIBinder first(AIBinder_new(plainClass(), &destroyed));
    EXPECT_EQ(refCount(first), 1);
    {
        SpAIBinder copy(first);
        EXPECT_EQ(copy, first);
        EXPECT_EQ(refCount(first), 2);
        // Moving hands over the reference that copy held: the source becomes null and the count
        // stays at 2.
        SpAIBinder moved(std::move(copy));
        EXPECT_EQ(copy.get(), nullptr);
        EXPECT_EQ(refCount(first), 2);

        SpAIBinder assigned;
        assigned = moved;
        EXPECT_EQ(refCount(first), 3);
        SpAIBinder moveAssigned;
        moveAssigned = std::move(assigned);
        EXPECT_EQ(assigned.get(), nullptr);
        EXPECT_EQ(refCount(first), 3);
        // Assigns the handle to itself through a second name. Three handles hold the binder here
        // (first, moved and moveAssigned), and a self-assignment has to leave the count at 3.
        const SpAIBinder& alias = moveAssigned;
        moveAssigned = alias;
        EXPECT_EQ(refCount(first), 3);
    }
    // Of the four inner handles two were emptied by moves, so leaving the block drops two
    // references, from 3 to 1, and the binder lives on through first.
    EXPECT_EQ(refCount(first), 1);
    EXPECT_EQ(destroyed, 0);
    // Assigning an empty handle gives up the last reference, and the destroy callback has run by
    // the time the assignment returns.
    first = SpAIBinder();
    EXPECT_EQ(destroyed, 1);
}

TEST(SpAIBinder, ReplacingDropsTheOldReferenceAndAdoptsTheNew) {
    int destroyedA = 0;
    int destroyedB = 0;
    SpAIBinder holder(AIBinder_new(plainClass(), &destroyedA));
    AIBinder* b = AIBinder_new(plainClass(), &destroyedB);

    // set() drops the reference it held, which destroys the first binder, and takes over the one
    // reference that AIBinder_new gave to b.
    holder.set(b);
    EXPECT_EQ(destroyedA, 1);
    EXPECT_EQ(holder.get(), b);
    // Adopted, not added to.
    EXPECT_EQ(refCount(holder), 1);

    // This third binder counts into destroyedA again, which is why the final check expects 2: one
    // for the first binder and one for this.
    SpAIBinder other(AIBinder_new(plainClass(), &destroyedA));
    // Copy assignment drops b, whose last reference this was, and shares the binder of other, so
    // two handles now hold it.
    holder = other;
    EXPECT_EQ(destroyedB, 1);
    EXPECT_EQ(refCount(other), 2);

    // release() empties the handle without dropping its reference. The count therefore stays at 2
    // until the explicit AIBinder_decStrong below pays it back.
    AIBinder* released = holder.release();
    EXPECT_EQ(holder.get(), nullptr);
    EXPECT_EQ(AIBinder_debugGetRefCount(released), 2);
    AIBinder_decStrong(released);
    // Setting null on the handle that release() emptied has nothing to drop. The same call on
    // other gives up the last reference and destroys the binder.
    holder.set(nullptr);
    other.set(nullptr);
    EXPECT_EQ(destroyedA, 2);
}

// One kind of owned handle: how one of its resources is made, and the live count that shows it.
template <typename Scoped>
void expectSoleOwnership(const std::function<decltype(Scoped().get())()>& make,
                         int64_t AHost_LiveCounts::*count) {
    // Takes a new snapshot on each call and picks one counter out of it through the member
    // pointer, so the same steps serve every kind of handle.
    auto live = [count] { return AHost_getLiveCounts().*count; };
    // The checks are relative to this value, so resources that are already alive elsewhere in the
    // process do not disturb them.
    const int64_t start = live();
    {
        Scoped first(make());
        EXPECT_EQ(live(), start + 1);
        Scoped second(std::move(first));
        EXPECT_EQ(first.get(), nullptr);
        EXPECT_EQ(live(), start + 1);

        // The new resource is made before set() runs, so two exist for a moment. The count is back
        // at start + 1 afterwards only if set() deleted the old one.
        second.set(make());
        EXPECT_EQ(live(), start + 1);
        Scoped third(make());
        EXPECT_EQ(live(), start + 2);
        // The target owns a resource of its own here, so the count falls from start + 2 to start +
        // 1: the old one is deleted and the one from second changes hands.
        third = std::move(second);
        EXPECT_EQ(second.get(), nullptr);
        EXPECT_EQ(live(), start + 1);

        // A released resource is still alive and has no owner. Handing it back with set() lets the
        // handle's destructor delete it, or the last check would find one too many.
        auto* raw = third.release();
        EXPECT_EQ(third.get(), nullptr);
        EXPECT_EQ(live(), start + 1);
        third.set(raw);
    }
    EXPECT_EQ(live(), start);
}

TEST(SpAIBinder, OrdersAsTheBindersAddresses) {
    SpAIBinder first(AIBinder_new(plainClass(), nullptr));
    SpAIBinder second(AIBinder_new(plainClass(), nullptr));
    // Which of the two binders gets the lower address is up to the allocator, so the test sorts
    // them by raw pointer first and then expects the handles' operators to agree.
    const SpAIBinder& low = first.get() < second.get() ? first : second;
    const SpAIBinder& high = first.get() < second.get() ? second : first;
    EXPECT_TRUE(low < high && low <= high && high > low && high >= low && low != high);
    EXPECT_FALSE(high < low || high <= low || low > high || low >= high || low == high);
    EXPECT_TRUE(low <= low && low >= low && !(low < low) && !(low > low));
}

// A resource whose "none" is not 0, so that DEFAULT is seen to be what stands for none.
std::vector<int>& releasedCodes() {
    // The release function is a template argument and cannot carry state, so it records into this
    // one list shared by the whole process.
    static std::vector<int> released;
    return released;
}
void releaseCode(int code) { releasedCodes().push_back(code); }
using ScopedCode = ::ndk::impl::ScopedAResource<int, releaseCode, -7>;

TEST(ScopedResources, TheBaseReleasesWhatItOwnsExceptItsDefault) {
    // The list outlives a test run, so a repeated run in the same process would otherwise start
    // with old entries.
    releasedCodes().clear();
    {
        ScopedCode none;
        EXPECT_EQ(none.get(), -7);
        ScopedCode one(1);
        // Setting the value already held must not release it, or the handle would go on holding a
        // released resource. The list is still empty after this call and gains 1 only when 2
        // replaces it.
        one.set(1);
        EXPECT_TRUE(releasedCodes().empty());
        one.set(2);
        EXPECT_EQ(releasedCodes(), std::vector<int>{1});
        *none.getR() = 3;
        // The value 2 moves on and is then released to the caller, so it never appears in the
        // list. Both handles are left at -7, for which nothing is released.
        ScopedCode moved(std::move(one));
        EXPECT_EQ(one.get(), -7);
        EXPECT_EQ(moved.release(), 2);
        EXPECT_EQ(moved.get(), -7);
        // The handle holds 3, written straight into it through getR(), which releases nothing. The
        // move assignment releases that 3 and takes 4.
        none = ScopedCode(4);
        EXPECT_EQ(releasedCodes(), (std::vector<int>{1, 3}));
    }
    // Only 4 is added at the end of the block, as the other two handles hold the default value.
    EXPECT_EQ(releasedCodes(), (std::vector<int>{1, 3, 4}));
    // These checks tie the real handles to the template tested above, each with its own delete
    // function and with null standing for none.
    static_assert(std::is_base_of_v<::ndk::impl::ScopedAResource<AParcel*, AParcel_delete, nullptr>,
                                    ::ndk::ScopedAParcel>);
    static_assert(std::is_base_of_v<::ndk::impl::ScopedAResource<AStatus*, AStatus_delete, nullptr>,
                                    ::ndk::ScopedAStatus>);
    static_assert(std::is_base_of_v<
                  ::ndk::impl::ScopedAResource<AIBinder_Weak*, AIBinder_Weak_delete, nullptr>,
                  ::ndk::ScopedAIBinder_Weak>);
    static_assert(
        std::is_base_of_v<::ndk::impl::ScopedAResource<AIBinder_DeathRecipient*,
                                                       AIBinder_DeathRecipient_delete, nullptr>,
                          ::ndk::ScopedAIBinder_DeathRecipient>);
}

TEST(ScopedResources, EachHandleSolelyOwnsItsResource) {
    {
        SCOPED_TRACE("status");
        expectSoleOwnership<::ndk::ScopedAStatus>([] { return AStatus_newOk(); },
                                                  &AHost_LiveCounts::statuses);
    }
    {
        SCOPED_TRACE("parcel");
        expectSoleOwnership<::ndk::ScopedAParcel>([] { return AParcel_create(); },
                                                  &AHost_LiveCounts::parcels);
    }
    {
        SCOPED_TRACE("weak binder");
        // A weak handle needs a binder to point at. The strong handle stays in this scope so that
        // the binder outlives every weak one the helper makes.
        SpAIBinder binder(AIBinder_new(plainClass(), nullptr));
        expectSoleOwnership<::ndk::ScopedAIBinder_Weak>(
            [&binder] { return AIBinder_Weak_new(binder.get()); }, &AHost_LiveCounts::weakBinders);
    }
}

TEST(ScopedResources, WeakHandlePromotesWhileTheBinderLives) {
    SpAIBinder binder(AIBinder_new(plainClass(), nullptr));
    ::ndk::ScopedAIBinder_Weak weak(AIBinder_Weak_new(binder.get()));
    // The promoted handle is a temporary that dies with the statement, so it does not keep the
    // binder alive past the set(nullptr) that follows.
    EXPECT_EQ(weak.promote(), binder);
    binder.set(nullptr);
    EXPECT_EQ(weak.promote().get(), nullptr);
    EXPECT_EQ(::ndk::ScopedAIBinder_Weak().promote().get(), nullptr);
}

TEST(ScopedResources, DescriptorHandleClosesWhatItOwnsOnly) {
    using ::ndk::ScopedFileDescriptor;
    Pipe pipe = makePipe();
    // Counted once the pipe is open, so its own ends are part of the baseline and any difference
    // comes from the handles under test.
    const size_t baseline = openDescriptorCount();
    {
        ScopedFileDescriptor owner = pipe.writeEnd.dup();
        EXPECT_TRUE(closesOnExec(owner.get()));
        EXPECT_TRUE(reachesPipe(owner.get(), pipe));
        EXPECT_EQ(openDescriptorCount(), baseline + 1);

        ScopedFileDescriptor moved(std::move(owner));
        EXPECT_EQ(owner.get(), -1);
        ScopedFileDescriptor assigned;
        assigned = std::move(moved);
        EXPECT_EQ(openDescriptorCount(), baseline + 1);

        // Replacing closes the old one and adopts the new.
        assigned.set(pipe.writeEnd.dup().release());
        EXPECT_EQ(openDescriptorCount(), baseline + 1);
        EXPECT_TRUE(reachesPipe(assigned.get(), pipe));

        // A released descriptor is still open, hence baseline + 1. The next handle adopts the
        // number and closes it at the end of the block.
        const int released = assigned.release();
        EXPECT_EQ(assigned.get(), -1);
        EXPECT_EQ(openDescriptorCount(), baseline + 1);
        ScopedFileDescriptor readopted(released);
    }
    EXPECT_EQ(openDescriptorCount(), baseline);
    EXPECT_EQ(ScopedFileDescriptor().get(), -1);
    // Duplicating an empty handle gives another empty one and opens nothing, as the count below
    // confirms.
    EXPECT_EQ(ScopedFileDescriptor().dup().get(), -1);
    EXPECT_EQ(openDescriptorCount(), baseline);
}

TEST(ScopedResources, DescriptorHandlesCompareByNumber) {
    ::ndk::ScopedFileDescriptor low(-1);
    Pipe pipe = makePipe();
    // Any open descriptor is 0 or more, so it orders above the empty handle's -1 whatever number
    // the pipe was given.
    const ::ndk::ScopedFileDescriptor& high = pipe.writeEnd;
    EXPECT_TRUE(low < high && low <= high && high > low && high >= low && low != high);
    EXPECT_TRUE(high == high && high <= high && high >= high);
}

TEST(ScopedResources, DeathRecipientHandleDeletesItsRecipient) {
    SpAIBinder binder(AIBinder_new(plainClass(), nullptr));
    SpAIBinder remote(AIBinder_Host_newRemote(binder.get()));
    ::ndk::ScopedAIBinder_DeathRecipient recipient(AIBinder_DeathRecipient_new([](void*) {}));
    ASSERT_NE(recipient.get(), nullptr);
    // Static because the callback is a plain function pointer: its lambda can capture nothing, but
    // it can name a static.
    static int unlinked = 0;
    AIBinder_DeathRecipient_setOnUnlinked(recipient.get(), [](void*) { unlinked += 1; });
    EXPECT_EQ(AIBinder_linkToDeath(remote.get(), recipient.get(), nullptr), STATUS_OK);
    // A local binder cannot die, so it takes no link, and the cookie comes back at once.
    EXPECT_EQ(AIBinder_linkToDeath(binder.get(), recipient.get(), nullptr),
              STATUS_INVALID_OPERATION);
    // One call, and it comes from the refused link. The link on the remote binder is still in
    // place at this point and has not given its cookie back.
    EXPECT_EQ(unlinked, 1);
    ::ndk::ScopedAIBinder_DeathRecipient moved(std::move(recipient));
    EXPECT_EQ(recipient.get(), nullptr);
    EXPECT_NE(moved.get(), nullptr);
}

// Distinct from any status the platform makes, so a forwarded answer shows.
constexpr binder_status_t kDumpAnswer = 1101;
// Differs from the dump answer, so a shell command that was routed to dump, or the reverse, would
// show as well.
constexpr binder_status_t kShellAnswer = 1102;

// A class whose binders carry the wrapper layer's user data, as a stub's do: the object's dump
// and shell command are the class's.
const AIBinder_Class* thingClass() {
    // Defined through ICInterface rather than directly, so that dump and shell command reach the
    // object behind the user data. The transaction handler refuses everything, as no test here
    // sends a transaction.
    static const AIBinder_Class* clazz = ICInterface::defineClass(
        "zq.test.IThing", [](AIBinder*, transaction_code_t, const AParcel*, AParcel*) {
            return static_cast<binder_status_t>(STATUS_UNKNOWN_TRANSACTION);
        });
    return clazz;
}

class IThing : public ICInterface {
public:
    // makeServiceName builds its result from this text, and it matches the name thingClass() is
    // defined under.
    static constexpr const char* descriptor = "zq.test.IThing";
};

// Records what the callbacks pass to it, so a test can tell that a call reached this very object
// and not merely that some status came back.
class Thing : public ::ndk::BnCInterface<IThing> {
public:
    explicit Thing(std::atomic<int>* destroyed = nullptr) : mDestroyed(destroyed) {}
    ~Thing() override {
        if (mDestroyed != nullptr) ++*mDestroyed;
    }

    binder_status_t dump(int fd, const char** args, uint32_t numArgs) override {
        lastFd = fd;
        // Copies the arguments into strings, so the test can read them after the call without
        // depending on the caller's array.
        lastArgs.assign(args, args + numArgs);
        return kDumpAnswer;
    }
    binder_status_t handleShellCommand(int in, int /*out*/, int /*err*/, const char** /*argv*/,
                                       uint32_t argc) override {
        lastFd = in;
        // Keeps only the number of arguments, as that many empty strings; the shell command test
        // compares the size alone.
        lastArgs.assign(argc, "");
        return kShellAnswer;
    }

    // Counts the calls of createBinder(). It is atomic because ConcurrentCallersShareOneBinder
    // calls asBinder() from eight threads.
    std::atomic<int> binders{0};
    int lastFd = -1;
    std::vector<std::string> lastArgs;

protected:
    SpAIBinder createBinder() override {
        ++binders;
        // The pointer travels as void*, so it must be converted to ICInterface* first: the
        // callbacks turn the user data back into that type, not into Thing.
        return SpAIBinder(AIBinder_new(thingClass(), static_cast<ICInterface*>(this)));
    }

private:
    // Points at a counter owned by the test, which has to outlive the object since the destructor
    // writes to it.
    std::atomic<int>* const mDestroyed;
};

class Proxy : public ::ndk::BpCInterface<IThing> {
public:
    using BpCInterface::BpCInterface;
};

bool sameOwner(const std::shared_ptr<const void>& a, const std::shared_ptr<const void>& b) {
    // owner_before orders by the ownership record, not by the address. Two pointers of which
    // neither comes first share one record; equal addresses alone would not show that.
    return !a.owner_before(b) && !b.owner_before(a);
}

TEST(SharedRefBase, MakeAndRefShareOneOwnership) {
    std::atomic<int> destroyed{0};
    std::shared_ptr<Thing> made = SharedRefBase::make<Thing>(&destroyed);
    // The object knows its owner only weakly, so its own record adds nothing to the count.
    EXPECT_EQ(made.use_count(), 1);
    std::shared_ptr<Thing> again = made->ref<Thing>();
    // The const access selects the const form of ref(), which must join the same ownership and
    // keep the object alive alone once the other two are reset.
    std::shared_ptr<const ICInterface> constant =
        static_cast<const Thing&>(*made).ref<ICInterface>();
    EXPECT_TRUE(sameOwner(made, again));
    EXPECT_TRUE(sameOwner(made, constant));
    EXPECT_EQ(made.use_count(), 3);

    made.reset();
    again.reset();
    EXPECT_EQ(destroyed.load(), 0);
    constant.reset();
    EXPECT_EQ(destroyed.load(), 1);
}

TEST(SharedRefBase, FirstRefOfAConstructedObjectOwnsIt) {
    std::atomic<int> destroyed{0};
    // No shared pointer exists yet. The first ref() creates the ownership, and from then on the
    // shared pointers delete the object, so the test must not.
    auto* raw = new Thing(&destroyed);
    std::shared_ptr<Thing> first = raw->ref<Thing>();
    std::shared_ptr<SharedRefBase> second = raw->ref();
    EXPECT_TRUE(sameOwner(first, second));
    EXPECT_EQ(first.get(), raw);
    first.reset();
    second.reset();
    EXPECT_EQ(destroyed.load(), 1);
}

struct Unreferenced : SharedRefBase {};

TEST(SharedRefBaseDeathTest, DestroyingAnObjectNeverReferencedAborts) {
    // This style starts the test program anew for the child instead of going on from a plain fork,
    // which matters in a program whose other tests start threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH({ delete new Unreferenced(); }, "no ref created");
    // The rule holds for automatic objects too: leaving the scope runs the destructor without a
    // shared pointer ever having existed.
    EXPECT_DEATH({ Unreferenced onTheStack; }, "no ref created");
}

TEST(ICInterfaceData, CallbacksAnswerDeadObjectWithoutAnObject) {
    auto thing = SharedRefBase::make<Thing>();
    SpAIBinder own = thing->asBinder();
    SpAIBinder bare(AIBinder_new(plainClass(), nullptr));
    SpAIBinder remote(AIBinder_Host_newRemote(own.get()));
    // The first three rows have no object to reach: no binder at all, null user data, and a remote
    // binder, whose object is not behind its own user data.
    const struct {
        const char* name;
        AIBinder* binder;
        binder_status_t expectedDump;
        binder_status_t expectedShell;
    } cases[] = {
        {"null binder", nullptr, STATUS_DEAD_OBJECT, STATUS_DEAD_OBJECT},
        {"binder without user data", bare.get(), STATUS_DEAD_OBJECT, STATUS_DEAD_OBJECT},
        {"remote binder", remote.get(), STATUS_DEAD_OBJECT, STATUS_DEAD_OBJECT},
        {"the object's own binder", own.get(), kDumpAnswer, kShellAnswer},
    };
    const char* args[] = {"--all", "-v"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        using Data = ICInterface::ICInterfaceData;
        EXPECT_EQ(Data::onDump(c.binder, 5, args, 2), c.expectedDump);
        EXPECT_EQ(Data::handleShellCommand(c.binder, 6, 7, 8, args, 2), c.expectedShell);
        EXPECT_EQ(ICInterface::asInterface(c.binder) != nullptr, c.binder == own.get());
    }
    // The object's own binder is the one row that reaches it. Dump left 5 there and the shell
    // command, called after it, left its input descriptor 6.
    EXPECT_EQ(thing->lastFd, 6);
}

TEST(ICInterfaceData, DumpAndShellCommandReachTheObjectThroughItsBinder) {
    auto thing = SharedRefBase::make<Thing>();
    SpAIBinder own = thing->asBinder();
    SpAIBinder remote(AIBinder_Host_newRemote(own.get()));
    const char* args[] = {"--all", "-v"};
    // The same calls go through the local and the remote binder. Changing the descriptor from 9 to
    // 6 between them shows that the second call arrived too and the check does not read the first
    // one's record.
    for (AIBinder* binder : {own.get(), remote.get()}) {
        SCOPED_TRACE(binder == own.get() ? "the object's own binder" : "a remote binder");
        EXPECT_EQ(AIBinder_dump(binder, 9, args, 2), kDumpAnswer);
        EXPECT_EQ(thing->lastFd, 9);
        EXPECT_EQ(thing->lastArgs, (std::vector<std::string>{"--all", "-v"}));
        EXPECT_EQ(AIBinder_Host_shellCommand(binder, 6, 7, 8, args, 2), kShellAnswer);
        EXPECT_EQ(thing->lastFd, 6);
        EXPECT_EQ(thing->lastArgs.size(), 2u);
    }
    EXPECT_EQ(AIBinder_Host_shellCommand(nullptr, 6, 7, 8, args, 2), STATUS_UNEXPECTED_NULL);
    // A null argument array is refused when the count says there is an argument to read.
    EXPECT_EQ(AIBinder_Host_shellCommand(own.get(), 6, 7, 8, nullptr, 1), STATUS_BAD_VALUE);
    // A class without a handler has nothing to run.
    SpAIBinder bare(AIBinder_new(plainClass(), nullptr));
    EXPECT_EQ(AIBinder_Host_shellCommand(bare.get(), 6, 7, 8, args, 2), STATUS_OK);
}

TEST(BnCInterface, AServiceNameIsTheDescriptorAndTheInstance) {
    EXPECT_EQ(::ndk::BnCInterface<IThing>::makeServiceName("default"), "zq.test.IThing/default");
    // The instance is appended as it stands: a slash within it is neither escaped nor refused.
    EXPECT_EQ(Thing::makeServiceName(std::string("a/b")), "zq.test.IThing/a/b");
}

TEST(BnCInterface, OneBinderWhileItLivesAndANewOneAfter) {
    auto thing = SharedRefBase::make<Thing>();
    EXPECT_FALSE(thing->isRemote());
    SpAIBinder first = thing->asBinder();
    ASSERT_NE(first.get(), nullptr);
    EXPECT_EQ(thing->asBinder(), first);
    EXPECT_EQ(thing->binders.load(), 1);
    EXPECT_EQ(ICInterface::asInterface(first.get()), thing);

    ::ndk::ScopedAIBinder_Weak firstWeak(AIBinder_Weak_new(first.get()));
    // Drops the last strong reference. The object remembers its binder weakly, so the binder goes
    // although the object stays.
    first.set(nullptr);
    EXPECT_EQ(firstWeak.promote().get(), nullptr);

    SpAIBinder second = thing->asBinder();
    ASSERT_NE(second.get(), nullptr);
    // Compares the number of binders made, not addresses, as a new binder may be given the memory
    // of the old one.
    EXPECT_EQ(thing->binders.load(), 2);
    EXPECT_EQ(thing->asBinder(), second);
}

// The binder's user data holds the object; the object only remembers its binder weakly.
TEST(BnCInterface, BinderKeepsTheObjectAliveButNotTheOtherWayRound) {
    std::atomic<int> destroyed{0};
    auto thing = SharedRefBase::make<Thing>(&destroyed);
    SpAIBinder binder = thing->asBinder();
    // One owner is the test's pointer and the other is the binder's user data.
    EXPECT_EQ(thing.use_count(), 2);
    thing.reset();
    EXPECT_EQ(destroyed.load(), 0);
    EXPECT_NE(ICInterface::asInterface(binder.get()), nullptr);

    binder.set(nullptr);
    EXPECT_EQ(destroyed.load(), 1);
}

TEST(BnCInterface, ConcurrentCallersShareOneBinder) {
    auto thing = SharedRefBase::make<Thing>();
    constexpr int kCallers = 8;
    std::vector<SpAIBinder> seen(kCallers);
    std::mutex mutex;
    std::condition_variable start;
    // Guarded by the mutex. Waiting with a predicate lets a thread that arrives after the
    // notification pass at once, and sends one that woke without cause back to waiting.
    bool go = false;
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) {
        callers.emplace_back([&, i] {
            {
                std::unique_lock<std::mutex> lock(mutex);
                start.wait(lock, [&] { return go; });
            }
            // Each thread writes its own element of a vector sized beforehand, so this needs no
            // lock.
            seen[static_cast<size_t>(i)] = thing->asBinder();
        });
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        go = true;
    }
    start.notify_all();
    for (std::thread& caller : callers) caller.join();

    // Two threads that both found no binder and both made one would leave 2 here.
    EXPECT_EQ(thing->binders.load(), 1);
    for (const SpAIBinder& binder : seen) EXPECT_EQ(binder, seen[0]);
}

TEST(BpCInterface, ProxyHoldsOneReferenceForItsWholeLife) {
    auto thing = SharedRefBase::make<Thing>();
    SpAIBinder remote(AIBinder_Host_newRemote(thing->asBinder().get()));
    ASSERT_EQ(refCount(remote), 1);
    {
        auto proxy = SharedRefBase::make<Proxy>(remote);
        EXPECT_EQ(refCount(remote), 2);
        EXPECT_TRUE(proxy->isRemote());
        // The handle asBinder() returns is a temporary, so the count is back at 2 on the next
        // line: one for the test and one for the proxy.
        EXPECT_EQ(proxy->asBinder(), remote);
        EXPECT_EQ(refCount(remote), 2);
        const char* args[] = {"x"};
        EXPECT_EQ(proxy->dump(3, args, 1), kDumpAnswer);
    }
    EXPECT_EQ(refCount(remote), 1);

    // Whether a proxy is remote depends on the binder it holds, not on its being a proxy: over a
    // local binder it answers false.
    auto local = SharedRefBase::make<Proxy>(thing->asBinder());
    EXPECT_FALSE(local->isRemote());
}

}  // namespace
}  // namespace zq_test
