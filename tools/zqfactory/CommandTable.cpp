#include "CommandTable.h"

#include <tuple>
#include <utility>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/MethodTable.h>

#include "ValueText.h"

namespace zqfactory {
namespace {

template <typename Inputs, size_t... I>
bool parseInputs([[maybe_unused]] const std::vector<std::string>& texts,
                 [[maybe_unused]] Inputs* inputs, [[maybe_unused]] std::string* error,
                 std::index_sequence<I...>) {
    bool ok = true;
    size_t failed = 0;
    (void)((ok = ValueText<std::tuple_element_t<I, Inputs>>::parse(texts[I], &std::get<I>(*inputs),
                                                                   error),
            failed = I, ok) &&
           ...);
    if (!ok) *error = "argument " + std::to_string(failed + 1) + ": " + *error;
    return ok;
}

// The pack expands in index order, so the entry at i belongs to input i; commandFor relies on that
// when it joins these lists with the names.
template <typename Inputs, size_t... I>
std::vector<std::string> kindsOf(std::index_sequence<I...>) {
    return {ValueText<std::tuple_element_t<I, Inputs>>::kind()...};
}

template <auto Method>
Command commandFor(const char* name) {
    using Shape = MethodShape<decltype(Method)>;
    using Inputs = typename Shape::Inputs;
    using Result = typename Shape::Result;
    Command command;
    command.code = MethodCode<Method>::value;
    command.name = name;
    command.argumentKinds = kindsOf<Inputs>(std::make_index_sequence<Shape::kInputCount>());
    command.resultKind = ValueText<Result>::kind();
    command.prepare = [](const std::vector<std::string>& texts, PreparedCall* call,
                         std::string* error) {
        if (texts.size() != Shape::kInputCount) {
            *error = "takes " + std::to_string(Shape::kInputCount) + " argument" +
                     (Shape::kInputCount == 1 ? "" : "s") + ", not " + std::to_string(texts.size());
            return false;
        }
        auto inputs = std::make_shared<Inputs>();
        if (!parseInputs(texts, inputs.get(), error,
                         std::make_index_sequence<Shape::kInputCount>())) {
            return false;
        }
        *call = [inputs](IZqFactoryInterface& target) {
            Result result{};
            ::ndk::ScopedAStatus status = std::apply(
                [&](const auto&... input) { return (target.*Method)(input..., &result); }, *inputs);
            return CallOutcome{std::move(status), ValueText<Result>::text(result),
                               ValueText<Result>::json(result)};
        };
        return true;
    };
    return command;
}

}  // namespace

std::string Command::signature() const {
    std::string text = name + "(";
    for (size_t i = 0; i < argumentKinds.size(); ++i) {
        text += (i > 0 ? ", " : "") + argumentKinds[i];
    }
    return text + ") -> " + resultKind;
}

const std::vector<Command>& commandTable() {
    static const std::vector<Command> table = [] {
        std::vector<Command> commands;
// One token gives both the method pointer and its name, so the two cannot disagree.
#define ZQFACTORY_COMMAND(name) commands.push_back(commandFor<&IZqFactoryInterface::name>(#name));
        ZQFACTORY_METHODS(ZQFACTORY_COMMAND)
        ZQFACTORY_VERSION_QUERIES(ZQFACTORY_COMMAND)
#undef ZQFACTORY_COMMAND
        return commands;
    }();
    return table;
}

const Command* findCommand(const std::string& name) {
    for (const Command& command : commandTable()) {
        if (command.name == name) return &command;
    }
    return nullptr;
}

}  // namespace zqfactory
