#include "cli/ServiceName.h"

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/IZqFactoryInterface.h>

namespace zqfactory {
namespace {

std::string interfacePrefix() {
    return std::string(::aidl::vendor::orvex::hardware::zqfactoryinterface::IZqFactoryInterface::
                           descriptor) +
           "/";
}

}  // namespace

std::string serviceNameFor(const std::string& given) {
    const std::string prefix = interfacePrefix();
    return given.rfind(prefix, 0) == 0 ? given : prefix + given;
}

std::string instanceNameOf(const std::string& serviceName) {
    const std::string prefix = interfacePrefix();
    return serviceName.rfind(prefix, 0) == 0 && serviceName.size() > prefix.size()
               ? serviceName.substr(prefix.size())
               : serviceName;
}

}  // namespace zqfactory
