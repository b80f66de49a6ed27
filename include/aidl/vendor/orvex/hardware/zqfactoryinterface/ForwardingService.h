// A service base for services that treat every method alike (recording, scripting, answering
// at once): each of the 53 methods hands its call to one function of the derived class.
#pragma once

#include <tuple>

#include <android/binder_auto_utils.h>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/BnZqFactoryInterface.h>
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/IZqFactoryInterface.h>
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/MethodList.h>

namespace aidl::vendor::orvex::hardware::zqfactoryinterface {

// Derived provides
//     template <auto Method, typename Result, typename... Inputs>
//     ::ndk::ScopedAStatus handle(Result* result, const Inputs&... inputs);
// where Method is the member pointer (&IZqFactoryInterface::getDeviceInfo; its code is
// MethodCode<Method>::value), the inputs are the caller's arguments in order and the result is
// the caller's out-parameter. A handler that is not public names ForwardingService<Derived> a
// friend. Derived may still override single methods; those never reach the handler.
template <typename Derived>
class ForwardingService : public BnZqFactoryInterface {
public:
#define ZQFACTORY_FORWARDING_METHOD(name, parameters, inputs)                             \
    ::ndk::ScopedAStatus name parameters override {                                       \
        return forward<&IZqFactoryInterface::name>(result, std::forward_as_tuple inputs); \
    }
    ZQFACTORY_METHODS(ZQFACTORY_FORWARDING_METHOD)
#undef ZQFACTORY_FORWARDING_METHOD

private:
    template <auto Method, typename Result, typename Inputs>
    ::ndk::ScopedAStatus forward(Result* result, const Inputs& inputs) {
        return std::apply(
            [this, result](const auto&... input) {
                return static_cast<Derived&>(*this).template handle<Method>(result, input...);
            },
            inputs);
    }
};

}  // namespace aidl::vendor::orvex::hardware::zqfactoryinterface
