// The process's binder threads, the only threads that run the transactions of other processes
// and tell of their deaths, as on a device: the pool (the thread ABinderProcess_startThreadPool
// makes, and up to the pool's maximum more, started as they are needed), the threads that joined
// it, and a thread that handles polled commands while it does. Idle, they wait together on the
// poll of every connection (PollSet.h) and for work queued for them; the thread an event goes to
// reads that connection and serves what came. A process with none queues its work until one
// joins, or until it handles its polled commands.
#pragma once

#include <cstdint>
#include <memory>

#include "process/BinderJob.h"
#include "process/PollSet.h"

namespace binder_host {

// A device's default maximum: with the thread the start makes, 16 transactions at once.
constexpr uint32_t kDefaultMaxBinderThreads = 15;

// Queues the job for a binder thread; it runs once one is free, after the jobs queued before it.
void queueBinderWork(BinderJob* job);
// Whether the calling thread is a binder thread, handling polled commands included.
bool onBinderThread();
// Whether the process has binder threads or handles polled commands, so that queued work runs.
bool hasBinderThreads();
// Run by a binder thread about to serve something: should no other wait on the poll, one more
// is started while the pool may grow (else the next thread done with its transaction waits on
// the poll rather than staying), so that the other connections are still read.
void beforeServing();

// A binder thread that served a transaction may stay on its connection for the next one, which
// then costs no poll of the whole process: the way of a client that calls back to back. It
// serves with the socket unwatched, between serveBegins() and serveEnds(); should it run longer
// than a millisecond, the target is told (PollTarget::serveRunsLong) so that the socket is
// watched and what else comes is still read. It stays only while mayStay(): another thread
// waits on the poll meanwhile.
void serveBegins(const std::weak_ptr<PollTarget>& target);
void serveEnds();
bool mayStay();
// The poll of every connection of the process.
PollSet& processPoll();

bool setMaxBinderThreads(uint32_t count);
void startBinderThreads();
bool binderThreadsStarted();
// The calling thread serves too, for ever.
[[noreturn]] void joinBinderThreads();

}  // namespace binder_host
