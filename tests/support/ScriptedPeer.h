// The other process of a connection, played by a test over a socketpair: it writes frames built
// by hand from the wire layout, one at a time, and reads back whole frames the platform sent.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>

#include "support/ParcelBytes.h"

namespace zq_test {

constexpr uint32_t kFrameTransaction = 1;
constexpr uint32_t kFrameReply = 2;
constexpr uint32_t kFrameRelease = 3;
constexpr uint32_t kFrameGiveBack = 4;
constexpr uint32_t kFrameHello = 5;
constexpr uint32_t kDataInRegion = uint32_t{1} << 31;
constexpr uint32_t kSenderBinder = 1;
constexpr uint32_t kReceiverBinder = 2;
constexpr uint32_t kDescriptorObject = 3;

struct WireObject {
    uint32_t offset;
    uint32_t kind;
    uint32_t handle;
    bool operator==(const WireObject& other) const {
        return offset == other.offset && kind == other.kind && handle == other.handle;
    }
};

// A frame as read back from the platform, its fields taken apart by hand.
struct SeenFrame {
    uint32_t type = 0;
    uint64_t callId = 0;
    uint64_t chainedTo = 0;
    uint32_t handle = 0;
    uint32_t code = 0;
    uint32_t flags = 0;
    int32_t status = 0;
    uint32_t releaseCount = 0;
    // The data came in a shared region (read from it here; its descriptor is not kept), or
    // this is a give-back of region `regionId`.
    bool dataInRegion = false;
    uint32_t regionId = 0;
    std::vector<uint8_t> data;
    std::vector<WireObject> objects;
    // The file descriptors that came while the frame was read.
    std::vector<::ndk::ScopedFileDescriptor> descriptors;
};

// Frame bytes, written by hand: header (body length, type), then the body.
std::vector<uint8_t> transactionFrame(uint64_t callId, uint32_t handle, uint32_t code,
                                      uint32_t flags, const std::vector<uint8_t>& data,
                                      const std::vector<WireObject>& objects = {},
                                      uint64_t chainedTo = 0);
std::vector<uint8_t> replyFrame(uint64_t callId, int32_t status, const std::vector<uint8_t>& data,
                                const std::vector<WireObject>& objects = {});
std::vector<uint8_t> releaseFrame(uint32_t handle, uint32_t count);
// A transaction whose `dataSize` bytes of data lie in shared region `regionId`: its descriptor
// goes last with the frame.
std::vector<uint8_t> regionTransactionFrame(uint64_t callId, uint32_t handle, uint32_t code,
                                            uint32_t dataSize, uint32_t regionId,
                                            const std::vector<WireObject>& objects = {});
std::vector<uint8_t> giveBackFrame(uint32_t regionId);
// The first frame of a side that offers no transaction buffer of its own.
std::vector<uint8_t> helloFrame();
std::vector<uint8_t> joined(std::initializer_list<std::vector<uint8_t>> pieces);

class ScriptedPeer {
public:
    ScriptedPeer();
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    // The platform's end becomes a client connection; returns the peer's handle 0.
    ::ndk::SpAIBinder connect();
    // The platform's end serves `root` as handle 0.
    bool serve(AIBinder* root);

    // One whole frame; false when the platform hung up, sent something unreadable, or sent
    // nothing for ten seconds (a fault: the test fails rather than hangs).
    bool read(SeenFrame* frame);
    // True once the platform closes its end; frames it sends before are skipped.
    bool seesHangUp();
    // True once the platform shuts its end, reading nothing of what it sent before.
    bool seesShutdownUnread();
    void write(const std::vector<uint8_t>& bytes);
    // Writes the bytes with `descriptors` as SCM_RIGHTS on their first byte.
    void write(const std::vector<uint8_t>& bytes, const std::vector<int>& descriptors);
    // The peer dies: its end is closed.
    void close();

private:
    bool readExactly(uint8_t* out, size_t size, SeenFrame* frame);
    int mFd = -1;
    int mPlatformEnd = -1;
};

// Runs `body` on a thread of its own; `finished` waits for it, but never for ever, so that a
// fault fails the test rather than hangs it. A thread that never finishes is left behind.
template <typename Result>
class Background {
public:
    template <typename Body>
    explicit Background(Body body) : mShared(std::make_shared<Shared>()) {
        std::thread([shared = mShared, body = std::move(body)]() mutable {
            Result result = body();
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->result = std::move(result);
            shared->done = true;
            shared->changed.notify_all();
        }).detach();
    }

    // False when the body had not finished after twenty seconds.
    bool finished() {
        std::unique_lock<std::mutex> lock(mShared->mutex);
        return mShared->changed.wait_for(lock, std::chrono::seconds(20),
                                         [this] { return mShared->done; });
    }
    Result result() {
        std::lock_guard<std::mutex> lock(mShared->mutex);
        return mShared->result;
    }

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
        Result result{};
    };
    std::shared_ptr<Shared> mShared;
};

// Counts the deaths a recipient reports, and waits for them without a deadline of its own
// making: twenty seconds mean a fault.
class DeathWatch {
public:
    DeathWatch();
    ~DeathWatch();
    DeathWatch(const DeathWatch&) = delete;
    DeathWatch& operator=(const DeathWatch&) = delete;
    binder_status_t linkTo(AIBinder* binder);
    bool sawDeath();
    int deaths();

private:
    static void onDied(void* cookie);
    AIBinder_DeathRecipient* mRecipient;
    std::mutex mMutex;
    std::condition_variable mChanged;
    int mDeaths = 0;
};

}  // namespace zq_test
