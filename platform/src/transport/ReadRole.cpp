/*
 * A small state machine that does no locking or polling itself: return values tell the connection
 * what to do with the socket. Arming is recorded before the poll is told, so a failure must be
 * reported through armFailed.
 */
#include "transport/ReadRole.h"

namespace binder_host {

bool ReadRole::takeForPoll() {
    // Whatever the event was, the poll disarmed the socket to send it.
    mArmed = false;
    if (mHolder != Holder::kNobody) return false;
    mHolder = Holder::kPoll;
    return true;
}

ReadRole::Take ReadRole::takeForCaller() {
    if (mHolder != Holder::kNobody) return Take::kHeld;
    mHolder = Holder::kCaller;
    if (!mArmed) return Take::kTaken;
    mArmed = false;
    return Take::kTakenDisarm;
}

bool ReadRole::putDown(bool watch) {
    if (mHolder == Holder::kClosed) return false;
    mHolder = Holder::kNobody;
    // Already armed means no second request to the poll.
    if (!watch || mArmed) return false;
    mArmed = true;
    return true;
}

bool ReadRole::takeToStay() {
    if (mHolder != Holder::kNobody || mArmed) return false;
    mHolder = Holder::kPoll;
    return true;
}

bool ReadRole::oweRead() {
    if (mHolder == Holder::kClosed) return false;
    mHolder = Holder::kNobody;
    // One queued read is enough: until readOwedRuns clears the flag, later calls free the role but
    // queue nothing.
    if (mReadOwed) return false;
    mReadOwed = true;
    return true;
}

bool ReadRole::watchNow() {
    if (mHolder != Holder::kNobody || mArmed) return false;
    mArmed = true;
    return true;
}

void ReadRole::close() {
    mHolder = Holder::kClosed;
    mArmed = false;
}

}  // namespace binder_host
