// The library is built with hidden visibility; its public classes are exported by this mark.
#pragma once

#define ZQFACTORY_EXPORT __attribute__((visibility("default")))
