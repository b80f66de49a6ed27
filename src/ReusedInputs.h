// Storage the dispatcher decodes a method's inputs into, kept from call to call so that a call
// whose strings and lists fit what an earlier one left needs no heap. What is kept is capacity,
// never a value: the implementation sees exactly what decoding into default inputs gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/RecordFields.h>

#include "RecordFraming.h"
#include "WireCodec.h"

namespace aidl::vendor::orvex::hardware::zqfactoryinterface {

template <typename T>
struct IsRecordList : std::false_type {};
template <typename Element>
struct IsRecordList<std::vector<Element>> : IsRecord<Element> {};

// Empties a value an older writer left out, keeping the storage of a string or vector.
template <typename T>
void clearKeepingStorage(T& value) {
    if constexpr (std::is_arithmetic_v<T> || IsRecord<T>::value) {
        value = T{};
    } else {
        value.clear();
    }
}

template <typename T>
binder_status_t decodeReusing(const AParcel* parcel, T* value);

// A framed record decoded into one an earlier decode left: every field the writer sent is
// decoded over the old one, every field it left out is emptied.
template <typename Record>
binder_status_t decodeFramedReusing(const AParcel* parcel, Record* record, bool within) {
    return readFramedFields(
        parcel, record, RecordFields<Record>::list, within,
        [](const AParcel* from, auto* field) { return decodeReusing(from, field); },
        [](auto& field) { clearKeepingStorage(field); });
}

template <typename Record>
binder_status_t decodeElementReusing(const AParcel* parcel, Record* record) {
    return decodeFramedReusing(parcel, record, true);
}

// Decodes over whatever `value` holds and leaves it as decoding into a default value would:
// scalars are read over; strings and byte vectors are sized by their allocators to what arrives
// and every byte of them is written; a record's fields are each decoded so; a list keeps its
// elements (with their strings' storage) up to its new length and decodes each over the old.
// A failed decode leaves a mix, and its inputs never reach an implementation.
template <typename T>
binder_status_t decodeReusing(const AParcel* parcel, T* value) {
    if constexpr (IsRecord<T>::value) {
        // A record passed by value: its presence marker, then the framed record.
        int32_t marker = 0;
        const binder_status_t status = AParcel_readInt32(parcel, &marker);
        if (status != STATUS_OK) return status;
        if (marker == 0) return STATUS_UNEXPECTED_NULL;
        return decodeFramedReusing(parcel, value, false);
    } else if constexpr (IsRecordList<T>::value) {
        using Element = typename T::value_type;
        return RecordListCodec<Element>::template readWith<decodeElementReusing<Element>>(parcel,
                                                                                          value);
    } else {
        return readValue(parcel, value);
    }
}

// Whether a record, or a list of them, is among the inputs.
template <typename... Types>
constexpr bool holdsRecords(std::tuple<Types...>* /*inputs*/) {
    return (... || (IsRecordList<Types>::value || IsRecord<Types>::value));
}

// A method's inputs for each nesting level of the calling thread. A thread waiting for the
// reply of a call it made serves the calls that chain back to it, so while an outer call's
// inputs are still the implementation's, the next level decodes into storage of its own.
template <typename Inputs>
class ReusedInputs {
public:
    // The outermost level keeps what a call as large as one transaction needs, unless records
    // are among the inputs: a list of them takes several times its wire size in memory. Deeper
    // levels, which only chains of calls back reach, keep what small calls need. A larger call
    // gives its storage back, so that it does not stay on every thread and level that served one.
    static constexpr size_t kKeptAtFirstLevel =
        holdsRecords(static_cast<Inputs*>(nullptr)) ? size_t{64} << 10 : size_t{1} << 20;
    static constexpr size_t kKeptDeeper = size_t{16} << 10;

    // The storage of one call, held until it is destroyed; none if none could be had. It is
    // kept only after a read that succeeded, for as many bytes as that read took.
    class Lease {
    public:
        Lease() : mLevels(levels()) {
            const size_t level = mLevels.inUse;
            if (level == mLevels.storage.size()) {
                try {
                    mLevels.storage.push_back(std::make_unique<Inputs>());
                } catch (const std::bad_alloc&) {
                    return;
                }
            }
            mLevel = level;
            mInputs = mLevels.storage[level].get();
            ++mLevels.inUse;
        }
        ~Lease() {
            if (mInputs == nullptr) return;
            --mLevels.inUse;
            if (mDecodedBytes > (mLevel == 0 ? kKeptAtFirstLevel : kKeptDeeper))
                *mInputs = Inputs{};
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        Inputs* inputs() const { return mInputs; }
        void decoded(size_t requestBytes) { mDecodedBytes = requestBytes; }

    private:
        struct Levels {
            std::vector<std::unique_ptr<Inputs>> storage;
            size_t inUse = 0;
        };
        static Levels& levels() {
            thread_local Levels perThread;
            return perThread;
        }

        Levels& mLevels;
        Inputs* mInputs = nullptr;
        // A failed read may have grown the storage past what it took: dropped unless told.
        size_t mDecodedBytes = std::numeric_limits<size_t>::max();
        size_t mLevel = 0;
    };
};

// Inputs that hold no storage are decoded into a local: there is nothing to keep.
template <typename Inputs>
constexpr bool kInputsHoldStorage = !std::is_trivially_destructible_v<Inputs>;

}  // namespace aidl::vendor::orvex::hardware::zqfactoryinterface
