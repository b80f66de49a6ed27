// `zqfactory check` against real services: the simulator passes every check; a scenario that
// kills the service, one that answers an exception, and a service that breaks the contract on
// purpose are each caught by the checks for them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/MethodList.h>
#include <nlohmann/json.hpp>

#include "support/ChildProcess.h"
#include "support/TemporaryFolder.h"

namespace zq_test {
namespace {

using nlohmann::json;

// One binary plays both sides: its `serve` subcommand is the service under test and its `check`
// subcommand is the checker.
const std::string kTool = ZQFACTORY_PATH;

// What one run of the checker printed, parsed. Should an id come twice, `checks` keeps the later
// line while `order` lists both. `exitStatus` is -1 and `summary` is null until a run fills them
// in.
struct Report {
    int exitStatus = -1;
    std::map<std::string, json> checks;  // by id
    std::vector<std::string> order;
    json summary;
};

// A test starts a service, then calls check() to run the tool against it and reads the verdicts
// from the Report. Both sides meet under the fixed name "station", kept apart from other runs by
// the runtime directory inside the test's own folder.
class ConformanceCheck : public ::testing::Test {
protected:
    void SetUp() override {
        folder = makeTemporaryFolder("zqfactory-check-");
        // Set before any child process starts, since children take their environment from this
        // process.
        setenv("BINDER_HOST_RUNTIME_DIR", (folder + "/run").c_str(), 1);
    }
    void TearDown() override {
        // The service goes before the folder, because its store and the runtime directory lie
        // inside it. A test that started none leaves this pointer null, and the reset does
        // nothing.
        service.reset();
        std::filesystem::remove_all(folder);
    }

    // Returns void because ASSERT_TRUE needs it. To serve a second time in one test, call
    // service.reset() first: the assignment below builds the new process before it destroys the
    // old one, and both would want the name "station".
    void serve(const std::string& scenario = "") {
        std::vector<std::string> argv = {
            kTool,     "serve",   "--name",
            "station", "--store", folder + "/factory" + std::to_string(++stores) + ".db"};
        if (!scenario.empty()) {
            const std::string path = folder + "/scenario.json";
            std::ofstream(path) << scenario;
            argv.insert(argv.end(), {"--scenario", path});
        }
        service = std::make_unique<ChildProcess>(argv);
        // Waiting for this line keeps check() from looking for the name before the service has
        // announced it.
        ASSERT_TRUE(service->waitForLine("zqfactory: serving 'station'"));
    }

    // Every line of --json output is one JSON document: a check, or the summary last.
    Report check(std::vector<std::string> options) {
        std::vector<std::string> argv = {kTool, "check", "--name", "station", "--json"};
        argv.insert(argv.end(), options.begin(), options.end());
        // Output and errors are captured apart, so a message on stderr can't be mistaken for a
        // JSON line.
        const Separated ran = runWithInput(argv, "");
        Report report;
        report.exitStatus = ran.exitStatus;
        std::istringstream lines(ran.out);
        for (std::string line; std::getline(lines, line);) {
            json document;
            try {
                document = json::parse(line);
            } catch (const json::exception& e) {
                // Recorded without stopping: the remaining lines are still read, and the test sees
                // the checks that did parse.
                ADD_FAILURE() << "not a JSON line (" << e.what() << "): " << line;
                continue;
            }
            // The summary is told from a check by this key, so it is kept out of `checks` and
            // `order`.
            if (document.contains("summary")) {
                report.summary = document;
                continue;
            }
            EXPECT_TRUE(document["check"].is_number_integer()) << line;
            const std::string id = document["id"].get<std::string>();
            report.checks[id] = document;
            report.order.push_back(id);
        }
        EXPECT_FALSE(report.summary.is_null()) << "no summary line: " << ran.out << ran.errors;
        return report;
    }

