// Binders and descriptors as a frame's objects and back, without a socket: what an outgoing
// parcel's objects become, and what an incoming frame's objects make of a parcel, with the
// connection played by a fake that says which handles name what.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>

#include "binder/Binder.h"
#include "parcel/Parcel.h"
#include "transport/FrameObjects.h"
#include "transport/HandleTable.h"
#include "transport/TransportFrame.h"

namespace zq_test {
namespace {

using binder_host::FrameObject;
using binder_host::FrameObjects;
using binder_host::HandleTable;
using binder_host::ObjectKind;
using binder_host::UnreachedOwner;

AIBinder_Class* plainClass() {
    static AIBinder_Class* clazz = AIBinder_Class_define(
        "zq.test.Plain", [](void*) -> void* { return nullptr; }, [](void*) {},
        [](AIBinder*, transaction_code_t, const AParcel*, AParcel*) -> binder_status_t {
            return STATUS_OK;
        });
    return clazz;
}

AIBinder* newBinder() { return AIBinder_new(plainClass(), nullptr); }

int32_t strongCount(AIBinder* binder) { return AIBinder_debugGetRefCount(binder); }

TEST(FrameObjects, AnOutgoingParcelsObjectsGoInTheOrderOfItsData) {
    AIBinder* ours = newBinder();
    AIBinder* theirs = newBinder();
    AIBinder* handedOn = newBinder();
    HandleTable handles;
    // The peer gave us `theirs` as its handle 7: it goes back as that.
    handles.setImport(7, theirs);
    int pipeEnds[2];
    ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);

    AParcel* parcel = AParcel_create();
    ASSERT_EQ(AParcel_writeParcelFileDescriptor(parcel, pipeEnds[0]), STATUS_OK);  // @0
    ASSERT_EQ(AParcel_writeStrongBinder(parcel, ours), STATUS_OK);                 // @8
    ASSERT_EQ(AParcel_writeStrongBinder(parcel, theirs), STATUS_OK);               // @16
    ASSERT_EQ(AParcel_writeStrongBinder(parcel, handedOn), STATUS_OK);             // @24
    ASSERT_EQ(AParcel_writeStrongBinder(parcel, ours), STATUS_OK);                 // @32
    ASSERT_EQ(AParcel_writeStrongBinder(parcel, ours), STATUS_OK);                 // @40
    // The last one is written over: nothing of it may cross.
    ASSERT_EQ(AParcel_setDataPosition(parcel, 40), STATUS_OK);
    ASSERT_EQ(AParcel_writeInt64(parcel, 0), STATUS_OK);
    std::vector<FrameObject> owners(parcel->objects.size());
    owners[2].ownerPid = 4242;
    owners[2].objectId = 99;

    const int32_t before = strongCount(ours);
    std::vector<FrameObject> objects;
    std::vector<int> descriptors;
    bool exportedNew = false;
    FrameObjects::exportBinders(*parcel, owners, &handles, &objects, &exportedNew);
    ASSERT_EQ(FrameObjects::addDescriptors(*parcel, &objects, &descriptors), STATUS_OK);
    EXPECT_TRUE(exportedNew);
    // One reference for the peer, however many times the binder goes.
    EXPECT_EQ(strongCount(ours), before + 1);

    ASSERT_EQ(objects.size(), 5u);
    const uint32_t oursHandle = objects[1].handle;
    const struct {
        uint32_t offset;
        ObjectKind kind;
        uint32_t handle;
    } expected[] = {
        {0, ObjectKind::kDescriptor, 0},
        {8, ObjectKind::kSenderBinder, oursHandle},
        {16, ObjectKind::kReceiverBinder, 7},
        {24, ObjectKind::kOwnerBinder, objects[3].handle},
        {32, ObjectKind::kSenderBinder, oursHandle},
    };
    for (size_t i = 0; i < objects.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(objects[i].offset, expected[i].offset);
        EXPECT_EQ(objects[i].kind, expected[i].kind);
        EXPECT_EQ(objects[i].handle, expected[i].handle);
    }
    EXPECT_EQ(objects[3].ownerPid, 4242u);
    EXPECT_EQ(objects[3].objectId, 99u);
    // The hand-off lends a hold of our own: the binder is exported all the same.
    EXPECT_EQ(handles.exported(objects[3].handle), handedOn);
    ASSERT_EQ(descriptors.size(), 1u);
    EXPECT_EQ(descriptors[0], parcel->descriptors[0].fd);

