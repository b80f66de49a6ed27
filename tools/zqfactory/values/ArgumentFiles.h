// "@FILE" and "@-" arguments: large or binary input read from a file or standard input, where
// the command line's length limit and its lack of zero bytes do not reach.
#pragma once

#include <cstddef>
#include <string>

#include "values/TransactionLimit.h"

namespace zqfactory {

// True when the text names a file to read ("@path" or "@-").
bool isFileReference(const std::string& text);
// Reads the whole file, or standard input for "@-" (only once per process: a second "@-"
// would silently read nothing). False with the reason, and without reading on, when it holds
// more than `limit` bytes: no call could carry it, and /dev/zero has no end.
bool readFileReference(const std::string& text, std::string* contents, std::string* error,
                       size_t limit = kMaxTransactionBytes);

}  // namespace zqfactory
