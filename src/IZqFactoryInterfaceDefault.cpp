#include <tuple>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/IZqFactoryInterface.h>

namespace aidl::vendor::orvex::hardware::zqfactoryinterface {
namespace {

// The inputs are ignored and the result is left exactly as the caller passed it.
template <typename Result, typename Inputs>
::ndk::ScopedAStatus unknownTransaction(const Result* /*result*/, const Inputs& /*inputs*/) {
    return ::ndk::ScopedAStatus(AStatus_fromStatus(STATUS_UNKNOWN_TRANSACTION));
}

}  // namespace

#define ZQFACTORY_DEFAULT_METHOD(name, parameters, inputs)               \
    ::ndk::ScopedAStatus IZqFactoryInterfaceDefault::name parameters {   \
        return unknownTransaction(result, std::forward_as_tuple inputs); \
    }
ZQFACTORY_METHODS(ZQFACTORY_DEFAULT_METHOD)
#undef ZQFACTORY_DEFAULT_METHOD

::ndk::ScopedAStatus IZqFactoryInterfaceDefault::getInterfaceVersion(int32_t* result) {
    *result = 0;
    // Success is reported along with a literal 0, without consulting IZqFactoryInterface::version.
    // The pointer is written unconditionally and so must not be null, unlike in the operations
    // above, which never dereference theirs.
    return ::ndk::ScopedAStatus(AStatus_newOk());
}

::ndk::ScopedAStatus IZqFactoryInterfaceDefault::getInterfaceHash(std::string* result) {
    *result = "";
    // The caller's string is overwritten before the OK status is created, so its earlier contents
    // are lost. As with the version query, the pointer has to be valid.
    return ::ndk::ScopedAStatus(AStatus_newOk());
}

::ndk::SpAIBinder IZqFactoryInterfaceDefault::asBinder() { return ::ndk::SpAIBinder(); }

// This matches asBinder, which hands back an empty SpAIBinder because there is no remote or local
// binder object. Passing such an instance to IZqFactoryInterface::writeToParcel therefore writes a
// null binder, just as a null instance would. On the reading side fromBinder cannot associate a
// null binder with the class and returns nullptr, while readFromParcel still reports STATUS_OK.
bool IZqFactoryInterfaceDefault::isRemote() { return false; }

}  // namespace aidl::vendor::orvex::hardware::zqfactoryinterface
