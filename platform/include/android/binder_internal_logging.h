// Logging for the platform's header-only wrapper classes, which run in the user's program and
// so cannot rely on any logging library it may or may not link: they write to syslog.
#pragma once

// Some logging libraries define LOG_PRI too; syslog's definition must not replace theirs.
#pragma push_macro("LOG_PRI")
#ifdef LOG_PRI
#undef LOG_PRI
#endif
#include <syslog.h>
#pragma pop_macro("LOG_PRI")
