// A few released objects of one type, kept by each thread for the next ones it makes. Every
// call makes and releases the same parcels and statuses, so reusing them (storage included)
// saves their allocations. A kept object does not count as alive. Under AddressSanitizer
// nothing is kept, so that every release stays visible to it.
#pragma once

#include <cstddef>

#include "support/LiveCounts.h"

#if defined(__SANITIZE_ADDRESS__)
#define BINDER_HOST_KEEP_RELEASED 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BINDER_HOST_KEEP_RELEASED 0
#endif
#endif
#ifndef BINDER_HOST_KEEP_RELEASED
#define BINDER_HOST_KEEP_RELEASED 1
#endif

namespace binder_host {

// T counts itself through LiveCounted and is reset by its owner before it is kept.
template <typename T, size_t Capacity>
class RecycleBin {
public:
    // A kept object, or null when there is none.
    static T* take() {
        Storage& storage = mStorage;
        if (storage.count == 0) return nullptr;
        T* object = storage.items[--storage.count];
        addLive(T::kLiveKind, 1);
        return object;
    }

    // Keeps a released object; false (and the caller deletes it) when the bin is full or the
    // thread is ending.
    static bool keep(T* object) {
        if (!BINDER_HOST_KEEP_RELEASED) return false;
        Storage& storage = mStorage;
        if (storage.closed || storage.count == Capacity) return false;
        // The first object kept arranges for the bin to be emptied when the thread ends.
        if (!storage.armed) {
            storage.armed = true;
            mEmptier.armed = true;
        }
        addLive(T::kLiveKind, -1);
        storage.items[storage.count++] = object;
        return true;
    }

private:
    // Plain data, so that it stays usable while the thread's other thread-local objects are
    // destroyed.
    struct Storage {
        T* items[Capacity];
        size_t count;
        bool armed;
        bool closed;
    };

    struct Emptier {
        bool armed = false;
        Emptier() = default;
        Emptier(const Emptier&) = delete;
        Emptier& operator=(const Emptier&) = delete;
        ~Emptier() {
            Storage& storage = mStorage;
            storage.closed = true;
            while (storage.count > 0) {
                T* object = storage.items[--storage.count];
                // It counts itself out as it is destroyed.
                addLive(T::kLiveKind, 1);
                delete object;
            }
        }
    };

    static thread_local Storage mStorage BINDER_HOST_STATIC_TLS;
    static thread_local Emptier mEmptier BINDER_HOST_STATIC_TLS;
};

template <typename T, size_t Capacity>
thread_local typename RecycleBin<T, Capacity>::Storage RecycleBin<T, Capacity>::mStorage{};

template <typename T, size_t Capacity>
thread_local typename RecycleBin<T, Capacity>::Emptier RecycleBin<T, Capacity>::mEmptier;

}  // namespace binder_host
