// Sample inputs and results for any method of the table, the same in every process, so a
// service in one process can check what a client in another sent.
#pragma once

#include <tuple>
#include <utility>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/MethodTraits.h>

#include "support/RecordingService.h"
#include "support/Samples.h"

namespace zq_test {

namespace zqfactoryinterface = ::aidl::vendor::orvex::hardware::zqfactoryinterface;

template <typename Tuple, size_t... I>
Tuple sampleTuple(int seed, std::index_sequence<I...>) {
    return Tuple{sample<std::tuple_element_t<I, Tuple>>(seed + static_cast<int>(I))...};
}

template <auto Method>
typename zqfactoryinterface::MethodShape<decltype(Method)>::Inputs sampleInputs() {
    using Shape = zqfactoryinterface::MethodShape<decltype(Method)>;
    return sampleTuple<typename Shape::Inputs>(
        static_cast<int>(zqfactoryinterface::MethodCode<Method>::value),
        std::make_index_sequence<Shape::kInputCount>());
}

template <auto Method>
typename zqfactoryinterface::MethodShape<decltype(Method)>::Result sampleResult() {
    using Result = typename zqfactoryinterface::MethodShape<decltype(Method)>::Result;
    return sample<Result>(static_cast<int>(zqfactoryinterface::MethodCode<Method>::value));
}

// Calls the method on `target` with its sample inputs.
template <auto Method>
::ndk::ScopedAStatus callWithSamples(
    zqfactoryinterface::IZqFactoryInterface& target,
    typename zqfactoryinterface::MethodShape<decltype(Method)>::Result* result) {
    const auto inputs = sampleInputs<Method>();
    return std::apply([&](const auto&... input) { return (target.*Method)(input..., result); },
                      inputs);
}

// Makes the service answer the method with its sample result, but only for its sample inputs
// (EX_ILLEGAL_ARGUMENT otherwise), so a caller in another process learns whether its arguments
// arrived intact.
template <auto Method>
void answerWithSamples(RecordingService& service) {
    using Inputs = typename zqfactoryinterface::MethodShape<decltype(Method)>::Inputs;
    const Inputs expected = sampleInputs<Method>();
    RecordingService::Answer answer;
    answer.result = sampleResult<Method>();
    answer.accepts = [expected](const std::any& inputs) {
        return std::any_cast<const Inputs&>(inputs) == expected;
    };
    service.setAnswer(zqfactoryinterface::MethodCode<Method>::value, std::move(answer));
}

inline void answerAllWithSamples(RecordingService& service) {
#define ZQ_ANSWER_WITH_SAMPLES(name, ...) \
    answerWithSamples<&zqfactoryinterface::IZqFactoryInterface::name>(service);
    ZQFACTORY_METHODS(ZQ_ANSWER_WITH_SAMPLES)
#undef ZQ_ANSWER_WITH_SAMPLES
}

}  // namespace zq_test
