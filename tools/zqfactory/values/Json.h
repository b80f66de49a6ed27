// The one JSON type of the tool. Objects keep the order in which they were built, so records
// print their fields in wire order.
#pragma once

#include <nlohmann/json.hpp>

namespace zqfactory {

using Json = nlohmann::ordered_json;

}  // namespace zqfactory
