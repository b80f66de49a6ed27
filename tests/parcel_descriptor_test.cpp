// File descriptors in parcels: a parcel owns a duplicate of what was written, a reader receives a
// duplicate of its own, bytes alone never name a descriptor, and every descriptor is closed on
// every path, within a process and through a binder that behaves as another process's.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <vector>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_parcel_utils.h>
#include <binder_host/remote.h>
#include <binder_host/test_support.h>

#include "support/Descriptors.h"
#include "support/ParcelBytes.h"

namespace zq_test {
namespace {

using ::ndk::ScopedAParcel;
using ::ndk::ScopedFileDescriptor;
using ::ndk::SpAIBinder;

class ParcelDescriptor : public ::testing::Test {
protected:
    // The pipe is a member, so it is open before this runs and still open in TearDown, while a
    // test's own locals are gone by then. Both counts therefore include its two ends, and a
    // difference means that the test body left a descriptor open or closed one too many.
    void SetUp() override {
        ASSERT_GE(pipe.readEnd.get(), 0);
        baseline = openDescriptorCount();
    }
    // Every test ends with what it began with open.
    void TearDown() override { EXPECT_EQ(openDescriptorCount(), baseline); }

    Pipe pipe = makePipe();
    size_t baseline = 0;
};

// The item's two words, read as plain int32s: a parcel with a descriptor cannot be marshalled.
std::vector<int32_t> itemWords(const AParcel* parcel) {
    // Only the first item is read, and the position is left after it, at 8, so a caller that goes
    // on to read the item must set the position back to 0.
    std::vector<int32_t> words(2);
    AParcel_setDataPosition(parcel, 0);
    for (int32_t& word : words) AParcel_readInt32(parcel, &word);
    return words;
}

// The count is followed through each change of owner: after the write there are two more than the
// baseline, the caller's and the parcel's. Once the caller's copy and the parcel are gone there
// are two again, now those of the two readers.
TEST_F(ParcelDescriptor, TheParcelOwnsADuplicateAndEveryReadGivesANewOne) {
    ScopedAParcel parcel(AParcel_create());
    ScopedFileDescriptor mine = pipe.writeEnd.dup();
    ASSERT_EQ(AParcel_writeParcelFileDescriptor(parcel.get(), mine.get()), STATUS_OK);
    EXPECT_EQ(itemWords(parcel.get()), (std::vector<int32_t>{2, 0}));
    EXPECT_EQ(openDescriptorCount(), baseline + 2);
    // The caller's own descriptor is its own to close.
    mine.set(-1);

    // Rewinding to the same item allows a second read, since a read duplicates the parcel's
    // descriptor and does not take it away.
    ASSERT_EQ(AParcel_setDataPosition(parcel.get(), 0), STATUS_OK);
    ScopedFileDescriptor first;
    ASSERT_EQ(AParcel_readParcelFileDescriptor(parcel.get(), first.getR()), STATUS_OK);
    EXPECT_EQ(AParcel_getDataPosition(parcel.get()), 8);
    ASSERT_EQ(AParcel_setDataPosition(parcel.get(), 0), STATUS_OK);
    ScopedFileDescriptor second;
    ASSERT_EQ(AParcel_readParcelFileDescriptor(parcel.get(), second.getR()), STATUS_OK);

    EXPECT_NE(first.get(), second.get());
    // Both duplicates must lead to the same pipe although their numbers differ, and each must
    // carry close-on-exec, a flag that a plain dup() does not copy.
    for (const ScopedFileDescriptor* fd : {&first, &second}) {
        EXPECT_TRUE(reachesPipe(fd->get(), pipe));
        EXPECT_TRUE(closesOnExec(fd->get()));
    }
    parcel.set(nullptr);
    // What the readers received outlives the parcel.
    EXPECT_TRUE(reachesPipe(first.get(), pipe));
    EXPECT_EQ(openDescriptorCount(), baseline + 2);
}

TEST_F(ParcelDescriptor, NullWritesItsBytesAndReadsAsMinusOne) {
    ScopedAParcel parcel(AParcel_create());
    ASSERT_EQ(AParcel_writeParcelFileDescriptor(parcel.get(), -1), STATUS_OK);
    EXPECT_EQ(bytesOf(parcel.get()), ParcelBytes().i32(0).i32(0).data());
    ASSERT_EQ(AParcel_setDataPosition(parcel.get(), 0), STATUS_OK);
    // Starts at a value other than -1, so the -1 expected below can only have come from the read.
    int fd = 7;
    ASSERT_EQ(AParcel_readParcelFileDescriptor(parcel.get(), &fd), STATUS_OK);
    EXPECT_EQ(fd, -1);
}

TEST_F(ParcelDescriptor, WritesThatCannotSucceedWriteAndKeepNothing) {
    // A descriptor number that is certainly not open: a pipe end just closed.
    int closed = -1;
    {
        Pipe gone = makePipe();
        // The number is kept after the pipe's owner has closed it. It stays unused only until
        // something opens a descriptor, because the system hands out the lowest free number; do
        // not open anything between here and the table's writes.
        closed = gone.writeEnd.get();
    }
    // The item takes 8 bytes, so a limit of 4 refuses it. That row passes an open descriptor, so
    // it is the one where a duplicate could be made before the write fails, and the count must
    // show that none was kept.
    const struct {
        const char* name;
        int fd;
        int32_t writeLimit;
        binder_status_t expected;
    } cases[] = {
        {"below -1", -2, -1, STATUS_BAD_VALUE},
        {"not open", closed, -1, STATUS_BAD_VALUE},
        {"over the write limit", pipe.writeEnd.get(), 4, STATUS_NO_MEMORY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedAParcel parcel(AParcel_create());
        AParcel_Host_setWriteLimit(parcel.get(), c.writeLimit);
        EXPECT_EQ(AParcel_writeParcelFileDescriptor(parcel.get(), c.fd), c.expected);
        EXPECT_EQ(AParcel_getDataSize(parcel.get()), 0);
        EXPECT_EQ(AParcel_getDataPosition(parcel.get()), 0);
        EXPECT_EQ(openDescriptorCount(), baseline);
    }
}

// A descriptor is only ever what was written as one: not bytes that look like its item, not a
// binder, not a genuine item's bytes copied elsewhere.
TEST_F(ParcelDescriptor, ForgedOrMisplacedItemsAreRefused) {
    // A binder class that does nothing, needed only to put a real binder item in the parcel below.
    const AIBinder_Class* clazz = AIBinder_Class_define(
        "zq.test.IDescriptorInert", [](void* args) { return args; }, [](void*) {},
        [](AIBinder*, transaction_code_t, const AParcel*, AParcel*) {
            return static_cast<binder_status_t>(STATUS_UNKNOWN_TRANSACTION);
        });
    SpAIBinder binder(AIBinder_new(clazz, nullptr));

    // Laid out as descriptor 0..8, the same two words as plain int32s 8..16, binder 16..24. The
    // words at 8 equal the real item's, so only the offset at which the descriptor was written can
    // tell the two apart.
    ScopedAParcel genuine(AParcel_create());
    ASSERT_EQ(AParcel_writeParcelFileDescriptor(genuine.get(), pipe.writeEnd.get()), STATUS_OK);
    ASSERT_EQ(AParcel_writeInt32(genuine.get(), 2), STATUS_OK);
    ASSERT_EQ(AParcel_writeInt32(genuine.get(), 0), STATUS_OK);
    ASSERT_EQ(AParcel_writeStrongBinder(genuine.get(), binder.get()), STATUS_OK);
    // Counted after the genuine parcel took its duplicate, so the final check measures only what
    // the refused reads did.
    const size_t withGenuine = openDescriptorCount();

    const ScopedAParcel slotZero = ParcelBytes().i32(2).i32(0).toParcel();
    const ScopedAParcel negativeSlot = ParcelBytes().i32(2).i32(-1).toParcel();
    const ScopedAParcel unknownKind = ParcelBytes().i32(3).i32(0).toParcel();
    const ScopedAParcel cut = ParcelBytes().i32(2).toParcel();
    const struct {
        const char* name;
        // A borrowed pointer: the parcels above own the data and must outlive the table.
        const AParcel* parcel;
        int32_t position;
        binder_status_t expected;
    } cases[] = {
        {"slot 0 in bytes alone", slotZero.get(), 0, STATUS_BAD_TYPE},
        {"negative slot", negativeSlot.get(), 0, STATUS_BAD_TYPE},
        {"unknown kind", unknownKind.get(), 0, STATUS_BAD_TYPE},
        {"item cut short", cut.get(), 0, STATUS_NOT_ENOUGH_DATA},
        {"copied item at another offset", genuine.get(), 8, STATUS_BAD_TYPE},
        {"a binder read as a descriptor", genuine.get(), 16, STATUS_BAD_TYPE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(AParcel_setDataPosition(c.parcel, c.position), STATUS_OK);
        // A marker that no read would produce. A refused read must leave both it and the position
        // untouched, so that the caller never takes a stale value for a descriptor to close.
        int fd = -7;
        EXPECT_EQ(AParcel_readParcelFileDescriptor(c.parcel, &fd), c.expected);
        EXPECT_EQ(fd, -7);
        EXPECT_EQ(AParcel_getDataPosition(c.parcel), c.position);
    }
    // And the other way: a descriptor is no binder.
    ASSERT_EQ(AParcel_setDataPosition(genuine.get(), 0), STATUS_OK);
    // The same item and slot number must not pass as the other kind of object: slot 0 here holds a
    // descriptor, and asking for a binder gives a type error and no pointer.
    AIBinder* read = nullptr;
    EXPECT_EQ(AParcel_readStrongBinder(genuine.get(), &read), STATUS_BAD_TYPE);
    EXPECT_EQ(read, nullptr);
    EXPECT_EQ(openDescriptorCount(), withGenuine);
}

// Three ways for a parcel to lose its contents, each run on a fresh parcel with three descriptors,
// so that closing only the first or the last would show in the count.
TEST_F(ParcelDescriptor, ResetUnmarshalAndDeleteCloseTheParcelsDescriptors) {
    const ParcelBytes plain = ParcelBytes().i32(5);
    const struct {
        const char* name;
        void (*drop)(AParcel* parcel, const ParcelBytes& plain);
    } cases[] = {
        {"reset", [](AParcel* parcel, const ParcelBytes&) { AParcel_reset(parcel); }},
        {"unmarshal",
         [](AParcel* parcel, const ParcelBytes& bytes) {
             AParcel_unmarshal(parcel, bytes.data().data(), bytes.size());
         }},
        {"delete", [](AParcel* parcel, const ParcelBytes&) { AParcel_delete(parcel); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Held as a raw pointer because one of the cases deletes the parcel itself, and a scoped
        // owner would then delete it a second time.
        AParcel* parcel = AParcel_create();
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(AParcel_writeParcelFileDescriptor(parcel, pipe.writeEnd.get()), STATUS_OK);
        }
        EXPECT_EQ(openDescriptorCount(), baseline + 3);
        // Bytes cannot carry a descriptor to another parcel.
        uint8_t slice[4] = {};
        // Even four bytes, half of the first item, are refused while the parcel holds descriptors.
        EXPECT_EQ(AParcel_marshal(parcel, slice, 0, sizeof(slice)), STATUS_INVALID_OPERATION);

        c.drop(parcel, plain);

        EXPECT_EQ(openDescriptorCount(), baseline);
        // Reset and unmarshal leave a live parcel that still has to be freed; after the delete
        // case it is already gone.
        if (c.drop != cases[2].drop) AParcel_delete(parcel);
    }
}

// A service that answers each request with the descriptor it received written to, and a
// descriptor of its own in the reply.
struct DescriptorService {
    // The user data is the service pointer given to AIBinder_new, which the class's create
    // callback returns unchanged. A missing descriptor ends the call early with the reader's
    // error, and that status becomes the result of the transaction. The byte written shows that
    // the received descriptor works; it is closed on every return by its scoped owner.
    static binder_status_t onTransact(AIBinder* binder, transaction_code_t, const AParcel* in,
                                      AParcel* out) {
        auto* service = static_cast<DescriptorService*>(AIBinder_getUserData(binder));
        ScopedFileDescriptor received;
        binder_status_t status = ndk::AParcel_readRequiredParcelFileDescriptor(in, &received);
        if (status != STATUS_OK) return status;
        if (write(received.get(), "x", 1) != 1) return STATUS_UNKNOWN_ERROR;
        return ndk::AParcel_writeRequiredParcelFileDescriptor(out, service->own.writeEnd);
    }
    // One definition serves both the local binder and the handle to it, which has to be associated
    // with the class before use.
    static const AIBinder_Class* clazz() {
        static const AIBinder_Class* defined = AIBinder_Class_define(
            "zq.test.IDescriptors", [](void* args) { return args; }, [](void*) {}, onTransact);
        return defined;
    }

    // The reply gets a duplicate of the write end, so the service keeps this pipe and can answer
    // any number of requests.
    Pipe own = makePipe();
};

TEST_F(ParcelDescriptor, DescriptorsCrossAHandleBothWaysAndNoneIsLeftOpen) {
    // Declared before the binders, so it is destroyed after them; the binder holds only a plain
    // pointer to it.
    DescriptorService service;
    SpAIBinder local(AIBinder_new(DescriptorService::clazz(), &service));
    SpAIBinder remote(AIBinder_Host_newRemote(local.get()));
    // The handle needs its class before AIBinder_prepareTransaction can start a request with the
    // interface's token.
    ASSERT_TRUE(AIBinder_associateClass(remote.get(), DescriptorService::clazz()));
    const size_t withService = openDescriptorCount();

    // Each round must close everything it opened: the request's duplicate, the one the service
    // received, the reply's and the one read from it. Over a thousand rounds even a single leak
    // per call becomes a large difference in the count.
    for (int round = 0; round < 1000; ++round) {
        ScopedAParcel request;
        ASSERT_EQ(AIBinder_prepareTransaction(remote.get(), request.getR()), STATUS_OK);
        ASSERT_EQ(AParcel_writeParcelFileDescriptor(request.get(), pipe.writeEnd.get()), STATUS_OK);
        ScopedAParcel reply;
        ASSERT_EQ(AIBinder_transact(remote.get(), FIRST_CALL_TRANSACTION, request.getR(),
                                    reply.getR(), 0),
                  STATUS_OK);
        char byte = 0;
        // Takes out the byte the service wrote. It proves that the descriptor arrived as this very
        // pipe, and it keeps the pipe from filling up over the rounds.
        ASSERT_EQ(read(pipe.readEnd.get(), &byte, 1), 1);
        ScopedFileDescriptor answered;
        ASSERT_EQ(ndk::AParcel_readRequiredParcelFileDescriptor(reply.get(), &answered), STATUS_OK);
        if (round == 0) {
            ASSERT_TRUE(reachesPipe(answered.get(), service.own));
        }
    }
    EXPECT_EQ(openDescriptorCount(), withService);

    // A request the service refuses (no descriptor where one is required) leaks nothing either.
    ScopedAParcel request;
    ASSERT_EQ(AIBinder_prepareTransaction(remote.get(), request.getR()), STATUS_OK);
    // Writing -1 succeeds as a null item, so the refusal comes from the service's required read,
    // before it has written anything to the reply.
    ASSERT_EQ(AParcel_writeParcelFileDescriptor(request.get(), -1), STATUS_OK);
    ScopedAParcel reply;
    EXPECT_EQ(
        AIBinder_transact(remote.get(), FIRST_CALL_TRANSACTION, request.getR(), reply.getR(), 0),
        STATUS_UNEXPECTED_NULL);
    EXPECT_EQ(openDescriptorCount(), withService);
}

}  // namespace
}  // namespace zq_test
