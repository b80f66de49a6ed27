// Death recipients: callbacks that run when the process behind a remote binder dies.
#pragma once

#include <atomic>
#include <memory>

#include <android/binder_ibinder.h>

// Deleting a recipient unlinks it everywhere: links share its state and skip it once gone.
struct AIBinder_DeathRecipient {
    struct State {
        AIBinder_DeathRecipient_onBinderDied onDied = nullptr;
        AIBinder_DeathRecipient_onBinderUnlinked onUnlinked = nullptr;
        std::atomic<bool> deleted{false};
    };
    std::shared_ptr<State> state = std::make_shared<State>();
};

namespace binder_host {

struct DeathLink {
    const AIBinder_DeathRecipient* recipient;
    std::shared_ptr<AIBinder_DeathRecipient::State> state;
    void* cookie;
};

}  // namespace binder_host
