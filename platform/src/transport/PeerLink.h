// The connection a binder of the peer process is reached through, as that binder sees it: the
// binder calls through it and tells it when it goes, and knows nothing else of the connection.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>

#include <android/binder_ibinder.h>

struct AParcel;

namespace binder_host {

class OutgoingRegions;
class SocketBinder;

class PeerLink {
public:
    virtual binder_status_t transact(uint32_t handle, transaction_code_t code,
                                     const AParcel& request, AParcel* reply,
                                     binder_flags_t flags) = 0;
    // What a parcel to be sent over the link writes large data into.
    virtual const std::shared_ptr<OutgoingRegions>& outgoingRegions() const = 0;
    virtual pid_t peerPid() const = 0;
    // Whether the socket shows the peer gone, although nobody may have read it yet.
    virtual bool peerHungUp() const = 0;
    // A death recipient was linked to a binder of the peer: its death must be seen even while
    // nobody calls.
    virtual void watchForDeath() = 0;
    // The binder for `handle` is going away: the peer is told how many holds it drops.
    virtual void forgetImport(uint32_t handle, const SocketBinder* binder) = 0;

protected:
    ~PeerLink() = default;
};

}  // namespace binder_host
