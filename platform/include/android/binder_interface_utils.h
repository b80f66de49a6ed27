// Shared ownership of interface objects and the base classes of stubs and proxies.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>

#define NDK_WRAPPER_EXPORT __attribute__((visibility("default")))

namespace ndk {

// Root of every interface object. An object is allocated, constructed, and then receives its
// first shared reference from ref(); that reference deletes it when the last copy goes.
class NDK_WRAPPER_EXPORT SharedRefBase {
public:
    SharedRefBase() = default;
    SharedRefBase(const SharedRefBase&) = delete;
    SharedRefBase& operator=(const SharedRefBase&) = delete;

    virtual ~SharedRefBase() {
        // Running the one-time flag here means ref() never ran: the object was owned some
        // other way, which leaves every binder and proxy rule about its lifetime broken.
        std::call_once(mFlagThis, [] { fatal("SharedRefBase: no ref created during lifetime"); });
        // A live self reference means another owner is still reaching this object.
        if (!mThis.expired()) {
            fatal("SharedRefBase: destructed but still able to lock weak_ptr; double-owned?");
        }
    }

    template <typename T = SharedRefBase>
    std::shared_ptr<T> ref() {
        std::shared_ptr<SharedRefBase> first;
        std::call_once(mFlagThis, [&] {
            first =
                std::shared_ptr<SharedRefBase>(this, [](SharedRefBase* object) { delete object; });
            mThis = first;
        });
        std::shared_ptr<SharedRefBase> self = first != nullptr ? first : mThis.lock();
        return std::static_pointer_cast<T>(self);
    }

    template <typename T = SharedRefBase>
    std::shared_ptr<const T> ref() const {
        return const_cast<SharedRefBase*>(this)->ref<T>();
    }

    // Allocates, constructs and takes the first shared reference.
    template <class T, class... Args>
    static std::shared_ptr<T> make(Args&&... args) {
        T* object = new T(std::forward<Args>(args)...);
        return object->template ref<T>();
    }

    // Interface objects are allocated and released through this base.
    static void* operator new(size_t size) { return ::operator new(size); }
    static void operator delete(void* pointer) { ::operator delete(pointer); }

private:
    [[noreturn]] static void fatal(const char* what) {
        std::fprintf(stderr, "%s\n", what);
        std::abort();
    }

    std::once_flag mFlagThis;
    std::weak_ptr<SharedRefBase> mThis;
};

// An interface object that can be reached through a binder.
class NDK_WRAPPER_EXPORT ICInterface : public SharedRefBase {
public:
    ICInterface() = default;
    ~ICInterface() override = default;

    virtual SpAIBinder asBinder() = 0;
    virtual bool isRemote() = 0;
    virtual binder_status_t dump(int /*fd*/, const char** /*args*/, uint32_t /*numArgs*/) {
        return STATUS_OK;
    }
    virtual binder_status_t handleShellCommand(int /*in*/, int /*out*/, int /*err*/,
                                               const char** /*argv*/, uint32_t /*argc*/) {
        return STATUS_OK;
    }

    // The user data of every binder made for an interface object: one strong reference to it.
    struct ICInterfaceData {
        std::shared_ptr<ICInterface> interface;

        // The object behind a binder of this process, or empty.
        static std::shared_ptr<ICInterface> getInterface(AIBinder* binder) {
            if (binder == nullptr) return nullptr;
            auto* data = static_cast<ICInterfaceData*>(AIBinder_getUserData(binder));
            if (data == nullptr) return nullptr;
            return data->interface;
        }

        static void* onCreate(void* args) {
            auto* object = static_cast<ICInterface*>(args);
            return new (std::nothrow) ICInterfaceData{object->ref<ICInterface>()};
        }
        static void onDestroy(void* userData) { delete static_cast<ICInterfaceData*>(userData); }
        static binder_status_t onDump(AIBinder* binder, int fd, const char** args,
                                      uint32_t numArgs) {
            std::shared_ptr<ICInterface> object = getInterface(binder);
            if (object == nullptr) return STATUS_DEAD_OBJECT;
            return object->dump(fd, args, numArgs);
        }
        static binder_status_t handleShellCommand(AIBinder* binder, int in, int out, int err,
                                                  const char** argv, uint32_t argc) {
            std::shared_ptr<ICInterface> object = getInterface(binder);
            if (object == nullptr) return STATUS_DEAD_OBJECT;
            return object->handleShellCommand(in, out, err, argv, argc);
        }
    };

    static std::shared_ptr<ICInterface> asInterface(AIBinder* binder) {
        return ICInterfaceData::getInterface(binder);
    }

    // A class for the descriptor whose binders carry ICInterfaceData, with the interface
    // object's dump and shell command as the class's; null when it cannot be defined.
    static AIBinder_Class* defineClass(const char* interfaceDescriptor,
                                       AIBinder_Class_onTransact onTransact) {
        AIBinder_Class* clazz = AIBinder_Class_define(
            interfaceDescriptor, ICInterfaceData::onCreate, ICInterfaceData::onDestroy, onTransact);
        if (clazz == nullptr) return nullptr;
        AIBinder_Class_setOnDump(clazz, ICInterfaceData::onDump);
        AIBinder_Class_setHandleShellCommand(clazz, ICInterfaceData::handleShellCommand);
        return clazz;
    }
};

// Base of a native stub: makes the object's binder on demand and remembers it weakly, so that
// object and binder do not keep each other alive and one object has one live binder at a time.
template <typename INTERFACE>
class NDK_WRAPPER_EXPORT BnCInterface : public INTERFACE {
public:
    BnCInterface() = default;
    ~BnCInterface() override = default;

    SpAIBinder asBinder() override {
        std::lock_guard<std::mutex> lock(mMutex);
        SpAIBinder binder;
        if (mWeakBinder.get() != nullptr) binder.set(AIBinder_Weak_promote(mWeakBinder.get()));
        if (binder.get() == nullptr) {
            binder = createBinder();
            mWeakBinder.set(AIBinder_Weak_new(binder.get()));
        }
        return binder;
    }

    bool isRemote() override { return false; }

    // The name a service of this interface is published under: "<descriptor>/<instance>".
    static std::string makeServiceName(std::string_view instance) {
        return std::string(INTERFACE::descriptor) + "/" + std::string(instance);
    }

protected:
    // Called under the object's mutex only.
    virtual SpAIBinder createBinder() = 0;

private:
    std::mutex mMutex;
    ScopedAIBinder_Weak mWeakBinder;
};

// Base of a proxy: holds one strong reference to the remote binder for its whole life.
template <typename INTERFACE>
class NDK_WRAPPER_EXPORT BpCInterface : public INTERFACE {
public:
    explicit BpCInterface(const SpAIBinder& binder) : mBinder(binder) {}
    ~BpCInterface() override = default;

    SpAIBinder asBinder() override { return mBinder; }
    bool isRemote() override { return AIBinder_isRemote(mBinder.get()); }
    binder_status_t dump(int fd, const char** args, uint32_t numArgs) override {
        return AIBinder_dump(asBinder().get(), fd, args, numArgs);
    }

private:
    const SpAIBinder mBinder;
};

}  // namespace ndk
