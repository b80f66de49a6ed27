// The simulator as a test double, against a real `zqfactory serve --scenario`: the station
// software's side is this test process (through the library's proxy) and `zqfactory ctl`.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <binder_host/shell_command.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/ForwardingService.h>
#include <aidl/vendor/orvex/hardware/zqfactoryinterface/IZqFactoryInterface.h>
#include <nlohmann/json.hpp>

#include "support/ChildProcess.h"
#include "support/Descriptors.h"
#include "support/TemporaryFolder.h"

namespace zq_test {
namespace {

using ::aidl::vendor::orvex::hardware::zqfactoryinterface::ForwardingService;
using ::aidl::vendor::orvex::hardware::zqfactoryinterface::IFacIntStr;
using ::aidl::vendor::orvex::hardware::zqfactoryinterface::IZqFactoryInterface;
using nlohmann::json;
using namespace std::chrono_literals;

// The path comes from the build as a macro. The tests run this one binary as the service and as
// its command-line clients, so what they check passes through real processes.
const std::string kTool = ZQFACTORY_PATH;
// What a client looks up on a device for `serve --name station`.
const std::string kStation = std::string(IZqFactoryInterface::descriptor) + "/station";

// Gives a test its own folder, which holds the stores, the scenario files and the binder runtime
// directory, and one service at a time under the name station. A usual test calls serve, then
// connect, then makes calls through the proxy and reads the service's view of them with ctl. Tests
// that need another name or other options start their own ChildProcess.
class Simulator : public ::testing::Test {
protected:
    // The runtime directory is set in this process's environment before a child is started or a
    // service is looked up. Both sides have to agree on it, or a lookup here would not find what
    // the child publishes.
    void SetUp() override {
        folder = makeTemporaryFolder("zqfactory-scenario-");
        setenv("BINDER_HOST_RUNTIME_DIR", (folder + "/run").c_str(), 1);
    }
    // The service goes first: its store and runtime directory lie in the folder that is removed
    // next.
    void TearDown() override {
        service.reset();
        std::filesystem::remove_all(folder);
    }

    // Replaces a file of the same name. The stream is a temporary, so it is flushed and closed at
    // the end of its statement, before a child can be given the path.
    std::string writeFile(const std::string& name, const std::string& contents) {
        const std::string path = folder + "/" + name;
        std::ofstream(path, std::ios::binary) << contents;
        return path;
    }

public:
    // A public way to serve, for recordThenReplay, which is a free function and cannot reach the
    // protected members.
    void serveScenario(const std::string& scenario) { serve(scenario); }

protected:
    // Serves `scenario` from a fresh store; the options follow the scenario.
    void serve(const std::string& scenario, std::vector<std::string> options = {}) {
        const std::string path = writeFile("scenario.json", scenario);
        std::vector<std::string> argv = {kTool,        "serve",   "--name",
                                         "station",    "--store", folder + "/" + nextStore(),
                                         "--scenario", path};
        // The options go last, after the scenario, so a test can add flags such as --seed or
        // --journal-size without repeating the common ones.
        argv.insert(argv.end(), options.begin(), options.end());
        // The new process starts before the assignment destroys an old one. A test that serves
        // twice therefore calls service.reset() first, so that two processes never claim the name
        // station together.
        service = std::make_unique<ChildProcess>(argv);
        // Waiting for this line matters because connect looks the name up once and does not wait
        // for it. A failed assertion here leaves only this helper, not the test; the null check
        // that tests make after connect is what then ends them.
        ASSERT_TRUE(service->waitForLine("zqfactory: serving 'station'"));
    }

    // The looked-up reference is kept in the binder member as well as in the proxy, since some
    // tests need the raw binder for death links, dumps and shell commands. A proxy belongs to one
    // service process: after a second serve, connect has to be called again.
    std::shared_ptr<IZqFactoryInterface> connect() {
        binder.set(AServiceManager_checkService(kStation.c_str()));
        return IZqFactoryInterface::fromBinder(binder);
    }

    // The arguments start at the subcommand, or at an option such as --timeout that comes before
    // it. Standard input is empty, so a test that feeds rules through "-" calls runWithInput
    // itself.
    Separated ctl(std::vector<std::string> args) {
        args.insert(args.begin(), {kTool, "ctl", "--name", "station"});
        return runWithInput(args, "");
    }
    // The exit status is not looked at. Output that is not JSON makes json::parse throw, which
    // gtest reports as a failure of the test, so use ctl where a refusal is expected.
    json ctlJson(std::vector<std::string> args) {
        args.push_back("--json");
        const Separated ran = ctl(args);
        return json::parse(ran.out);
    }

    // Gives factory1.db, factory2.db and so on. A second serve in the same test thus starts with
    // no results written by the first.
    std::string nextStore() { return "factory" + std::to_string(++stores) + ".db"; }

    // The journal's calls of the method once `done` holds for them, or after ten seconds.
    json journalOnceItHolds(const std::string& method,
                            const std::function<bool(const json& calls)>& done) {
        // Each try runs ctl anew and then sleeps 10 ms, so 1000 tries take ten seconds plus the
        // time of the runs themselves.
        json calls;
        for (int tries = 0; tries < 1000; ++tries) {
            calls = ctlJson({"journal", "--method", method})["calls"];
            if (done(calls)) break;
            std::this_thread::sleep_for(10ms);
        }
        // On a timeout this is the last answer read, without any failure reported here. The caller
        // has to check the calls it gets.
        return calls;
    }

    std::string folder;
    // gtest builds a new fixture for each test, so the count starts at zero again every time.
    int stores = 0;
    std::unique_ptr<ChildProcess> service;
    ::ndk::SpAIBinder binder;
};

// What a caller can see of one getTestResult call. The service-specific code is 0 both for a
// success and for other kinds of exception, so ok has to be read with it.
struct Outcome {
    bool ok;
    int32_t serviceSpecific;
    std::string strValue;
};

// The result starts out empty, so a failed call shows as an empty strValue. Many tests call this
// only to put an entry in the journal and drop the outcome.
Outcome testResult(IZqFactoryInterface& factory, int32_t test) {
    IFacIntStr result;
    const ::ndk::ScopedAStatus status = factory.getTestResult(test, &result);
    return Outcome{status.isOk(), status.getServiceSpecificError(), result.strValue};
}

// Three answers make three matches: error 7, error 7, then the PASS result. After that the rule no
// longer matches and the store answers. Calls with another test number do not use an answer up.
// Several tests share this text as a scenario file, as a file for stub add and as standard input.
constexpr const char* kCameraFailsTwice = R"({"rules": [
    {"id": "camera", "method": "getTestResult", "args": {"test": 3},
     "answers": [{"error": {"code": 7, "message": "camera busy"}},
                 {"error": {"code": 7, "message": "camera busy"}},
                 {"result": {"intValue": 0, "strValue": "camera: PASS"}}]}]})";

// The call for test 4 comes first to show that a call the rule does not match leaves its answers
// untouched: the three calls for test 3 after it still get 7, 7 and the result.
TEST_F(Simulator, ARuleFailsTwiceThenAnswersThenTheStoreAnswers) {
    serve(kCameraFailsTwice);
    auto factory = connect();
    ASSERT_NE(factory, nullptr);
    const struct {
        int32_t test;
        Outcome expected;
    } calls[] = {
        {4, {false, 2, ""}},  // another test: the store, where nothing was written
        {3, {false, 7, ""}}, {3, {false, 7, ""}}, {3, {true, 0, "camera: PASS"}},
        {3, {false, 2, ""}},  // the rule is used up
    };
    for (size_t i = 0; i < std::size(calls); ++i) {
        SCOPED_TRACE("call " + std::to_string(i + 1));
        const Outcome got = testResult(*factory, calls[i].test);
        EXPECT_EQ(got.ok, calls[i].expected.ok);
        EXPECT_EQ(got.serviceSpecific, calls[i].expected.serviceSpecific);
        EXPECT_EQ(got.strValue, calls[i].expected.strValue);
    }
    const json listed = ctlJson({"stub", "list"});
    // Five calls were made, but only the three that the rule answered count: neither test 4 nor
    // the fourth call for test 3 is a match.
    EXPECT_EQ(listed["rules"][0]["matched"], 3) << listed.dump();
}

