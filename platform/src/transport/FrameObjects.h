// The binders and descriptors of a parcel as the objects of a frame, and back: one of ours goes
// as a handle the peer holds, one of the peer's goes back as its own handle, one that another
// connection reaches goes as its owner's (for the peer to reach there, with a hold lent until
// it has), and a descriptor goes as its place among the frame's descriptors. No I/O and no lock
// of its own: the connection keeps the handle table under its lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <android/binder_status.h>

#include "transport/HandleTable.h"
#include "transport/TransportFrame.h"

struct AIBinder;
struct AParcel;

namespace binder_host {

class PeerLink;

// A binder of an incoming frame whose owner is not known here yet: its slot in the parcel stays
// empty until the owner is reached, by a thread that reads nothing meanwhile, for the owner may
// be slow, stopped, or waiting on the very connection the frame came by.
struct UnreachedOwner {
    size_t slot = 0;
    uint32_t ownerPid = 0;
    uint64_t objectId = 0;
    // The handle the peer lent a hold on, given back once the owner has answered.
    uint32_t handle = 0;
};

// What turning a frame's objects into a parcel's asks of the connection the frame came by.
class IncomingObjectSource {
public:
    // The binder that stands here for the peer's `handle`, with a strong reference (null when
    // out of memory).
    virtual AIBinder* importHandle(uint32_t handle) = 0;
    // Our binder the peer names by `handle`, with a strong reference, or null.
    virtual AIBinder* exportedBinder(uint32_t handle) = 0;
    // The binder an owner object of the peer's names, when known without reaching the owner:
    // true with it (or with null when it cannot be had at all), the lent hold given back.
    virtual bool ownedAtHand(const FrameObject& owned, AIBinder** binder) = 0;
    // Gives back a hold the peer lent for a hand-off that will not happen.
    virtual void giveBackLentHold(uint32_t handle) = 0;

protected:
    ~IncomingObjectSource() = default;
};

class FrameObjects {
public:
    // For each binder of the parcel that another link than `via` reaches, its owner: such a
    // binder goes as the owner's. Asks the owner for its id the first time. `owners` stays
    // empty when there is none, else has one entry per binder slot.
    static void findOwners(const AParcel& parcel, const PeerLink* via,
                           std::vector<FrameObject>* owners);
    // Turns the binders of an outgoing parcel into frame objects, exporting ours in `handles`
    // (each new export takes a strong reference for the peer; `exportedNew` says whether there
    // was one). Binders with an owner in `owners` (by slot, or empty) go as the owner's, with
    // our hold lent until the peer holds the owner's object.
    static void exportBinders(const AParcel& parcel, const std::vector<FrameObject>& owners,
                              HandleTable* handles, std::vector<FrameObject>* objects,
                              bool* exportedNew);
    // Adds the parcel's descriptors to the objects, which it puts in the order of the data, and
    // lists the descriptors to send.
    static binder_status_t addDescriptors(const AParcel& parcel, std::vector<FrameObject>* objects,
                                          std::vector<int>* descriptors);

    // Fills `parcel` from an incoming frame: its data, binders for its handles, and the frame's
    // descriptors. STATUS_BAD_VALUE for a handle that names nothing, which means the peer is
    // broken; STATUS_FAILED_TRANSACTION when the descriptors were lost on the way in, and
    // STATUS_DEAD_OBJECT when an owner is gone, either of which fails the frame alone. Owners
    // to reach first are left in `unreached`, their slots empty.
    static binder_status_t toParcel(const FrameView& frame, AParcel* parcel,
                                    std::vector<UnreachedOwner>* unreached,
                                    IncomingObjectSource* source);
};

}  // namespace binder_host
