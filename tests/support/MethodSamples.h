// Sample inputs and results for any method of the table, the same in every process, so a
// service in one process can check what a client in another sent.
#pragma once

#include <tuple>
#include <utility>

#include "MethodTable.h"
#include "support/Samples.h"

namespace zq_test {

template <typename Tuple, size_t... I>
Tuple sampleTuple(int seed, std::index_sequence<I...>) {
    return Tuple{sample<std::tuple_element_t<I, Tuple>>(seed + static_cast<int>(I))...};
}

template <auto Method>
typename MethodShape<decltype(Method)>::Inputs sampleInputs() {
    using Shape = MethodShape<decltype(Method)>;
    return sampleTuple<typename Shape::Inputs>(static_cast<int>(MethodCode<Method>::value),
                                               std::make_index_sequence<Shape::kInputCount>());
}

template <auto Method>
typename MethodShape<decltype(Method)>::Result sampleResult() {
    using Result = typename MethodShape<decltype(Method)>::Result;
    return sample<Result>(static_cast<int>(MethodCode<Method>::value));
}

// Calls the method on `target` with its sample inputs.
template <auto Method>
::ndk::ScopedAStatus callWithSamples(IZqFactoryInterface& target,
                                     typename MethodShape<decltype(Method)>::Result* result) {
    const auto inputs = sampleInputs<Method>();
    return std::apply([&](const auto&... input) { return (target.*Method)(input..., result); },
                      inputs);
}

}  // namespace zq_test
