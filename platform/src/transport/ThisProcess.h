// This process, as its connections see it: the one LocalProcess there is, made of the
// process-wide parts (binder threads, buffer, queues, objects, peers, the idle watcher).
#pragma once

#include "transport/LocalProcess.h"

namespace binder_host {

LocalProcess& thisProcess();

}  // namespace binder_host
