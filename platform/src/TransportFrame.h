// The frames two processes exchange over a connection's socket. Decoding is pure and checks
// every length against the bytes that carry it: a peer's bytes are hostile.
//
// Every field is little-endian. A frame is an 8-byte header, then its body:
//   header       uint32 body length, uint32 type
//   TRANSACTION  uint64 call id, uint32 target handle, uint32 code, uint32 flags, payload
//   REPLY        uint64 call id, int32 status, payload
//   RELEASE      uint32 handle, uint32 count
// A payload is uint32 data size, the data (padded to 4), uint32 object count, then per object
// uint32 offset into the data, uint32 kind, uint32 handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <android/binder_status.h>

namespace binder_host {

// The most data one transaction or reply may carry, as a device's binder buffer allows.
constexpr size_t kMaxTransactionData = size_t{1024} * 1024;
constexpr size_t kMaxTransactionObjects = 4096;
constexpr size_t kFrameHeaderSize = 8;
// Nothing longer is ever read into memory: a longer header closes the connection.
constexpr size_t kMaxFrameBody = 32 + kMaxTransactionData + 12 * kMaxTransactionObjects;

enum class FrameType : uint32_t {
    kTransaction = 1,
    kReply = 2,
    kRelease = 3,
};

enum class ObjectKind : uint32_t {
    // A binder of the sending process, known to the receiver by the sender's handle.
    kSenderBinder = 1,
    // A binder of the receiving process that the sender holds through an earlier handle.
    kReceiverBinder = 2,
};

struct FrameObject {
    uint32_t offset = 0;
    ObjectKind kind = ObjectKind::kSenderBinder;
    uint32_t handle = 0;
};

struct Frame {
    FrameType type = FrameType::kTransaction;
    uint64_t callId = 0;
    uint32_t handle = 0;
    uint32_t code = 0;
    uint32_t flags = 0;
    int32_t status = 0;
    uint32_t releaseCount = 0;
    std::vector<uint8_t> data;
    std::vector<FrameObject> objects;
};

// Checks a header; false means the peer is not speaking this protocol.
bool decodeFrameHeader(const uint8_t* header, uint32_t* bodyLength, FrameType* type);

// Decodes a body in full; any inconsistency (a length past the body, objects that overlap or
// lie outside the data, trailing bytes) is STATUS_BAD_VALUE.
binder_status_t decodeFrameBody(FrameType type, const uint8_t* body, size_t size, Frame* frame);

// The header and body of a frame, ready to send. STATUS_FAILED_TRANSACTION when the payload is
// over the limits.
binder_status_t encodeFrame(const Frame& frame, std::vector<uint8_t>* bytes);

}  // namespace binder_host