// The same scenario and the same calls give the same answers, delays included.
TEST_F(Simulator, TheSameScenarioAndCallsGiveTheSameJournal) {
    // The first rule takes tests 1 and 2, three times in all, with a random delay of 1 to 30 ms on
    // its error. The second has no arguments and no limit, so it takes every getTestResult call
    // that the first leaves.
    const std::string scenario = R"({"rules": [
        {"method": "getTestResult", "args": {"test": {"min": 1, "max": 2}}, "times": 3,
         "answers": [{"error": {"code": 9}, "delayMs": {"min": 1, "max": 30}}, {}]},
        {"method": "getTestResult", "answer": {"exception": {"code": "EX_ILLEGAL_STATE",
                                                             "message": "not now"}}}]})";
    std::vector<json> runs;
    for (int run = 0; run < 2; ++run) {
        serve(scenario);
        auto factory = connect();
        ASSERT_NE(factory, nullptr);
        // Traced through the rules: test 1 gets error 9, test 2 the store's answer, test 5 the
        // second rule's exception, test 1 the store's answer as the third and last match, and the
        // final 2 and 1 the exception again.
        for (int32_t test : {1, 2, 5, 1, 2, 1}) testResult(*factory, test);
        json answers = json::array();
        const json journal = ctlJson({"journal"});
        // Each call is copied, not bound to a const reference, because it may lack "error" or
        // "result". On a non-const json, operator[] adds a null for a missing key, while on a
        // const one a missing key is not allowed.
        for (json call : journal["calls"]) {
            // Only these five fields are compared; times and durations differ from run to run.
            // Their order gives the indexes used below: runs[0][2][2] is the first run, its third
            // call, the error.
            answers.push_back(
                {call["args"], call["ok"], call["error"], call["result"], call["rule"]});
        }
        runs.push_back(answers);
        // Ends this service before the next round publishes the same name.
        service.reset();
    }
    EXPECT_EQ(runs[0], runs[1]);
    ASSERT_EQ(runs[0].size(), 6u);
    // Test 5 falls through to the second rule: an exception, as written.
    EXPECT_EQ(runs[0][2][2]["exception"], -5) << runs[0][2].dump();
    EXPECT_EQ(runs[0][2][2]["message"], "not now");
    // The third match of the first rule uses its last answer, the store's; then it is used up.
    EXPECT_EQ(runs[0][3][2]["serviceSpecific"], 2) << runs[0][3].dump();
    EXPECT_EQ(runs[0][4][2]["exception"], -5) << runs[0][4].dump();
}

TEST_F(Simulator, ADelayShowsInTheCallsLatency) {
    // Has to stay equal to the delayMs written in the scenario text on the next line.
    constexpr int kDelayMs = 300;
    serve(R"({"rules": [{"method": "getFuseState", "answer": {"result": 1, "delayMs": 300}}]})");
    auto factory = connect();
    ASSERT_NE(factory, nullptr);
    int32_t fuse = 0;
    // A steady clock is not moved by changes to the system time. Only a lower bound is checked,
    // since a busy machine may add any amount to the 300 ms.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(factory->getFuseState(&fuse).isOk());
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(fuse, 1);
    EXPECT_GE(took, std::chrono::milliseconds(kDelayMs));
    const json journal = ctlJson({"journal", "--method", "getFuseState"});
    ASSERT_EQ(journal["calls"].size(), 1u) << journal.dump();
    // The journal counts in microseconds, so 300 ms becomes at least 300000. This is the service's
    // own measure, next to the caller's measure above.
    EXPECT_GE(journal["calls"][0]["durationUs"].get<int64_t>(), kDelayMs * 1000);
}

TEST_F(Simulator, DieEndsTheServiceDuringTheCall) {
    serve(R"({"rules": [{"id": "crash", "method": "getFuseState", "answer": {"die": true}}]})");
    // The monitor has to be watching before the call is made, since the call ends the service and
    // there is no later chance to ask it for the journal.
    ChildProcess monitor({kTool, "monitor", "--name", "station"});
    ASSERT_TRUE(monitor.waitForLine("zqfactory: monitoring"));
    auto factory = connect();
    ASSERT_NE(factory, nullptr);
    // The death is told on a binder thread of this process, as on a device.
    ABinderProcess_startThreadPool();
    // The recipient takes a plain function pointer, so its lambda cannot capture; a static can be
    // reached without that. It is set to zero below because a static keeps its value when the test
    // is repeated in one process.
    static std::atomic<int> deaths{0};
    deaths = 0;
    AIBinder_DeathRecipient* recipient = AIBinder_DeathRecipient_new([](void*) { ++deaths; });
    ASSERT_EQ(AIBinder_linkToDeath(binder.get(), recipient, nullptr), STATUS_OK);
    int32_t fuse = 0;
    EXPECT_EQ(factory->getFuseState(&fuse).getStatus(), STATUS_DEAD_OBJECT);
    // Read without a wait: the death has to have been told by the time the call returns its
    // dead-object status.
    EXPECT_EQ(deaths.load(), 1);
    // The exit status comes from the service ending itself as the rule says; the test sends it no
    // signal.
    EXPECT_EQ(service->wait(), 70);
    // Deleted only after the death was told, so the recipient is still there when the callback
    // runs.
    AIBinder_DeathRecipient_delete(recipient);
    // The call that ended it was shown before the end.
    EXPECT_TRUE(monitor.waitForLineWith(
        R"(getFuseState {} -> STATUS_DEAD_OBJECT "the service ended during the call, as rule \"crash\" says")"));
}

TEST_F(Simulator, AHeldCallIsPendingUntilTheRuleIsClearedThenAnswered) {
    serve(R"({"rules": [{"id": "stuck", "method": "getTestResult", "answer": {"hang": true}}]})");
    ChildProcess monitor({kTool, "monitor", "--name", "station"});
    ASSERT_TRUE(monitor.waitForLine("zqfactory: monitoring"));
    auto factory = connect();
    ASSERT_NE(factory, nullptr);
    // The call blocks until the rule is cleared, so it needs a thread of its own. The future's
    // destructor waits for that thread too, and factory is captured by reference: the rule has to
    // be cleared before the test leaves this scope.
    auto call = std::async(std::launch::async, [&] { return testResult(*factory, 1); });
    // Journaled, verified and shown while it is held.
    EXPECT_TRUE(monitor.waitForLineWith(R"(getTestResult {"test":1} -> pending (rule "stuck"))"));
    // A held call already has its journal entry, marked pending and without "ok". The same entry
    // is completed later, which is why the journal still has one call at the end.
    const json held = ctlJson({"journal"});
    ASSERT_EQ(held["calls"].size(), 1u) << held.dump();
    EXPECT_EQ(held["calls"][0]["pending"], true);
    EXPECT_FALSE(held["calls"][0].contains("ok"));
    EXPECT_EQ(ctl({"verify", "getTestResult", "--count", "1"}).exitStatus, 0);
    // The space after the 1 keeps a count such as 10 from matching.
    EXPECT_NE(runWithInput({kTool, "dump", "--name", "station"}, "").out.find("calls held: 1 "),
              std::string::npos);
    // A wait of zero only asks for the present state. It comes after the other checks, so it shows
    // that the call was still held while the journal, verify and the dump answered.
    EXPECT_EQ(call.wait_for(0s), std::future_status::timeout) << "the call was answered";

    const Separated cleared = ctl({"stub", "clear", "stuck"});
    EXPECT_EQ(cleared.exitStatus, 0) << cleared.errors;
    ASSERT_EQ(call.wait_for(10s), std::future_status::ready);
    // Clearing the rule does not fail the call. It goes on to the store, whose answer for a test
    // with no result written is error 2.
    EXPECT_EQ(call.get().serviceSpecific, 2) << "after the rule, the store answers";
    EXPECT_TRUE(monitor.waitForLineWith(R"(getTestResult {"test":1} -> error 2 )"));
    const json answered = ctlJson({"journal"});
    ASSERT_EQ(answered["calls"].size(), 1u) << answered.dump();
    EXPECT_FALSE(answered["calls"][0].contains("pending"));
    EXPECT_EQ(answered["calls"][0]["error"]["serviceSpecific"], 2);
}

// A held call keeps a binder thread: it ends with its caller, and only so many are held.
TEST_F(Simulator, HeldCallsEndWithTheirCallerAndAreBounded) {
    // The delay of 600000 ms is ten minutes, far longer than the test waits anywhere. The slow
    // call can therefore end in time only through its caller's end or the clearing of its rule.
    serve(R"({"rules": [
        {"id": "stuck", "method": "usbPlugControl", "answer": {"hang": true}},
        {"id": "slow", "method": "rtJtagCtrl", "answer": {"result": {"intValue": 0}, "delayMs": 600000}}]})");
    for (const std::string method : {"usbPlugControl", "rtJtagCtrl"}) {
        SCOPED_TRACE(method);
        // The tool gives up after one second and ends with status 4. Its process is then gone
        // while the service still holds the call.
        EXPECT_EQ(runWithInput({kTool, "call", "-n", "station", "--timeout", "1", method, "x"}, "")
                      .exitStatus,
                  4);
        // The service learns of the caller's end a little later than this test does, so the
        // journal is polled until the last entry is no longer pending.
        const json calls = journalOnceItHolds(method, [](const json& found) {
            return !found.empty() && !found.back().contains("pending");
        });
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back()["error"]["message"], "the caller ended while the call was held")
            << calls.dump();
    }

    auto factory = connect();
    ASSERT_NE(factory, nullptr);
    // Has to be above the limit of 8 held calls, so that some are refused: with 12 there are 4.
    constexpr size_t kCalls = 12;
    std::vector<std::future<::ndk::ScopedAStatus>> calls;
    for (size_t i = 0; i < kCalls; ++i) {
        // Each call needs its own thread, since up to eight of them block. The result is local to
        // the lambda, and only the status is handed back.
        calls.push_back(std::async(std::launch::async, [&factory] {
            IFacIntStr result;
            return factory->usbPlugControl("x", &result);
        }));
    }
    // 8 held, and the others answered at once.
    const json journal = journalOnceItHolds("usbPlugControl", [&](const json& found) {
        // The journal also has the usbPlugControl call from the loop above, which ended with an
        // error. So 12 + 1 = 13 entries are awaited, of which 12 - 8 + 1 = 5 are settled; a held
        // call has no "error" yet.
        size_t settled = 0;
        for (const json& call : found) settled += call.contains("error") ? 1 : 0;
        return found.size() == kCalls + 1 && settled == kCalls - 8 + 1;
    });
    size_t refused = 0;
    for (const json& call : journal) {
        // Leaves out the held calls and the first entry, the loop's call, whose error has another
        // message. What remains are the calls refused for the limit.
        if (call.value("pending", false) || call["sequence"] == journal[0]["sequence"]) continue;
        ++refused;
        EXPECT_EQ(call["error"]["exception"], EX_ILLEGAL_STATE) << call.dump();
        EXPECT_NE(
            call["error"]["message"].get<std::string>().find("the simulator holds 8 calls already"),
            std::string::npos);
    }
    EXPECT_EQ(refused, kCalls - 8);
    // Threads are left for every other call and for ctl, which lets the held ones go.
    int32_t fuse = 0;
    EXPECT_TRUE(factory->getFuseState(&fuse).isOk());
    // The eight futures are waited on below, so the rule has to go first.
    EXPECT_EQ(ctl({"stub", "clear", "stuck"}).exitStatus, 0);
    size_t answered = 0;
    for (auto& call : calls) {
        ASSERT_EQ(call.wait_for(10s), std::future_status::ready);
        // A refused call is told apart by EX_ILLEGAL_STATE alone. The order of the futures says
        // nothing about which calls were held, so they are counted, not checked by position.
        answered += call.get().getExceptionCode() != EX_ILLEGAL_STATE ? 1 : 0;
    }
    EXPECT_EQ(answered, 8u) << "the held calls get the store's answer";

    // A delayed call whose rule is cleared is answered at once, as the rule said.
    auto delayed = std::async(std::launch::async, [&factory] {
        // Starts at -1 so that the 0 expected below can only come from the rule's answer, not from
        // a result that was left untouched.
        IFacIntStr result{-1, ""};
        const bool ok = factory->rtJtagCtrl("x", &result).isOk();
        return ok ? result.intValue : -1;
    });
    // The clear may only come once the service has taken the call, or the store would answer it
    // without the rule. The last entry is looked at because the loop's own rtJtagCtrl call left an
    // earlier, settled one.
    journalOnceItHolds("rtJtagCtrl", [](const json& found) {
        return !found.empty() && found.back().value("pending", false);
    });
    EXPECT_EQ(ctl({"stub", "clear", "slow"}).exitStatus, 0);
    ASSERT_EQ(delayed.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(delayed.get(), 0);
}

