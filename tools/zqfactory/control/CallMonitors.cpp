/*
 * Carries answered calls from the service to monitoring processes over binder. watchCalls() sends
 * a listener binder to the hub, which links to its death and starts a sender thread for it;
 * publish() copies each entry into the watcher's ring, and the thread drains the ring in batches
 * that the listener unpacks into callbacks. The object's mutex guards the lists of watchers, and
 * each watcher's own mutex guards its ring and flags. Where both are held, the object's is taken
 * first. A watcher that ends moves to the retired list, because its thread cannot join itself, and
 * is joined by a later watch() or by the destructor.
 */
#include "control/CallMonitors.h"

#include <algorithm>
#include <new>

#include <android/binder_parcel_utils.h>

namespace zqfactory {
namespace {

// Hub, from a monitor: the listener as a strong binder.
constexpr transaction_code_t kWatchTransaction = FIRST_CALL_TRANSACTION;
// Listener, from the hub: int64 calls missed, int32 count, then that many entries as strings.
constexpr transaction_code_t kCallsTransaction = FIRST_CALL_TRANSACTION;

// The user data of a listener binder, which deletes it when the binder is destroyed.
struct Listener {
    std::function<void(const std::string&)> onCall;
    std::function<void(uint64_t)> onMissed;
};

const AIBinder_Class* listenerClass();

}  // namespace

// A friend of CallMonitors, so that the plain function pointers binder calls can reach its private
// watch() and dropDead().
struct CallMonitorsAccess {
    static binder_status_t onHubTransact(AIBinder* binder, transaction_code_t code,
                                         const AParcel* in, AParcel* /*out*/) {
        if (code != kWatchTransaction) return STATUS_UNKNOWN_TRANSACTION;
        auto* monitors = static_cast<CallMonitors*>(AIBinder_getUserData(binder));
        AIBinder* listener = nullptr;
        const binder_status_t status = AParcel_readStrongBinder(in, &listener);
        if (status != STATUS_OK) return status;
        // A null binder reads with STATUS_OK, so it is refused separately. Past this point the
        // reference that was read belongs to `held`, which releases it on every return.
        if (listener == nullptr) return STATUS_UNEXPECTED_NULL;
        ::ndk::SpAIBinder held(listener);
        // The hub sends to nothing but listeners.
        if (!AIBinder_associateClass(held.get(), listenerClass())) return STATUS_BAD_TYPE;
        monitors->watch(std::move(held));
        return STATUS_OK;
    }
    // The cookie is the object that watch() passed when it linked, not the listener that died, so
    // dropDead() has to look for the dead ones.
    static void onDied(void* cookie) { static_cast<CallMonitors*>(cookie)->dropDead(); }
};

namespace {

// The user data is the CallMonitors itself, which the binder does not own, so the destroy callback
// does nothing. The class is defined once and shared, as associating a binder compares its class
// and descriptor.
const AIBinder_Class* hubClass() {
    static const AIBinder_Class* const clazz = AIBinder_Class_define(
        "zqfactory.ICallMonitorHub", [](void* args) { return args; }, [](void*) {},
        CallMonitorsAccess::onHubTransact);
    return clazz;
}

binder_status_t onListenerTransact(AIBinder* binder, transaction_code_t code, const AParcel* in,
                                   AParcel* /*out*/) {
    if (code != kCallsTransaction) return STATUS_UNKNOWN_TRANSACTION;
    auto* listener = static_cast<Listener*>(AIBinder_getUserData(binder));
    int64_t missed = 0;
    int32_t count = 0;
    binder_status_t status = AParcel_readInt64(in, &missed);
    if (status == STATUS_OK) status = AParcel_readInt32(in, &count);
    if (status != STATUS_OK) return status;
    // The count of missed calls comes before the entries. The test also keeps a negative number
    // from turning into a huge unsigned one.
    if (missed > 0) listener->onMissed(static_cast<uint64_t>(missed));
    // Read one at a time: a count larger than the parcel holds ends at its end.
    for (int32_t i = 0; i < count; ++i) {
        std::string entry;
        status = ::ndk::AParcel_readString(in, &entry);
        if (status != STATUS_OK) return status;
        listener->onCall(entry);
    }
    return STATUS_OK;
}

// Unlike the hub's class, this one owns its user data: the destroy callback deletes the Listener.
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
    // Copied out so that the joins below run without mMutex, which a sender whose transaction
    // fails needs before it can end. Holding it here would deadlock.
    std::vector<std::shared_ptr<Watcher>> all;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        all = mWatchers;
        all.insert(all.end(), mRetired.begin(), mRetired.end());
    }
    for (const auto& watcher : all) {
        {
            std::lock_guard<std::mutex> lock(watcher->mutex);
            // Set under the watcher's mutex, so it cannot slip in between the sender's test of its
            // condition and its going to sleep, which would lose the wake-up.
            watcher->gone = true;
        }
        watcher->wake.notify_all();
        if (watcher->sender.joinable()) watcher->sender.join();
    }
}

