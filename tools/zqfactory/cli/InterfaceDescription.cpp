#include "cli/InterfaceDescription.h"

#include <cstdio>

#include "values/ClosestNames.h"
#include "values/LosslessText.h"
#include "values/MethodCommands.h"

namespace zqfactory {
namespace {

size_t widestKey(const Json& fields) {
    size_t width = 0;
    for (const auto& item : fields.items()) width = std::max(width, item.key().size());
    return width;
}

// One field a line; a list of records is followed by its element's fields, indented.
void printFields(const Json& fields, int indent) {
    const int width = static_cast<int>(widestKey(fields));
    for (const auto& item : fields.items()) {
        const Json& kind = item.value();
        if (kind.is_object()) {
            std::printf("%*s%-*s  list of %s\n", indent, "", width, item.key().c_str(),
                        kind["listOf"].get<std::string>().c_str());
            printFields(kind["fields"], indent + 4);
        } else {
            std::printf("%*s%-*s  %s\n", indent, "", width, item.key().c_str(),
                        kind.get<std::string>().c_str());
        }
    }
}

}  // namespace

int methodsCommand(const Report& report) {
    if (report.json()) {
        Json methods = Json::array();
        for (const MethodCommand& command : methodCommands()) methods.push_back(command.describe());
        Report::printJson({{"ok", true}, {"methods", methods}});
        return kExitOk;
    }
    for (const MethodCommand& command : methodCommands()) {
        std::printf("%8u  %s\n", command.code, command.signature().c_str());
    }
    return kExitOk;
}

int describeCommand(const Report& report, const std::string& name) {
    if (const MethodCommand* command = findMethodCommand(name)) {
        const RecordKind* result = findRecord(command->resultKind);
        if (report.json()) {
            Json method = command->describe();
            if (result != nullptr) method["resultFields"] = result->fields;
            Report::printJson({{"ok", true}, {"method", method}});
            return kExitOk;
        }
        std::printf("%s  code %u\n", command->name.c_str(), command->code);
        Json parameters = Json::object();
        for (const Parameter& parameter : command->parameters) {
            parameters[parameter.name] = parameter.kind;
        }
        if (parameters.empty()) std::printf("    (no arguments)\n");
        printFields(parameters, 4);
        std::printf("  -> %s\n", command->resultKind.c_str());
        if (result != nullptr) printFields(result->fields, 4);
        return kExitOk;
    }
    if (const RecordKind* record = findRecord(name)) {
        if (report.json()) {
            Report::printJson(
                {{"ok", true}, {"record", {{"name", record->name}, {"fields", record->fields}}}});
            return kExitOk;
        }
        std::printf("%s\n", record->name.c_str());
        printFields(record->fields, 4);
        return kExitOk;
    }
    std::vector<std::string> names = methodCommandNames();
    std::string records;
    for (const std::string& record : recordNames()) {
        names.push_back(record);
        records += (records.empty() ? "" : ", ") + record;
    }
    return report.fail(usageFailure("no method or record named " + readable(name) +
                                    suggestion(name, names) +
                                    " (see: zqfactory methods; the records are " + records + ")"));
}

}  // namespace zqfactory
