// Every operation of the interface as the command line reaches it: by name, with its arguments
// read by their kinds (from command-line text or from a JSON object keyed by parameter name)
// before anything is sent.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/IZqFactoryInterface.h>

#include "values/Json.h"

namespace zqfactory {

namespace zqfactoryinterface = ::aidl::vendor::orvex::hardware::zqfactoryinterface;

struct CallOutcome {
    ::ndk::ScopedAStatus status;
    Json resultJson;
    std::string resultText;
    // Set, with the status the transport would have given, when the request is larger than one
    // transaction carries: its size in bytes. Nothing was sent.
    size_t oversizedRequest = 0;
};

using PreparedCall = std::function<CallOutcome(zqfactoryinterface::IZqFactoryInterface&)>;

// Writes a call's inputs as the proxy writes them after the interface token, noting where each
// input starts when `inputStarts` is given: for code that builds requests byte by byte.
using RequestWriter = std::function<binder_status_t(AParcel*, std::vector<int32_t>* inputStarts)>;

// A result read from a reply after its OK status header, as the proxy reads it.
// NOLINTNEXTLINE(bugprone-exception-escape): Json's implicit members, not ours
struct ResultRead {
    binder_status_t status = STATUS_OK;
    Json value;
    // What this version writes for the value read: more or fewer bytes read than that is a
    // record longer or shorter than its layout.
    size_t layoutBytes = 0;
};

// Reads a value of one kind from its JSON form and writes it back: false (with the reason, at
// `path`) when it does not fit the kind, else the one form the tool itself writes, so that two
// spellings of a value (hex in either case) compare equal.
using CanonicalJson = std::function<bool(const Json& value, const std::string& path,
                                         Json* canonical, std::string* error)>;

struct Parameter {
    std::string name;
    std::string kind;
    CanonicalJson canonical = {};
};

struct MethodCommand {
    transaction_code_t code;
    std::string name;
    std::vector<Parameter> parameters;
    std::string resultKind;
    CanonicalJson canonicalResult;
    // Read the arguments; false (with the reason) when they do not fit, and nothing to call.
    std::function<bool(const std::vector<std::string>&, PreparedCall*, std::string*)> fromTexts;
    std::function<bool(const Json&, PreparedCall*, std::string*)> fromJson;
    std::function<bool(const Json&, RequestWriter*, std::string*)> requestFromJson;
    std::function<ResultRead(const AParcel*)> readResult;

    // name(int32 slot, int64 plmn) -> IFacIntStr
    std::string signature() const;
    // {"code", "name", "parameters": [{"name", "kind"}], "result"}
    Json describe() const;
};

// The 53 methods in code order, then the two version queries.
const std::vector<MethodCommand>& methodCommands();
const MethodCommand* findMethodCommand(const std::string& name);
const MethodCommand* findMethodCommand(transaction_code_t code);
std::vector<std::string> methodCommandNames();

struct RecordKind {
    std::string name;
    Json fields;  // field name -> kind, nested for lists of records
};

// The eight records.
const std::vector<RecordKind>& recordTable();
const RecordKind* findRecord(const std::string& name);
std::vector<std::string> recordNames();

}  // namespace zqfactory
