// Parcels of the host binder platform: a flat, position-addressed buffer of data items.
//
// Layout (little-endian; every item starts and ends on a 4-byte boundary):
//   int32, uint32, bool, char, byte, float   4 bytes (bool as 0 or 1, any non-zero reads as
//                      true; char and byte widened to 4 bytes, read back from their low bits)
//   int64, uint64, double                    8 bytes
//   string             int32 byte length (-1 = null), the UTF-8 bytes, one zero byte, padding
//   byte, char, int32, uint32, int64, uint64, float and double arrays
//                      int32 count (-1 = null), the elements packed at their own size, padding
//   bool array         int32 count (-1 = null), each element as a bool
//   string array       int32 count (-1 = null), each element as a string
//   parcelable array   int32 count (-1 = null), then each element as its writer put it
//   strong binder      int32 kind (0 = null, 1 = binder), int32 object slot
//   file descriptor    int32 kind (0 = null, 2 = descriptor), int32 descriptor slot
//   status header      int32 exception; unless EX_NONE: string message, int32 code
// Padding bytes are zero. A read past the end of the data fails and moves nothing; so does any
// read that fails, whatever the reason.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <android/binder_status.h>

#ifndef __cplusplus
#include <uchar.h>
#endif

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

// Arrays of fixed-size elements: the allocator is called once with the count (-1 for null) and
// gives a buffer for that many elements.
typedef bool (*AParcel_int32ArrayAllocator)(void* arrayData, int32_t length, int32_t** outBuffer);
typedef bool (*AParcel_uint32ArrayAllocator)(void* arrayData, int32_t length, uint32_t** outBuffer);
typedef bool (*AParcel_int64ArrayAllocator)(void* arrayData, int32_t length, int64_t** outBuffer);
typedef bool (*AParcel_uint64ArrayAllocator)(void* arrayData, int32_t length, uint64_t** outBuffer);
typedef bool (*AParcel_floatArrayAllocator)(void* arrayData, int32_t length, float** outBuffer);
typedef bool (*AParcel_doubleArrayAllocator)(void* arrayData, int32_t length, double** outBuffer);
typedef bool (*AParcel_charArrayAllocator)(void* arrayData, int32_t length, char16_t** outBuffer);

// Bool arrays are reached element by element, so that any container can hold them.
typedef bool (*AParcel_boolArrayAllocator)(void* arrayData, int32_t length);
typedef bool (*AParcel_boolArrayGetter)(const void* arrayData, size_t index);
typedef void (*AParcel_boolArraySetter)(void* arrayData, size_t index, bool value);

// String arrays: the array allocator takes the count (-1 for null); the element allocator is
// then called for each index with the length plus one for the closing zero (-1 for a null
// element). The getter returns an element and sets its length; null is a null element.
typedef bool (*AParcel_stringArrayAllocator)(void* arrayData, int32_t length);
typedef bool (*AParcel_stringArrayElementAllocator)(void* arrayData, size_t index, int32_t length,
                                                    char** buffer);
typedef const char* (*AParcel_stringArrayElementGetter)(const void* arrayData, size_t index,
                                                        int32_t* outLength);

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
binder_status_t AParcel_writeUint64(AParcel* parcel, uint64_t value);
binder_status_t AParcel_writeFloat(AParcel* parcel, float value);
binder_status_t AParcel_writeDouble(AParcel* parcel, double value);
binder_status_t AParcel_writeBool(AParcel* parcel, bool value);
binder_status_t AParcel_writeChar(AParcel* parcel, char16_t value);
binder_status_t AParcel_writeByte(AParcel* parcel, int8_t value);
binder_status_t AParcel_readInt32(const AParcel* parcel, int32_t* value);
binder_status_t AParcel_readUint32(const AParcel* parcel, uint32_t* value);
binder_status_t AParcel_readInt64(const AParcel* parcel, int64_t* value);
binder_status_t AParcel_readUint64(const AParcel* parcel, uint64_t* value);
binder_status_t AParcel_readFloat(const AParcel* parcel, float* value);
binder_status_t AParcel_readDouble(const AParcel* parcel, double* value);
binder_status_t AParcel_readBool(const AParcel* parcel, bool* value);
binder_status_t AParcel_readChar(const AParcel* parcel, char16_t* value);
binder_status_t AParcel_readByte(const AParcel* parcel, int8_t* value);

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