void CallMonitors::watch(::ndk::SpAIBinder listener) {
    // Linked before anything else is made, so a listener that cannot be linked leaves no thread
    // and no watcher behind.
    if (AIBinder_linkToDeath(listener.get(), mDeaths, this) != STATUS_OK) return;
    auto watcher = std::make_shared<Watcher>();
    watcher->listener = std::move(listener);
    std::vector<std::shared_ptr<Watcher>> retired;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        retired.swap(mRetired);
        // Started with mMutex held: if the first send fails at once, the new thread waits for that
        // lock, and so finds its watcher already in mWatchers when it comes to retire it.
        watcher->sender = std::thread([this, watcher] { send(watcher); });
        mWatchers.push_back(std::move(watcher));
    }
    // Senders of monitors that are gone are joined here, so threads do not pile up as monitors
    // come and go; outside the lock, which a sender that is ending may still need.
    for (const auto& gone : retired) {
        if (gone->sender.joinable()) gone->sender.join();
    }
}

void CallMonitors::send(const std::shared_ptr<Watcher>& watcher) {
    for (;;) {
        AParcel* request = nullptr;
        binder_status_t status = STATUS_OK;
        {
            std::unique_lock<std::mutex> lock(watcher->mutex);
            watcher->wake.wait(
                lock, [&] { return watcher->gone || watcher->queued > 0 || watcher->missed > 0; });
            if (watcher->gone) return;
            // Small batches: a parcel past malloc's mmap threshold would leave the heap
            // higher after each one. The entries are copied into the parcel here, so their
            // slots are reused and no entry is freed on another thread than made it.
            size_t count = 0;
            size_t bytes = 0;
            // The first entry goes whatever its size, or a large one would block the queue for
            // good. Entries of 10000, 5000 and 3000 bytes send the first two, as 18000 is over the
            // 16384 allowed; a first entry of 20000 goes alone.
            while (count < watcher->queued && count < kMaxBatch &&
                   (count == 0 || bytes + watcher->slot(count).size() <= kMaxBatchBytes)) {
                bytes += watcher->slot(count).size();
                ++count;
            }
            status = AIBinder_prepareTransaction(watcher->listener.get(), &request);
            if (status == STATUS_OK) {
                status = AParcel_writeInt64(request, static_cast<int64_t>(watcher->missed));
            }
            if (status == STATUS_OK) {
                status = AParcel_writeInt32(request, static_cast<int32_t>(count));
            }
            for (size_t i = 0; i < count && status == STATUS_OK; ++i) {
                status = ::ndk::AParcel_writeString(request, watcher->slot(i));
            }
            for (size_t i = 0; i < count; ++i) {
                // A slot that once held a large entry gives its memory back.
                if (watcher->slot(i).capacity() > kSlotKeep) std::string().swap(watcher->slot(i));
            }
            // Moved only after the loops above, since slot(i) counts from head. The ring wraps:
            // head 250 and a batch of 10 give 260 % 256 = 4.
            watcher->head = (watcher->head + count) % kMaxPending;
            watcher->queued -= count;
            watcher->pendingBytes -= bytes;
            // Cleared whether or not the parcel was written: a failed status retires the watcher
            // below, so its counts no longer matter.
            watcher->missed = 0;
            // Set under the same lock that empties the queue, so flush() never finds nothing
            // queued while the batch is still to be delivered.
            watcher->sending = true;
        }
        AParcel* reply = nullptr;
        if (status == STATUS_OK) {
            // Waits for the monitor to take the batch: the calls meanwhile queue above, and
            // the transport holds no more than one batch for it.
            status =
                AIBinder_transact(watcher->listener.get(), kCallsTransaction, &request, &reply, 0);
        } else {
            // AIBinder_transact takes the request over whatever its outcome, so it is deleted only
            // where no transaction was made.
            AParcel_delete(request);
        }
        AParcel_delete(reply);
        {
            std::lock_guard<std::mutex> own(watcher->mutex);
            watcher->sending = false;
        }
        // Wakes flush(), which waits on the same condition variable for the batch to be taken.
        watcher->wake.notify_all();
        if (status != STATUS_OK) {
            // The watcher's mutex was released above and is taken again inside this one, which
            // keeps the order publish() and dropDead() use.
            std::lock_guard<std::mutex> lock(mMutex);
            {
                std::lock_guard<std::mutex> own(watcher->mutex);
                watcher->gone = true;
            }
            const auto at = std::find(mWatchers.begin(), mWatchers.end(), watcher);
            // dropDead() may have retired this watcher already; the search keeps it from being
            // listed twice.
            if (at != mWatchers.end()) {
                mRetired.push_back(*at);
                mWatchers.erase(at);
            }
            return;
        }
    }
}

