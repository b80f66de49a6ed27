// Shared regions for large payloads: the sender writes the data into a memfd it maps, the
// receiver copies it out of its own read-only mapping, so that the data never passes through
// the socket's buffers. Both sides keep their mappings from frame to frame: a fresh mapping
// costs a page fault per page, more than the copies it saves.
//
// The sender seals a region against every write but its own mapping's, so that the peer, which
// gets a descriptor of it, cannot change what the sender sends.
//
// The receiver treats a region as hostile: it must be a memfd sealed against shrinking and
// growing (so that a copy cannot fault on pages the peer cut off), no larger than a region may
// be, and hold the frame's data; the data is copied before anything reads it, since the peer
// may still write into it.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include <android/binder_status.h>

#include "parcel/Parcel.h"
#include "support/Mutex.h"

namespace binder_host {

// What a region holds at most: the most data one frame carries, in whole pages.
constexpr size_t kRegionSize = size_t{1024} * 1024;
// Frames with at least this much data carry it in a region; for smaller ones the socket's copy
// costs less than handing a descriptor across.
constexpr size_t kRegionDataFrom = size_t{64} * 1024;
// The seals a region must have before it is mapped.
constexpr int kRegionSeals = F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW;

// The regions one side of a connection sends from. A region is either a frame's on its way to
// the peer (until the peer gives it back) or a parcel's, which writes its large data straight
// into it; a parcel's region that is sent is both until each lets it go. Thread-safe: parcels
// take regions on any thread. Shared with those parcels, so that the mappings outlive the
// connection as long as a parcel still writes into one.
class OutgoingRegions {
public:
    OutgoingRegions() = default;
    ~OutgoingRegions();
    OutgoingRegions(const OutgoingRegions&) = delete;
    OutgoingRegions& operator=(const OutgoingRegions&) = delete;

    // A free region for a frame's copy of its data, marked on its way until given back; false
    // when all are in use or no new one can be had (the frame then goes through the socket).
    bool take(uint32_t* id, uint8_t** bytes, int* peerDescriptor) EXCLUDES(mMutex);
    // A free region for a parcel to write into, the parcel's until it lets it go; null as
    // take() fails.
    uint8_t* takeForParcel(uint32_t* id) EXCLUDES(mMutex);
    // A parcel's region goes to the peer as a frame's data; false when it is on its way already
    // (its data is then sent another way).
    bool send(uint32_t id, int* peerDescriptor) EXCLUDES(mMutex);
    // The peer copied the region's data out, or the frame was not sent after all; a peer's id
    // that names no region on its way is ignored.
    void giveBack(uint32_t id) EXCLUDES(mMutex);
    // The parcel that wrote into the region is done with it.
    void releaseFromParcel(uint32_t id) EXCLUDES(mMutex);

    static constexpr size_t kMaxRegions = 4;

private:
    struct Region {
        uint8_t* bytes = nullptr;
        // Read-only, and the region sealed against writes but through this side's mapping: the
        // peer can neither write into it, reopened or not, nor change its seals.
        int peerDescriptor = -1;
        bool onItsWay = false;
        bool parcels = false;
    };
    // A free region, made when none is and there is room for one; kMaxRegions when none.
    size_t freeRegion() REQUIRES(mMutex);

    Mutex mMutex;
    Region mRegions[kMaxRegions] GUARDED_BY(mMutex);
    size_t mCount GUARDED_BY(mMutex) = 0;
};

// The peer's regions one side of a connection has mapped. Only the connection's reader uses it.
class IncomingRegions {
public:
    IncomingRegions() = default;
    ~IncomingRegions();
    IncomingRegions(const IncomingRegions&) = delete;
    IncomingRegions& operator=(const IncomingRegions&) = delete;

    // Copies `size` bytes from the start of the region `fd` into `into` (padded to 4, the
    // padding zeroed). STATUS_BAD_VALUE for a descriptor that is not a sealed region of the
    // allowed size holding that many bytes; STATUS_NO_MEMORY when storage or the mapping cannot
    // be had. The caller keeps `fd`.
    binder_status_t copyOut(int fd, size_t size, ParcelData* into);

    // More mappings than the peer could have regions are not kept.
    static constexpr size_t kMaxMappings = OutgoingRegions::kMaxRegions;

private:
    struct Mapping {
        dev_t device = 0;
        ino_t inode = 0;
        const uint8_t* bytes = nullptr;
        size_t size = 0;
        uint64_t lastUse = 0;
    };
    Mapping mMappings[kMaxMappings];
    uint64_t mUses = 0;
};

}  // namespace binder_host
