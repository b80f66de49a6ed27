// Suggestions for a mistyped name: the known names closest to it.
#pragma once

#include <string>
#include <vector>

namespace zqfactory {

// Up to three candidates, closest first, ignoring case; none when nothing is near.
std::vector<std::string> closestNames(const std::string& typed,
                                      const std::vector<std::string>& candidates);
// "; did you mean getDeviceInfo?" (or "... getDeviceInfo or setDeviceInfo?"), or "".
std::string suggestion(const std::string& typed, const std::vector<std::string>& candidates);

}  // namespace zqfactory
