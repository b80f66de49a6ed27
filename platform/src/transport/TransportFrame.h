// The frames two processes exchange over a connection's socket. Decoding is pure and checks
// every length against the bytes that carry it: a peer's bytes are hostile.
//
// Every field is little-endian. A frame is an 8-byte header, then its body:
//   header       uint32 body length, uint32 type
//   TRANSACTION  uint64 call id, uint64 chained-to, uint32 target handle, uint32 code,
//                uint32 flags, payload
// "chained-to" is the id of the receiver's own waiting call whose service made this
// transaction (0 for none): the receiver runs it on the thread that waits for that call, as a
// device runs a call back on the thread that waits, so a chain of calls back and forth takes
// one thread on each side whatever its depth. A oneway transaction is answered too, by an empty
// REPLY as soon as the receiver has queued it or refused it.
//   REPLY        uint64 call id, int32 status, payload
//   RELEASE      uint32 handle, uint32 count
//   GIVE_BACK    uint32 region id
//   HELLO        uint32 buffer slot, uint32 slot generation
// Each side's first frame is a HELLO: it carries the sender's transaction buffer (a descriptor of
// shared memory, TransactionBufferPage.h) and the slot of it this connection reserves through,
// or kNoBufferSlot and no descriptor from a side that offers none. A transaction whose place the
// sender reserved there has kReservedBySender in its flags. The side that connects waits for the
// other's HELLO before its first transaction, so that every request it sends takes its place.
// A payload is uint32 data size, the data (padded to 4), uint32 object count, then per object
// uint32 offset into the data, uint32 kind (ObjectKind in the low byte; for a binder the next
// byte is its stability, as a device carries it with each binder), uint32 handle, and after the
// objects, per owner
// binder among them in their order, uint32 owner pid and uint64 object id. A descriptor
// object's handle is its place among the file descriptors the frame carries: they travel as
// SCM_RIGHTS on the socket message that holds the frame's first byte.
//
// A large payload's data may lie in a shared region instead (a sealed memfd of the sender's):
// its data size then has kDataInRegion set and is followed by uint32 region id in place of the
// data, and the region's descriptor comes after the frame's others. The receiver copies the data
// out before reading it and gives the region back with a GIVE_BACK frame, after which the
// sender may write into it again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <android/binder_status.h>

namespace binder_host {

class ParcelData;

// The handle that names the receiving process itself rather than one of its binders: it answers
// the platform's questions about the process's objects and services.
constexpr uint32_t kProcessHandle = 0xffffffff;

// The most data one transaction or reply may carry, as a device's binder buffer allows.
constexpr size_t kMaxTransactionData = size_t{1024} * 1024;
constexpr size_t kMaxTransactionObjects = 4096;
// The most file descriptors one transaction or reply carries: what one socket message can carry
// (the kernel's SCM_MAX_FD).
constexpr size_t kMaxTransactionDescriptors = 253;
constexpr size_t kFrameHeaderSize = 8;
// Nothing longer is ever read into memory: a longer header closes the connection.
constexpr size_t kMaxFrameBody = 40 + kMaxTransactionData + 24 * kMaxTransactionObjects;

enum class FrameType : uint32_t {
    kTransaction = 1,
    kReply = 2,
    kRelease = 3,
    kGiveBack = 4,
    kHello = 5,
};

// The slot of a HELLO that offers no buffer.
constexpr uint32_t kNoBufferSlot = 0xffffffff;

// Set in a transaction's flags when its sender took its place in the receiver's transaction
// buffer; never a binder flag.
constexpr uint32_t kReservedBySender = uint32_t{1} << 31;

// Set in a payload's data size when the data lies in a shared region.
constexpr uint32_t kDataInRegion = uint32_t{1} << 31;

enum class ObjectKind : uint32_t {
    // A binder of the sending process, known to the receiver by the sender's handle.
    kSenderBinder = 1,
    // A binder of the receiving process that the sender holds through an earlier handle.
    kReceiverBinder = 2,
    // A file descriptor carried with the frame.
    kDescriptor = 3,
    // A binder of a third process, named by its owner's pid and the owner's id for it. The
    // handle is the sender's hold lent for the hand-off: the receiver releases it once it holds
    // the object from the owner itself.
    kOwnerBinder = 4,
};

struct FrameObject {
    uint32_t offset = 0;
    ObjectKind kind = ObjectKind::kSenderBinder;
    uint32_t handle = 0;
    // For an owner binder only.
    uint32_t ownerPid = 0;
    uint64_t objectId = 0;
    // For a binder of the sender's or an owner's: its stability (binder_host::Stability), up to
    // kMaxWireStability.
    uint8_t stability = 0;
};

constexpr uint32_t kObjectKindBits = 0xff;
constexpr uint32_t kStabilityShift = 8;
constexpr uint8_t kMaxWireStability = 4;

struct Frame {
    FrameType type = FrameType::kTransaction;
    uint64_t callId = 0;
    uint64_t chainedTo = 0;
    uint32_t handle = 0;
    uint32_t code = 0;
    uint32_t flags = 0;
    int32_t status = 0;
    uint32_t releaseCount = 0;
    // The data lies in region `regionId`, regionDataSize bytes of it; `data` is then empty.
    bool dataInRegion = false;
    uint32_t regionId = 0;
    uint32_t regionDataSize = 0;
    // For a HELLO.
    uint32_t bufferSlot = 0;
    uint32_t bufferGeneration = 0;
    std::vector<uint8_t> data;
    std::vector<FrameObject> objects;
};

// A decoded frame that still lies in the bytes it was decoded from: the data and the object
// records are not copied out.
struct FrameView {
    FrameType type = FrameType::kTransaction;
    uint64_t callId = 0;
    uint64_t chainedTo = 0;
    uint32_t handle = 0;
    uint32_t code = 0;
    uint32_t flags = 0;
    int32_t status = 0;
    uint32_t releaseCount = 0;
    // The data lies in region `regionId` (also the id a GIVE_BACK gives back): the frame's last
    // descriptor is the region's, and `data` is null until the channel has copied it out.
    bool dataInRegion = false;
    uint32_t regionId = 0;
    // For a HELLO, whose one descriptor is the sender's transaction buffer.
    uint32_t bufferSlot = 0;
    uint32_t bufferGeneration = 0;
    const uint8_t* data = nullptr;
    size_t dataSize = 0;
    // Set when the data lies in storage of its own rather than among the frame's other bytes:
    // a reader may take the storage (by swapping it with its own) instead of copying the data.
    ParcelData* ownedData = nullptr;
    // objectCount records of kObjectRecordSize bytes, already checked.
    const uint8_t* objects = nullptr;
    size_t objectCount = 0;
    // One record of kOwnerRecordSize bytes per owner binder among the objects, in their order.
    const uint8_t* owners = nullptr;
    // How many of the objects are descriptors, and the descriptors themselves, received with the
    // frame. The channel owns them and closes them with the next frame; a reader takes one by
    // putting -1 in its place.
    size_t descriptorCount = 0;
    int* descriptors = nullptr;
    // The frame's descriptors came, but this process had no room for them: the frame fails.
    bool descriptorsLost = false;