    std::string folder;
    int stores = 0;
    std::unique_ptr<ChildProcess> service;
};

// The names come from the interface's own method list: the macro turns the first argument of an
// entry into a string and drops the rest. A method added to the list is thereby expected to have a
// contract check as well.
const char* const kMethodNames[] = {
#define ZQ_METHOD_NAME(name, ...) #name,
    ZQFACTORY_METHODS(ZQ_METHOD_NAME)
#undef ZQ_METHOD_NAME
};

TEST_F(ConformanceCheck, TheSimulatorPassesEveryCheck) {
    serve();
    const Report report = check({"--allow-writes", "--fuzz", "1", "--seed", "3"});
    EXPECT_EQ(report.exitStatus, 0);
    EXPECT_EQ(report.summary["ok"], true);
    EXPECT_EQ(report.summary["summary"]["fail"], 0);
    EXPECT_EQ(report.summary["summary"]["skip"], 0) << "--allow-writes and --fuzz run them all";
    for (const auto& [id, line] : report.checks) {
        SCOPED_TRACE(id);
        // A warning is accepted here. The loop repeats what the summary's count says, but names
        // the check and shows its evidence when one fails.
        EXPECT_NE(line["verdict"], "fail") << line["evidence"];
        EXPECT_FALSE(line["evidence"].get<std::string>().empty());
    }
    for (const char* name : kMethodNames) {
        EXPECT_EQ(report.checks.count(std::string("contract.") + name), 1u) << name;
    }
    for (const char* group :
         {"identity", "contract", "robustness", "fuzz", "concurrency", "warnings"}) {
        EXPECT_TRUE(report.summary["groups"].contains(group)) << group;
    }
}

// No service is started, so the name can't be found. Exit status 3 sets this apart from the 1 of a
// failed check, and parsing the whole output as one document would throw if a check line came with
// it.
TEST_F(ConformanceCheck, AServiceThatCannotBeReachedIsSaidSoAndRunsNoCheck) {
    const Separated ran = runWithInput({kTool, "check", "--name", "nobody", "--json"}, "");
    EXPECT_EQ(ran.exitStatus, 3);
    const json document = json::parse(ran.out);
    EXPECT_EQ(document["ok"], false);
    EXPECT_EQ(document["error"]["kind"], "unreachable");
}

TEST_F(ConformanceCheck, WithoutAllowWritesTheMethodsThatChangeTheDeviceAreSkipped) {
    // The rule is a tripwire: if the skipped method were called after all, the service would die
    // and the run could not end with status 0.
    serve(R"({"rules": [{"method": "oeminfo_erase", "answers": [{"die": true}]}]})");
    const Report report = check({"--only", "contract"});
    EXPECT_EQ(report.exitStatus, 0);
    EXPECT_EQ(report.checks.at("contract.oeminfo_erase")["verdict"], "skip");
    EXPECT_EQ(report.checks.at("contract.getDeviceInfo")["verdict"], "warn");
    EXPECT_EQ(report.checks.count("identity.hash"), 0u) << "--only keeps to the group";
}

TEST_F(ConformanceCheck, AMethodThatKillsTheServiceFailsItsCheckAndTheLaterOnesSeeItGone) {
    serve(R"({"rules": [{"method": "getFuseState", "answers": [{"die": true}]}]})");
    const Report report = check({});
    EXPECT_EQ(report.exitStatus, 1);
    EXPECT_EQ(report.checks.at("contract.getFuseState")["verdict"], "fail");
    EXPECT_EQ(report.checks.at("contract.getApparatusModel")["verdict"], "pass")
        << "the checks before the death still pass";
    // Checks that come after the death are still reported, as failures with the reason, rather
    // than left out; at() would throw if this one were missing.
    const json& later = report.checks.at("robustness.truncated.getDeviceInfo");
    EXPECT_EQ(later["verdict"], "fail");
    EXPECT_NE(later["evidence"].get<std::string>().find("the service is gone"), std::string::npos)
        << later["evidence"];
    EXPECT_EQ(report.checks.at("concurrency.death-seen")["verdict"], "pass")
        << report.checks.at("concurrency.death-seen")["evidence"];
}

TEST_F(ConformanceCheck, AMethodThatNeverAnswersFailsItsCheckAloneAtTheDeadline) {
    serve(R"({"rules": [{"method": "getFuseState", "answers": [{"hang": true}]}]})");
    const Report report = check({"--only", "contract", "--timeout", "1"});
    EXPECT_EQ(report.exitStatus, 1);
    const json& hung = report.checks.at("contract.getFuseState");
    EXPECT_EQ(hung["verdict"], "fail");
    EXPECT_NE(hung["evidence"].get<std::string>().find("no answer within the deadline"),
              std::string::npos)
        << hung["evidence"];
    EXPECT_EQ(report.checks.at("contract.getManufactureMode")["verdict"], "pass")
        << "the service still answers the calls after it";
    // Exactly one failure: the hang costs its own check and spills over to no other.
    EXPECT_EQ(report.summary["summary"]["fail"], 1);
}

TEST_F(ConformanceCheck, AnExceptionIsAValidAnswerShownAsAWarning) {
    serve(R"({"rules": [{"method": "getFuseState",
                         "answers": [{"exception": {"code": "EX_ILLEGAL_STATE",
                                                    "message": "fuse unreadable"}}]}]})");
    const Report report = check({"--only", "identity,contract"});
    EXPECT_EQ(report.exitStatus, 0);
    const json& line = report.checks.at("contract.getFuseState");
    EXPECT_EQ(line["verdict"], "warn");
    const std::string evidence = line["evidence"];
    EXPECT_NE(evidence.find("EX_ILLEGAL_STATE"), std::string::npos) << evidence;
    EXPECT_NE(evidence.find("fuse unreadable"), std::string::npos) << evidence;
}