TEST_F(Simulator, VerifyChecksTheCallsTheJournalHolds) {
    serve(kCameraFailsTwice);
    auto factory = connect();
    ASSERT_NE(factory, nullptr);
    // Gives sequence numbers 1 to 4. The first three use up the camera rule, and the call for test
    // 5 goes to the store. The counts in the rows below rest on exactly these four calls.
    for (int32_t test : {3, 3, 3, 5}) testResult(*factory, test);
    // Each row is one ctl run: its arguments, its exit status and a text looked for in both
    // outputs together. Status 0 is a success, 6 an expectation the journal does not meet, and 2 a
    // command that is refused. The order matters at the end: the row that clears the journal has
    // to follow those that need its calls.
    const struct {
        std::vector<std::string> args;
        int exitStatus;
        std::string says;
    } rows[] = {
        {{"verify", "getTestResult", "--args", R"({"test": 3})", "--count", "3"}, 0, "verified"},
        {{"verify", "getTestResult", "--count", "4"}, 0, "verified"},
        {{"verify", "getTestResult", "--args", R"({"test": {"min": 4}})"}, 0, "found 1"},
        {{"verify", "getTestResult", "--args", R"({"test": 3})", "--count", "2"},
         6,
         "expected exactly 2 calls of getTestResult matching {\"test\":3}, found 3"},
        {{"verify", "getTestResult", "--args", R"({"test": 3})", "--at-least", "4"},
         6,
         "\"camera busy\""},
        {{"verify", "getFuseState"}, 6, "the journal holds 0 calls of getFuseState"},
        {{"verify", "getTestResult", "--args", R"({"tset": 3})"}, 2, "did you mean test?"},
        {{"verify", "getTestResult", "--count", "1", "--at-least", "1"}, 2, "excludes"},
        {{"journal", "--since", "3"}, 0, "getTestResult {\"test\":5}"},
        {{"journal", "--since", "noon"}, 2, "a UTC time such as"},
        {{"journal", "--method", "getTestResult", "--since", "2000-01-01T00:00:00.5Z"},
         0,
         "getTestResult {\"test\":5}"},
        {{"stub", "clear", "nothing"}, 2, "no rule \"nothing\""},
        {{"stub", "add", R"({"method": "getFuseState", "answer": {"result": "x"}})"},
         2,
         "the rules given: rule.answer.result: expected an int32"},
        // Refused as verify refuses them, and never clamped or taken as "no limit".
        {{"journal", "--method", "getTestReslt"}, 2, "no method \"getTestReslt\"; did you mean"},
        {{"journal", "--since", "99999999999999999999"},
         2,
         "99999999999999999999 is past any journal sequence number"},
        {{"journal", "--since", "99999-01-01T00:00:00Z"},
         2,
         "expected a journal sequence number, a clock time as the journal prints it"},
        {{"journal", "--since", "23:59:59.999"}, 0, "getTestResult {\"test\":5}"},
        {{"journal", "--since", "25:00:00"}, 2, "a clock time as the journal prints it"},
        {{"verify", "getTestResult", "--count", "9223372036854775808"},
         2,
         "--count: 9223372036854775808 is past the largest value it takes"},
        {{"verify", "getTestResult", "--at-least", "1e3"}, 2, "expected a whole number"},
        {{"--timeout", "nan", "stub", "list"}, 2, "--timeout: expected a finite number"},
        {{"--timeout", "inf", "stub", "list"}, 2, "--timeout: expected a finite number"},
        {{"--timeout", "-1", "stub", "list"}, 2, "--timeout: expected a finite number"},
        {{"stub", "add", "/"}, 2, "ctl stub add: / is a folder, not a file"},
        {{"journal", "clear"}, 0, "journal cleared"},
        {{"verify", "getTestResult", "--count", "0"}, 0, "verified"},
    };
    // A time in the future gives an empty list, not a missing or null one.
    EXPECT_EQ(ctlJson({"journal", "--since", "2999-01-01T00:00:00Z"})["calls"], json::array());
    // A sequence number is exclusive: since 3 leaves only call 4.
    EXPECT_EQ(ctlJson({"journal", "--since", "3"})["calls"].size(), 1u);
    // The time of a call as the journal prints it takes that call and those after it.
    const json second = ctlJson({"journal"})["calls"][1];
    // Cuts the clock out of a full time. In 2000-01-01T23:59:59.999Z the date and the T take
    // positions 0 to 10, so 12 characters from position 11 are 23:59:59.999.
    const std::string clock = second["time"].get<std::string>().substr(11, 12);
    const json since = ctlJson({"journal", "--since", clock});
    ASSERT_FALSE(since["calls"].empty()) << since.dump();
    // Calls are quick enough that the first may share the second's millisecond and be taken as
    // well, so the list may start at 1 or 2. It has to end at 4 in either case.
    EXPECT_LE(since["calls"][0]["sequence"], 2) << clock;
    EXPECT_EQ(since["calls"].back()["sequence"], 4) << clock;
    // Runs after the checks above, since one of the rows empties the journal they read.
    for (const auto& row : rows) {
        SCOPED_TRACE(json(row.args).dump());
        const Separated ran = ctl(row.args);
        EXPECT_EQ(ran.exitStatus, row.exitStatus) << ran.out << ran.errors;
        EXPECT_NE((ran.out + ran.errors).find(row.says), std::string::npos)
            << ran.out << ran.errors;
    }
}