    // A second parcel with the same binder exports nothing new.
    std::vector<FrameObject> again;
    FrameObjects::exportBinders(*parcel, {}, &handles, &again, &exportedNew);
    EXPECT_FALSE(exportedNew);

    AParcel_delete(parcel);
    std::vector<AIBinder*> exports;
    std::vector<AIBinder*> imports;
    handles.takeAll(&exports, &imports);
    for (AIBinder* each : exports) AIBinder_decStrong(each);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    AIBinder_decStrong(ours);
    AIBinder_decStrong(theirs);
    AIBinder_decStrong(handedOn);
}

// Plays the connection an incoming frame came by.
class FakeSource final : public binder_host::IncomingObjectSource {
public:
    AIBinder* importHandle(uint32_t handle) override {
        imported.push_back(handle);
        return newBinder();
    }
    AIBinder* exportedBinder(uint32_t handle) override {
        auto found = exports.find(handle);
        if (found == exports.end()) return nullptr;
        AIBinder_incStrong(found->second);
        return found->second;
    }
    bool ownedAtHand(const FrameObject& owned, AIBinder** binder) override {
        *binder = nullptr;
        if (owned.objectId == kGoneObject) return true;
        return false;
    }
    void giveBackLentHold(uint32_t handle) override { givenBack.push_back(handle); }

