// File descriptors in parcels. A parcel owns a duplicate of every descriptor written into it and
// closes it with the parcel; a reader receives a duplicate of its own. So no descriptor is ever
// shared between two owners, and none outlives the last one that holds it.
#include <unistd.h>

#include <cstring>
#include <new>

#include <android/binder_parcel.h>

#include "parcel/Parcel.h"
#include "support/SymbolAttributes.h"

using binder_host::kDescriptorItem;
using binder_host::kNullObjectItem;
using binder_host::kObjectItemSize;
using binder_host::remaining;

BINDER_API binder_status_t AParcel_writeParcelFileDescriptor(AParcel* parcel, int fd) {
    if (parcel == nullptr) return STATUS_UNEXPECTED_NULL;
    if (fd < -1) return STATUS_BAD_VALUE;
    if (fd == -1) {
        const int32_t item[2] = {kNullObjectItem, 0};
        return binder_host::writeItem(parcel, item, sizeof(item));
    }
    try {
        parcel->descriptors.reserve(parcel->descriptors.size() + 1);
    } catch (const std::bad_alloc&) {
        return STATUS_NO_MEMORY;
    }
    binder_status_t status = STATUS_OK;
    const int copy = binder_host::duplicateDescriptor(fd, &status);
    if (copy < 0) return status;
    const size_t offset = parcel->position;
    const int32_t item[2] = {kDescriptorItem, static_cast<int32_t>(parcel->descriptors.size())};
    status = binder_host::writeItem(parcel, item, sizeof(item));
    if (status != STATUS_OK) {
        close(copy);
        return status;
    }
    parcel->descriptors.push_back(AParcel::Descriptor{offset, copy});
    return STATUS_OK;
}

BINDER_API binder_status_t AParcel_readParcelFileDescriptor(const AParcel* parcel, int* fd) {
    if (parcel == nullptr || fd == nullptr) return STATUS_UNEXPECTED_NULL;
    int32_t item[2] = {0, 0};
    if (remaining(parcel) < kObjectItemSize) return STATUS_NOT_ENOUGH_DATA;
    std::memcpy(item, parcel->data.data() + parcel->position, sizeof(item));
    if (item[0] == kNullObjectItem) {
        parcel->position += kObjectItemSize;
        *fd = -1;
        return STATUS_OK;
    }
    // As with binders, only a slot really written at this offset names a descriptor: bytes
    // alone never reach one the parcel holds for another item.
    const auto slot = static_cast<size_t>(item[1]);
    if (item[0] != kDescriptorItem || item[1] < 0 || slot >= parcel->descriptors.size() ||
        parcel->descriptors[slot].offset != parcel->position) {
        return STATUS_BAD_TYPE;
    }
    binder_status_t status = STATUS_OK;
    const int copy = binder_host::duplicateDescriptor(parcel->descriptors[slot].fd, &status);
    if (copy < 0) return status;
    parcel->position += kObjectItemSize;
    *fd = copy;
    return STATUS_OK;
}
