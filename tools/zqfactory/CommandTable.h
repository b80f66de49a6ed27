// Every operation of the interface as the command line reaches it: by name, with its arguments
// parsed from text by their kinds before anything is sent.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/IZqFactoryInterface.h>

namespace zqfactory {

using namespace ::aidl::vendor::orvex::hardware::zqfactoryinterface;

struct CallOutcome {
    ::ndk::ScopedAStatus status;
    std::string resultText;
    std::string resultJson;
};

using PreparedCall = std::function<CallOutcome(IZqFactoryInterface&)>;

struct Command {
    transaction_code_t code;
    std::string name;
    std::vector<std::string> argumentKinds;
    std::string resultKind;
    // Parses the arguments; false (with the reason) when they do not fit, and nothing to call.
    std::function<bool(const std::vector<std::string>&, PreparedCall*, std::string*)> prepare;

    // name(kind, kind) -> result
    std::string signature() const;
};

// The 53 methods in code order, then the two version queries.
const std::vector<Command>& commandTable();
const Command* findCommand(const std::string& name);

}  // namespace zqfactory
