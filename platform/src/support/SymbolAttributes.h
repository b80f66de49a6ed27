// How the platform's symbols are built: which are exported, and where its thread-local state lives.
#pragma once

// The platform is built with hidden visibility; only the binder API it defines is exported.
#define BINDER_API extern "C" __attribute__((visibility("default")))

// The platform's thread-local state is touched on every call: reach it at a fixed offset from
// the thread pointer rather than through a lookup call. The platform library is linked at
// start-up, where such storage is always available.
#define BINDER_HOST_STATIC_TLS __attribute__((tls_model("initial-exec")))
