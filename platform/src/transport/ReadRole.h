// Who reads a connection's socket. One thread at a time does: a binder thread the poll handed the
// socket to (PollSet.h), or a call waiting for its reply, which reads its own connection rather
// than wait for a binder thread to wake it, so that a call costs one wake-up on each side. While
// nobody reads, the socket is armed in the poll if anything may come that someone must hear of
// (calls to our binders, the peer's end for a death recipient), and bytes read already are owed a
// reader, for the socket will not show them again. Kept under the connection's lock; what the
// poll must be told is done after the lock is let go.
#pragma once

namespace binder_host {

class ReadRole {
public:
    enum class Holder {
        kNobody,
        // A binder thread, handed the socket by the poll or by a read owed.
        kPoll,
        // A waiting call, for its own reply.
        kCaller,
        // The connection is over: nobody reads again.
        kClosed,
    };
    Holder holder() const { return mHolder; }
    bool free() const { return mHolder == Holder::kNobody; }
    bool closed() const { return mHolder == Holder::kClosed; }

    // The poll's event came (it disarmed the socket), or a read owed runs: the binder thread
    // reads, unless someone else does (then the event was one from before, or the end of a
    // peer whose holder sees it too).
    bool takeForPoll();
    // A waiting call takes the role when nobody holds it.
    enum class Take {
        kTaken,
        // Taken, and the socket must be disarmed first: it was armed.
        kTakenDisarm,
        kHeld,
    };
    Take takeForCaller();
    // The holder hands the role to a waiting call, which reads from now on.
    void handToCaller() { mHolder = Holder::kCaller; }
    // The holder puts the role down; true when the socket must be armed now: `watch` says
    // whether anything may come that someone must hear of.
    bool putDown(bool watch);
    // The binder thread that put it down unwatched to serve takes it back to stay on the
    // socket: false when someone took it meanwhile, or the socket was armed (the serve ran
    // long).
    bool takeToStay();
    // Bytes read already wait for a reader that nobody is: true when a read must be queued for
    // a binder thread (none is queued yet). The role lies free meanwhile, so that a call can
    // still read them itself.
    bool oweRead();
    // The read owed runs.
    void readOwedRuns() { mReadOwed = false; }
    // The side began to need watching while nobody reads: true when the socket must be armed.
    bool watchNow();
    // Arming failed: the next putDown tries again.
    void armFailed() { mArmed = false; }
    void close();

private:
    Holder mHolder = Holder::kNobody;
    // Armed in the poll: set only while nobody reads.
    bool mArmed = false;
    bool mReadOwed = false;
};

}  // namespace binder_host
