// A parcelable that holds another parcelable it need not know: an extension point that lets a
// stable parcelable grow without a new version.
//
// On the wire: int32 stability, int32 byte size, then that many bytes: the held parcelable's
// descriptor as a string followed by the parcelable itself (no bytes when it holds nothing).
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include <android/binder_auto_utils.h>
#include <android/binder_parcel.h>
#include <android/binder_parcel_utils.h>
#include <android/binder_status.h>

namespace ndk {

// Where a parcelable may travel: within one build, or across partitions (a frozen interface).
typedef int32_t parcelable_stability_t;
enum {
    STABILITY_LOCAL,
    STABILITY_VINTF,
};

class AParcelableHolder {
public:
    AParcelableHolder() = delete;
    explicit AParcelableHolder(parcelable_stability_t stability)
        : mParcel(AParcel_create()), mStability(stability) {}
    // The copy holds the same bytes, with binders and new duplicates of the descriptors.
    AParcelableHolder(const AParcelableHolder& other)
        : mParcel(AParcel_create()), mStability(other.mStability) {
        copyContentFrom(other);
    }
    AParcelableHolder(AParcelableHolder&& other) = default;
    AParcelableHolder& operator=(const AParcelableHolder& other) {
        if (this != &other) {
            mStability = other.mStability;
            copyContentFrom(other);
        }
        return *this;
    }
    AParcelableHolder& operator=(AParcelableHolder&& other) = default;
    virtual ~AParcelableHolder() = default;

    binder_status_t writeToParcel(AParcel* parcel) const {
        binder_status_t status = AParcel_writeInt32(parcel, mStability);
        if (status != STATUS_OK) return status;
        const int32_t size = AParcel_getDataSize(mParcel.get());
        status = AParcel_writeInt32(parcel, size);
        if (status != STATUS_OK) return status;
        return AParcel_appendFrom(mParcel.get(), parcel, 0, size);
    }

    // A holder of another stability, or a size the parcel cannot hold, is refused; on any
    // failure the holder keeps what it held and the position stays.
    binder_status_t readFromParcel(const AParcel* parcel) {
        const int32_t start = AParcel_getDataPosition(parcel);
        binder_status_t status = readContent(parcel);
        if (status != STATUS_OK) AParcel_setDataPosition(parcel, start);
        return status;
    }

    // Holds `parcelable` in place of anything held before. A parcelable that may travel less
    // far than the holder is refused.
    template <typename T>
    binder_status_t setParcelable(const T& parcelable) {
        if (mStability > T::_aidl_stability) return STATUS_BAD_VALUE;
        ScopedAParcel content(AParcel_create());
        if (content.get() == nullptr) return STATUS_NO_MEMORY;
        binder_status_t status = ::AParcel_writeString(
            content.get(), T::descriptor, static_cast<int32_t>(std::strlen(T::descriptor)));
        if (status == STATUS_OK) status = parcelable.writeToParcel(content.get());
        if (status != STATUS_OK) return status;
        mParcel = std::move(content);
        return STATUS_OK;
    }

    // The held parcelable when it is a T; nullopt when the holder is empty or holds another
    // type. A T that cannot be read is its read's failure.
    template <typename T>
    binder_status_t getParcelable(std::optional<T>* result) const {
        result->reset();
        if (AParcel_getDataSize(mParcel.get()) == 0) return STATUS_OK;
        binder_status_t status = AParcel_setDataPosition(mParcel.get(), 0);
        std::string descriptor;
        if (status == STATUS_OK) status = AParcel_readString(mParcel.get(), &descriptor);
        if (status != STATUS_OK || descriptor != T::descriptor) return status;
        T parcelable;
        status = parcelable.readFromParcel(mParcel.get());
        if (status == STATUS_OK) *result = std::move(parcelable);
        return status;
    }

    void reset() { AParcel_reset(mParcel.get()); }
    parcelable_stability_t getStability() const { return mStability; }

    // What a holder holds is opaque, so holders compare by identity: equal only to themselves.
    bool operator==(const AParcelableHolder& rhs) const { return this == &rhs; }
    bool operator!=(const AParcelableHolder& rhs) const { return this != &rhs; }
    bool operator<(const AParcelableHolder& rhs) const { return this < &rhs; }
    bool operator>(const AParcelableHolder& rhs) const { return this > &rhs; }
    bool operator<=(const AParcelableHolder& rhs) const { return this <= &rhs; }
    bool operator>=(const AParcelableHolder& rhs) const { return this >= &rhs; }

    std::string toString() const {
        return "ParcelableHolder{stability: " +
               std::string(mStability == STABILITY_VINTF ? "vintf" : "local") +
               ", bytes: " + std::to_string(AParcel_getDataSize(mParcel.get())) + "}";
    }

private:
    void copyContentFrom(const AParcelableHolder& other) {
        ScopedAParcel content(AParcel_create());
        if (content.get() == nullptr) return;
        if (AParcel_appendFrom(other.mParcel.get(), content.get(), 0,
                               AParcel_getDataSize(other.mParcel.get())) == STATUS_OK) {
            mParcel = std::move(content);
        }
    }

    binder_status_t readContent(const AParcel* parcel) {
        int32_t stability = 0;
        binder_status_t status = AParcel_readInt32(parcel, &stability);
        if (status != STATUS_OK) return status;
        if (stability != mStability) return STATUS_BAD_VALUE;
        int32_t size = 0;
        status = AParcel_readInt32(parcel, &size);
        if (status != STATUS_OK) return status;
        if (size < 0) return STATUS_BAD_VALUE;
        const int32_t contentStart = AParcel_getDataPosition(parcel);
        ScopedAParcel content(AParcel_create());
        if (content.get() == nullptr) return STATUS_NO_MEMORY;
        // Refuses a size beyond the data before anything is copied.
        status = AParcel_appendFrom(parcel, content.get(), contentStart, size);
        if (status != STATUS_OK) return status;
        status = AParcel_setDataPosition(parcel, contentStart + size);
        if (status != STATUS_OK) return status;
        mParcel = std::move(content);
        return STATUS_OK;
    }

    // Reading the held parcelable moves this parcel's position, which is no part of the value.
    mutable ScopedAParcel mParcel;
    parcelable_stability_t mStability;
};

}  // namespace ndk