// Fixed-size arrays: a length of -1 writes a null array, 0 an empty one whatever the address.
binder_status_t AParcel_writeInt32Array(AParcel* parcel, const int32_t* arrayData, int32_t length);
binder_status_t AParcel_writeUint32Array(AParcel* parcel, const uint32_t* arrayData,
                                         int32_t length);
binder_status_t AParcel_writeInt64Array(AParcel* parcel, const int64_t* arrayData, int32_t length);
binder_status_t AParcel_writeUint64Array(AParcel* parcel, const uint64_t* arrayData,
                                         int32_t length);
binder_status_t AParcel_writeFloatArray(AParcel* parcel, const float* arrayData, int32_t length);
binder_status_t AParcel_writeDoubleArray(AParcel* parcel, const double* arrayData, int32_t length);
binder_status_t AParcel_writeCharArray(AParcel* parcel, const char16_t* arrayData, int32_t length);
// The whole array is in the parcel before the allocator is asked for storage.
binder_status_t AParcel_readInt32Array(const AParcel* parcel, void* arrayData,
                                       AParcel_int32ArrayAllocator allocator);
binder_status_t AParcel_readUint32Array(const AParcel* parcel, void* arrayData,
                                        AParcel_uint32ArrayAllocator allocator);
binder_status_t AParcel_readInt64Array(const AParcel* parcel, void* arrayData,
                                       AParcel_int64ArrayAllocator allocator);
binder_status_t AParcel_readUint64Array(const AParcel* parcel, void* arrayData,
                                        AParcel_uint64ArrayAllocator allocator);
binder_status_t AParcel_readFloatArray(const AParcel* parcel, void* arrayData,
                                       AParcel_floatArrayAllocator allocator);
binder_status_t AParcel_readDoubleArray(const AParcel* parcel, void* arrayData,
                                        AParcel_doubleArrayAllocator allocator);
binder_status_t AParcel_readCharArray(const AParcel* parcel, void* arrayData,
                                      AParcel_charArrayAllocator allocator);

// A length of -1 writes a null array; otherwise the getter is asked for every element.
binder_status_t AParcel_writeBoolArray(AParcel* parcel, const void* arrayData, int32_t length,
                                       AParcel_boolArrayGetter getter);
// Calls the allocator once with the count (-1 for null), then the setter for each index.
binder_status_t AParcel_readBoolArray(const AParcel* parcel, void* arrayData,
                                      AParcel_boolArrayAllocator allocator,
                                      AParcel_boolArraySetter setter);

// A length of -1 writes a null array. Either the whole array is written or nothing is.
binder_status_t AParcel_writeStringArray(AParcel* parcel, const void* arrayData, int32_t length,
                                         AParcel_stringArrayElementGetter getter);
// Each element is checked whole before its allocator is called.
binder_status_t AParcel_readStringArray(const AParcel* parcel, void* arrayData,
                                        AParcel_stringArrayAllocator allocator,
                                        AParcel_stringArrayElementAllocator elementAllocator);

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

// The parcel keeps a duplicate of the descriptor; the caller keeps its own. -1 writes a null.
// STATUS_BAD_VALUE for a descriptor that is not open or below -1, STATUS_NO_MEMORY when the
// process has no descriptor left for the duplicate.
binder_status_t AParcel_writeParcelFileDescriptor(AParcel* parcel, int fd);
// On success *fd is a new descriptor (close-on-exec) owned by the caller, or -1 for a null.
binder_status_t AParcel_readParcelFileDescriptor(const AParcel* parcel, int* fd);

binder_status_t AParcel_writeStatusHeader(AParcel* parcel, const AStatus* status);
// On success *status is a new status handle owned by the caller.
binder_status_t AParcel_readStatusHeader(const AParcel* parcel, AStatus** status);

// Copies `size` bytes of `from`, starting at `start`, to the position of `to`, which advances.
// Binders and descriptors in the range come along (a descriptor as a new duplicate).
// STATUS_BAD_VALUE for a range outside the data or one that cuts a binder or descriptor.
binder_status_t AParcel_appendFrom(const AParcel* from, AParcel* to, int32_t start, int32_t size);

// The raw data bytes, for parcels without binders or descriptors in them.
binder_status_t AParcel_marshal(const AParcel* parcel, uint8_t* buffer, size_t start, size_t len);
// Replaces the content with the raw bytes and moves the position to 0.
binder_status_t AParcel_unmarshal(AParcel* parcel, const uint8_t* buffer, size_t len);

#ifdef __cplusplus
}
#endif
