#include "transport/HandleTable.h"

namespace binder_host {

void HandleTable::exportRoot(AIBinder* root) {
    mExports[0] = Export{root, 1};
    mExportHandles[root] = 0;
}

HandleTable::Outgoing HandleTable::send(AIBinder* binder) {
    // The peer's own object goes back as the handle it gave us: a binder travels home as
    // itself, never wrapped in a proxy of a proxy.
    if (auto imported = mImportHandles.find(binder); imported != mImportHandles.end()) {
        return Outgoing{ObjectKind::kReceiverBinder, imported->second, false};
    }
    if (auto known = mExportHandles.find(binder); known != mExportHandles.end()) {
        ++mExports[known->second].holds;
        return Outgoing{ObjectKind::kSenderBinder, known->second, false};
    }
    const uint32_t handle = mNextHandle++;
    mExports.emplace(handle, Export{binder, 1});
    mExportHandles.emplace(binder, handle);
    return Outgoing{ObjectKind::kSenderBinder, handle, true};
}

AIBinder* HandleTable::exported(uint32_t handle) const {
    auto found = mExports.find(handle);
    return found != mExports.end() ? found->second.binder : nullptr;
}

HandleTable::Release HandleTable::release(uint32_t handle, uint32_t count, AIBinder** released) {
    auto found = mExports.find(handle);
    // Without this check a peer could drop holds it never had, and free an object that others
    // still hold through it, or wrap the count round so that the object is never freed.
    if (found == mExports.end() || count == 0 || found->second.holds < count) {
        return Release::kRefused;
    }
    found->second.holds -= count;
    if (found->second.holds > 0) return Release::kStillHeld;
    *released = found->second.binder;
    mExportHandles.erase(found->second.binder);
    mExports.erase(found);
    return Release::kLastHold;
}

AIBinder* HandleTable::imported(uint32_t handle) const {
    auto found = mImports.find(handle);
    return found != mImports.end() ? found->second.binder : nullptr;
}

void HandleTable::addImportHold(uint32_t handle) {
    auto found = mImports.find(handle);
    if (found != mImports.end()) ++found->second.holds;
}

void HandleTable::setImport(uint32_t handle, AIBinder* binder) {
    auto found = mImports.find(handle);
    if (found == mImports.end()) {
        mImports.emplace(handle, Import{binder, 1});
    } else {
        mImportHandles.erase(found->second.binder);
        found->second.binder = binder;
        ++found->second.holds;
    }
    mImportHandles[binder] = handle;
}

uint32_t HandleTable::forgetImport(uint32_t handle, const AIBinder* binder) {
    auto found = mImports.find(handle);
    if (found == mImports.end() || found->second.binder != binder) return 0;
    const uint32_t holds = found->second.holds;
    mImportHandles.erase(binder);
    mImports.erase(found);
    return holds;
}

void HandleTable::takeAll(std::vector<AIBinder*>* exports, std::vector<AIBinder*>* imports) {
    for (const auto& entry : mExports) exports->push_back(entry.second.binder);
    for (const auto& entry : mImports) imports->push_back(entry.second.binder);
    mExports.clear();
    mExportHandles.clear();
    mImports.clear();
    mImportHandles.clear();
}

}  // namespace binder_host
