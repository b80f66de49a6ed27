/*
 * Converts a Frame to bytes and back: an 8-byte header with the body length and type, then a body
 * whose fields depend on the type. A receiver calls decodeFrameHeader first to learn the length
 * and type, and then decodeFrameBody on that many bytes. encodeFrame writes the same fields in the
 * same order, so a change to one side needs its match on the other. Numbers are copied in the
 * machine's own byte order, which both ends must share.
 */
#include "TransportFrame.h"

#include <cstring>
#include <new>

namespace binder_host {
namespace {

// A cursor over bytes it does not own, which must outlive it. mPosition never passes mSize, so the
// subtractions in its checks cannot wrap. A failed read or take leaves the position where it was.
class Reader {
public:
    Reader(const uint8_t* bytes, size_t size) : mBytes(bytes), mSize(size) {}

    template <typename T>
    bool read(T* value) {
        if (mSize - mPosition < sizeof(T)) return false;
        // Copied rather than cast, since a field may lie at an address not aligned for its type.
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

// The type of the value decides how many bytes go out, so callers cast enums and sizes to uint32_t
// to fix the width.
template <typename T>
void append(std::vector<uint8_t>* bytes, T value) {
    const auto* raw = reinterpret_cast<const uint8_t*>(&value);
    bytes->insert(bytes->end(), raw, raw + sizeof(T));
}

constexpr size_t paddedSize(size_t size) { return (size + 3) & ~static_cast<size_t>(3); }

// Reads the part that transactions and replies share: data size, data padded to 4, object count,
// then 12 bytes per object. A failure can leave the frame partly filled, so its content counts
// only with STATUS_OK.
binder_status_t decodePayload(Reader& reader, Frame* frame) {
    uint32_t dataSize = 0;
    if (!reader.read(&dataSize) || dataSize > kMaxTransactionData) return STATUS_BAD_VALUE;
    const uint8_t* data = reader.take(paddedSize(dataSize));
    if (data == nullptr) return STATUS_BAD_VALUE;
    uint32_t objectCount = 0;
    if (!reader.read(&objectCount) || objectCount > kMaxTransactionObjects) {
        return STATUS_BAD_VALUE;
    }
    // Checked before anything is reserved for the objects.
    if (reader.remaining() / 12 < objectCount) return STATUS_BAD_VALUE;
    try {
        frame->data.assign(data, data + dataSize);
        frame->objects.resize(objectCount);
    } catch (const std::bad_alloc&) {
        return STATUS_NO_MEMORY;
    }
    // Offsets must ascend, as each object has to start at or after the end of the one before. With
    // 20 data bytes, offsets 0 and 8 pass; 0 and 4 fail because 4 is below 8, and 16 fails because
    // it would end at 24. The sums are 64-bit so that an offset near the 32-bit maximum cannot
    // wrap past the check.
    uint64_t nextFree = 0;
    for (FrameObject& object : frame->objects) {
        uint32_t kind = 0;
        // The results of these three reads can be ignored: the division above has already shown
        // that 12 bytes remain for each object.
        reader.read(&object.offset);
        reader.read(&kind);
        reader.read(&object.handle);
        // A binder item is 8 aligned bytes inside the data; items never overlap.
        if (object.offset % 4 != 0 || object.offset < nextFree ||
            static_cast<uint64_t>(object.offset) + 8 > dataSize) {
            return STATUS_BAD_VALUE;
        }
        if (kind != static_cast<uint32_t>(ObjectKind::kSenderBinder) &&
            kind != static_cast<uint32_t>(ObjectKind::kReceiverBinder)) {
            return STATUS_BAD_VALUE;
        }
        object.kind = static_cast<ObjectKind>(kind);
        nextFree = static_cast<uint64_t>(object.offset) + 8;
    }
    return STATUS_OK;
}

}  // namespace

// Expects 8 readable bytes and leaves the outputs untouched when it returns false. The range check
// relies on kTransaction being the lowest type value and kRelease the highest, with no gaps
// between.
bool decodeFrameHeader(const uint8_t* header, uint32_t* bodyLength, FrameType* type) {
    uint32_t length = 0;
    uint32_t rawType = 0;
    std::memcpy(&length, header, 4);
    std::memcpy(&rawType, header + 4, 4);
    if (length > kMaxFrameBody) return false;
    if (rawType < static_cast<uint32_t>(FrameType::kTransaction) ||
        rawType > static_cast<uint32_t>(FrameType::kRelease)) {
        return false;
    }
    *bodyLength = length;
    *type = static_cast<FrameType>(rawType);
    return true;
}

// Each type must use up its body exactly: a field cut short and bytes left over both give
// STATUS_BAD_VALUE. A release that gives back zero references is refused as well.
binder_status_t decodeFrameBody(FrameType type, const uint8_t* body, size_t size, Frame* frame) {
    if (size > kMaxFrameBody) return STATUS_BAD_VALUE;
    Reader reader(body, size);
    frame->type = type;
    binder_status_t status = STATUS_OK;
    switch (type) {
        case FrameType::kTransaction:
            if (!reader.read(&frame->callId) || !reader.read(&frame->handle) ||
                !reader.read(&frame->code) || !reader.read(&frame->flags)) {
                return STATUS_BAD_VALUE;
            }
            status = decodePayload(reader, frame);
            break;
        case FrameType::kReply:
            if (!reader.read(&frame->callId) || !reader.read(&frame->status)) {
                return STATUS_BAD_VALUE;
            }
            status = decodePayload(reader, frame);
            break;
        case FrameType::kRelease:
            if (!reader.read(&frame->handle) || !reader.read(&frame->releaseCount) ||
                frame->releaseCount == 0) {
                return STATUS_BAD_VALUE;
            }
            break;
        default:
            return STATUS_BAD_VALUE;
    }
    if (status != STATUS_OK) return status;
    return reader.atEnd() ? STATUS_OK : STATUS_BAD_VALUE;
}

// An oversized frame is refused before the output is touched, whereas running out of memory can
// leave it partly written. Clearing keeps the vector's capacity, so a caller that reuses one saves
// allocations.
binder_status_t encodeFrame(const Frame& frame, std::vector<uint8_t>* bytes) {
    if (frame.data.size() > kMaxTransactionData || frame.objects.size() > kMaxTransactionObjects) {
        return STATUS_FAILED_TRANSACTION;
    }
    try {
        bytes->clear();
        bytes->reserve(kFrameHeaderSize + 32 + paddedSize(frame.data.size()) +
                       12 * frame.objects.size());
        append<uint32_t>(bytes, 0);  // the body length, patched below
        append(bytes, static_cast<uint32_t>(frame.type));
        switch (frame.type) {
            case FrameType::kTransaction:
                append(bytes, frame.callId);
                append(bytes, frame.handle);
                append(bytes, frame.code);
                append(bytes, frame.flags);
                break;
            case FrameType::kReply:
                append(bytes, frame.callId);
                append(bytes, frame.status);
                break;
            case FrameType::kRelease:
                append(bytes, frame.handle);
                append(bytes, frame.releaseCount);
                break;
        }
        if (frame.type != FrameType::kRelease) {
            append(bytes, static_cast<uint32_t>(frame.data.size()));
            bytes->insert(bytes->end(), frame.data.begin(), frame.data.end());
            // Adds the zero padding that decodePayload skips: 5 data bytes are followed by 3
            // zeros. The size written before them is the unpadded 5.
            bytes->resize(bytes->size() + paddedSize(frame.data.size()) - frame.data.size(), 0);
            append(bytes, static_cast<uint32_t>(frame.objects.size()));
            for (const FrameObject& object : frame.objects) {
                append(bytes, object.offset);
                append(bytes, static_cast<uint32_t>(object.kind));
                append(bytes, object.handle);
            }
        }
    } catch (const std::bad_alloc&) {
        return STATUS_NO_MEMORY;
    }
    // The length is known only now, and it leaves out the header, as decodeFrameHeader's caller
    // reads that separately.
    const auto bodyLength = static_cast<uint32_t>(bytes->size() - kFrameHeaderSize);
    std::memcpy(bytes->data(), &bodyLength, 4);
    return STATUS_OK;
}

}  // namespace binder_host