    FrameObject object(size_t index) const;
    // Fills in the owner of the `ordinal`th owner binder of the frame.
    void readOwner(size_t ordinal, FrameObject* object) const;
};

constexpr size_t kObjectRecordSize = 12;
constexpr size_t kOwnerRecordSize = 12;
// The most bytes a frame has before its data: the header, a transaction's fields, the data size
// (and a region id).
constexpr size_t kMaxFramePrefix = kFrameHeaderSize + 28 + 4 + 4;

// Checks a header; false means the peer is not speaking this protocol.
bool decodeFrameHeader(const uint8_t* header, uint32_t* bodyLength, FrameType* type);

// Decodes a body in full; any inconsistency (a length past the body, objects that overlap or
// lie outside the data, trailing bytes) is STATUS_BAD_VALUE.
binder_status_t decodeFrameBody(FrameType type, const uint8_t* body, size_t size, Frame* frame);
// The same checks, leaving the payload where it is; the view is valid while the body is.
binder_status_t decodeFrameView(FrameType type, const uint8_t* body, size_t size, FrameView* view);

// A frame giving back region `regionId`, ready to send.
constexpr size_t kGiveBackFrameSize = kFrameHeaderSize + 4;
void encodeGiveBackFrame(uint32_t regionId, uint8_t* out);

// A large payload is read in three parts, the data straight into storage of its own. The
// prefix is the header, the fields and the data size (framePrefixSize bytes; 0 for a release).
size_t framePrefixSize(FrameType type);
// The data size a prefix gives, checked against the limit and the body length it came with.
bool decodeFramePrefix(FrameType type, uint32_t bodyLength, const uint8_t* prefix,
                       uint32_t* dataSize);
// Decodes a payload frame from its parts: `fields` the body's bytes before the data (data size
// included), `data` the data with its padding, `suffix` the object count and the objects. The
// same checks as decodeFrameView.
binder_status_t decodeFrameParts(FrameType type, const uint8_t* fields, size_t fieldsSize,
                                 const uint8_t* data, const uint8_t* suffix, size_t suffixSize,
                                 FrameView* view);

// The header and body of a frame, ready to send. STATUS_FAILED_TRANSACTION when the payload is
// over the limits.
binder_status_t encodeFrame(const Frame& frame, std::vector<uint8_t>* bytes);

// The same encoding in three pieces, so that a payload can be sent from where it lies: the bytes
// before the data (at most kMaxFramePrefix), the data itself, and what follows it (padding,
// object count, objects, owners; encodedFrameSuffixSize bytes). `frame` gives the type and the
// fields; its own data and objects are not looked at (nor `dataSize`'s bytes when the data lies
// in a region: then only the suffix's object count, objects and owners follow). A release frame
// has no data and no suffix.
size_t encodeFramePrefix(const Frame& frame, size_t dataSize, const FrameObject* objects,
                         size_t objectCount, uint8_t* out);
size_t encodedFrameSuffixSize(size_t dataSize, const FrameObject* objects, size_t objectCount);
void encodeFrameSuffix(size_t dataSize, const FrameObject* objects, size_t objectCount,
                       uint8_t* out);

}  // namespace binder_host