void CallMonitors::dropDead() {
    std::lock_guard<std::mutex> lock(mMutex);
    for (auto it = mWatchers.begin(); it != mWatchers.end();) {
        if (AIBinder_isAlive((*it)->listener.get())) {
            ++it;
            continue;
        }
        {
            std::lock_guard<std::mutex> own((*it)->mutex);
            (*it)->gone = true;
        }
        (*it)->wake.notify_all();
        // Only retired, not joined: its sender may be waiting for the mMutex held here.
        mRetired.push_back(*it);
        it = mWatchers.erase(it);
    }
}

size_t CallMonitors::watching() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mWatchers.size();
}

bool CallMonitors::flush(std::chrono::milliseconds within) {
    // One deadline covers all the watchers, so the wait does not grow with their number.
    const auto deadline = std::chrono::steady_clock::now() + within;
    std::vector<std::shared_ptr<Watcher>> all;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        all = mWatchers;
    }
    bool taken = true;
    for (const auto& watcher : all) {
        std::unique_lock<std::mutex> lock(watcher->mutex);
        // The wait stands before `taken` so that a watcher which ran out of time does not cut the
        // others short: past the deadline, wait_until still returns what the condition says. A
        // watcher that is gone counts as done.
        taken = watcher->wake.wait_until(lock, deadline, [&] {
            return watcher->gone ||
                   (watcher->queued == 0 && watcher->missed == 0 && !watcher->sending);
        }) && taken;
    }
    return taken;
}

void CallMonitors::publish(const JournalEntry& entry) {
    // Held to the end, so that calls published at the same time reach each monitor's queue in the
    // same order.
    std::lock_guard<std::mutex> lock(mMutex);
    if (mWatchers.empty()) return;
    Json shown = entry.toJson();
    std::string text = shown.dump(-1, ' ', false, Json::error_handler_t::replace);
    // The number shown is the size of the whole entry's JSON, not of the arguments alone. "error"
    // is kept, so a failed call still shows why.
    if (text.size() > kMaxEntryBytes) {
        shown["args"] = Json{{"tooLargeToShow", text.size()}};
        shown.erase("result");
        text = shown.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    for (const auto& watcher : mWatchers) {
        {
            std::lock_guard<std::mutex> own(watcher->mutex);
            // Either bound can refuse an entry: with 250000 bytes pending, one of 20000 is missed
            // although slots are free, as 270000 is over 262144. What is already queued is never
            // dropped for a newer call.
            if (watcher->queued < kMaxPending &&
                watcher->pendingBytes + text.size() <= kMaxPendingBytes) {
                // The first free slot; it is free only because queued is below kMaxPending, as
                // otherwise the index would wrap round to the oldest entry. Assigning reuses the
                // slot's memory.
                watcher->slot(watcher->queued).assign(text);
                ++watcher->queued;
                watcher->pendingBytes += text.size();
            } else {
                ++watcher->missed;
            }
        }
        // Wakes all waiters because the sender and flush() share the condition variable, and
        // waking just one might reach the wrong one.
        watcher->wake.notify_all();
    }
}

bool watchCalls(AIBinder* service, std::function<void(const std::string&)> onCall,
                std::function<void(uint64_t)> onMissed, ::ndk::SpAIBinder* listener,
                std::string* error) {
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
    // Allocated without throwing, so that running out of memory here is reported through `error`
    // like the other failures.
    auto* state = new (std::nothrow) Listener{std::move(onCall), std::move(onMissed)};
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
        // Not a one-way call, so the status that the hub's handler returns, such as a refusal of
        // the listener, arrives here.
        status = AIBinder_transact(hub.get(), kWatchTransaction, &request, &reply, 0);
    } else {
        AParcel_delete(request);
    }
    AParcel_delete(reply);
    // On failure `*listener` is left untouched, and `own` drops its reference on return; once no
    // other is left, the Listener and its callbacks are deleted.
    if (status != STATUS_OK) {
        *error = "the hub refused the monitor with status " + std::to_string(status);
        return false;
    }
    *listener = own;
    return true;
}

}  // namespace zqfactory
