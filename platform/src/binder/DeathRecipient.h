// Death recipients: callbacks that run when the process behind a remote binder dies.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include <android/binder_ibinder.h>

#include "support/Mutex.h"

namespace binder_host {
struct DeathLink;
}  // namespace binder_host

// A recipient knows its links, so that deleting it can unlink them all; they share its state,
// which outlives it while any link is left.
struct AIBinder_DeathRecipient {
    struct State {
        AIBinder_DeathRecipient_onBinderDied onDied = nullptr;
        AIBinder_DeathRecipient_onBinderUnlinked onUnlinked = nullptr;
        binder_host::Mutex mutex;
        // Every link made, ended ones dropped as new ones come.
        std::vector<std::shared_ptr<binder_host::DeathLink>> links GUARDED_BY(mutex);
    };
    std::shared_ptr<State> state = std::make_shared<State>();
};

namespace binder_host {

// One linkToDeath call. It ends once, by whichever comes first: an unlink, the binder's death,
// the binder going away, or its recipient being deleted. The one that ends it runs the callbacks,
// so the cookie is handed back exactly once.
struct DeathLink {
    DeathLink(std::shared_ptr<AIBinder_DeathRecipient::State> recipient, void* linkCookie)
        : state(std::move(recipient)), cookie(linkCookie) {}

    // True for the one caller that ends the link.
    bool end() { return !ended.exchange(true, std::memory_order_acq_rel); }
    bool hasEnded() const { return ended.load(std::memory_order_acquire); }
    void runUnlinked() const {
        if (state->onUnlinked != nullptr) state->onUnlinked(cookie);
    }
    void runDied() const {
        if (state->onDied != nullptr) state->onDied(cookie);
    }

    const std::shared_ptr<AIBinder_DeathRecipient::State> state;
    void* const cookie;
    std::atomic<bool> ended{false};
};

// A new link of `recipient`, known to it; null when there is no memory for it.
std::shared_ptr<DeathLink> newDeathLink(AIBinder_DeathRecipient* recipient, void* cookie);

}  // namespace binder_host
