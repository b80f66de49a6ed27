/*
 * Implements the C calls for death recipients: creating, changing and deleting one works on its
 * shared state, while linking and unlinking are passed on to the binder.
 */
#include "DeathRecipient.h"

#include <new>

#include "Binder.h"
#include "Export.h"

BINDER_API AIBinder_DeathRecipient* AIBinder_DeathRecipient_new(
    AIBinder_DeathRecipient_onBinderDied onBinderDied) {
    if (onBinderDied == nullptr) return nullptr;
    auto* recipient = new (std::nothrow) AIBinder_DeathRecipient();
    if (recipient != nullptr) recipient->state->onDied = onBinderDied;
    return recipient;
}

BINDER_API void AIBinder_DeathRecipient_setOnUnlinked(
    AIBinder_DeathRecipient* recipient, AIBinder_DeathRecipient_onBinderUnlinked onUnlinked) {
    // Written to the shared state, so links made earlier see the new callback too.
    if (recipient != nullptr) recipient->state->onUnlinked = onUnlinked;
}

BINDER_API void AIBinder_DeathRecipient_delete(AIBinder_DeathRecipient* recipient) {
    if (recipient == nullptr) return;
    // Set before the delete, as the state is reached through the recipient; a link's shared_ptr
    // keeps the state, and this flag, alive afterwards.
    recipient->state->deleted = true;
    delete recipient;
}

BINDER_API binder_status_t AIBinder_linkToDeath(AIBinder* binder,
                                                AIBinder_DeathRecipient* recipient, void* cookie) {
    if (binder == nullptr || recipient == nullptr) return STATUS_UNEXPECTED_NULL;
    return binder->linkToDeath(recipient, cookie);
}

BINDER_API binder_status_t AIBinder_unlinkToDeath(AIBinder* binder,
                                                  AIBinder_DeathRecipient* recipient,
                                                  void* cookie) {
    // A null cookie is not refused here; it goes to the binder as given.
    if (binder == nullptr || recipient == nullptr) return STATUS_UNEXPECTED_NULL;
    return binder->unlinkToDeath(recipient, cookie);
}
