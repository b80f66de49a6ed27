// The binders one connection carries, by handle: ours that the peer holds (exports, with the
// number of holds the peer has), and the peer's that we reach (imports). It does no I/O, takes
// no lock and touches no binder: the connection keeps it under its own lock, and does what the
// table returns (take a reference, drop one, tell the peer) once the lock is let go.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "transport/TransportFrame.h"

struct AIBinder;

namespace binder_host {

class HandleTable {
public:
    // Handle 0, held once by the peer from the start: a published service's root.
    void exportRoot(AIBinder* root);

    struct Outgoing {
        ObjectKind kind;
        uint32_t handle;
        // The table took `binder` in: the caller gives it a strong reference for the peer.
        bool newExport;
    };
    // How a binder of an outgoing parcel travels. One the peer gave us goes back as the
    // peer's own handle; any other is exported, with one more hold for the peer.
    Outgoing send(AIBinder* binder);

    // Our binder that the peer names by `handle`, or null when it holds no such handle.
    AIBinder* exported(uint32_t handle) const;

    enum class Release {
        kStillHeld,
        // The last hold went: the caller drops the table's reference to `*released`.
        kLastHold,
        // A handle the peer does not hold, or more holds than it has: the peer is broken.
        kRefused,
    };
    Release release(uint32_t handle, uint32_t count, AIBinder** released);

    // The binder that stands for the peer's `handle` here, or null.
    AIBinder* imported(uint32_t handle) const;
    // The peer handed `handle` over once more, and `binder` (already the import) stands for it.
    void addImportHold(uint32_t handle);
    // `binder` now stands for the peer's `handle`, holding it once more than before: should an
    // earlier binder for it be on its way out, its holds pass to the new one.
    void setImport(uint32_t handle, AIBinder* binder);
    // The holds to give back to the peer for `handle` as `binder` goes; 0 when `binder` no
    // longer stands for it (another took over its holds, or the connection ended).
    uint32_t forgetImport(uint32_t handle, const AIBinder* binder);

    bool empty() const { return mExports.empty() && mImports.empty(); }
    bool hasExports() const { return mExports.empty() == false; }

    // Empties the table at the connection's end: the exports' references to drop, and the
    // imports to tell of the death.
    void takeAll(std::vector<AIBinder*>* exports, std::vector<AIBinder*>* imports);

private:
    struct Export {
        AIBinder* binder;
        uint64_t holds;
    };
    struct Import {
        AIBinder* binder;
        uint32_t holds;
    };
    std::unordered_map<uint32_t, Export> mExports;
    std::unordered_map<const AIBinder*, uint32_t> mExportHandles;
    std::unordered_map<uint32_t, Import> mImports;
    std::unordered_map<const AIBinder*, uint32_t> mImportHandles;
    uint32_t mNextHandle = 1;
};

}  // namespace binder_host