    static constexpr uint64_t kGoneObject = 13;
    std::map<uint32_t, AIBinder*> exports;
    std::vector<uint32_t> imported;
    std::vector<uint32_t> givenBack;
};

// A transaction frame of 32 bytes of data with `objects`, decoded as the channel decodes it.
struct DecodedFrame {
    explicit DecodedFrame(const std::vector<FrameObject>& objects) {
        binder_host::Frame frame;
        frame.type = binder_host::FrameType::kTransaction;
        frame.callId = 1;
        frame.data.assign(32, 0xee);
        frame.objects = objects;
        EXPECT_EQ(binder_host::encodeFrame(frame, &bytes), STATUS_OK);
        EXPECT_EQ(
            binder_host::decodeFrameView(frame.type, bytes.data() + 8, bytes.size() - 8, &view),
            STATUS_OK);
    }
    std::vector<uint8_t> bytes;
    binder_host::FrameView view;
};

TEST(FrameObjects, AnIncomingFramesObjectsFillTheParcelsSlots) {
    FakeSource source;
    AIBinder* ours = newBinder();
    source.exports[3] = ours;
    int pipeEnds[2];
    ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
    DecodedFrame frame({{0, ObjectKind::kSenderBinder, 5},
                        {8, ObjectKind::kReceiverBinder, 3},
                        {16, ObjectKind::kDescriptor, 0},
                        {24, ObjectKind::kOwnerBinder, 6, 4242, 99}});
    int received[1] = {pipeEnds[0]};
    frame.view.descriptors = received;

    AParcel parcel;
    std::vector<UnreachedOwner> unreached;
    ASSERT_EQ(FrameObjects::toParcel(frame.view, &parcel, &unreached, &source), STATUS_OK);
    EXPECT_EQ(source.imported, std::vector<uint32_t>{5});
    ASSERT_EQ(parcel.objects.size(), 3u);
    EXPECT_EQ(parcel.objects[1].binder, ours);
    // The owner's object is reached later, into its empty slot, and the lent hold given back.
    EXPECT_EQ(parcel.objects[2].binder, nullptr);
    ASSERT_EQ(unreached.size(), 1u);
    EXPECT_EQ(unreached[0].slot, 2u);
    EXPECT_EQ(unreached[0].ownerPid, 4242u);
    EXPECT_EQ(unreached[0].objectId, 99u);
    EXPECT_EQ(unreached[0].handle, 6u);
    // The parcel owns the descriptor now; the channel would close only what nobody took.
    ASSERT_EQ(parcel.descriptors.size(), 1u);
    EXPECT_EQ(parcel.descriptors[0].fd, pipeEnds[0]);
    EXPECT_EQ(received[0], -1);
    // Each item names its own slot, as a write into this parcel would.
    for (size_t slot = 0; slot < parcel.objects.size(); ++slot) {
        SCOPED_TRACE(slot);
        EXPECT_TRUE(binder_host::itemNamesSlot(parcel, parcel.objects[slot].offset,
                                               binder_host::kBinderItem, slot));
    }
    EXPECT_TRUE(binder_host::itemNamesSlot(parcel, 16, binder_host::kDescriptorItem, 0));
    parcel.clear();
    close(pipeEnds[1]);
    AIBinder_decStrong(ours);
}

TEST(FrameObjects, AnIncomingFrameThatNamesNothingFails) {
    const struct {
        const char* name;
        std::vector<FrameObject> objects;
        bool descriptorsLost;
        binder_status_t status;
    } cases[] = {
        {"one of ours that we never handed out",
         {{0, ObjectKind::kReceiverBinder, 77}},
         false,
         STATUS_BAD_VALUE},
        {"an owner's object that is gone",
         {{0, ObjectKind::kOwnerBinder, 6, 4242, FakeSource::kGoneObject},
          {8, ObjectKind::kSenderBinder, 5}},
         false,
         STATUS_DEAD_OBJECT},
        {"descriptors this process had no room for",
         {{0, ObjectKind::kDescriptor, 0}},
         true,
         STATUS_FAILED_TRANSACTION},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSource source;
        DecodedFrame frame(c.objects);
        frame.view.descriptorsLost = c.descriptorsLost;
        AParcel parcel;
        std::vector<UnreachedOwner> unreached;
        EXPECT_EQ(FrameObjects::toParcel(frame.view, &parcel, &unreached, &source), c.status);
        EXPECT_TRUE(unreached.empty());
        parcel.clear();
    }
}

// A reply's body as the wire has it: call id, status, data size, the data padded to 4, and no
// objects.
std::vector<uint8_t> replyBody(uint32_t dataSize, uint32_t sizeField) {
    std::vector<uint8_t> body(8 + 4 + 4 + ((size_t{dataSize} + 3) & ~size_t{3}) + 4, 0);
    body[0] = 1;
    std::memcpy(body.data() + 12, &sizeField, 4);
    return body;
}

// The decoders take the largest data a frame may carry inline, and no more, whether the frame is
// read whole or its data apart; and the largest in a region.
TEST(TransportFrame, TheLargestDataAFrameMayCarryDecodes) {
    constexpr auto kMost = static_cast<uint32_t>(binder_host::kMaxTransactionData);
    const struct {
        const char* name;
        uint32_t dataSize;
        uint32_t sizeField;
        binder_status_t status;
    } cases[] = {
        {"the most", kMost, kMost, STATUS_OK},
        {"4 bytes more", kMost + 4, kMost + 4, STATUS_BAD_VALUE},
        {"the most, in a region", 0, kMost | binder_host::kDataInRegion, STATUS_OK},
        {"4 bytes more, in a region", 0, (kMost + 4) | binder_host::kDataInRegion,
         STATUS_BAD_VALUE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> body = replyBody(c.dataSize, c.sizeField);
        // A region's id follows the size in place of the data.
        if ((c.sizeField & binder_host::kDataInRegion) != 0) body.insert(body.begin() + 16, 4, 0);
        binder_host::FrameView view;
        EXPECT_EQ(decodeFrameView(binder_host::FrameType::kReply, body.data(), body.size(), &view),
                  c.status);
        if ((c.sizeField & binder_host::kDataInRegion) != 0) continue;
        // Read apart: the prefix up to the data, then the data and the suffix.
        std::vector<uint8_t> prefix(8, 0);
        prefix.insert(prefix.end(), body.begin(), body.begin() + 16);
        uint32_t dataSize = 0;
        EXPECT_EQ(decodeFramePrefix(binder_host::FrameType::kReply,
                                    static_cast<uint32_t>(body.size()), prefix.data(), &dataSize),
                  c.status == STATUS_OK);
        if (c.status != STATUS_OK) continue;
        EXPECT_EQ(dataSize, kMost);
        EXPECT_EQ(decodeFrameParts(binder_host::FrameType::kReply, body.data(), 16,
                                   body.data() + 16, body.data() + body.size() - 4, 4, &view),
                  STATUS_OK);
    }
}

}  // namespace
}  // namespace zq_test
