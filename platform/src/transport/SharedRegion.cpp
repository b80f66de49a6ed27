#include "transport/SharedRegion.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "support/CopyBytes.h"

namespace binder_host {

OutgoingRegions::~OutgoingRegions() {
    MutexLock lock(mMutex);
    for (size_t i = 0; i < mCount; ++i) {
        munmap(mRegions[i].bytes, kRegionSize);
        close(mRegions[i].peerDescriptor);
    }
}

size_t OutgoingRegions::freeRegion() {
    for (size_t i = 0; i < mCount; ++i) {
        if (!mRegions[i].onItsWay && !mRegions[i].parcels) return i;
    }
    if (mCount == kMaxRegions) return kMaxRegions;
    const int fd = memfd_create("binder-host-region", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return kMaxRegions;
    Region region;
    if (ftruncate(fd, static_cast<off_t>(kRegionSize)) == 0 &&
        fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW) == 0) {
        void* mapped = mmap(nullptr, kRegionSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        // Once this side has its writable mapping, nobody may write into the region any other
        // way: a read-only descriptor can be reopened read-write through /proc/self/fd, and
        // without the seal the peer could then write into what this side sends to others. A
        // kernel without the seal gets no regions; large data then goes through the socket.
        if (mapped != MAP_FAILED &&
            fcntl(fd, F_ADD_SEALS, F_SEAL_FUTURE_WRITE | F_SEAL_SEAL) != 0) {
            munmap(mapped, kRegionSize);
            mapped = MAP_FAILED;
        }
        if (mapped != MAP_FAILED) region.bytes = static_cast<uint8_t*>(mapped);
    }
    if (region.bytes != nullptr) {
        // A descriptor of its own, opened read-only, for the peer: it maps the region to read.
        char path[64];
        std::snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);
        region.peerDescriptor = open(path, O_RDONLY | O_CLOEXEC);
    }
    close(fd);
    if (region.peerDescriptor < 0) {
        if (region.bytes != nullptr) munmap(region.bytes, kRegionSize);
        return kMaxRegions;
    }
    mRegions[mCount] = region;
    return mCount++;
}

bool OutgoingRegions::take(uint32_t* id, uint8_t** bytes, int* peerDescriptor) {
    MutexLock lock(mMutex);
    const size_t found = freeRegion();
    if (found == kMaxRegions) return false;
    mRegions[found].onItsWay = true;
    *id = static_cast<uint32_t>(found);
    *bytes = mRegions[found].bytes;
    *peerDescriptor = mRegions[found].peerDescriptor;
    return true;
}

uint8_t* OutgoingRegions::takeForParcel(uint32_t* id) {
    MutexLock lock(mMutex);
    const size_t found = freeRegion();
    if (found == kMaxRegions) return nullptr;
    mRegions[found].parcels = true;
    *id = static_cast<uint32_t>(found);
    return mRegions[found].bytes;
}

bool OutgoingRegions::send(uint32_t id, int* peerDescriptor) {
    MutexLock lock(mMutex);
    if (id >= mCount || mRegions[id].onItsWay) return false;
    mRegions[id].onItsWay = true;
    *peerDescriptor = mRegions[id].peerDescriptor;
    return true;
}

void OutgoingRegions::giveBack(uint32_t id) {
    MutexLock lock(mMutex);
    if (id < mCount) mRegions[id].onItsWay = false;
}

void OutgoingRegions::releaseFromParcel(uint32_t id) {
    MutexLock lock(mMutex);
    if (id < mCount) mRegions[id].parcels = false;
}

IncomingRegions::~IncomingRegions() {
    for (Mapping& mapping : mMappings) {
        if (mapping.bytes != nullptr) munmap(const_cast<uint8_t*>(mapping.bytes), mapping.size);
    }
}

binder_status_t IncomingRegions::copyOut(int fd, size_t size, ParcelData* into) {
    // Without these seals the peer could cut the region short while it is copied from, and the
    // copy would fault; F_GET_SEALS also fails for anything but a memfd.
    const int seals = fcntl(fd, F_GET_SEALS);
    if (seals < 0 || (seals & kRegionSeals) != kRegionSeals) return STATUS_BAD_VALUE;
    struct stat status {};
    if (fstat(fd, &status) != 0 || status.st_size < 0 ||
        static_cast<uint64_t>(status.st_size) > kRegionSize ||
        static_cast<uint64_t>(status.st_size) < size || size > kRegionSize) {
        return STATUS_BAD_VALUE;
    }
    // A huge-page memfd could fault on a hole when no huge page is left: only plain pages.
    if (status.st_blksize != static_cast<blksize_t>(sysconf(_SC_PAGESIZE))) return STATUS_BAD_VALUE;
    const auto regionSize = static_cast<size_t>(status.st_size);
    Mapping* found = nullptr;
    Mapping* oldest = &mMappings[0];
    for (Mapping& mapping : mMappings) {
        if (mapping.bytes != nullptr && mapping.device == status.st_dev &&
            mapping.inode == status.st_ino && mapping.size == regionSize) {
            found = &mapping;
            break;
        }
        if (mapping.bytes == nullptr ||
            (oldest->bytes != nullptr && mapping.lastUse < oldest->lastUse)) {
            oldest = &mapping;
        }
    }
    if (found == nullptr) {
        void* mapped = mmap(nullptr, regionSize, PROT_READ, MAP_SHARED, fd, 0);
        if (mapped == MAP_FAILED) return STATUS_NO_MEMORY;
        if (oldest->bytes != nullptr) munmap(const_cast<uint8_t*>(oldest->bytes), oldest->size);
        *oldest = Mapping{status.st_dev, status.st_ino, static_cast<const uint8_t*>(mapped),
                          regionSize, 0};
        found = oldest;
    }
    found->lastUse = ++mUses;
    const size_t paddedSize = padded(size);
    if (!into->resizeDiscarding(paddedSize)) return STATUS_NO_MEMORY;
    copyBytes(into->data(), found->bytes, size);
    std::memset(into->data() + size, 0, paddedSize - size);
    into->resizeForWrite(size);
    return STATUS_OK;
}

}  // namespace binder_host
