// Parcels of the host binder platform: a flat, position-addressed buffer of data items.
//
// Layout (little-endian; every item starts and ends on a 4-byte boundary):
//   int32, bool        4 bytes (bool as 0 or 1; any non-zero reads as true)
//   int64              8 bytes
//   string             int32 byte length (-1 = null), the UTF-8 bytes, one zero byte, padding
//   byte array         int32 count (-1 = null), the bytes, padding
//   parcelable array   int32 count (-1 = null), then each element as its writer put it
//   strong binder      int32 kind (0 = null, 1 = binder), int32 object slot
//   status header      int32 exception; unless EX_NONE: string message, int32 code
// Padding bytes are zero. A read past the end of the data fails and moves nothing.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <android/binder_status.h>

#ifdef __cplusplus
extern "C" {
#endif

struct AIBinder;
typedef struct AIBinder AIBinder;

struct AParcel;
typedef struct AParcel AParcel;

// Allocators hand the platform a buffer for an incoming string or array; returning false
// refuses the length (a null, or storage that cannot be had) and fails the read.
typedef bool (*AParcel_stringAllocator)(void* stringData, int32_t length, char** buffer);
typedef bool (*AParcel_byteArrayAllocator)(void* arrayData, int32_t length, int8_t** outBuffer);
typedef bool (*AParcel_parcelableArrayAllocator)(void* arrayData, int32_t length);
typedef binder_status_t (*AParcel_writeParcelableElement)(AParcel* parcel, const void* arrayData,
                                                          size_t index);
typedef binder_status_t (*AParcel_readParcelableElement)(const AParcel* parcel, void* arrayData,
                                                         size_t index);

AParcel* AParcel_create(void);
// Null is ignored.
void AParcel_delete(AParcel* parcel);

int32_t AParcel_getDataSize(const AParcel* parcel);
int32_t AParcel_getDataPosition(const AParcel* parcel);
// Any position from 0 up is accepted, also one past the data; reads there fail.
binder_status_t AParcel_setDataPosition(const AParcel* parcel, int32_t position);
// Drops all data and objects and moves the position to 0.
binder_status_t AParcel_reset(AParcel* parcel);

binder_status_t AParcel_writeInt32(AParcel* parcel, int32_t value);
binder_status_t AParcel_writeUint32(AParcel* parcel, uint32_t value);
binder_status_t AParcel_writeInt64(AParcel* parcel, int64_t value);
binder_status_t AParcel_writeBool(AParcel* parcel, bool value);
binder_status_t AParcel_readInt32(const AParcel* parcel, int32_t* value);
binder_status_t AParcel_readUint32(const AParcel* parcel, uint32_t* value);
binder_status_t AParcel_readInt64(const AParcel* parcel, int64_t* value);
binder_status_t AParcel_readBool(const AParcel* parcel, bool* value);

// A null string pointer with length -1 writes a null string.
binder_status_t AParcel_writeString(AParcel* parcel, const char* string, int32_t length);
// Calls the allocator once: with the byte count plus one for the closing zero, or -1 for null.
binder_status_t AParcel_readString(const AParcel* parcel, void* stringData,
                                   AParcel_stringAllocator allocator);

// A length of -1 writes a null array; a length of 0 an empty one, whatever the address.
binder_status_t AParcel_writeByteArray(AParcel* parcel, const int8_t* arrayData, int32_t length);
// Calls the allocator once with the element count (-1 for null).
binder_status_t AParcel_readByteArray(const AParcel* parcel, void* arrayData,
                                      AParcel_byteArrayAllocator allocator);

// A length of -1 writes a null array. Elements are written for indexes 0 to length - 1.
binder_status_t AParcel_writeParcelableArray(AParcel* parcel, const void* arrayData, int32_t length,
                                             AParcel_writeParcelableElement elementWriter);
// Calls the allocator once with the count (-1 for null), then the reader for each index.
binder_status_t AParcel_readParcelableArray(const AParcel* parcel, void* arrayData,
                                            AParcel_parcelableArrayAllocator allocator,
                                            AParcel_readParcelableElement elementReader);

// Null is allowed. The parcel keeps its own strong reference to the binder.
binder_status_t AParcel_writeStrongBinder(AParcel* parcel, AIBinder* binder);
// On success *binder holds a new strong reference, or null.
binder_status_t AParcel_readStrongBinder(const AParcel* parcel, AIBinder** binder);

binder_status_t AParcel_writeStatusHeader(AParcel* parcel, const AStatus* status);
// On success *status is a new status handle owned by the caller.
binder_status_t AParcel_readStatusHeader(const AParcel* parcel, AStatus** status);

// The raw data bytes, for parcels without binders in them.
binder_status_t AParcel_marshal(const AParcel* parcel, uint8_t* buffer, size_t start, size_t len);
// Replaces the content with the raw bytes and moves the position to 0.
binder_status_t AParcel_unmarshal(AParcel* parcel, const uint8_t* buffer, size_t len);

#ifdef __cplusplus
}
#endif