// A record is shown by what it holds: an Fmd event's empty strings and zeros are left out of the
// journal's and the monitor's lines unless asked for; the JSON forms keep every field.
TEST_F(Simulator, TheJournalAndTheMonitorShowRecordsByWhatTheyHold) {
    serve(R"({"rules": []})");
    // Two monitors watch the same call, one with the short form and one with every field, so the
    // difference between their lines comes from the option alone.
    ChildProcess compact({kTool, "monitor", "--name", "station"});
    ChildProcess everyField({kTool, "monitor", "--name", "station", "--all-fields"});
    ASSERT_TRUE(compact.waitForLine("zqfactory: monitoring"));
    ASSERT_TRUE(everyField.waitForLine("zqfactory: monitoring"));
    // The second event sends a zero explicitly, yet it is expected as {} below: a field that holds
    // its default is left out whether or not the caller wrote it.
    const Separated called =
        runWithInput({kTool, "call", "--name", "station", "sendFmdData",
                      R"({"intValue1":1,"events":[{"strValue1":"boot"},{"intValue2":0}]})"},
                     "");
    ASSERT_EQ(called.exitStatus, 0) << called.errors;
    const std::string shown =
        R"(sendFmdData {"message":{"intValue1":1,"events":[{"strValue1":"boot"},{}]}} -> )";
    EXPECT_TRUE(compact.waitForLineWith(shown));
    EXPECT_TRUE(everyField.waitForLineWith(R"("strValue17":"")"));
    const Separated journal = ctl({"journal"});
    EXPECT_NE(journal.out.find(shown), std::string::npos) << journal.out;
    // The first event was sent without strValue2, so the name must not appear at all in the short
    // form.
    EXPECT_EQ(journal.out.find(R"("strValue2")"), std::string::npos) << journal.out;
    const Separated full = ctl({"journal", "--all-fields"});
    EXPECT_NE(
        full.out.find(
            R"({"intValue1":0,"intValue2":0,"intValue3":0,"strValue1":"boot","strValue2":"")"),
        std::string::npos)
        << full.out;
    const json entries = ctlJson({"journal"});
    ASSERT_EQ(entries["calls"].size(), 1u) << entries.dump();
    // This field was never sent. It is in the JSON form because that form prints the whole record,
    // defaults included.
    EXPECT_EQ(entries["calls"][0]["args"]["message"]["events"][1]["strValue17"], "");
    EXPECT_EQ(entries["calls"][0]["args"]["message"]["intValue2"], 0);
}

TEST_F(Simulator, RulesChangeWithoutARestartAndTheJournalStaysBounded) {
    // A journal of three is small enough for the five calls below to overflow it.
    serve(R"({"rules": []})", {"--journal-size", "3"});
    auto factory = connect();
    ASSERT_NE(factory, nullptr);
    const Separated added = ctl({"stub", "add", writeFile("more.json", kCameraFailsTwice)});
    EXPECT_EQ(added.exitStatus, 0) << added.errors;
    EXPECT_EQ(testResult(*factory, 3).serviceSpecific, 7);
    // With the call for test 3 before them, these make sequences 1 to 5. The journal keeps the
    // newest three, so its first entry is sequence 3, while "received" still counts all five.
    for (int32_t test : {6, 7, 8, 9}) testResult(*factory, test);
    const json journal = ctlJson({"journal"});
    ASSERT_EQ(journal["calls"].size(), 3u) << journal.dump();
    EXPECT_EQ(journal["calls"][0]["sequence"], 3);
    EXPECT_EQ(journal["received"], 5);
    EXPECT_EQ(journal["calls"][2]["pid"], getpid());
    // Without a rule's name every rule is cleared. Only one of the camera rule's three answers has
    // been used, so without the clear the next call would get error 7 again and not the store's 2.
    EXPECT_EQ(ctl({"stub", "clear"}).exitStatus, 0);
    EXPECT_EQ(testResult(*factory, 3).serviceSpecific, 2);
}

// A reboot flow as a station meets it: the DDR test fails until the reboot command, and a rule
// added at run time with a priority goes before the file's.
TEST_F(Simulator, ScenarioStatesPrioritiesAndResetWithoutARestart) {
    // The rules share the state of the scenario "ddr", which begins as "Started". The first and
    // third answer the same method but need different states, and only the second changes the
    // state. The watchdog call therefore decides which DDR answer comes next.
    serve(R"({"rules": [
        {"id": "fails", "method": "rtDDRTest", "scenario": "ddr", "requiredState": "Started",
         "answer": {"result": {"intValue": 1, "strValue": "DDR: FAIL"}}},
        {"id": "reboot", "method": "rtWatchdogCtrl", "scenario": "ddr", "newState": "rebooted",
         "answer": {"result": {"intValue": 0, "strValue": "rebooting"}}},
        {"id": "passes", "method": "rtDDRTest", "scenario": "ddr", "requiredState": "rebooted",
         "answer": {"result": {"intValue": 0, "strValue": "DDR: PASS"}}}]})");
    auto factory = connect();
    ASSERT_NE(factory, nullptr);
    // The arguments are arbitrary, since no rule here looks at them. The expectation inside does
    // not end the test; a failed call would return an empty string and fail the caller's
    // comparison too.
    auto ddr = [&factory] {
        IFacIntStr result;
        EXPECT_TRUE(factory->rtDDRTest("full", "4G", "walk", &result).isOk());
        return result.strValue;
    };
    IFacIntStr rebooted;
    EXPECT_EQ(ddr(), "DDR: FAIL");
    EXPECT_EQ(ddr(), "DDR: FAIL");
    EXPECT_TRUE(factory->rtWatchdogCtrl("reboot", &rebooted).isOk());
    EXPECT_EQ(ddr(), "DDR: PASS");
    // The library reads a list of pairs that begin with a string as an object, so this is
    // {"ddr":"rebooted"} and not a nested array.
    EXPECT_EQ(ctlJson({"stub", "list"})["scenarios"], json({{"ddr", "rebooted"}}));
    const Separated listed = ctl({"stub", "list"});
    EXPECT_NE(listed.out.find("scenario \"ddr\": state \"rebooted\""), std::string::npos)
        << listed.out;

    // Puts the scenario back to its first state and the match counts to zero. The rules and the
    // journal stay as they are.
    const Separated reset = ctl({"reset"});
    EXPECT_EQ(reset.exitStatus, 0) << reset.errors;
    EXPECT_NE(reset.out.find("reset the match counts of 3 rules"), std::string::npos) << reset.out;
    EXPECT_EQ(ddr(), "DDR: FAIL");
    const json afterReset = ctlJson({"stub", "list"});
    // The one match is the DDR call just made after the reset; the two from before it are no
    // longer counted.
    EXPECT_EQ(afterReset["rules"][0]["matched"], 1) << afterReset.dump();
    EXPECT_EQ(afterReset["rules"][1]["matched"], 0) << afterReset.dump();
    // Two failing DDR calls, the reboot, the passing DDR call and the one after the reset.
    EXPECT_EQ(ctlJson({"journal"})["calls"].size(), 5u) << "the journal stays";

    // Matches every rtDDRTest call, whatever the state. Who answers thus depends on the order of
    // the rules alone. It is handed to stub add as the text itself, not as a file name.
    const std::string always =
        R"({"method": "rtDDRTest", "answer": {"result": {"intValue": 0, "strValue": "added"}}})";
    EXPECT_EQ(ctl({"stub", "add", always}).exitStatus, 0);
    EXPECT_EQ(ddr(), "DDR: FAIL") << "after the file's rules of the same priority";
    EXPECT_EQ(ctl({"stub", "clear"}).exitStatus, 0);
    // The first process has to give the name up before the second takes it, and the proxy is then
    // fetched again because the old one points to the ended process.
    service.reset();
    serve(R"({"rules": [{"id": "fails", "method": "rtDDRTest",
                         "answer": {"result": {"intValue": 1, "strValue": "DDR: FAIL"}}}]})");
    factory = connect();
    ASSERT_NE(factory, nullptr);
    // The same rule as before, now with the lowest priority that is accepted. That is enough to go
    // before a file's rule that names none, and stub list shows it first.
    const Separated first = ctl({"stub", "add", "--priority", "1", always});
    EXPECT_EQ(first.exitStatus, 0) << first.errors;
    EXPECT_EQ(ddr(), "added");
    EXPECT_EQ(ctlJson({"stub", "list"})["rules"][0]["priority"], 1);
    const Separated withPriority = ctl({"stub", "list"});
    EXPECT_NE(withPriority.out.find("matched 1  priority 1  (the rules given: rule)"),
              std::string::npos)
        << withPriority.out;
    const Separated refused = ctl({"stub", "add", "--priority", "0", always});
    EXPECT_EQ(refused.exitStatus, 2);
    EXPECT_NE(refused.errors.find("the priority is a whole number from 1"), std::string::npos)
        << refused.errors;
}

