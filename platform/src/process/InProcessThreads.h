// The threads that serve transactions through an in-process remote (AIBinder_Host_newRemote):
// a thread is started whenever none is idle, so that a transaction that makes another one while
// it is served does not starve. They are no binder threads of the process, and never run the
// transactions of other processes.
#pragma once

#include "process/BinderJob.h"

namespace binder_host {

// Runs the job on an idle in-process thread, or a new one; false when none can be had.
[[nodiscard]] bool runInProcess(BinderJob* job);

}  // namespace binder_host
