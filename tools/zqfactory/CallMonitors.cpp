#include "CallMonitors.h"

#include <algorithm>
#include <new>

#include <android/binder_parcel_utils.h>

namespace zqfactory {
namespace {

// Hub, from a monitor: the listener as a strong binder. Listener, from the hub: the entry as a
// string.
constexpr transaction_code_t kWatchTransaction = FIRST_CALL_TRANSACTION;
constexpr transaction_code_t kCallTransaction = FIRST_CALL_TRANSACTION;

struct Listener {
    std::mutex mutex;  // one entry at a time, in the order they arrive
    std::function<void(const std::string&)> onCall;
};

const AIBinder_Class* listenerClass();

}  // namespace

// The binder callbacks are plain functions; as a friend of CallMonitors this struct lets them
// reach the private watch() and dropDead().
struct CallMonitorsAccess {
    static binder_status_t onHubTransact(AIBinder* binder, transaction_code_t code,
                                         const AParcel* in, AParcel* /*out*/) {
        if (code != kWatchTransaction) return STATUS_UNKNOWN_TRANSACTION;
        auto* monitors = static_cast<CallMonitors*>(AIBinder_getUserData(binder));
        // The read yields a strong reference of ours, or null for a null binder. `held` adopts it,
        // so a listener of the wrong class is released on return.
        AIBinder* listener = nullptr;
        const binder_status_t status = AParcel_readStrongBinder(in, &listener);
        if (status != STATUS_OK) return status;
        if (listener == nullptr) return STATUS_UNEXPECTED_NULL;
        ::ndk::SpAIBinder held(listener);
        // The hub sends to nothing but listeners.
        if (!AIBinder_associateClass(held.get(), listenerClass())) return STATUS_BAD_TYPE;
        monitors->watch(std::move(held));
        return STATUS_OK;
    }
    static void onDied(void* cookie) { static_cast<CallMonitors*>(cookie)->dropDead(); }
};

namespace {

// The user data is the CallMonitors itself, which the binder does not own, so the destroy callback
// does nothing. The monitor's side associates the hub with this same class.
const AIBinder_Class* hubClass() {
    static const AIBinder_Class* const clazz = AIBinder_Class_define(
        "zqfactory.ICallMonitorHub", [](void* args) { return args; }, [](void*) {},
        CallMonitorsAccess::onHubTransact);
    return clazz;
}

binder_status_t onListenerTransact(AIBinder* binder, transaction_code_t code, const AParcel* in,
                                   AParcel* /*out*/) {
    if (code != kCallTransaction) return STATUS_UNKNOWN_TRANSACTION;
    std::string entry;
    const binder_status_t status = ::ndk::AParcel_readString(in, &entry);
    if (status != STATUS_OK) return status;
    auto* listener = static_cast<Listener*>(AIBinder_getUserData(binder));
    std::lock_guard<std::mutex> lock(listener->mutex);
    listener->onCall(entry);
    return STATUS_OK;
}

const AIBinder_Class* listenerClass() {
    static const AIBinder_Class* const clazz = AIBinder_Class_define(
        "zqfactory.ICallListener", [](void* args) { return args; },
        [](void* userData) { delete static_cast<Listener*>(userData); }, onListenerTransact);
    return clazz;
}

}  // namespace

CallMonitors::CallMonitors()
    : mHub(AIBinder_new(hubClass(), this)),
      mDeaths(AIBinder_DeathRecipient_new(CallMonitorsAccess::onDied)) {}

CallMonitors::~CallMonitors() {
    // Deleting the recipient unlinks it, so no death is told to a gone object.
    AIBinder_DeathRecipient_delete(mDeaths);
}

void CallMonitors::watch(::ndk::SpAIBinder listener) {
    if (AIBinder_linkToDeath(listener.get(), mDeaths, this) != STATUS_OK) return;
    std::lock_guard<std::mutex> lock(mMutex);
    mListeners.push_back(std::move(listener));
}

void CallMonitors::dropDead() {
    std::vector<::ndk::SpAIBinder> gone;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        auto dead = std::stable_partition(
            mListeners.begin(), mListeners.end(),
            [](const ::ndk::SpAIBinder& one) { return AIBinder_isAlive(one.get()); });
        gone.assign(std::make_move_iterator(dead), std::make_move_iterator(mListeners.end()));
        mListeners.erase(dead, mListeners.end());
    }
    // The last references go outside the lock.
}

size_t CallMonitors::watching() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mListeners.size();
}

void CallMonitors::publish(const JournalEntry& entry) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mListeners.empty()) return;
    const std::string text = entry.toJson().dump(-1, ' ', false, Json::error_handler_t::replace);
    // Sent under the lock, so each monitor gets the calls in one order.
    for (auto it = mListeners.begin(); it != mListeners.end();) {
        AParcel* request = nullptr;
        binder_status_t status = AIBinder_prepareTransaction(it->get(), &request);
        if (status == STATUS_OK) status = ::ndk::AParcel_writeString(request, text);
        AParcel* reply = nullptr;
        if (status == STATUS_OK) {
            status = AIBinder_transact(it->get(), kCallTransaction, &request, &reply, FLAG_ONEWAY);
        } else {
            AParcel_delete(request);
        }
        AParcel_delete(reply);
        it = status == STATUS_OK ? it + 1 : mListeners.erase(it);
    }
}

bool watchCalls(AIBinder* service, std::function<void(const std::string&)> onCall,
                ::ndk::SpAIBinder* listener, std::string* error) {
    AIBinder* extension = nullptr;
    if (AIBinder_getExtension(service, &extension) != STATUS_OK || extension == nullptr) {
        *error = "it offers no monitor (is it a zqfactory simulator?)";
        return false;
    }
    const ::ndk::SpAIBinder hub(extension);
    if (!AIBinder_associateClass(hub.get(), hubClass())) {
        *error = "its extension is not a call monitor hub";
        return false;
    }
    auto* state = new (std::nothrow) Listener{{}, std::move(onCall)};
    if (state == nullptr) {
        *error = "out of memory";
        return false;
    }
    // From here the binder owns the state.
    const ::ndk::SpAIBinder own(AIBinder_new(listenerClass(), state));
    AParcel* request = nullptr;
    binder_status_t status = AIBinder_prepareTransaction(hub.get(), &request);
    if (status == STATUS_OK) status = AParcel_writeStrongBinder(request, own.get());
    AParcel* reply = nullptr;
    if (status == STATUS_OK) {
        status = AIBinder_transact(hub.get(), kWatchTransaction, &request, &reply, 0);
    } else {
        AParcel_delete(request);
    }
    AParcel_delete(reply);
    if (status != STATUS_OK) {
        *error = "the hub refused the monitor with status " + std::to_string(status);
        return false;
    }
    *listener = own;
    return true;
}

}  // namespace zqfactory