// The calls of `batch` for these lines, as it prints them: one JSON answer a line.
std::string batchAnswers(const std::string& name, const std::string& calls) {
    // Returns only standard output, and the exit status is not checked. The service is named by an
    // argument because recordings use it with the recorder as well as with the station.
    const Separated ran = runWithInput({kTool, "batch", "--name", name}, calls);
    return ran.out;
}

// Every line ends with a newline, the last one too, as batch reads one call a line.
std::string repeatedCalls(const std::string& line, int times) {
    std::string calls;
    for (int i = 0; i < times; ++i) calls += line + "\n";
    return calls;
}

// The same seed fails the same calls; another seed fails others; either fails about its share.
TEST_F(Simulator, AProbabilityFailsTheSameCallsForTheSameSeed) {
    const std::string scenario = R"({"rules": [{"method": "getFuseState", "probability": 0.25,
                                                "answer": {"error": {"code": 9, "message": "flaky"}}}]})";
    // With 400 calls at 0.25, 400 × 0.25 = 100 failures are expected. The standard deviation is
    // the root of 400 × 0.25 × 0.75 = 75, about 8.7, so the bounds of 50 and 150 used below lie
    // 5.8 deviations away.
    const std::string calls = repeatedCalls(R"({"method": "getFuseState"})", 400);
    std::vector<std::string> runs;
    // The first two runs share a seed and have to be equal; the third has to differ from them.
    for (const char* seed : {"11", "11", "12"}) {
        serve(scenario, {"--seed", seed});
        runs.push_back(batchAnswers("station", calls));
        service.reset();
    }
    EXPECT_EQ(runs[0], runs[1]);
    EXPECT_NE(runs[0], runs[2]);
    for (const std::string& run : runs) {
        size_t failed = 0;
        // Counts the rule's message in the answers, which holds as long as an answer carries it
        // once.
        for (size_t at = run.find("flaky"); at != std::string::npos;
             at = run.find("flaky", at + 1)) {
            ++failed;
        }
        // 100 expected; the bound is some six standard deviations wide.
        EXPECT_GT(failed, 50u);
        EXPECT_LT(failed, 150u);
    }
}

TEST_F(Simulator, AMonitorShowsOnlyTheMethodsItMatchesAndStopsAtItsTimeout) {
    serve(R"({"rules": []})");
    // The timeout of three seconds has to leave time for the calls below, which must arrive while
    // the monitor still watches.
    ChildProcess matching({kTool, "monitor", "--name", "station", "--match", "getTestResult",
                           "--match", "rtJtagCtrl", "--timeout", "3"});
    ASSERT_TRUE(matching.waitForLine("zqfactory: monitoring"));
    auto factory = connect();
    ASSERT_NE(factory, nullptr);
    int32_t fuse = 0;
    // A call that is not matched comes before and after the matched one, so the filter is seen to
    // work on both sides of a line that is shown.
    factory->getFuseState(&fuse);
    testResult(*factory, 8);
    factory->getFuseState(&fuse);
    EXPECT_EQ(matching.wait(), 0) << "the timeout ends it as a success";
    // Read after the process has ended, so this is all it printed and the absence of getFuseState
    // is final.
    const std::string shown = matching.readAll();
    EXPECT_NE(shown.find("getTestResult {\"test\":8}"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("getFuseState"), std::string::npos) << shown;

    const Separated unknown =
        runWithInput({kTool, "monitor", "--name", "station", "--match", "getFuseStat"}, "");
    EXPECT_EQ(unknown.exitStatus, 2);
    EXPECT_NE(unknown.errors.find("monitor --match: no method \"getFuseStat\"; did you mean"),
              std::string::npos)
        << unknown.errors;

    // A stopped service never takes the monitor: the timeout ends the wait.
    ASSERT_TRUE(service->stopNow());
    const Separated stopped =
        runWithInput({kTool, "monitor", "--name", "station", "--timeout", "1", "--json"}, "");
    // Here the timeout is a failure, status 4, because the monitor never began to watch. The one
    // above had begun, so its timeout ended it with 0.
    EXPECT_EQ(stopped.exitStatus, 4);
    EXPECT_NE(stopped.out.find("did not take the monitor within the timeout"), std::string::npos)
        << stopped.out;
    // Lets the service run again, so that it is not left stopped when the fixture ends it.
    kill(service->pid(), SIGCONT);
}

// Returns only when every write end of the pipe is closed, in all processes. A read error ends it
// like the end of the input, with the text so far.
std::string readToEnd(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = read(fd, buffer, sizeof(buffer))) > 0;) {
        text.append(buffer, static_cast<size_t>(got));
    }
    return text;
}

// The status is the command's own result as the binder call gives it; the two texts are what the
// service wrote to the caller's descriptors.
struct ShellOutcome {
    binder_status_t status;
    std::string out;
    std::string err;
};

// Runs the service's shell command from this process, `input` on its stdin.
ShellOutcome shellCommand(AIBinder* binder, std::vector<const char*> args,
                          const std::string& input = "") {
    Pipe in = makePipe();
    Pipe out = makePipe();
    Pipe err = makePipe();
    // All the input is written before the command starts, with nobody reading yet. It therefore
    // has to fit in the pipe's buffer, or this write would block.
    EXPECT_EQ(write(in.writeEnd.get(), input.data(), input.size()),
              static_cast<ssize_t>(input.size()));
    // Without this close the service would wait for more input after the last byte, since this
    // process would still hold a write end.
    in.writeEnd.set(-1);
    ShellOutcome outcome;
    outcome.status =
        AIBinder_Host_shellCommand(binder, in.readEnd.get(), out.writeEnd.get(), err.writeEnd.get(),
                                   args.data(), static_cast<uint32_t>(args.size()));
    // This process's own write ends have to be closed before the reads, or readToEnd would never
    // see the end of the output.
    out.writeEnd.set(-1);
    err.writeEnd.set(-1);
    outcome.out = readToEnd(out.readEnd.get());
    outcome.err = readToEnd(err.readEnd.get());
    return outcome;
}

