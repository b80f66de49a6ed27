#include "binder/DeathRecipient.h"

#include <algorithm>
#include <new>

#include "binder/Binder.h"
#include "support/SymbolAttributes.h"

namespace binder_host {

std::shared_ptr<DeathLink> newDeathLink(AIBinder_DeathRecipient* recipient, void* cookie) {
    AIBinder_DeathRecipient::State& state = *recipient->state;
    try {
        auto link = std::make_shared<DeathLink>(recipient->state, cookie);
        MutexLock lock(state.mutex);
        state.links.erase(
            std::remove_if(state.links.begin(), state.links.end(),
                           [](const std::shared_ptr<DeathLink>& each) { return each->hasEnded(); }),
            state.links.end());
        state.links.push_back(link);
        return link;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace binder_host

BINDER_API AIBinder_DeathRecipient* AIBinder_DeathRecipient_new(
    AIBinder_DeathRecipient_onBinderDied onBinderDied) {
    if (onBinderDied == nullptr) return nullptr;
    auto* recipient = new (std::nothrow) AIBinder_DeathRecipient();
    if (recipient != nullptr) recipient->state->onDied = onBinderDied;
    return recipient;
}

BINDER_API void AIBinder_DeathRecipient_setOnUnlinked(
    AIBinder_DeathRecipient* recipient, AIBinder_DeathRecipient_onBinderUnlinked onUnlinked) {
    if (recipient != nullptr) recipient->state->onUnlinked = onUnlinked;
}

BINDER_API void AIBinder_DeathRecipient_delete(AIBinder_DeathRecipient* recipient) {
    if (recipient == nullptr) return;
    std::vector<std::shared_ptr<binder_host::DeathLink>> links;
    {
        binder_host::MutexLock lock(recipient->state->mutex);
        links.swap(recipient->state->links);
    }
    // A link a death is ending meanwhile is that death's to finish: its unlinking follows its
    // death callback there.
    for (const auto& link : links) {
        if (link->end()) link->runUnlinked();
    }
    delete recipient;
}

BINDER_API binder_status_t AIBinder_linkToDeath(AIBinder* binder,
                                                AIBinder_DeathRecipient* recipient, void* cookie) {
    if (binder == nullptr || recipient == nullptr) return STATUS_UNEXPECTED_NULL;
    const binder_status_t status = binder->linkToDeath(recipient, cookie);
    // As on a device, a link that could not be made hands its cookie back at once, so that
    // whatever the cookie owns is freed where every other link frees it.
    if (status != STATUS_OK && recipient->state->onUnlinked != nullptr) {
        recipient->state->onUnlinked(cookie);
    }
    return status;
}

BINDER_API binder_status_t AIBinder_unlinkToDeath(AIBinder* binder,
                                                  AIBinder_DeathRecipient* recipient,
                                                  void* cookie) {
    if (binder == nullptr || recipient == nullptr) return STATUS_UNEXPECTED_NULL;
    return binder->unlinkToDeath(recipient, cookie);
}
