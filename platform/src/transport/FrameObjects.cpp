#include "transport/FrameObjects.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <android/binder_ibinder.h>

#include "binder/Binder.h"
#include "parcel/Parcel.h"
#include "transport/SocketBinder.h"

namespace binder_host {

static_assert(kMaxWireStability == static_cast<uint8_t>(Stability::kVintf),
              "every stability a binder can have travels, and nothing else");

void FrameObjects::findOwners(const AParcel& parcel, const PeerLink* via,
                              std::vector<FrameObject>* owners) {
    for (size_t slot = 0; slot < parcel.objects.size(); ++slot) {
        SocketBinder* remote = parcel.objects[slot].binder->asSocketBinder();
        if (remote == nullptr || remote->link() == via) continue;
        FrameObject owner;
        // Unknown, it goes as a binder of ours, reached through this process.
        if (!remote->ownerReference(&owner)) continue;
        if (owners->empty()) owners->resize(parcel.objects.size());
        (*owners)[slot] = owner;
    }
}

void FrameObjects::exportBinders(const AParcel& parcel, const std::vector<FrameObject>& owners,
                                 HandleTable* handles, std::vector<FrameObject>* objects,
                                 bool* exportedNew) {
    *exportedNew = false;
    for (size_t slot = 0; slot < parcel.objects.size(); ++slot) {
        const AParcel::Object& object = parcel.objects[slot];
        // Written over since: the peer must not find a binder there.
        if (!itemNamesSlot(parcel, object.offset, kBinderItem, slot)) continue;
        object.binder->sentOut.store(true, std::memory_order_relaxed);
        const HandleTable::Outgoing outgoing = handles->send(object.binder);
        if (outgoing.newExport) {
            holdForPeer(object.binder);
            *exportedNew = true;
        }
        FrameObject sent{static_cast<uint32_t>(object.offset), outgoing.kind, outgoing.handle};
        // Its stability travels with it, as a device's does; one going home needs none.
        if (outgoing.kind == ObjectKind::kSenderBinder) {
            sent.stability = static_cast<uint8_t>(object.binder->stability.load());
        }
        if (!owners.empty() && owners[slot].objectId != 0 &&
            outgoing.kind == ObjectKind::kSenderBinder) {
            // Exported all the same: the hold is lent until the peer holds the owner's object,
            // so that it lives should we let go of it meanwhile.
            sent.kind = ObjectKind::kOwnerBinder;
            sent.ownerPid = owners[slot].ownerPid;
            sent.objectId = owners[slot].objectId;
        }
        objects->push_back(sent);
    }
}

binder_status_t FrameObjects::addDescriptors(const AParcel& parcel,
                                             std::vector<FrameObject>* objects,
                                             std::vector<int>* descriptors) {
    if (parcel.descriptors.empty()) return STATUS_OK;
    try {
        descriptors->reserve(parcel.descriptors.size());
        for (size_t slot = 0; slot < parcel.descriptors.size(); ++slot) {
            const AParcel::Descriptor& descriptor = parcel.descriptors[slot];
            if (!itemNamesSlot(parcel, descriptor.offset, kDescriptorItem, slot)) continue;
            objects->push_back(FrameObject{static_cast<uint32_t>(descriptor.offset),
                                           ObjectKind::kDescriptor,
                                           static_cast<uint32_t>(descriptors->size())});
            descriptors->push_back(descriptor.fd);
        }
    } catch (const std::bad_alloc&) {
        return STATUS_NO_MEMORY;
    }
    // The peer takes objects in the order they lie in the data.
    std::sort(objects->begin(), objects->end(),
              [](const FrameObject& a, const FrameObject& b) { return a.offset < b.offset; });
    return STATUS_OK;
}

binder_status_t FrameObjects::toParcel(const FrameView& frame, AParcel* parcel,
                                       std::vector<UnreachedOwner>* unreached,
                                       IncomingObjectSource* source) {
    if (frame.descriptorsLost) return STATUS_FAILED_TRANSACTION;
    if (frame.ownedData != nullptr) {
        // The data was read into storage of its own: the parcel takes it over, uncopied, and
        // leaves its own storage for the next frame.
        std::swap(parcel->data, *frame.ownedData);
        parcel->data.resizeForWrite(frame.dataSize);
    } else if (!parcel->data.assign(frame.data, frame.dataSize)) {
        return STATUS_BAD_VALUE;
    }
    parcel->position = 0;
    try {
        parcel->objects.reserve(frame.objectCount - frame.descriptorCount);
        parcel->descriptors.reserve(frame.descriptorCount);
    } catch (const std::bad_alloc&) {
        return STATUS_BAD_VALUE;
    }
    size_t owners = 0;
    bool unreachable = false;
    for (size_t index = 0; index < frame.objectCount; ++index) {
        const FrameObject object = frame.object(index);
        if (object.kind == ObjectKind::kDescriptor) {
            // The parcel owns what came; the channel closes only what nobody took.
            const int32_t item[2] = {kDescriptorItem,
                                     static_cast<int32_t>(parcel->descriptors.size())};
            std::memcpy(parcel->data.data() + object.offset, item, sizeof(item));
            parcel->descriptors.push_back(
                AParcel::Descriptor{object.offset, frame.descriptors[object.handle]});
            frame.descriptors[object.handle] = -1;
            continue;
        }
        AIBinder* binder = nullptr;
        if (object.kind == ObjectKind::kSenderBinder) {
            binder = source->importHandle(object.handle);
        } else if (object.kind == ObjectKind::kOwnerBinder) {
            FrameObject owned = object;
            frame.readOwner(owners++, &owned);
            if (!source->ownedAtHand(owned, &binder)) {
                try {
                    unreached->push_back(UnreachedOwner{parcel->objects.size(), owned.ownerPid,
                                                        owned.objectId, owned.handle});
                } catch (const std::bad_alloc&) {
                    source->giveBackLentHold(owned.handle);
                    unreachable = true;
                    continue;
                }
            } else if (binder == nullptr) {
                // The owner is gone, or the peer named what it does not hold: this frame
                // fails, and the holds the rest of it brings are still taken and let go.
                unreachable = true;
                continue;
            }
        } else {
            // One of ours, coming home: the object itself, not a proxy for it.
            binder = source->exportedBinder(object.handle);
        }
        if (binder == nullptr && object.kind != ObjectKind::kOwnerBinder) return STATUS_BAD_VALUE;
        // A binder of another process is as stable as the sender says it is; one of ours keeps
        // its own marks.
        if (binder != nullptr && binder->isRemote() && object.kind != ObjectKind::kReceiverBinder) {
            binder->stability.store(static_cast<Stability>(object.stability));
        }
        // The item in the data names its slot in this parcel, as a local write would.
        const int32_t item[2] = {kBinderItem, static_cast<int32_t>(parcel->objects.size())};
        std::memcpy(parcel->data.data() + object.offset, item, sizeof(item));
        parcel->objects.push_back(AParcel::Object{object.offset, binder});
    }
    return unreachable ? STATUS_DEAD_OBJECT : STATUS_OK;
}

}  // namespace binder_host
