/*
 * Turns frames into bytes and bytes back into frames, keeping no state between calls. On the way
 * in, decodeFrameHeader gives the type and body length, then decodeFrameView takes a body held in
 * one piece, or decodeFramePrefix and decodeFrameParts take a large one read in pieces. Both
 * routes run decodeFields and then decodeObjects, so a payload meets the same object checks either
 * way, and decodeFrameBody copies a checked view into a Frame. On the way out, encodeFrame joins
 * what encodeFramePrefix and encodeFrameSuffix write around the data. The two directions mirror
 * each other field by field, so a change to the layout must be made in both and in
 * framePrefixSize.
 */
#include "transport/TransportFrame.h"

#include <cstring>
#include <new>

namespace binder_host {
namespace {

// A cursor over bytes it does not own. mPosition never passes mSize, so mSize - mPosition cannot
// wrap, and comparing that difference with the wanted count stays right for huge counts, where
// adding the count to the position could overflow. A failed read or take leaves the position where
// it was.
class Reader {
public:
    Reader(const uint8_t* bytes, size_t size) : mBytes(bytes), mSize(size) {}

    template <typename T>
    bool read(T* value) {
        if (mSize - mPosition < sizeof(T)) return false;
        // Copied rather than read through a cast pointer, since a field may lie at an address not
        // aligned for T.
        std::memcpy(value, mBytes + mPosition, sizeof(T));
        mPosition += sizeof(T);
        return true;
    }

    // The next `count` bytes, or null when the body does not hold that many.
    const uint8_t* take(size_t count) {
        if (mSize - mPosition < count) return nullptr;
        const uint8_t* at = mBytes + mPosition;
        mPosition += count;
        return at;
    }

