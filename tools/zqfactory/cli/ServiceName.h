// The names the tool takes and the names a device's clients look up. On a device the service
// is published as the interface's descriptor, a '/' and an instance name
// ("vendor.orvex.hardware.zqfactoryinterface.IZqFactoryInterface/default"); the tool's -n takes
// the instance alone, or that whole name.
#pragma once

#include <string>

namespace zqfactory {

// The variable that gives -n its value when the command line does not (`zqfactory run` sets it
// for its command).
constexpr const char* kInstanceVariable = "ZQFACTORY_INSTANCE";

// The service name for what -n gives: a name that starts with the descriptor and a '/' as it
// is, any other as an instance of the interface.
std::string serviceNameFor(const std::string& given);

// The instance of a service name of the interface; any other name as it is.
std::string instanceNameOf(const std::string& serviceName);

}  // namespace zqfactory
