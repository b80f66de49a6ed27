#include "values/MethodCommands.h"

#include <string_view>
#include <tuple>
#include <utility>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/FmdCmdData.h>
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/FmdEvent.h>
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/FmdMsg.h>
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/IFacBoolStr.h>
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/IFacIntByte.h>
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/IFacIntStr.h>
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/IFacIntStrStr.h>
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/IOemIntIntInt.h>
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/MethodTraits.h>

#include "values/CallBytes.h"
#include "values/ClosestNames.h"
#include "values/TransactionLimit.h"
#include "values/ValueText.h"

namespace zqfactory {

using namespace ::aidl::vendor::orvex::hardware::zqfactoryinterface;

namespace {

// The names of each method's inputs are the ones the method list gives, "(item, value)", which
// are the interface header's own.
template <auto Method>
struct InputNames;

#define ZQFACTORY_INPUT_NAMES(name, parameters, inputs)    \
    template <>                                            \
    struct InputNames<&IZqFactoryInterface::name> {        \
        static constexpr std::string_view value = #inputs; \
    };
ZQFACTORY_METHODS(ZQFACTORY_INPUT_NAMES)
ZQFACTORY_VERSION_QUERIES(ZQFACTORY_INPUT_NAMES)
#undef ZQFACTORY_INPUT_NAMES

template <typename Inputs, size_t... I>
std::vector<std::string> kindsOf(std::index_sequence<I...>) {
    return {ValueText<std::tuple_element_t<I, Inputs>>::kind()...};
}

template <typename T>
bool canonicalOf(const Json& value, const std::string& path, Json* canonical, std::string* error) {
    T parsed{};
    if (!ValueText<T>::fromJson(value, &parsed, path, error)) return false;
    *canonical = ValueText<T>::toJson(parsed);
    return true;
}

template <typename Inputs, size_t... I>
std::vector<CanonicalJson> canonicalsOf(std::index_sequence<I...>) {
    return {CanonicalJson(canonicalOf<std::tuple_element_t<I, Inputs>>)...};
}

template <typename Inputs, size_t... I>
bool inputsFromTexts([[maybe_unused]] const std::vector<std::string>& texts,
                     [[maybe_unused]] const std::vector<Parameter>& parameters,
                     [[maybe_unused]] Inputs* inputs, [[maybe_unused]] std::string* error,
                     std::index_sequence<I...>) {
    return (ValueText<std::tuple_element_t<I, Inputs>>::fromText(texts[I], &std::get<I>(*inputs),
                                                                 parameters[I].name, error) &&
            ...);
}

template <typename Inputs, size_t... I>
bool inputsFromJson([[maybe_unused]] const Json& args,
                    [[maybe_unused]] const std::vector<Parameter>& parameters,
                    [[maybe_unused]] Inputs* inputs, [[maybe_unused]] std::string* error,
                    std::index_sequence<I...>) {
    [[maybe_unused]] auto one = [&](auto* input, const Parameter& parameter) {
        using T = std::remove_pointer_t<decltype(input)>;
        if (!args.contains(parameter.name)) {
            *error = "'" + parameter.name + "' (" + parameter.kind + ") is missing";
            return false;
        }
        return ValueText<T>::fromJson(args[parameter.name], input, parameter.name, error);
    };
    return (one(&std::get<I>(*inputs), parameters[I]) && ...);
}

template <auto Method>
MethodCommand methodCommandFor(const char* name) {
    using Shape = MethodShape<decltype(Method)>;
    using Inputs = typename Shape::Inputs;
    using Result = typename Shape::Result;
    using Sequence = std::make_index_sequence<Shape::kInputCount>;
    constexpr std::string_view inputNames = InputNames<Method>::value;
    static_assert(method_list::nameCount(inputNames) == Shape::kInputCount,
                  "the method list names each input of the method once");
    MethodCommand command;
    command.code = MethodCode<Method>::value;
    command.name = name;
    const std::vector<std::string> kinds = kindsOf<Inputs>(Sequence());
    const std::vector<CanonicalJson> canonicals = canonicalsOf<Inputs>(Sequence());
    for (size_t i = 0; i < Shape::kInputCount; ++i) {
        command.parameters.push_back(
            {std::string(method_list::nameAt(inputNames, i)), kinds[i], canonicals[i]});
    }
    command.resultKind = ValueText<Result>::kind();
    command.canonicalResult = canonicalOf<Result>;

    auto callWith = [](std::shared_ptr<Inputs> inputs) -> PreparedCall {
        return [inputs](IZqFactoryInterface& target) {
            // The transport refuses a request past the limit with a status that would pass
            // for the service's, so it is measured first and said to be too large.
            if (target.isRemote()) {
                const size_t bytes = std::apply(
                    [&](const auto&... input) {
                        return requestBytes(target.asBinder().get(), input...);
                    },
                    *inputs);
                // One that cannot be measured is sent, to fail with the transport's own status.
                if (bytes != kUnwritable && bytes > kMaxTransactionBytes) {
                    return CallOutcome{::ndk::ScopedAStatus::fromStatus(STATUS_FAILED_TRANSACTION),
                                       Json(), "", bytes};
                }
            }
            Result result{};
            ::ndk::ScopedAStatus status = std::apply(
                [&](const auto&... input) { return (target.*Method)(input..., &result); }, *inputs);
            return CallOutcome{std::move(status), ValueText<Result>::toJson(result),
                               ValueText<Result>::text(result)};
        };
    };
    const std::vector<Parameter> parameters = command.parameters;
    const std::string signature = command.signature();
    command.fromTexts = [parameters, signature, callWith](const std::vector<std::string>& texts,
                                                          PreparedCall* call, std::string* error) {
        if (texts.size() != Shape::kInputCount) {
            *error = "takes " + std::to_string(Shape::kInputCount) + " argument" +
                     (Shape::kInputCount == 1 ? "" : "s") + ", not " +
                     std::to_string(texts.size()) + ": " + signature;
            return false;
        }
        auto inputs = std::make_shared<Inputs>();
        if (!inputsFromTexts(texts, parameters, inputs.get(), error, Sequence())) return false;
        *call = callWith(inputs);
        return true;
    };
    command.fromJson = [parameters, callWith](const Json& args, PreparedCall* call,
                                              std::string* error) {
        if (!args.is_object()) {
            *error = "the arguments must be a JSON object keyed by parameter name, not " +
                     jsonKindName(args);
            return false;
        }
        std::vector<std::string> known;
        known.reserve(parameters.size());
        for (const Parameter& parameter : parameters) known.push_back(parameter.name);
        for (const auto& item : args.items()) {
            if (std::find(known.begin(), known.end(), item.key()) == known.end()) {
                std::string names;
                for (const std::string& one : known) names += (names.empty() ? "" : ", ") + one;
                *error = "no parameter " + readable(item.key()) + suggestion(item.key(), known) +
                         (known.empty() ? "; it takes none" : "; its parameters are " + names);
                return false;
            }
        }
        auto inputs = std::make_shared<Inputs>();
        if (!inputsFromJson(args, parameters, inputs.get(), error, Sequence())) return false;
        *call = callWith(inputs);
        return true;
    };
    command.requestFromJson = [parameters](const Json& args, RequestWriter* writer,
                                           std::string* error) {
        if (!args.is_object()) {
            *error = "the arguments must be a JSON object keyed by parameter name, not " +
                     jsonKindName(args);
            return false;
        }
        auto inputs = std::make_shared<Inputs>();
        if (!inputsFromJson(args, parameters, inputs.get(), error, Sequence())) return false;
        *writer = [inputs](AParcel* parcel, std::vector<int32_t>* inputStarts) {
            binder_status_t status = STATUS_OK;
            std::apply(
                [&](const auto&... input) {
                    [[maybe_unused]] auto one = [&](const auto& value) {
                        if (status != STATUS_OK) return;
                        if (inputStarts != nullptr) {
                            inputStarts->push_back(AParcel_getDataPosition(parcel));
                        }
                        status = call_bytes::write(parcel, value);
                    };
                    (one(input), ...);
                },
                *inputs);
            return status;
        };
        return true;
    };
    command.readResult = [](const AParcel* parcel) {
        Result result{};
        ResultRead read;
        read.status = call_bytes::read(parcel, &result);
        if (read.status == STATUS_OK) {
            read.value = ValueText<Result>::toJson(result);
            read.layoutBytes = argumentBytes(result);
        }
        return read;
    };
    return command;
}

template <typename Record>
RecordKind recordFor() {
    return RecordKind{ValueText<Record>::kind(), ValueText<Record>::describe()};
}

}  // namespace

std::string MethodCommand::signature() const {
    std::string text = name + "(";
    for (size_t i = 0; i < parameters.size(); ++i) {
        text += (i > 0 ? ", " : "") + parameters[i].kind + " " + parameters[i].name;
    }
    return text + ") -> " + resultKind;
}

Json MethodCommand::describe() const {
    Json described = {{"code", code}, {"name", name}, {"parameters", Json::array()}};
    for (const Parameter& parameter : parameters) {
        described["parameters"].push_back({{"name", parameter.name}, {"kind", parameter.kind}});
    }
    described["result"] = resultKind;
    return described;
}

const std::vector<MethodCommand>& methodCommands() {
    static const std::vector<MethodCommand> table = [] {
        std::vector<MethodCommand> commands;
#define ZQFACTORY_COMMAND(name, ...) \
    commands.push_back(methodCommandFor<&IZqFactoryInterface::name>(#name));
        ZQFACTORY_METHODS(ZQFACTORY_COMMAND)
        ZQFACTORY_VERSION_QUERIES(ZQFACTORY_COMMAND)
#undef ZQFACTORY_COMMAND
        return commands;
    }();
    return table;
}

// One method's entry, built alone on first use: a single call needs no other.
template <auto Method>
const MethodCommand& methodCommandEntry(const char* name) {
    static const MethodCommand command = methodCommandFor<Method>(name);
    return command;
}

const MethodCommand* findMethodCommand(const std::string& name) {
#define ZQFACTORY_COMMAND(method, ...) \
    if (name == #method) return &methodCommandEntry<&IZqFactoryInterface::method>(#method);
    ZQFACTORY_METHODS(ZQFACTORY_COMMAND)
    ZQFACTORY_VERSION_QUERIES(ZQFACTORY_COMMAND)
#undef ZQFACTORY_COMMAND
    return nullptr;
}

const MethodCommand* findMethodCommand(transaction_code_t code) {
#define ZQFACTORY_COMMAND(method, ...)                           \
    if (code == MethodCode<&IZqFactoryInterface::method>::value) \
        return &methodCommandEntry<&IZqFactoryInterface::method>(#method);
    ZQFACTORY_METHODS(ZQFACTORY_COMMAND)
    ZQFACTORY_VERSION_QUERIES(ZQFACTORY_COMMAND)
#undef ZQFACTORY_COMMAND
    return nullptr;
}

std::vector<std::string> methodCommandNames() {
    std::vector<std::string> names;
    for (const MethodCommand& command : methodCommands()) names.push_back(command.name);
    return names;
}

const std::vector<RecordKind>& recordTable() {
    static const std::vector<RecordKind> table = {
        recordFor<IFacIntStr>(),  recordFor<IFacIntStrStr>(), recordFor<IFacBoolStr>(),
        recordFor<IFacIntByte>(), recordFor<IOemIntIntInt>(), recordFor<FmdCmdData>(),
        recordFor<FmdEvent>(),    recordFor<FmdMsg>(),
    };
    return table;
}

const RecordKind* findRecord(const std::string& name) {
    for (const RecordKind& record : recordTable()) {
        if (record.name == name) return &record;
    }
    return nullptr;
}

std::vector<std::string> recordNames() {
    std::vector<std::string> names;
    for (const RecordKind& record : recordTable()) names.push_back(record.name);
    return names;
}

}  // namespace zqfactory