    bool atEnd() const { return mPosition == mSize; }
    size_t remaining() const { return mSize - mPosition; }

private:
    const uint8_t* mBytes;
    size_t mSize;
    size_t mPosition = 0;
};

// Writes a value at `out` and returns the place after it, so calls chain in wire order. The bytes
// go out in the host's order, which is the wire's only on a little-endian host. The type of
// `value` sets the width, hence the explicit uint32_t casts at the calls.
template <typename T>
uint8_t* put(uint8_t* out, T value) {
    std::memcpy(out, &value, sizeof(T));
    return out + sizeof(T);
}

// Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8.
constexpr size_t paddedSize(size_t size) { return (size + 3) & ~static_cast<size_t>(3); }

// The object records that follow a payload's data, and the owners of its owner binders;
// `reader` holds them and nothing after.
binder_status_t decodeObjects(Reader& reader, uint32_t dataSize, FrameView* view) {
    uint32_t objectCount = 0;
    if (!reader.read(&objectCount) || objectCount > kMaxTransactionObjects) {
        return STATUS_BAD_VALUE;
    }
    // Dividing what remains bounds the count before anything is multiplied, so the take below
    // cannot come back null.
    if (reader.remaining() / kObjectRecordSize < objectCount) return STATUS_BAD_VALUE;
    const uint8_t* objects = reader.take(kObjectRecordSize * objectCount);
    // The first data byte an object may still use. Records must therefore come in ascending order
    // of offset: after one at 0 the next may start at 8, but not at 4. It has 64 bits because an
    // offset near the top of 32 bits plus 8 would wrap.
    uint64_t nextFree = 0;
    size_t descriptorCount = 0;
    size_t ownerCount = 0;
    for (size_t index = 0; index < objectCount; ++index) {
        const uint8_t* record = objects + kObjectRecordSize * index;
        uint32_t offset = 0;
        uint32_t kind = 0;
        std::memcpy(&offset, record, 4);
        std::memcpy(&kind, record + 4, 4);
        // A binder item is 8 aligned bytes inside the data; items never overlap.
        if (offset % 4 != 0 || offset < nextFree || static_cast<uint64_t>(offset) + 8 > dataSize) {
            return STATUS_BAD_VALUE;
        }
        // Only a binder carries a stability, and only one there is.
        const uint32_t stability = kind >> kStabilityShift;
        // The shift above took all the upper 24 bits, so a stray bit there makes the stability too
        // large and is refused. A kind word of 0x0304 is an owner binder of stability 3.
        kind &= kObjectKindBits;
        if (stability > kMaxWireStability ||
            (stability != 0 && kind != static_cast<uint32_t>(ObjectKind::kSenderBinder) &&
             kind != static_cast<uint32_t>(ObjectKind::kOwnerBinder))) {
            return STATUS_BAD_VALUE;
        }
        if (kind == static_cast<uint32_t>(ObjectKind::kDescriptor)) {
            // Descriptors are named in the order they came, so each one is claimed once.
            uint32_t handle = 0;
            std::memcpy(&handle, record + 8, 4);
            // The count goes up only when the handle matches it, so handles must run 0, 1, 2 and
            // so on; the 254th descriptor is refused.
            if (handle != descriptorCount || ++descriptorCount > kMaxTransactionDescriptors) {
                return STATUS_BAD_VALUE;
            }
        } else if (kind == static_cast<uint32_t>(ObjectKind::kOwnerBinder)) {
            ++ownerCount;
        } else if (kind != static_cast<uint32_t>(ObjectKind::kSenderBinder) &&
                   kind != static_cast<uint32_t>(ObjectKind::kReceiverBinder)) {
            return STATUS_BAD_VALUE;
        }
        nextFree = static_cast<uint64_t>(offset) + 8;
    }
    // The owner records can be located only now, because their number comes from the kinds seen in
    // the loop.
    const uint8_t* owners = reader.take(kOwnerRecordSize * ownerCount);
    if (owners == nullptr) return STATUS_BAD_VALUE;
    view->owners = owners;
    view->dataSize = dataSize;
    view->objects = objects;
    view->objectCount = objectCount;
    view->descriptorCount = descriptorCount;
    // The view is already filled in when trailing bytes are found, so its contents count only when
    // the status is STATUS_OK.
    return reader.atEnd() ? STATUS_OK : STATUS_BAD_VALUE;
}

// The fields before a payload's data, its data size included; false when the body is short.
bool decodeFields(FrameType type, Reader& reader, FrameView* view, uint32_t* dataSize) {
    // These are set for each type, so a view used again does not keep them from its previous
    // frame. The fields read in the switch are written only for the types that carry them.
    view->type = type;
    view->dataInRegion = false;
    view->regionId = 0;
    view->descriptorCount = 0;
    view->descriptors = nullptr;
    view->descriptorsLost = false;
    switch (type) {
        case FrameType::kTransaction:
            // The reads run left to right and stop at the first that fails, so their order is the
            // wire order and must match encodeFramePrefix.
            return reader.read(&view->callId) && reader.read(&view->chainedTo) &&
                   reader.read(&view->handle) && reader.read(&view->code) &&
                   reader.read(&view->flags) && reader.read(dataSize);
        case FrameType::kReply:
            return reader.read(&view->callId) && reader.read(&view->status) &&
                   reader.read(dataSize);
        case FrameType::kRelease:
            *dataSize = 0;
            return reader.read(&view->handle) && reader.read(&view->releaseCount) &&
                   view->releaseCount != 0;
        case FrameType::kGiveBack:
            *dataSize = 0;
            return reader.read(&view->regionId);
        case FrameType::kHello:
            *dataSize = 0;
            if (!reader.read(&view->bufferSlot) || !reader.read(&view->bufferGeneration)) {
                return false;
            }
            // A HELLO has no object records to count descriptors from, so the slot alone tells
            // whether one must have come.
            view->descriptorCount = view->bufferSlot == kNoBufferSlot ? 0 : 1;
            return true;
    }
    return false;
}

}  // namespace

// Needs kFrameHeaderSize readable bytes, and writes the outputs only on success. The range test
// relies on the types being numbered without gaps from kTransaction to kHello, so a type added at
// the end must replace kHello here.
bool decodeFrameHeader(const uint8_t* header, uint32_t* bodyLength, FrameType* type) {
    uint32_t length = 0;
    uint32_t rawType = 0;
    std::memcpy(&length, header, 4);
    std::memcpy(&rawType, header + 4, 4);
    if (length > kMaxFrameBody) return false;
    if (rawType < static_cast<uint32_t>(FrameType::kTransaction) ||
        rawType > static_cast<uint32_t>(FrameType::kHello)) {
        return false;
    }
    *bodyLength = length;
    *type = static_cast<FrameType>(rawType);
    return true;
}

// Does not check `index`, which must be below objectCount of a view that decoded with STATUS_OK.
// An owner binder's ownerPid and objectId stay 0 until readOwner fills them in.
FrameObject FrameView::object(size_t index) const {
    const uint8_t* record = objects + kObjectRecordSize * index;
    FrameObject object;
    uint32_t kind = 0;
    std::memcpy(&object.offset, record, 4);
    std::memcpy(&kind, record + 4, 4);
    std::memcpy(&object.handle, record + 8, 4);
    object.kind = static_cast<ObjectKind>(kind & kObjectKindBits);
    object.stability = static_cast<uint8_t>(kind >> kStabilityShift);
    return object;
}

// `ordinal` counts owner binders, not objects. If the objects are a sender binder, an owner
// binder, a descriptor and an owner binder, the last has index 3 but ordinal 1, and its record
// starts at byte 12. A caller walking the objects must keep that count itself.
void FrameView::readOwner(size_t ordinal, FrameObject* object) const {
    const uint8_t* record = owners + kOwnerRecordSize * ordinal;
    std::memcpy(&object->ownerPid, record, 4);
    std::memcpy(&object->objectId, record + 4, 8);
}

binder_status_t decodeFrameView(FrameType type, const uint8_t* body, size_t size, FrameView* view) {
    if (size > kMaxFrameBody) return STATUS_BAD_VALUE;
    Reader reader(body, size);
    uint32_t dataSize = 0;
    if (!decodeFields(type, reader, view, &dataSize)) return STATUS_BAD_VALUE;
    view->ownedData = nullptr;
    if (type == FrameType::kRelease || type == FrameType::kGiveBack || type == FrameType::kHello) {
        return reader.atEnd() ? STATUS_OK : STATUS_BAD_VALUE;
    }
    if ((dataSize & kDataInRegion) != 0) {
        // Shared data is only worth it for large payloads, and never empty.
        dataSize &= ~kDataInRegion;
        if (dataSize == 0 || dataSize > kMaxTransactionData || !reader.read(&view->regionId)) {
            return STATUS_BAD_VALUE;
        }
        view->dataInRegion = true;
        view->data = nullptr;
        // The objects follow the region id directly, with no padding, while their offsets are
        // still checked against the size of the data in the region.
        return decodeObjects(reader, dataSize, view);
    }
    if (dataSize > kMaxTransactionData) return STATUS_BAD_VALUE;
    // Steps over the padding too, but decodeObjects gets the unpadded size: for 5 bytes of data 8
    // are taken, and no object may reach past byte 5.
    view->data = reader.take(paddedSize(dataSize));
    if (view->data == nullptr) return STATUS_BAD_VALUE;
    return decodeObjects(reader, dataSize, view);
}

// Gives 40 for a transaction and 24 for a reply. The 0 for the other types also serves the
// functions below as the test for a frame without a payload.
size_t framePrefixSize(FrameType type) {
    switch (type) {
        case FrameType::kTransaction:
            return kFrameHeaderSize + 28 + 4;
        case FrameType::kReply:
            return kFrameHeaderSize + 12 + 4;
        case FrameType::kRelease:
        case FrameType::kGiveBack:
        case FrameType::kHello:
            break;
    }
    return 0;
}

// Writes kGiveBackFrameSize bytes, the same that encodeFrame makes for this type, without
// allocating.
void encodeGiveBackFrame(uint32_t regionId, uint8_t* out) {
    put(out, uint32_t{4});
    put(out + 4, static_cast<uint32_t>(FrameType::kGiveBack));
    put(out + kFrameHeaderSize, regionId);
}

bool decodeFramePrefix(FrameType type, uint32_t bodyLength, const uint8_t* prefix,
                       uint32_t* dataSize) {
    const size_t prefixSize = framePrefixSize(type);
    if (prefixSize == 0) return false;
    uint32_t size = 0;
    // The data size is the last field of the prefix. With kDataInRegion set it is far over the
    // limit, so a frame whose data lies in a region is refused here and has to be decoded whole.
    std::memcpy(&size, prefix + prefixSize - 4, 4);
    // The data, its padding and the object count must lie within the body.
    const uint64_t least = uint64_t{prefixSize} - kFrameHeaderSize + paddedSize(size) + 4;
    if (size > kMaxTransactionData || least > bodyLength) return false;
    *dataSize = size;
    return true;
}

// `fields` must end exactly after the data size. `suffix` starts at the object count, unlike what
// encodeFrameSuffix writes, which begins with the padding; here the padding belongs to `data`.
// ownedData is cleared, so a caller that offers its storage must set it after this call.
binder_status_t decodeFrameParts(FrameType type, const uint8_t* fields, size_t fieldsSize,
                                 const uint8_t* data, const uint8_t* suffix, size_t suffixSize,
                                 FrameView* view) {
    Reader head(fields, fieldsSize);
    uint32_t dataSize = 0;
    if (framePrefixSize(type) == 0 || !decodeFields(type, head, view, &dataSize) || !head.atEnd() ||
        dataSize > kMaxTransactionData) {
        return STATUS_BAD_VALUE;
    }
    view->data = data;
    view->ownedData = nullptr;
    Reader tail(suffix, suffixSize);
    return decodeObjects(tail, dataSize, view);
}

binder_status_t decodeFrameBody(FrameType type, const uint8_t* body, size_t size, Frame* frame) {
    FrameView view;
    binder_status_t status = decodeFrameView(type, body, size, &view);
    if (status != STATUS_OK) return status;
    frame->type = view.type;
    frame->callId = view.callId;
    frame->chainedTo = view.chainedTo;
    frame->handle = view.handle;
    frame->code = view.code;
    frame->flags = view.flags;
    frame->status = view.status;
    frame->releaseCount = view.releaseCount;
    frame->dataInRegion = view.dataInRegion;
    frame->regionId = view.regionId;
    frame->bufferSlot = view.bufferSlot;
    frame->bufferGeneration = view.bufferGeneration;
    frame->regionDataSize = view.dataInRegion ? static_cast<uint32_t>(view.dataSize) : 0;
    try {
        if (!view.dataInRegion) frame->data.assign(view.data, view.data + view.dataSize);
        frame->objects.resize(view.objectCount);
    } catch (const std::bad_alloc&) {
        return STATUS_NO_MEMORY;
    }
    // Counts the owner binders met so far, which is the ordinal readOwner expects.
    size_t owners = 0;
    for (size_t index = 0; index < view.objectCount; ++index) {
        frame->objects[index] = view.object(index);
        if (frame->objects[index].kind == ObjectKind::kOwnerBinder) {
            view.readOwner(owners++, &frame->objects[index]);
        }
    }
    return STATUS_OK;
}

// `out` needs room for kMaxFramePrefix bytes, which a transaction with its data in a region fills:
// 8 + 28 + 4 + 4 = 44. The return value is the number of bytes written, header included.
size_t encodeFramePrefix(const Frame& frame, size_t dataSize, const FrameObject* objects,
                         size_t objectCount, uint8_t* out) {
    uint8_t* at = out + kFrameHeaderSize;
    switch (frame.type) {
        case FrameType::kTransaction:
            at = put(at, frame.callId);
            at = put(at, frame.chainedTo);
            at = put(at, frame.handle);
            at = put(at, frame.code);
            at = put(at, frame.flags);
            break;
        case FrameType::kReply:
            at = put(at, frame.callId);
            at = put(at, frame.status);
            break;
        case FrameType::kRelease:
            at = put(at, frame.handle);
            at = put(at, frame.releaseCount);
            break;
        case FrameType::kGiveBack:
            at = put(at, frame.regionId);
            break;
        case FrameType::kHello:
            at = put(at, frame.bufferSlot);
            at = put(at, frame.bufferGeneration);
            break;
    }
    size_t bodyLength = static_cast<size_t>(at - out) - kFrameHeaderSize;
    if (framePrefixSize(frame.type) != 0 && frame.dataInRegion) {
        at = put(at, static_cast<uint32_t>(dataSize) | kDataInRegion);
        at = put(at, frame.regionId);
        // A suffix size for 0 data bytes leaves out padding, as the data is not in the frame. The
        // 8 are the data size and the region id.
        bodyLength += 8 + encodedFrameSuffixSize(0, objects, objectCount);
    } else if (framePrefixSize(frame.type) != 0) {
        at = put(at, static_cast<uint32_t>(dataSize));
        // Counts bytes that are sent later, the data and the suffix. A transaction with 5 bytes of
        // data and no objects gives 28 + 4 + 5 + 7 = 44.
        bodyLength += 4 + dataSize + encodedFrameSuffixSize(dataSize, objects, objectCount);
    }
    // The header is written last because the body length is known only now.
    put(out, static_cast<uint32_t>(bodyLength));
    put(out + 4, static_cast<uint32_t>(frame.type));
    return static_cast<size_t>(at - out);
}

size_t encodedFrameSuffixSize(size_t dataSize, const FrameObject* objects, size_t objectCount) {
    size_t owners = 0;
    for (size_t index = 0; index < objectCount; ++index) {
        if (objects[index].kind == ObjectKind::kOwnerBinder) ++owners;
    }
    // With 5 data bytes and two objects, one of them an owner binder, this is 3 + 4 + 24 + 12 =
    // 43.
    return paddedSize(dataSize) - dataSize + 4 + kObjectRecordSize * objectCount +
           kOwnerRecordSize * owners;
}

// Writes exactly encodedFrameSuffixSize bytes for the same arguments, so `out` must have that
// room. For data in a region `dataSize` must be 0, or the padding would shift the object count.
void encodeFrameSuffix(size_t dataSize, const FrameObject* objects, size_t objectCount,
                       uint8_t* out) {
    const size_t padding = paddedSize(dataSize) - dataSize;
    // Zeroed so that no leftover memory of this process reaches the peer.
    if (padding > 0) std::memset(out, 0, padding);
    uint8_t* at = put(out + padding, static_cast<uint32_t>(objectCount));
    for (size_t index = 0; index < objectCount; ++index) {
        at = put(at, objects[index].offset);
        at = put(at, static_cast<uint32_t>(objects[index].kind) |
                         (static_cast<uint32_t>(objects[index].stability) << kStabilityShift));
        at = put(at, objects[index].handle);
    }
    // A second pass, because decodeObjects looks for the owners after the last object record.
    for (size_t index = 0; index < objectCount; ++index) {
        if (objects[index].kind != ObjectKind::kOwnerBinder) continue;
        at = put(at, objects[index].ownerPid);
        at = put(at, objects[index].objectId);
    }
}

binder_status_t encodeFrame(const Frame& frame, std::vector<uint8_t>* bytes) {
    if (frame.data.size() > kMaxTransactionData || frame.objects.size() > kMaxTransactionObjects) {
        return STATUS_FAILED_TRANSACTION;
    }
    const bool payload = framePrefixSize(frame.type) != 0;
    if (payload && frame.dataInRegion &&
        (frame.regionDataSize == 0 || frame.regionDataSize > kMaxTransactionData)) {
        return STATUS_FAILED_TRANSACTION;
    }
    const size_t dataSize = !payload             ? 0
                            : frame.dataInRegion ? frame.regionDataSize
                                                 : frame.data.size();
    // dataSize is what the frame states, dataBytes what it really carries. They differ for data in
    // a region, where the suffix must be sized and written with 0.
    const size_t dataBytes = payload && !frame.dataInRegion ? dataSize : 0;
    const size_t objectCount = payload ? frame.objects.size() : 0;
    uint8_t prefix[kMaxFramePrefix];
    const size_t prefixSize =
        encodeFramePrefix(frame, dataSize, frame.objects.data(), objectCount, prefix);
    const size_t suffixSize =
        payload ? encodedFrameSuffixSize(dataBytes, frame.objects.data(), objectCount) : 0;
    try {
        bytes->resize(prefixSize + dataBytes + suffixSize);
    } catch (const std::bad_alloc&) {
        return STATUS_NO_MEMORY;
    }
    std::memcpy(bytes->data(), prefix, prefixSize);
    if (dataBytes > 0) std::memcpy(bytes->data() + prefixSize, frame.data.data(), dataBytes);
    if (payload) {
        encodeFrameSuffix(dataBytes, frame.objects.data(), objectCount,
                          bytes->data() + prefixSize + dataBytes);
    }
    return STATUS_OK;
}

}  // namespace binder_host
