// What the interface offers, from the tool's own tables: no service is asked.
#pragma once

#include <string>

#include "cli/Report.h"

namespace zqfactory {

int methodsCommand(const Report& report);
// A method (code, parameters, result) or a record (its fields, nested).
int describeCommand(const Report& report, const std::string& name);

}  // namespace zqfactory