// Nested counts that POSIX regcomp compiled into 7 GB over 40 s, in whichever process read them.
constexpr const char* kExplosivePattern =
    R"j({"rules": [{"method": "rtDDRTest", "args": {"mode": {"matches": "((a{1,255}){1,255}){1,255}"}}, "answer": {}}]})j";

TEST_F(Simulator, ControlCommandsArriveAsTheShellCommandOfTheBinder) {
    serve(R"({"rules": []})");
    auto factory = connect();
    ASSERT_NE(factory, nullptr);
    testResult(*factory, 6);

    // Straight to the binder, the filter is a JSON object; ctl takes the same filter as --method.
    const ShellOutcome journal =
        shellCommand(binder.get(), {"journal", R"({"method": "getTestResult"})"});
    EXPECT_EQ(journal.status, STATUS_OK) << journal.err;
    const json answer = json::parse(journal.out);
    ASSERT_EQ(answer["calls"].size(), 1u) << journal.out;
    EXPECT_EQ(answer["calls"][0]["args"], json({{"test", 6}}));

    // The rules on the caller's stdin, from this process and through the tool's.
    const ShellOutcome added = shellCommand(
        binder.get(), {"stub", "add", "-"},
        R"({"rules": [{"method": "getTestResult", "args": {"test": 4}, "answer": {"error": {"code": 9, "message": "busy"}}}]})");
    EXPECT_EQ(added.status, STATUS_OK) << added.out;
    EXPECT_EQ(testResult(*factory, 4).serviceSpecific, 9);
    const Separated fromTool =
        runWithInput({kTool, "ctl", "--name", "station", "stub", "add", "-"}, kCameraFailsTwice);
    EXPECT_EQ(fromTool.exitStatus, 0) << fromTool.errors;
    // Rules are added to those in place: test 3 is answered by the set just added, and the earlier
    // rule for test 4 stays and is checked again further down.
    EXPECT_EQ(testResult(*factory, 3).serviceSpecific, 7);
    const Separated badRules = runWithInput({kTool, "ctl", "--name", "station", "stub", "add", "-"},
                                            R"({"rules": [{"method": "no"}]})");
    EXPECT_EQ(badRules.exitStatus, 2);
    EXPECT_NE(badRules.errors.find("stdin: rules[0].method"), std::string::npos) << badRules.errors;
    // A pattern past what RE2 allows is refused by ctl, and by the service itself when it comes
    // straight to the shell command, which goes on answering.
    const Separated explosive =
        runWithInput({kTool, "ctl", "--name", "station", "stub", "add", "-"}, kExplosivePattern);
    EXPECT_EQ(explosive.exitStatus, 2);
    EXPECT_NE(explosive.errors.find("stdin: rules[0].args.mode.matches: "), std::string::npos)
        << explosive.errors;
    const ShellOutcome refused =
        shellCommand(binder.get(), {"stub", "add", "-"}, kExplosivePattern);
    // The reason comes on the output descriptor, as part of the answer, and names the same
    // position in the rules as ctl does.
    EXPECT_EQ(refused.status, STATUS_BAD_VALUE) << refused.out;
    EXPECT_NE(refused.out.find("stdin: rules[0].args.mode.matches: "), std::string::npos)
        << refused.out;
    // Shows that the service still runs and that the refused rules changed nothing: test 4 keeps
    // the 9 of the first set.
    EXPECT_EQ(testResult(*factory, 4).serviceSpecific, 9);
    // A priority goes with the rules on stdin, before those in place.
    const Separated first = runWithInput(
        {kTool, "ctl", "--name", "station", "stub", "add", "--priority", "1", "-"},
        R"({"method": "getTestResult", "args": {"test": 4}, "answer": {"error": {"code": 12}}})");
    EXPECT_EQ(first.exitStatus, 0) << first.errors;
    // Two rules now match test 4. The one with priority 1 was added last but goes first, so the
    // code is 12 and no longer 9.
    EXPECT_EQ(testResult(*factory, 4).serviceSpecific, 12);

    // An unknown command is refused on the output and explained on the error descriptor.
    const ShellOutcome unknown = shellCommand(binder.get(), {"restart"});
    EXPECT_EQ(unknown.status, STATUS_BAD_VALUE);
    EXPECT_EQ(json::parse(unknown.out)["ok"], false);
    // A reverse search that may only match at position 0 asks whether the text starts with "usage:
    // ".
    EXPECT_EQ(unknown.err.rfind("usage: ", 0), 0u) << unknown.err;

    // The dump is the plain dump, whatever its arguments.
    const Separated dump = runWithInput({kTool, "dump", "--name", "station", "journal"}, "");
    // Three rules were accepted: the 9 for test 4, the camera rule and the 12 for test 4. The
    // refused sets are not counted. The extra word "journal" on the command line does not turn the
    // dump into a journal.
    EXPECT_NE(dump.out.find("scenario rules: 3\n"), std::string::npos) << dump.out;
}

