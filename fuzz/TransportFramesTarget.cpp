// Bytes as a peer process would send them over a connection: through the frame decoder alone
// (fuzzTransportFrames), and to a live service published in this process (fuzzTransportService).
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <binder_host/hand_off.h>
#include <binder_host/test_support.h>

#include "FuzzCheck.h"
#include "FuzzTargets.h"
#include "support/RecordingService.h"
#include "support/SocketPaths.h"
#include "transport/TransportFrame.h"

namespace zq_fuzz {
namespace {

using namespace binder_host;

bool sameFrame(const Frame& a, const Frame& b) {
    if (a.type != b.type || a.callId != b.callId || a.chainedTo != b.chainedTo ||
        a.handle != b.handle || a.code != b.code || a.flags != b.flags || a.status != b.status ||
        a.releaseCount != b.releaseCount || a.dataInRegion != b.dataInRegion ||
        a.regionId != b.regionId || a.regionDataSize != b.regionDataSize || a.data != b.data ||
        a.objects.size() != b.objects.size()) {
        return false;
    }
    for (size_t i = 0; i < a.objects.size(); ++i) {
        if (a.objects[i].offset != b.objects[i].offset || a.objects[i].kind != b.objects[i].kind ||
            a.objects[i].stability != b.objects[i].stability ||
            a.objects[i].handle != b.objects[i].handle ||
            a.objects[i].ownerPid != b.objects[i].ownerPid ||
            a.objects[i].objectId != b.objects[i].objectId) {
            return false;
        }
    }
    return true;
}

uint32_t wordAt(const uint8_t* bytes, uint64_t at) {
    uint32_t word = 0;
    std::memcpy(&word, bytes + at, 4);
    return word;
}

bool headerKeepsTheRules(const uint8_t* header) {
    const uint32_t type = wordAt(header, 4);
    return wordAt(header, 0) <= kMaxFrameBody && type >= 1 && type <= 5;
}

// Whether a body keeps every rule of the layout, worked out from the layout alone: the decoder
// must accept exactly these and refuse all others.
bool bodyKeepsTheRules(FrameType type, const uint8_t* body, uint64_t size) {
    if (type == FrameType::kRelease) return size == 8 && wordAt(body, 4) != 0;
    if (type == FrameType::kGiveBack) return size == 4;
    if (type == FrameType::kHello) return size == 8;
    const uint64_t fields = type == FrameType::kTransaction ? 28 : 12;
    if (size < fields + 4) return false;
    // The top bit of the data size puts the data in a region: a region id stands in its place.
    const uint32_t sizeWord = wordAt(body, fields);
    const bool inRegion = sizeWord >= 0x80000000u;
    const uint64_t dataSize = sizeWord & 0x7fffffffu;
    if (dataSize > kMaxTransactionData || (inRegion && dataSize == 0)) return false;
    const uint64_t countAt = inRegion ? fields + 8 : fields + 4 + (dataSize + 3) / 4 * 4;
    if (size < countAt + 4) return false;
    const uint64_t count = wordAt(body, countAt);
    if (count > kMaxTransactionObjects || size < countAt + 4 + kObjectRecordSize * count) {
        return false;
    }
    uint64_t previousEnd = 0;
    uint64_t descriptors = 0;
    // Each owner binder's owner (pid, id) follows the records.
    uint64_t owners = 0;
    for (uint64_t index = 0; index < count; ++index) {
        const uint64_t record = countAt + 4 + kObjectRecordSize * index;
        const uint64_t offset = wordAt(body, record);
        // The low byte is the kind; the next one a stability of 0 to 4, which only a binder of
        // the sender's (1) or an owner's (4) carries; nothing above.
        const uint32_t word = wordAt(body, record + 4);
        const uint32_t kind = word & 0xff;
        const uint32_t stability = word >> 8;
        if (offset % 4 != 0 || offset + 8 > dataSize || kind < 1 || kind > 4) return false;
        if (stability > 4 || (stability != 0 && kind != 1 && kind != 4)) return false;
        if (kind == 4) ++owners;
        if (index > 0 && offset < previousEnd) return false;
        // Descriptors are named 0, 1, 2... in the order the frame carries them, up to the limit.
        if (kind == 3 && (wordAt(body, record + 8) != descriptors ||
                          ++descriptors > kMaxTransactionDescriptors)) {
            return false;
        }
        previousEnd = offset + 8;
    }
    return size == countAt + 4 + kObjectRecordSize * count + 12 * owners;
}

// A large frame is read in parts, its data apart from the rest: that reading must judge every
// frame as the whole-body decoder does, and find the same payload.
void checkSplitReading(FrameType type, const uint8_t* frameBytes, uint32_t length,
                       bool bodyAccepted, const Frame& frame) {
    const size_t prefixSize = framePrefixSize(type);
    if (prefixSize == 0 || kFrameHeaderSize + uint64_t{length} < prefixSize) return;
    uint32_t dataSize = 0;
    bool accepted = false;
    if (decodeFramePrefix(type, length, frameBytes, &dataSize)) {
        const size_t dataBytes = (size_t{dataSize} + 3) & ~size_t{3};
        const size_t frameSize = kFrameHeaderSize + length;
        FUZZ_CHECK(prefixSize + dataBytes + 4 <= frameSize, "a prefix left no room for the rest");
        const uint8_t* dataStart = frameBytes + prefixSize;
        FrameView view;
        accepted = decodeFrameParts(type, frameBytes + kFrameHeaderSize,
                                    prefixSize - kFrameHeaderSize, dataStart, dataStart + dataBytes,
                                    frameSize - prefixSize - dataBytes, &view) == STATUS_OK;
        if (accepted && bodyAccepted) {
            FUZZ_CHECK(view.dataSize == frame.data.size() &&
                           view.objectCount == frame.objects.size() && view.callId == frame.callId,
                       "the parts decoded to another frame");
        }
    }
    // Region frames are small, so they never take that path: it refuses them.
    FUZZ_CHECK(accepted == (bodyAccepted && !frame.dataInRegion),
               "reading a frame in parts judged it otherwise");
}

// The decoder accepts exactly the frames that keep the rules; every frame it accepts encodes
// back to a frame it accepts equally.
void decodeStream(const uint8_t* data, size_t size) {
    size_t at = 0;
    while (size - at >= kFrameHeaderSize) {
        uint32_t length = 0;
        FrameType type{};
        const bool headerAccepted = decodeFrameHeader(data + at, &length, &type);
        FUZZ_CHECK(headerAccepted == headerKeepsTheRules(data + at),
                   headerAccepted ? "a header breaking the rules was accepted"
                                  : "a header keeping the rules was refused");
        if (!headerAccepted) return;
        FUZZ_CHECK(length <= kMaxFrameBody, "a header over the limit was accepted");
        if (size - at - kFrameHeaderSize < length) return;
        Frame frame;
        const uint8_t* body = data + at + kFrameHeaderSize;
        const bool bodyAccepted = decodeFrameBody(type, body, length, &frame) == STATUS_OK;
        FUZZ_CHECK(bodyAccepted == bodyKeepsTheRules(type, body, length),
                   bodyAccepted ? "a body breaking the rules was accepted"
                                : "a body keeping the rules was refused");
        checkSplitReading(type, data + at, length, bodyAccepted, frame);
        if (!bodyAccepted) return;
        const uint64_t dataSize = frame.dataInRegion ? frame.regionDataSize : frame.data.size();
        FUZZ_CHECK(dataSize <= kMaxTransactionData && (!frame.dataInRegion || frame.data.empty()),
                   "data over the limit, or both in a region and in the frame");
        uint64_t nextFree = 0;
        for (const FrameObject& object : frame.objects) {
            FUZZ_CHECK(object.offset % 4 == 0 && object.offset >= nextFree &&
                           uint64_t{object.offset} + 8 <= dataSize,
                       "an object outside the data or over another");
            nextFree = uint64_t{object.offset} + 8;
        }
        std::vector<uint8_t> encoded;
        FUZZ_CHECK(encodeFrame(frame, &encoded) == STATUS_OK, "an accepted frame did not encode");
        FUZZ_CHECK(encoded.size() == kFrameHeaderSize + length, "the encoding changed size");
        uint32_t encodedLength = 0;
        FrameType encodedType{};
        Frame again;
        FUZZ_CHECK(decodeFrameHeader(encoded.data(), &encodedLength, &encodedType) &&
                       decodeFrameBody(encodedType, encoded.data() + kFrameHeaderSize,
                                       encodedLength, &again) == STATUS_OK &&
                       sameFrame(frame, again),
                   "a frame did not survive encoding");
        at += kFrameHeaderSize + length;
    }
}

int64_t liveObjects() {
    AHost_LiveCounts counts = AHost_getLiveCounts();
    // A connection counts until it is wholly destroyed: one still going away on its reader
    // thread when the input ends would look like a leak.
    return counts.parcels + counts.binders + counts.weakBinders + counts.statuses +
           counts.connections;
}

struct PublishedService {
    PublishedService() {
        const std::string pattern =
            (std::filesystem::temp_directory_path() / "zq-fuzz-transport-XXXXXX").string();
        std::vector<char> name(pattern.c_str(), pattern.c_str() + pattern.size() + 1);
        FUZZ_CHECK(mkdtemp(name.data()) != nullptr, "could not make a runtime folder");
        folder = name.data();
        setenv("BINDER_HOST_RUNTIME_DIR", folder.c_str(), 1);
        service = ::ndk::SharedRefBase::make<zq_test::RecordingService>();
        service->setKeepCalls(false);
        FUZZ_CHECK(AServiceManager_addService(service->asBinder().get(), "fuzz") == EX_NONE,
                   "could not publish the service");
        ABinderProcess_startThreadPool();
        // What an input's connection held goes with it at once, so that each input settles
        // before the next one.
        ABinderProcess_Host_setHandOffGraceMilliseconds(0);
        socketPath = zq_test::socketPathOf("fuzz");
        settle();
        baseline = liveObjects();
    }

