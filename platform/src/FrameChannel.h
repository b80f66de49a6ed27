// The socket of one connection, moving whole frames: it reads into its own buffer and hands
// out one frame at a time, and sends a frame from the pieces where they lie. It knows nothing
// of calls or handles.
//
// One thread at a time reads (the connection's reader); any thread may send.
#pragma once

#include <cstddef>
#include <cstdint>

#include <android/binder_status.h>

#include "Mutex.h"
#include "TransportFrame.h"

namespace binder_host {

class FrameChannel {
public:
    // Takes over `fd`.
    explicit FrameChannel(int fd);
    ~FrameChannel();
    FrameChannel(const FrameChannel&) = delete;
    FrameChannel& operator=(const FrameChannel&) = delete;

    int fd() const { return mFd; }

    // The next frame, decoded in place: valid until the next call. False when the stream is
    // over: closed, broken, or a frame that is not ours (its header is refused before its body
    // is read).
    bool next(FrameView* frame);
    // Bytes read from the socket past the last frame handed out: whoever reads next must read
    // them from here, for the socket will not show them again.
    bool hasUnreadBytes() const { return mReadEnd > mReadNext; }

    // Sends one frame: `head` gives its type and fields, `data` and `objects` its payload.
    // STATUS_DEAD_OBJECT when the socket is broken.
    binder_status_t send(const Frame& head, const uint8_t* data, size_t dataSize,
                         const FrameObject* objects, size_t objectCount) EXCLUDES(mSendMutex);

    // Ends the stream both ways: the reader sees its end, sends fail.
    void shutdown();

private:
    const int mFd;
    Mutex mSendMutex;

    // Bytes [mReadStart, mReadEnd) came from the socket, and the frame handed out last ends at
    // mReadNext. Only the reader touches these.
    uint8_t* mBytes = nullptr;
    size_t mCapacity = 0;
    size_t mReadStart = 0;
    size_t mReadNext = 0;
    size_t mReadEnd = 0;
    // Frames that fit the buffer's first size, since the last one that did not.
    uint32_t mSmallFrames = 0;
};

}  // namespace binder_host
