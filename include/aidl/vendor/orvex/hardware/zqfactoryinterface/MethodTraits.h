// What code that reaches methods generically (the proxy, the dispatcher, forwarding services,
// tools) knows of each method given its member pointer: its transaction code and its shape.
#pragma once

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/IZqFactoryInterface.h>
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/MethodList.h>

namespace aidl::vendor::orvex::hardware::zqfactoryinterface {

template <auto Method>
struct MethodCode;

#define ZQFACTORY_METHOD_CODE(name, parameters, inputs)                                      \
    template <>                                                                              \
    struct MethodCode<&IZqFactoryInterface::name> {                                          \
        static constexpr transaction_code_t value = IZqFactoryInterface::TRANSACTION_##name; \
    };
ZQFACTORY_METHODS(ZQFACTORY_METHOD_CODE)
ZQFACTORY_VERSION_QUERIES(ZQFACTORY_METHOD_CODE)
#undef ZQFACTORY_METHOD_CODE

// Splits a method's parameters into its inputs and the result that the trailing pointer
// receives: every method has that one shape.
template <typename MethodPointer>
struct MethodShape;

template <typename... Params>
struct MethodShape<::ndk::ScopedAStatus (IZqFactoryInterface::*)(Params...)> {
    static constexpr size_t kInputCount = sizeof...(Params) - 1;
    using ResultPointer = std::tuple_element_t<kInputCount, std::tuple<Params...>>;
    static_assert(std::is_pointer_v<ResultPointer>, "a method's last parameter is its result");
    using Result = std::remove_pointer_t<ResultPointer>;

    template <size_t... I>
    static auto inputsOf(std::index_sequence<I...>)
        -> std::tuple<std::decay_t<std::tuple_element_t<I, std::tuple<Params...>>>...>;
    // Each input as a value, default-constructed before it is read.
    using Inputs = decltype(inputsOf(std::make_index_sequence<kInputCount>()));
};

}  // namespace aidl::vendor::orvex::hardware::zqfactoryinterface