TEST_F(ConformanceCheck, AMethodSlowerThanTheBoundWarns) {
    // The delay is at least the bound's, whatever the machine's load.
    serve(R"({"rules": [{"method": "getFuseState", "answers": [{"delayMs": 1100}]}]})");
    const Report report = check({"--only", "contract,warnings"});
    EXPECT_EQ(report.exitStatus, 0);
    const json& slow = report.checks.at("warnings.slow-methods");
    EXPECT_EQ(slow["verdict"], "warn");
    EXPECT_NE(slow["evidence"].get<std::string>().find("getFuseState"), std::string::npos)
        << slow["evidence"];
}

TEST_F(ConformanceCheck, AServiceThatBreaksTheContractIsCaughtByTheChecksForIt) {
    // Takes the name "station" in place of serve(), so check() reaches it unchanged.
    ChildProcess faulty({FAULTY_SERVICE_PATH, "station"});
    ASSERT_TRUE(faulty.waitForLine("ready"));
    // Groups may be given by repeating --only, by commas, or both: the lookups below need results
    // from all three.
    const Report report = check({"--only", "identity", "--only", "contract,warnings"});
    EXPECT_EQ(report.exitStatus, 1);
    const struct {
        const char* id;
        const char* evidence;
    } cases[] = {
        {"identity.hash", "\"0000000000000000000000000000000000000000\""},
        {"contract.getDeviceInfo", "no status header"},
        {"contract.getApparatusModel", "cut short"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const json& line = report.checks.at(c.id);
        EXPECT_EQ(line["verdict"], "fail");
        EXPECT_NE(line["evidence"].get<std::string>().find(c.evidence), std::string::npos)
            << line["evidence"];
    }
    const json& newer = report.checks.at("contract.getManufactureFileName");
    EXPECT_EQ(newer["verdict"], "warn") << "a newer service's longer record is taken";
    EXPECT_NE(
        newer["evidence"].get<std::string>().find("8 bytes longer than this version's layout"),
        std::string::npos)
        << newer["evidence"];
    const json& threads = report.checks.at("warnings.threads");
    EXPECT_EQ(threads["verdict"], "warn") << threads["evidence"];
    EXPECT_NE(threads["evidence"].get<std::string>().find("getNvBackupResult"), std::string::npos)
        << threads["evidence"];
    // What it forwards to a correct service passes.
    EXPECT_EQ(report.checks.at("identity.version")["verdict"], "pass");
    EXPECT_EQ(report.checks.at("contract.getFuseState")["verdict"], "pass");
}

TEST_F(ConformanceCheck, FuzzingSavesTheRequestThatKilledTheServiceForReplay) {
    const std::string kills =
        R"({"rules": [{"method": "getDeviceInfo", "answers": [{"die": true}]}]})";
    serve(kills);
    // The evidence names the saved request by a relative path, so the tool runs inside the test's
    // folder, where TearDown removes the file. The old directory is put back before any assertion
    // can leave the test.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    const Report report = check({"--only", "fuzz", "--fuzz", "60", "--seed", "11"});
    std::filesystem::current_path(before);
    EXPECT_EQ(report.exitStatus, 1);
    const std::string evidence = report.checks.at("fuzz.hostile-requests")["evidence"];
    const std::string marker = "--replay ";
    const size_t at = evidence.find(marker);
    ASSERT_NE(at, std::string::npos) << evidence;
    // Takes everything after the marker as the file name, so the evidence has to end with it.
    const std::string saved = folder + "/" + evidence.substr(at + marker.size());
    ASSERT_TRUE(std::filesystem::exists(saved)) << saved;

    // A fresh service with the same rule: if it fails now, the saved request alone brought that
    // about.
    service.reset();
    serve(kills);
    const Report replayed = check({"--replay", saved});
    EXPECT_EQ(replayed.exitStatus, 1);
    EXPECT_EQ(replayed.checks.at("fuzz.replay")["verdict"], "fail");
    service.reset();
    serve();
    // The same request against a service without the rule passes, so the verdict follows what the
    // service does and not the saved file.
    EXPECT_EQ(check({"--replay", saved}).exitStatus, 0) << "without the rule it is harmless";
}

}  // namespace
}  // namespace zq_test
