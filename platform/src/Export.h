// The platform is built with hidden visibility; only the binder API it defines is exported.
#pragma once

#define BINDER_API extern "C" __attribute__((visibility("default")))
