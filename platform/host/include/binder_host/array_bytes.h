// Host only: the bytes of a byte array being read, for the standard-container allocator to fill
// its storage from as it makes it (binder_parcel_utils.h), rather than have the storage
// zero-filled first and copied over after.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Inside the allocator of AParcel_readByteArray, for the array's own `size`: the array's bytes,
// which the allocator takes on to copy (the platform then copies nothing). Null otherwise, and
// for a second ask.
const void* AParcel_Host_takeArrayBytes(size_t size);

#ifdef __cplusplus
}
#endif
