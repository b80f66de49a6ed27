// Owning handles for the platform's C resources.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include <android/binder_ibinder.h>
#include <android/binder_internal_logging.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>

namespace ndk {

// Owns one strong reference to a binder, or nothing.
class SpAIBinder {
public:
    SpAIBinder() = default;
    // Adopts a strong reference the caller already holds.
    explicit SpAIBinder(AIBinder* binder) : mBinder(binder) {}
    SpAIBinder(std::nullptr_t) {}  // NOLINT(google-explicit-constructor)
    SpAIBinder(const SpAIBinder& other) : mBinder(other.mBinder) { AIBinder_incStrong(mBinder); }
    SpAIBinder(SpAIBinder&& other) noexcept : mBinder(other.release()) {}
    SpAIBinder& operator=(const SpAIBinder& other) {
        if (this != &other) {
            AIBinder_incStrong(other.mBinder);
            set(other.mBinder);
        }
        return *this;
    }
    SpAIBinder& operator=(SpAIBinder&& other) noexcept {
        if (this != &other) set(other.release());
        return *this;
    }
    ~SpAIBinder() { set(nullptr); }

    AIBinder* get() const { return mBinder; }
    // Gives up ownership without dropping the reference.
    AIBinder* release() { return std::exchange(mBinder, nullptr); }
    // Drops the reference held before (if any), then adopts the new one.
    void set(AIBinder* binder) {
        AIBinder* old = std::exchange(mBinder, binder);
        if (old != nullptr) AIBinder_decStrong(old);
    }
    // The address of the storage, for out-parameters. Whatever is stored through it replaces
    // the held reference without dropping it, so use it on an empty handle.
    AIBinder** getR() { return &mBinder; }

    // Binders order by address, as the objects they stand for do.
    bool operator==(const SpAIBinder& rhs) const { return mBinder == rhs.mBinder; }
    bool operator!=(const SpAIBinder& rhs) const { return mBinder != rhs.mBinder; }
    bool operator<(const SpAIBinder& rhs) const { return mBinder < rhs.mBinder; }
    bool operator<=(const SpAIBinder& rhs) const { return mBinder <= rhs.mBinder; }
    bool operator>(const SpAIBinder& rhs) const { return mBinder > rhs.mBinder; }
    bool operator>=(const SpAIBinder& rhs) const { return mBinder >= rhs.mBinder; }

private:
    AIBinder* mBinder = nullptr;
};

namespace impl {

// Owns one value of a platform resource, released with DESTROY unless it is DEFAULT (which
// stands for none): the base of the Scoped* handles.
template <typename T, void (*DESTROY)(T), T DEFAULT>
class ScopedAResource {
public:
    // Takes ownership of `resource`.
    explicit ScopedAResource(T resource = DEFAULT) : mResource(resource) {}
    ScopedAResource(const ScopedAResource&) = delete;
    ScopedAResource& operator=(const ScopedAResource&) = delete;
    ScopedAResource(ScopedAResource&& other) noexcept : mResource(other.release()) {}
    ScopedAResource& operator=(ScopedAResource&& other) noexcept {
        if (this != &other) set(other.release());
        return *this;
    }
    ~ScopedAResource() { set(DEFAULT); }

