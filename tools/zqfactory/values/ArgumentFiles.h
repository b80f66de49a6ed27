// "@FILE" and "@-" arguments: large or binary input read from a file or standard input, where
// the command line's length limit and its lack of zero bytes do not reach.
#pragma once

#include <string>

namespace zqfactory {

// True when the text names a file to read ("@path" or "@-").
bool isFileReference(const std::string& text);
// Reads the whole file, or standard input for "@-" (only once per process: a second "@-"
// would silently read nothing). False with the reason.
bool readFileReference(const std::string& text, std::string* contents, std::string* error);

}  // namespace zqfactory
