// How each fuzz target reads its input, and the inverse for writing seed inputs. Kept side by
// side so that the seeds always mean what the targets think they mean.
#pragma once

#include <cstdint>
#include <vector>

#include <android/binder_ibinder.h>
#include <android/binder_status.h>

#include "FuzzInput.h"

namespace zq_fuzz {

// ---- dispatcher: [route and answer] [code selector (+ 4 bytes of a raw code)] [request body]

// What the service answers to a method call.
enum class AnswerKind : uint8_t {
    kOkUntouched = 0,  // OK, result left as the dispatcher made it
    kOkSample = 1,     // OK, with a non-trivial result
    kServiceError = 2,
    kTransactionFailed = 3,
};

struct DispatcherHeader {
    bool remote = false;
    AnswerKind answer = AnswerKind::kOkUntouched;
    uint8_t variant = 0;  // 0..31
    transaction_code_t code = 0;
};

// Selector ranges: most inputs name a method, the rest the codes around the table's edges, the
// version queries, the codes the platform answers itself, or any code at all.
constexpr uint8_t kSelectNeighbour = 212;
constexpr uint8_t kSelectVersionQuery = 228;
constexpr uint8_t kSelectPlatformCode = 240;
constexpr uint8_t kSelectRawCode = 248;
constexpr transaction_code_t kMethodCount = 53;
constexpr transaction_code_t kNeighbourCodes[] = {0, kMethodCount + 1, 16777213, 16777216};
constexpr transaction_code_t kVersionQueryCodes[] = {16777215, 16777214};

constexpr transaction_code_t packChars(char a, char b, char c, char d) {
    return (static_cast<transaction_code_t>(a) << 24) | (static_cast<transaction_code_t>(b) << 16) |
           (static_cast<transaction_code_t>(c) << 8) | static_cast<transaction_code_t>(d);
}
// Ping, interface descriptor, dump, shell command and extension: answered by the platform before
// any interface sees them.
constexpr transaction_code_t kPlatformCodes[] = {
    packChars('_', 'P', 'N', 'G'), packChars('_', 'N', 'T', 'F'), packChars('_', 'D', 'M', 'P'),
    packChars('_', 'C', 'M', 'D'), packChars('_', 'E', 'X', 'T')};
constexpr size_t kPlatformCodeCount = sizeof(kPlatformCodes) / sizeof(kPlatformCodes[0]);

inline transaction_code_t takeTransactionCode(FuzzInput& input) {
    const uint8_t selector = input.takeByte();
    if (selector < kSelectNeighbour) return FIRST_CALL_TRANSACTION + selector % kMethodCount;
    if (selector < kSelectVersionQuery) return kNeighbourCodes[(selector - kSelectNeighbour) % 4];
    if (selector < kSelectPlatformCode) {
        return kVersionQueryCodes[(selector - kSelectVersionQuery) % 2];
    }
    if (selector < kSelectRawCode) {
        return kPlatformCodes[(selector - kSelectPlatformCode) % kPlatformCodeCount];
    }
    return input.takeUint32();
}

inline DispatcherHeader takeDispatcherHeader(FuzzInput& input) {
    const uint8_t first = input.takeByte();
    DispatcherHeader header;
    header.remote = (first & 1) != 0;
    header.answer = static_cast<AnswerKind>((first >> 1) & 3);
    header.variant = static_cast<uint8_t>(first >> 3);
    header.code = takeTransactionCode(input);
    return header;
}

inline std::vector<uint8_t> encodeDispatcherInput(const DispatcherHeader& header,
                                                  const std::vector<uint8_t>& body) {
    std::vector<uint8_t> out;
    out.push_back(static_cast<uint8_t>((header.remote ? 1 : 0) |
                                       (static_cast<uint8_t>(header.answer) << 1) |
                                       ((header.variant & 31) << 3)));
    if (header.code >= FIRST_CALL_TRANSACTION && header.code <= kMethodCount) {
        out.push_back(static_cast<uint8_t>(header.code - FIRST_CALL_TRANSACTION));
    } else {
        out.push_back(kSelectRawCode);
        appendUint32(out, header.code);
    }
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// ---- proxy reply: [call selector] [transaction outcome (+ 4 bytes of a raw status)]
//                   [pre-fill variant] [reply bytes]

// The 53 methods in code order, then the two version queries.
constexpr uint8_t kProxyCallCount = 55;
constexpr uint8_t kCallInterfaceVersion = 53;
constexpr uint8_t kCallInterfaceHash = 54;

constexpr uint8_t kOutcomeUnknownTransaction = 224;
constexpr uint8_t kOutcomeDeadObject = 232;
constexpr uint8_t kOutcomeFailedTransaction = 240;
constexpr uint8_t kOutcomeRawStatus = 248;

struct ProxyReplyHeader {
    uint8_t call = 0;
    // What the remote's transaction returns; only with STATUS_OK is the reply delivered.
    binder_status_t transactStatus = STATUS_OK;
    uint8_t variant = 0;
};

inline ProxyReplyHeader takeProxyReplyHeader(FuzzInput& input) {
    ProxyReplyHeader header;
    header.call = input.takeByte() % kProxyCallCount;
    const uint8_t outcome = input.takeByte();
    if (outcome >= kOutcomeRawStatus) {
        header.transactStatus = input.takeInt32();
    } else if (outcome >= kOutcomeFailedTransaction) {
        header.transactStatus = STATUS_FAILED_TRANSACTION;
    } else if (outcome >= kOutcomeDeadObject) {
        header.transactStatus = STATUS_DEAD_OBJECT;
    } else if (outcome >= kOutcomeUnknownTransaction) {
        header.transactStatus = STATUS_UNKNOWN_TRANSACTION;
    }
    header.variant = input.takeByte();
    return header;
}

inline std::vector<uint8_t> encodeProxyReplyInput(const ProxyReplyHeader& header,
                                                  const std::vector<uint8_t>& reply) {
    std::vector<uint8_t> out;
    out.push_back(header.call);
    if (header.transactStatus == STATUS_OK) {
        out.push_back(0);
    } else {
        out.push_back(kOutcomeRawStatus);
        appendUint32(out, static_cast<uint32_t>(header.transactStatus));
    }
    out.push_back(header.variant);
    out.insert(out.end(), reply.begin(), reply.end());
    return out;
}

// ---- records: [selector: record index in the low 3 bits, presence marker in bit 7] [bytes]

constexpr uint8_t kRecordCount = 8;
constexpr uint8_t kRecordMarked = 0x80;

struct RecordsHeader {
    uint8_t record = 0;
    // Read through the presence marker, as arguments and results travel.
    bool marked = false;
};

inline RecordsHeader takeRecordsHeader(FuzzInput& input) {
    const uint8_t selector = input.takeByte();
    return RecordsHeader{static_cast<uint8_t>(selector % kRecordCount),
                         (selector & kRecordMarked) != 0};
}

inline std::vector<uint8_t> encodeRecordsInput(const RecordsHeader& header,
                                               const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> out;
    out.push_back(static_cast<uint8_t>(header.record | (header.marked ? kRecordMarked : 0)));
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

// ---- parcel primitives: [program length] [program] [parcel data]
// Each program byte is one operation (byte % kOperationCount) with flags (byte /
// kOperationCount); a position operation takes its argument from the following program bytes.

enum class ParcelOperation : uint8_t {
    kReadInt32,
    kReadUint32,
    kReadInt64,
    kReadBool,
    kReadString,
    kReadByteArray,
    kReadParcelableArray,
    kReadStrongBinder,
    kReadStatusHeader,
    kSetDataPosition,
    kReadUint64,
    kReadFloat,
    kReadDouble,
    kReadChar,
    kReadByte,
    kReadInt32Array,
    kReadUint32Array,
    kReadInt64Array,
    kReadUint64Array,
    kReadFloatArray,
    kReadDoubleArray,
    kReadCharArray,
    kReadBoolArray,
    kReadStringArray,
    kReadParcelFileDescriptor,
    kReadParcelableHolder,
    kResizeVector,
};
constexpr uint8_t kOperationCount = 27;

// Flags of the reads that call an allocator.
constexpr uint8_t kFlagRefuse = 1;      // the allocator refuses every length
constexpr uint8_t kFlagAcceptNull = 2;  // the allocator accepts a null (-1), also of an element

// How kSetDataPosition finds its target, in the low two flag bits.
enum class PositionMode : uint8_t {
    kFromStart = 0,  // next program byte
    kFromEnd = 1,    // data size minus the next program byte
    kRaw = 2,        // next four program bytes as an int32
    kRelative = 3,   // current position plus the next program byte minus 128
};

inline uint8_t operationByte(ParcelOperation operation, uint8_t flags = 0) {
    return static_cast<uint8_t>(static_cast<uint8_t>(operation) + kOperationCount * flags);
}

inline std::vector<uint8_t> encodeParcelPrimitivesInput(const std::vector<uint8_t>& program,
                                                        const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out;
    out.push_back(static_cast<uint8_t>(program.size()));
    out.insert(out.end(), program.begin(), program.end());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

}  // namespace zq_fuzz