    // The process ends with the service still published: its folder goes with it.
    ~PublishedService() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // Binder threads finish what a closed connection left a moment after it closed.
    bool settle() {
        for (int i = 0; i < 200; ++i) {
            if (liveObjects() <= baseline) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    std::string folder;
    std::shared_ptr<zq_test::RecordingService> service;
    std::string socketPath;
    int64_t baseline = std::numeric_limits<int64_t>::max();
};

void sendToService(PublishedService& published, const uint8_t* data, size_t size) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, published.socketPath.c_str(), sizeof(address.sun_path) - 1);
    FUZZ_CHECK(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0,
               "the service stopped accepting connections");
    size_t sent = 0;
    while (sent < size) {
        const ssize_t count = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;  // the service already hung up
        sent += static_cast<size_t>(count);
    }
    shutdown(fd, SHUT_WR);
    // Replies are drained until the service closes its end: after the end of our bytes it must.
    timeval timeout{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    char buffer[4096];
    ssize_t got;
    // libFuzzer's timer signal may interrupt the wait; that is not the service's doing.
    while ((got = recv(fd, buffer, sizeof(buffer), 0)) > 0 || (got < 0 && errno == EINTR)) {
    }
    FUZZ_CHECK(got == 0 || errno == ECONNRESET, "the service did not close the connection");
    close(fd);
}

}  // namespace

int fuzzTransportFrames(const uint8_t* data, size_t size) {
    decodeStream(data, size);
    return 0;
}

int fuzzTransportService(const uint8_t* data, size_t size) {
    static PublishedService published;
    sendToService(published, data, size);
    FUZZ_CHECK(published.settle(), "a closed connection left platform objects behind");
    // The service goes on serving everyone else.
    ::ndk::SpAIBinder binder(AServiceManager_checkService("fuzz"));
    FUZZ_CHECK(binder.get() != nullptr && AIBinder_ping(binder.get()) == STATUS_OK,
               "the service stopped answering");
    return 0;
}

}  // namespace zq_fuzz