    // Releases the value held before, unless it is DEFAULT or this same value, and takes
    // ownership of `resource`.
    void set(T resource) {
        if (resource == mResource) return;
        const T old = std::exchange(mResource, resource);
        if (old != DEFAULT) DESTROY(old);
    }
    T get() const { return mResource; }
    // The address of the storage, for out-parameters and for calls that take the resource
    // over. Whatever is stored through it replaces the held one without releasing it, so use it
    // on an empty handle.
    T* getR() { return &mResource; }
    // Gives up ownership: the handle holds DEFAULT afterwards.
    T release() { return std::exchange(mResource, DEFAULT); }

private:
    T mResource;
};

// A failed close cannot be retried (the descriptor is gone either way); it is only told.
inline void closeDescriptor(int fd) {
    if (close(fd) != 0) {
        // strerror rather than %m, which ISO C lacks: a -Wpedantic build includes this header.
        // glibc's text of a known error, as close's are, is a constant shared by all threads.
        syslog(LOG_ERR, "ScopedFileDescriptor: could not close descriptor %d: %s", fd,
               strerror(errno));  // NOLINT(concurrency-mt-unsafe)
    }
}

}  // namespace impl

class ScopedAParcel : public impl::ScopedAResource<AParcel*, AParcel_delete, nullptr> {
public:
    using ScopedAResource::ScopedAResource;
};

class ScopedAIBinder_Weak
    : public impl::ScopedAResource<AIBinder_Weak*, AIBinder_Weak_delete, nullptr> {
public:
    using ScopedAResource::ScopedAResource;
    SpAIBinder promote() const { return SpAIBinder(AIBinder_Weak_promote(get())); }
};

// Deleting the recipient unlinks it from every binder it was linked to.
class ScopedAIBinder_DeathRecipient
    : public impl::ScopedAResource<AIBinder_DeathRecipient*, AIBinder_DeathRecipient_delete,
                                   nullptr> {
public:
    using ScopedAResource::ScopedAResource;
};

// Owns one file descriptor, or none (-1), and closes it.
class ScopedFileDescriptor : public impl::ScopedAResource<int, impl::closeDescriptor, -1> {
public:
    using ScopedAResource::ScopedAResource;
    // Closes the descriptor held before (if any), then adopts the new one.
    void set(int fd = -1) { ScopedAResource::set(fd); }

    // A second descriptor for the same open file (close-on-exec), or an empty handle when this
    // one is empty or the process has no descriptor left.
    ScopedFileDescriptor dup() const {
        return ScopedFileDescriptor(get() >= 0 ? fcntl(get(), F_DUPFD_CLOEXEC, 0) : -1);
    }

    bool operator==(const ScopedFileDescriptor& rhs) const { return get() == rhs.get(); }
    bool operator!=(const ScopedFileDescriptor& rhs) const { return get() != rhs.get(); }
    bool operator<(const ScopedFileDescriptor& rhs) const { return get() < rhs.get(); }
    bool operator>(const ScopedFileDescriptor& rhs) const { return get() > rhs.get(); }
    bool operator<=(const ScopedFileDescriptor& rhs) const { return get() <= rhs.get(); }
    bool operator>=(const ScopedFileDescriptor& rhs) const { return get() >= rhs.get(); }
};

// What every interface method returns: an owned status, never empty once made.
class ScopedAStatus : public impl::ScopedAResource<AStatus*, AStatus_delete, nullptr> {
public:
    ScopedAStatus() = default;
    explicit ScopedAStatus(AStatus* status) : ScopedAResource(status) {}

    bool isOk() const { return get() != nullptr && AStatus_isOk(get()); }
    binder_exception_t getExceptionCode() const { return AStatus_getExceptionCode(get()); }
    int32_t getServiceSpecificError() const { return AStatus_getServiceSpecificError(get()); }
    binder_status_t getStatus() const { return AStatus_getStatus(get()); }
    const char* getMessage() const { return AStatus_getMessage(get()); }
    std::string getDescription() const {
        const char* description = AStatus_getDescription(get());
        std::string copy = description != nullptr ? description : "";
        AStatus_deleteDescription(description);
        return copy;
    }

    static ScopedAStatus ok() { return ScopedAStatus(AStatus_newOk()); }
    static ScopedAStatus fromStatus(binder_status_t status) {
        return ScopedAStatus(AStatus_fromStatus(status));
    }
    static ScopedAStatus fromExceptionCode(binder_exception_t exception) {
        return ScopedAStatus(AStatus_fromExceptionCode(exception));
    }
    static ScopedAStatus fromExceptionCodeWithMessage(binder_exception_t exception,
                                                      const char* message) {
        return ScopedAStatus(AStatus_fromExceptionCodeWithMessage(exception, message));
    }
    static ScopedAStatus fromServiceSpecificError(int32_t serviceSpecific) {
        return ScopedAStatus(AStatus_fromServiceSpecificError(serviceSpecific));
    }
    static ScopedAStatus fromServiceSpecificErrorWithMessage(int32_t serviceSpecific,
                                                             const char* message) {
        return ScopedAStatus(AStatus_fromServiceSpecificErrorWithMessage(serviceSpecific, message));
    }
};

}  // namespace ndk