// A caller's descriptor that has gone, that nobody reads or that never gives its input: the
// service ends that read or write and goes on answering every other call.
TEST_F(Simulator, CallersDescriptorsHoldUpNoOtherCall) {
    serve(R"({"rules": []})");
    auto factory = connect();
    ASSERT_NE(factory, nullptr);
    int32_t fuse = 0;
    {
        // Written to after its reader has gone: the write fails, the service stays.
        Pipe gone = makePipe();
        // With the only read end closed, a write by the service fails, and by default raises
        // SIGPIPE, which would end the process.
        gone.readEnd.set(-1);
        EXPECT_NE(AIBinder_dump(binder.get(), gone.writeEnd.get(), nullptr, 0), STATUS_OK);
        const char* list[] = {"stub", "list"};
        // The -1 descriptors stand for a caller that gives no input and no error output, so the
        // closed pipe is the only one the command can write to.
        EXPECT_NE(AIBinder_Host_shellCommand(binder.get(), -1, gone.writeEnd.get(), -1, list, 2),
                  STATUS_OK);
        EXPECT_TRUE(factory->getFuseState(&fuse).isOk());
    }
    // More callers than the service has threads: rules on an input that never ends, dumps into
    // an output that is full. Each gives up after two seconds.
    const std::string input = folder + "/input";
    const std::string output = folder + "/output";
    ASSERT_EQ(mkfifo(input.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(output.c_str(), 0600), 0);
    // Opened for both reading and writing, a FIFO on Linux does not wait for a peer. Holding its
    // write end open also means that a reader never sees the end of the input: it waits for data
    // that does not come.
    const ::ndk::ScopedFileDescriptor writerThatNeverWrites(
        open(input.c_str(), O_RDWR | O_CLOEXEC));
    // Keeps a reader on the FIFO, so that writing to it blocks and does not fail. It does not
    // block itself, so that the loop below ends when the FIFO is full.
    const ::ndk::ScopedFileDescriptor readerThatNeverReads(
        open(output.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    const std::string page(4096, 'x');
    while (write(readerThatNeverReads.get(), page.data(), page.size()) > 0) {
    }
    std::vector<std::unique_ptr<ChildProcess>> callers;
    // Makes 40 callers, half of them stuck on input and half on output.
    for (int i = 0; i < 20; ++i) {
        // The shell only sets up the redirections: $0 is the tool and $1 the FIFO. With exec the
        // tool takes the shell's place, so the child waited for below is the tool itself.
        callers.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{
            "/bin/sh", "-c",
            R"(exec "$0" ctl -n station --timeout 2 stub add - < "$1" 2>/dev/null)", kTool,
            input}));
        callers.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{
            "/bin/sh", "-c", R"(exec "$0" dump -n station --timeout 2 > "$1" 2>/dev/null)", kTool,
            output}));
    }
    // Polls the dump for at least five seconds. The space after the count keeps 4 from matching
    // 40. Each dump is itself another call that has to be answered while the callers are stuck.
    auto waitedOn = [&](const std::string& count) {
        for (int tries = 0; tries < 500; ++tries) {
            const Separated dump = runWithInput({kTool, "dump", "--name", "station"}, "");
            if (dump.out.find("callers waited on: " + count + " ") != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    };
    // Of the 40 callers, just four are waited on at once. The service has threads left, which the
    // next two calls make use of.
    ASSERT_TRUE(waitedOn("4"));
    EXPECT_TRUE(factory->getFuseState(&fuse).isOk());
    const Separated listed =
        runWithInput({kTool, "ctl", "-n", "station", "--timeout", "5", "stub", "list"}, "");
    EXPECT_EQ(listed.exitStatus, 0) << listed.errors;
    // Those waited on end with their callers.
    for (auto& caller : callers) caller->wait();
    EXPECT_TRUE(waitedOn("0"));
}

TEST_F(Simulator, MonitorsSeeTheCallsOfAnotherClient) {
    serve(kCameraFailsTwice);
    // One monitor prints text and one prints JSON. Both have to report that they watch before the
    // call is made, or they could miss it.
    ChildProcess text({kTool, "monitor", "--name", "station"});
    ChildProcess asJson({kTool, "monitor", "--name", "station", "--json"});
    ASSERT_TRUE(text.waitForLine("zqfactory: monitoring \"station\""));
    ASSERT_TRUE(asJson.waitForLine(R"({"ok":true,"monitoring":"station"})"));
    auto factory = connect();
    ASSERT_NE(factory, nullptr);
    testResult(*factory, 3);
    EXPECT_TRUE(text.waitForLineWith(" getTestResult {\"test\":3} -> error 7 \"camera busy\""));
    EXPECT_TRUE(asJson.waitForLineWith(
        R"("pid":)" + std::to_string(getpid()) + R"(,"uid":)" + std::to_string(getuid()) +
        R"(,"method":"getTestResult","args":{"test":3},"ok":false)"));

    // A monitor that goes away is dropped at once, and the others go on.
    EXPECT_NE(
        runWithInput({kTool, "dump", "--name", "station"}, "").out.find("monitors watching: 2\n"),
        std::string::npos);
    // Killed without a chance to sign off, so the service has to notice by itself that the monitor
    // has gone. The wait only makes sure that the process has ended.
    text.killNow();
    text.wait();
    bool dropped = false;
    // The service notices a moment after the death, so the dump is polled for about five seconds
    // at most before the check.
    for (int tries = 0; tries < 500 && !dropped; ++tries) {
        const Separated dump = runWithInput({kTool, "dump", "--name", "station"}, "");
        dropped = dump.out.find("monitors watching: 1\n") != std::string::npos;
        if (!dropped) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(dropped);
    // The second call of this test, so the monitor that is left has to show it as sequence 2.
    testResult(*factory, 3);
    EXPECT_TRUE(asJson.waitForLineWith(R"("sequence":2,)"));

    // When the service ends, so does its monitor.
    service->killNow();
    // A monitor that loses its service ends with 3, unlike the 0 and 4 of one that reaches its
    // timeout.
    EXPECT_EQ(asJson.wait(), 3);
}

// A stopped monitor holds up no call: the calls it cannot take are counted, and it is told.
TEST_F(Simulator, AMonitorThatFallsBehindHoldsUpNoCall) {
    serve(R"({"rules": []})");
    ChildProcess slow({kTool, "monitor", "--name", "station"});
    ASSERT_TRUE(slow.waitForLine("zqfactory: monitoring \"station\""));
    auto factory = connect();
    ASSERT_NE(factory, nullptr);
    // A stopped process keeps its descriptors open but reads nothing, so what the service sends to
    // it can only pile up.
    ASSERT_EQ(kill(slow.pid(), SIGSTOP), 0);
    // Enough calls to go past what can be kept for the monitor. Each has to get the store's usual
    // error 2, as if no one were watching.
    for (int i = 0; i < 1500; ++i) {
        ASSERT_EQ(testResult(*factory, 9).serviceSpecific, 2) << "call " << i;
    }
    ASSERT_EQ(kill(slow.pid(), SIGCONT), 0);
    EXPECT_TRUE(slow.waitForLineWith(" calls not shown: this monitor fell behind)"));
    // A call made after the gap has to be shown as usual: falling behind loses calls but does not
    // end the watching.
    testResult(*factory, 10);
    EXPECT_TRUE(slow.waitForLineWith(" getTestResult {\"test\":10} -> error 2"));
}

// A station client looks the service up as on a device; a runtime folder deep in a build tree
// is longer than a socket address holds.
TEST_F(Simulator, AClientFindsADefaultServeByTheDevicesNameInAFolderOfAnyLength) {
    std::string deep = folder;
    // Every round adds 101 characters until the path has at least 300, while a Unix socket address
    // on Linux holds 108 bytes. One level is made at a time, as create_directory does not make
    // parents and a single name may not exceed 255 bytes.
    while (deep.size() < 300) {
        deep += "/" + std::string(100, 'd');
        ASSERT_TRUE(std::filesystem::create_directory(deep));
    }
    // Replaces the directory that SetUp chose, before the service starts and before this process
    // looks anything up. The next test's SetUp sets it anew.
    setenv("BINDER_HOST_RUNTIME_DIR", (deep + "/run").c_str(), 1);
    // Started by hand because serve always passes a name and a scenario, and the point here is
    // what happens without them.
    service = std::make_unique<ChildProcess>(
        std::vector<std::string>{kTool, "serve", "--store", folder + "/" + nextStore()});
    ASSERT_TRUE(service->waitForLine("zqfactory: serving 'default'"));
    const std::string onDevice = std::string(IZqFactoryInterface::descriptor) + "/default";
    binder.set(AServiceManager_checkService(onDevice.c_str()));
    std::shared_ptr<IZqFactoryInterface> factory = IZqFactoryInterface::fromBinder(binder);
    ASSERT_NE(factory, nullptr);
    // Makes sure that the calls cross to the other process and do not end in an object of this
    // one.
    EXPECT_TRUE(factory->isRemote());
    EXPECT_EQ(testResult(*factory, 4).serviceSpecific, 2);
    EXPECT_EQ(runWithInput({kTool, "call", "getFuseState"}, "").exitStatus, 0);
}

TEST_F(Simulator, ABadScenarioIsRefusedAtItsPositionAndNothingIsServed) {
    // Each text has to be refused with the file, the path inside the JSON and the reason. The
    // second case has a valid rule before the bad one, which shows that one mistake refuses the
    // whole file and that positions count from 0.
    const struct {
        std::string scenario;
        std::string says;
    } cases[] = {
        {R"({"rules": [{"method": "getTestResult", "args": {"test": "3"}, "answer": {}}]})",
         "scenario.json: rules[0].args.test: expected an int32, not a string"},
        {R"({"rules": [{"method": "getTestResult", "answer": {}}, {"method": "nope", "answer": {}}]})",
         "scenario.json: rules[1].method: no method \"nope\""},
        {R"({"rules": [{"method": "getTestResult", "args": {"tst": 3}, "answer": {}}]})",
         "scenario.json: rules[0].args: getTestResult has no parameter \"tst\""},
        {R"({"rules": [{"method": "rtDDRTest", "args": {"mode": {"matches": "[a"}}, "answer": {}}]})",
         "scenario.json: rules[0].args.mode.matches: \"[a\" is not an RE2 regular expression"},
        {kExplosivePattern,
         "scenario.json: rules[0].args.mode.matches: \"((a{1,255}){1,255}){1,255}\" is not an "
         "RE2 regular expression"},
        {R"({"rules": [{"method": "getTestResult", "answer": {"result": {"intValue": 1.5}}}]})",
         "scenario.json: rules[0].answer.result.intValue: expected an int32"},
        {"{\"rules\": [", "scenario.json: not valid JSON"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        const std::string path = writeFile("scenario.json", c.scenario);
        const Separated ran = runWithInput({kTool, "serve", "--name", "station", "--store",
                                            folder + "/" + nextStore(), "--scenario", path},
                                           "");
        EXPECT_EQ(ran.exitStatus, 2);
        // The message names the file by its full path. The expected texts begin at the file's
        // name, so the folder with its slash is cut from the path and put before them.
        EXPECT_NE(ran.errors.find("cannot serve 'station': " + path.substr(0, path.rfind('/') + 1) +
                                  c.says),
                  std::string::npos)
            << ran.errors;
        EXPECT_EQ(ran.out, "") << "nothing was served";
        // Asked after the process has ended: a refused scenario must not leave the name published.
        EXPECT_EQ(AServiceManager_checkService(kStation.c_str()), nullptr);
    }
    const Separated missing = runWithInput(
        {kTool, "serve", "--name", "station", "--scenario", folder + "/absent.json"}, "");
    EXPECT_EQ(missing.exitStatus, 2);
    EXPECT_NE(missing.errors.find("absent.json: No such file"), std::string::npos)
        << missing.errors;
}

// A tiny service of the test's own: every call answers a result, a service-specific error or an
// exception in turn, numbered, so that a replay that mixed up the order would show.
class TakingTurns : public ForwardingService<TakingTurns> {
public:
    // One template answers whichever method is called. Result is that method's result type, and
    // the arguments are ignored, so an answer depends only on how many calls came before.
    template <auto Method, typename Result, typename... Args>
    ::ndk::ScopedAStatus handle(Result* result, const Args&...) {
        // Atomic, because binder may bring calls on several threads. Turn 1 is an exception, turn
        // 2 a result, turn 3 the service-specific error 3, turn 4 an exception again.
        const int32_t turn = ++mTurns;
        const std::string text = "turn " + std::to_string(turn);
        switch (turn % 3) {
            case 0:
                return ::ndk::ScopedAStatus::fromServiceSpecificErrorWithMessage(turn,
                                                                                 text.c_str());
            case 1:
                return ::ndk::ScopedAStatus::fromExceptionCodeWithMessage(EX_ILLEGAL_STATE,
                                                                          text.c_str());
            default:
                // A result of another type is left as it came, and the call still succeeds.
                if constexpr (std::is_same_v<Result, int32_t>) {
                    *result = turn;
                } else if constexpr (std::is_same_v<Result, IFacIntStr>) {
                    *result = IFacIntStr{turn, text};
                }
                return ::ndk::ScopedAStatus::ok();
        }
    }

private:
    // Shared by all methods: a call of one moves the turn of the next call of any other.
    std::atomic<int32_t> mTurns{0};
};

// Records the upstream's answers to `calls` through `zqfactory record`, then replays the file
// with `serve --scenario`: every answer's JSON must be the same, byte for byte.
void recordThenReplay(Simulator& test, const std::string& upstream, const std::string& calls,
                      const std::string& folder, std::string* recorded, std::string* replayed) {
    // The two answers are handed back through pointers because gtest's ASSERT macros need a
    // function that returns void.
    const std::string file = folder + "/recorded.json";
    ChildProcess recorder(
        {kTool, "record", "--upstream", upstream, "--name", "recorder", "--out", file});
    ASSERT_TRUE(recorder.waitForLine("zqfactory: recording 'recorder'"));
    *recorded = batchAnswers("recorder", calls);
    // A recording is ended with SIGTERM. The file is read only after the recorder has ended with
    // 0, when nothing more can be written to it.
    ASSERT_EQ(kill(recorder.pid(), SIGTERM), 0);
    EXPECT_EQ(recorder.wait(), 0);
    std::ifstream in(file);
    // The extra parentheses around the first iterator keep the compiler from reading this line as
    // a function declaration.
    const std::string scenario((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    // The station gets a fresh store, so data written in the upstream cannot help it: equal
    // answers have to come from the recorded scenario.
    test.serveScenario(scenario);
    *replayed = batchAnswers("station", calls);
}

// Nine calls, one a line. Test 3 is read three times and gives PASS, then FAIL twice, since a
// write stands between the first two reads. A replay thus has to keep the order of answers to
// equal arguments. Test 4 is never written and gives error 2.
constexpr const char* kStationCalls =
    R"({"method": "setTestResult", "args": {"test": 3, "value": "PASS"}}
{"method": "getTestResult", "args": {"test": 3}}
{"method": "getTestResult", "args": {"test": 4}}
{"method": "setTestResult", "args": {"test": 3, "value": "FAIL"}}
{"method": "getTestResult", "args": {"test": 3}}
{"method": "rtDDRTest", "args": {"mode": "fail", "size": "1", "pattern": "x"}}
{"method": "sendFmdOperation", "args": {"command": {"intValue1": 5, "strValue1": "boot"}}}
{"method": "oeminfo_Read_reused", "args": {"id": 7, "subId": 1, "size": 4}}
{"method": "getTestResult", "args": {"test": 3}}
)";

TEST_F(Simulator, ARecordingOfTheSimulatorReplaysItsAnswers) {
    // Runs beside the fixture's service, under another name and with its own store, as the station
    // is served only for the replay.
    ChildProcess upstream({kTool, "serve", "--name", "bench", "--store", folder + "/bench.db"});
    ASSERT_TRUE(upstream.waitForLine("zqfactory: serving 'bench'"));
    std::string recorded;
    std::string replayed;
    recordThenReplay(*this, "bench", kStationCalls, folder, &recorded, &replayed);
    // One answer for each of the nine calls, failures included. Equal but empty outputs would pass
    // the last comparison, so the content is checked first.
    EXPECT_EQ(std::count(recorded.begin(), recorded.end(), '\n'), 9);
    EXPECT_NE(recorded.find("\"strValue\":\"FAIL\""), std::string::npos) << recorded;
    EXPECT_NE(recorded.find("\"serviceSpecific\":2"), std::string::npos) << recorded;
    EXPECT_EQ(replayed, recorded);
}

TEST_F(Simulator, ARecordingOfAnotherServiceReplaysItsSequencesPerArguments) {
    ABinderProcess_startThreadPool();
    const auto tiny = ::ndk::SharedRefBase::make<TakingTurns>();
    const std::string tinyName = std::string(IZqFactoryInterface::descriptor) + "/tiny";
    // Published from this process, so the thread pool started above has to run for the recorder's
    // calls to be answered. The recorder is given just "tiny", the part after the slash.
    ASSERT_EQ(AServiceManager_addService(tiny->asBinder().get(), tinyName.c_str()), EX_NONE);
    std::string calls;
    // Twelve calls in a cycle of three, in step with the three kinds of answer. Test 1 gets turns
    // 1, 4, 7 and 10, all exceptions; test 2 gets 2, 5, 8 and 11, all results; getFuseState gets
    // 3, 6, 9 and 12, all errors. Within each the number changes, so a replay that mixed the order
    // or repeated an answer would differ.
    for (int i = 0; i < 4; ++i) {
        calls += R"({"method": "getTestResult", "args": {"test": 1}})"
                 "\n"
                 R"({"method": "getTestResult", "args": {"test": 2}})"
                 "\n"
                 R"({"method": "getFuseState"})"
                 "\n";
    }
    std::string recorded;
    std::string replayed;
    recordThenReplay(*this, "tiny", calls, folder, &recorded, &replayed);
    EXPECT_NE(recorded.find("\"exception\":-5,\"serviceSpecific\":0,\"message\":"
                            "\"getTestResult failed: EX_ILLEGAL_STATE (-5): turn 1\""),
              std::string::npos)
        << recorded;
    EXPECT_NE(recorded.find("\"serviceSpecific\":3"), std::string::npos) << recorded;
    EXPECT_NE(recorded.find("{\"intValue\":2,\"strValue\":\"turn 2\"}"), std::string::npos)
        << recorded;
    EXPECT_EQ(replayed, recorded);
}

TEST_F(Simulator, RecordRefusesWhatItCannotRecord) {
    // Status 3 is an upstream that cannot be reached, and 2 a command that is refused. In the
    // second case the upstream is the recorder's own name. The third has an absent upstream too
    // but ends with 2, so the output file is checked before the upstream is looked for.
    const struct {
        std::vector<std::string> args;
        int exitStatus;
        std::string says;
    } cases[] = {
        {{"--upstream", "absent", "--out", folder + "/r.json"},
         3,
         "cannot reach the upstream service \"absent\""},
        {{"--upstream", "recorder", "--out", folder + "/r.json"},
         2,
         "forward every call to itself"},
        {{"--upstream", "absent", "--out", folder}, 2, "cannot write " + folder},
        {{"--out", folder + "/r.json"}, 2, "--upstream is required"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(json(c.args).dump());
        std::vector<std::string> argv = {kTool, "record", "--name", "recorder"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const Separated ran = runWithInput(argv, "");
        EXPECT_EQ(ran.exitStatus, c.exitStatus) << ran.errors;
        EXPECT_NE(ran.errors.find(c.says), std::string::npos) << ran.errors;
    }
}

}  // namespace
}  // namespace zq_test
