// The zqfactory tool and its simulated service, as real processes.
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/MethodList.h>
#include <nlohmann/json.hpp>

#include "values/ArgumentFiles.h"

#include "support/ChildProcess.h"
#include "support/TemporaryFolder.h"

namespace zq_test {
namespace {

using nlohmann::json;

// The path comes from the build, so the tests run the tool that was just built and not one that
// happens to be installed.
const std::string kTool = ZQFACTORY_PATH;
// A service is registered under this name, a slash and its instance, which is the form several
// messages and the ready line are compared with.
const std::string kInterface = "vendor.orvex.hardware.zqfactoryinterface.IZqFactoryInterface";

std::string hexOf(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    // Unsigned, because a plain char may be negative from 0x80 up and the shift would then index
    // before the table. For 0xa5 the two steps append "a" and "5".
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 0xf];
    }
    return out;
}

// Bytes every value can hold: zero, 0x80-0xff, and sequences that are not UTF-8.
std::string binaryBytes(size_t size) {
    std::string bytes(size, '\0');
    // 151 is odd, so 256 bytes in a row take all 256 values once; i / 256 shifts every following
    // block by one so that blocks differ. Byte 0 is 0x00, byte 1 is 0x97 and byte 256 is 0x01,
    // which would expose data read back from the wrong block.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 151 + i / 256) & 0xff);
    return bytes;
}

// Gives each test its own folder, with the runtime folder and the store inside it, so tests do not
// see each other's services. The service starts only when a test asks for it.
class Zqfactory : public ::testing::Test {
protected:
    void SetUp() override {
        folder = makeTemporaryFolder("zqfactory-test");
        // Set in the test's own environment, from which every process it starts inherits it. That
        // is how the tool and the service find the same runtime folder without an option.
        setenv("BINDER_HOST_RUNTIME_DIR", (folder + "/run").c_str(), 1);
        store = folder + "/factory.db";
    }
    void TearDown() override {
        // The service goes before the folder that holds its store and its runtime files.
        service.reset();
        std::filesystem::remove_all(folder);
    }

    void startService() {
        // Held by a pointer so that a test can end the service and start another over the same
        // store path. Waiting for the line makes sure the service is serving before the first call
        // is sent.
        service = std::make_unique<ChildProcess>(
            std::vector<std::string>{kTool, "serve", "--name", "station", "--store", store});
        ASSERT_TRUE(service->waitForLine("zqfactory: serving 'station'"));
    }

    std::string writeFile(const std::string& name, const std::string& contents) {
        const std::string path = folder + "/" + name;
        // The stream is a temporary, so the file is written out and closed when the statement ends
        // and is complete before its path is returned. Binary mode keeps the bytes as given.
        std::ofstream(path, std::ios::binary) << contents;
        return path;
    }

    // Takes the arguments by value because the tool's path is put in front of them. Standard
    // output and errors come back apart, which the JSON checks depend on.
    Separated tool(std::vector<std::string> args, const std::string& input = "") {
        args.insert(args.begin(), kTool);
        return runWithInput(args, input);
    }

    std::string folder;
    std::string store;
    std::unique_ptr<ChildProcess> service;
};

// Under --json, standard output is exactly one strict JSON document and nothing else is said.
json onlyDocument(const Separated& ran) {
    EXPECT_EQ(ran.errors, "") << "under --json nothing goes to standard error";
    json document;
    try {
        document = json::parse(ran.out);
    } catch (const json::exception& e) {
        // Reported as a failure with the text that did not parse, instead of letting the exception
        // end the test without showing it. The returned document is then null.
        ADD_FAILURE() << "not one JSON document (" << e.what() << "): " << ran.out;
    }
    return document;
}

// A string the tool wrote under --json: always a JSON string, as strings on the interface are
// always valid UTF-8.
std::string bytesOf(const json& value) {
    EXPECT_TRUE(value.is_string()) << value.dump();
    // Asking a value of another type for its string would throw, so that case is recorded as a
    // failure and answered with an empty string.
    return value.is_string() ? value.get<std::string>() : std::string();
}

// One command line and what it must do. Rows run in order against one service, so a row may
// read back what an earlier one wrote.
struct Row {
    // The arguments without the tool's path, which tool() adds.
    std::vector<std::string> args;
    int exitStatus;
    // JSON pointer -> expected value; any entry means the output is checked as one document.
    std::vector<std::pair<std::string, json>> expect = {};
    // Looked for as a part of the output; empty means that it is not checked.
    std::string says = "";  // in standard output or errors
    std::string input = "";
    // Suspends the service before the row runs. Nothing continues it until the loop is over, so
    // such rows and those that expect silence stand last.
    bool stopServiceFirst = false;
};

TEST_F(Zqfactory, CommandLinesAgainstARealService) {
    startService();
    const std::string file64k = binaryBytes(64 * 1024);
    // 65536 bytes, the largest block that the service takes, as its refusal of anything above 64
    // KiB shows further down.
    const std::string path64k = writeFile("64k", file64k);
    // 1032192 bytes: below the 1040384 that one transaction carries, so it is sent and it is the
    // service that refuses it.
    const std::string path1m = writeFile("1m", binaryBytes(1024 * 1024 - 16 * 1024));
    // 1040384 bytes, exactly what the argument may hold. The file is therefore read, but the
    // request around it is larger than the data and passes the transaction's limit.
    const std::string pathLimit = writeFile("limit", binaryBytes(1024 * 1024 - 8 * 1024));
    // 1048577 bytes, more than the argument takes, so it is refused while reading and no request
    // is built.
    const std::string pathPastLimit = writeFile("past-limit", binaryBytes(1024 * 1024 + 1));
    // As JSON this is well below the 8323072 bytes that -d reads, so it parses, and the request
    // built from it is what proves too large.
    const std::string pathLongValue = writeFile(
        "long-value.json", json{{"item", 5}, {"value", std::string(2'000'000, 'v')}}.dump());
    // The length has to be given: the literal has a zero byte after its first letter, and without
    // the 6 the string would end there.
    const std::string notUtf8 = std::string("a\0b\xff\xc3(", 6);
    // An argument ends at a zero byte.
    const std::string notUtf8Argument = "b\xff\xc3(";
    // Ten bytes with a zero after the two-byte letter. It is valid UTF-8, unlike the strings
    // above, so it must come back whole.
    const std::string zeroInUtf8 = std::string("caf\xc3\xa9\0tail", 10);
    const std::string textStore = writeFile("notes.txt", "not a store\n");
    // Holds a tab, two other control bytes and 0x7f but no zero byte, so it can be passed as a
    // command-line argument.
    const std::string controls = std::string("tab\there\x01\x1f\x7f end");
    // Puts the command and the service's name in front of the given words, so the rows show only
    // what differs between them.
    auto callArgs = [](std::vector<std::string> args) {
        args.insert(args.begin(), {"call", "--name", "station"});
        return args;
    };
    // The order carries state. The first row stores "--json" under item 9 and the next ones read
    // it back. Id 21 gets a block of 2 bytes and then one of 3, which oeminfo_getinfo later
    // reports as 2 blocks and 5 bytes. The row that stops the service leaves it stopped, so the
    // rows after it must all expect no answer.
    const Row rows[] = {
        // Options after the method; "--" makes the rest values, so "--json" is sent as text.
        {callArgs({"setDeviceInfo", "9", "--json", "--", "--json"}), 0, {{"/result", 0}}},
        {callArgs({"getDeviceInfo", "9", "--json"}), 0, {{"/result/strValue", "--json"}}},
        {{"call", "--name=station", "--json", "getDeviceInfo", "9"}, 0, {{"/ok", true}}},
        {{"call", "-n", "station", "getDeviceInfo", "9"}, 0, {}, "strValue: \"--json\""},
        // A value is sent as written, brackets and commas included; an unknown option is refused.
        {callArgs({"setDeviceInfo", "12", "[SN-1,2]"}), 0},
        {callArgs({"getDeviceInfo", "12", "--json"}), 0, {{"/result/strValue", "[SN-1,2]"}}},
        {callArgs({"getDeviceInfo", "12", "--bogus"}), 2, {}, "call has no option \"--bogus\""},
        // Integers: decimal or 0x hex, nothing guessed at.
        {callArgs({"setTestResult", "010", "x", "--json"}),
         2,
         {{"/error/kind", "usage"}, {"/method", "setTestResult"}}},
        {callArgs({"setTestResult", "010", "x"}), 2, {}, "leading zero"},
        {callArgs({"getDeviceInfo", "08"}), 2, {}, "\"08\" is not an int32: a leading zero"},
        {callArgs({"getDeviceInfo", "-"}), 2, {}, "\"-\" is not an int32"},
        {callArgs({"getDeviceInfo", "+8"}), 2, {}, "\"+8\" is not an int32"},
        {callArgs({"getDeviceInfo", " 8"}), 2, {}, "\" 8\" is not an int32"},
        {callArgs({"getDeviceInfo", "0x"}), 2, {}, "is not an int32"},
        {callArgs({"getDeviceInfo", "2147483648"}), 2, {}, "out of range"},
        {callArgs({"getDeviceInfo", "-2147483648", "--json"}),
         1,
         {{"/error/kind", "service error"}}},
        {callArgs({"getBoundPlmnInfo", "0", "0x7fffffffffffffff", "--json"}),
         0,
         {{"/result/strValue", "slot 0 bound to PLMN 9223372036854775807"}}},
        {callArgs({"getBoundPlmnInfo", "0", "-9223372036854775808", "--json"}),
         0,
         {{"/result/strValue", "slot 0 bound to PLMN -9223372036854775808"}}},
        {callArgs({"getBoundPlmnInfo", "0", "9223372036854775808"}), 2, {}, "out of range"},
        // 2^64: one past what 64 bits hold, which would wrap to 0.
        {callArgs({"getBoundPlmnInfo", "0", "18446744073709551616"}), 2, {}, "out of range"},
        {callArgs({"getDeviceInfo", "0x80000000"}), 2, {}, "out of range"},
        {callArgs({"getDeviceInfo", "-0x1"}), 2, {}, "is not an int32"},
        // Edge values that are legal: digits a hex parser may treat apart, nothing at all.
        {callArgs({"oeminfo_write_reused", "21", "0", "2", "0959", "--json"}), 0, {{"/result", 0}}},
        {callArgs({"oeminfo_Read_reused", "21", "0", "2", "--json"}),
         0,
         {{"/result/byteValues", "0959"}}},
        {callArgs({"oeminfo_write", "22", "0", "", "--json"}), 0, {{"/result", 0}}},
        {callArgs({"oeminfo_write", "22", "1", "0g"}), 2, {}, "\"0g\" is not hex bytes"},
        {callArgs({"oeminfo_write", "22", "2", "abc"}), 2, {}, "\"abc\" is not hex bytes"},
        // "@" alone names no file: it is a value, and not hex.
        {callArgs({"oeminfo_write", "22", "3", "@"}), 2, {}, "\"@\" is not hex bytes"},
        // A record is a JSON object: nothing at all is refused as such, and said so.
        {callArgs({"sendFmdData", "", "--json"}),
         2,
         {{"/error/kind", "usage"}},
         "message (FmdMsg, a JSON object): not valid JSON"},
        // Two blocks of one id are two.
        {callArgs({"oeminfo_write_reused", "21", "1", "3", "0a0b0c"}), 0},
        {callArgs({"oeminfo_getinfo", "21", "--json"}),
         0,
         {{"/result/intValue1", 2}, {"/result/intValue2", 5}}},
        // Control characters in a string still make valid JSON, and come back as they were.
        {callArgs({"setDeviceInfo", "13", controls}), 0},
        {callArgs({"getDeviceInfo", "13", "--json"}), 0, {{"/result/strValue", controls}}},
        // A file that is not a store is refused before anything is served.
        {{"serve", "--name", "text", "--store", textStore}, 5, {}, textStore},
        // A mistyped method or record, an option the command does not take, help.
        {callArgs({"getDeviceInf", "8", "--json"}),
         2,
         {{"/error/kind", "usage"},
          {"/error/message",
           "no method \"getDeviceInf\"; did you mean getDeviceInfo or setDeviceInfo? (see: "
           "zqfactory methods)"}}},
        {{"describe", "FmdMgs"}, 2, {}, "did you mean FmdMsg?"},
        {{"version", "--store", "x"}, 2, {}, "--store"},
        {{"methods", "--name", "x", "--json"}, 2, {{"/error/kind", "usage"}}},
        {{"ctl", "stub", "list", "--", "x"}, 2, {}, "ctl stub list takes no values after --"},
        {{"methods", "--", "x"}, 2, {}, "methods takes no values after --"},
        {callArgs({"getFuseState", "--timeout", "-1"}),
         2,
         {},
         "--timeout: expected a finite number of 0 or more"},
        {{"call", "--help"}, 0, {}, "Usage: zqfactory call [OPTIONS]"},
        {{"call", "-h"}, 0, {}, "--timeout"},
        {{"--version"}, 0, {}, "interface vendor.orvex.hardware.zqfactoryinterface"},
        // Records as JSON: a duplicated, unknown or mistyped field is refused by its path.
        {callArgs({"sendFmdData",
                   R"({"events":[{"strValue1":"a"},{"strValue2":"b","strValue2":"c"}]})",
                   "--json"}),
         2,
         {{"/error/kind", "usage"}},
         "'events[1].strValue2' is given twice"},
        {callArgs({"sendFmdOperation", R"({"intValue9":1})"}), 2, {}, "did you mean intValue1"},
        {callArgs({"sendFmdOperation", R"({"intValue1":"1"})"}),
         2,
         {},
         "command.intValue1: expected an int32, not a string"},
        {callArgs(
             {"sendFmdData", R"({"intValue1":1,"events":[{"strValue1":"boot"},{}]})", "--json"}),
         0,
         {{"/result", 2}}},
        // Arguments as JSON keyed by parameter name, from the command line or standard input.
        {callArgs({"-d", R"({"item": 9, "value": "x"})", "setDeviceInfo", "--json"}),
         0,
         {{"/result", 0}}},
        {callArgs({"-d", R"({"item": 9, "valeu": "x"})", "setDeviceInfo"}),
         2,
         {},
         "no parameter \"valeu\"; did you mean value?"},
        {callArgs({"-d", R"({"item": 9, "item": 10, "value": "x"})", "setDeviceInfo"}),
         2,
         {},
         "'item' is given twice"},
        {callArgs({"-d", R"({"item": 9})", "setDeviceInfo"}), 2, {}, "'value' (string) is missing"},
        {callArgs({"-d", R"({"item": 9.0, "value": "x"})", "setDeviceInfo"}),
         2,
         {},
         "item: expected an int32, not a fractional number"},
        {callArgs({"-d", R"({"item": 9, "value": "x"} trailing)", "setDeviceInfo"}),
         2,
         {},
         "not valid JSON"},
        {callArgs({"-d", R"({"item": 9})", "getDeviceInfo", "9"}), 2, {}, "not both"},
        // A string that is not UTF-8 is refused before any call, as a device refuses it, however
        // it is given; UTF-8 with a zero byte round-trips.
        {callArgs({"setDeviceInfo", "10", notUtf8Argument}),
         2,
         {},
         "value: (not UTF-8) hex " + hexOf(notUtf8Argument) +
             " is not valid UTF-8, and a device refuses a string that is not"},
        {callArgs({"-d", "@-", "setDeviceInfo", "--json"}),
         2,
         {{"/error/kind", "usage"}},
         "",
         json{{"item", 10}, {"value", {{"hex", hexOf(notUtf8)}}}}.dump()},
        {callArgs({"-d", "@-", "setDeviceInfo"}),
         2,
         {},
         "hex is for bytes",
         json{{"item", 10}, {"value", {{"hex", hexOf(notUtf8)}}}}.dump()},
        {callArgs({"sendFmdOperation", "{\"strValue1\": \"" + notUtf8Argument + "\"}"}),
         2,
         {},
         "command (FmdCmdData, a JSON object): the text is not valid UTF-8, and a device refuses "
         "a string that is not"},
        {callArgs({"getDeviceInfo", "10", "--json"}), 1, {{"/error/serviceSpecific", 2}}},
        {callArgs({"-d", "@-", "setDeviceInfo"}),
         0,
         {},
         "",
         json{{"item", 11}, {"value", zeroInUtf8}}.dump()},
        {callArgs({"getDeviceInfo", "11", "--json"}), 0, {{"/result/strValue", zeroInUtf8}}},
        // Bytes from a file: a full OEM block, and one near the transaction's limit that reaches
        // the service (which refuses a block over 64 KiB).
        {callArgs({"oeminfo_write", "3", "65536", "@" + path64k, "--json"}), 0, {{"/result", 0}}},
        {callArgs({"oeminfo_Read", "3", "65536", "--json"}),
         0,
         {{"/result/byteValues", hexOf(file64k)}}},
        {callArgs({"oeminfo_write", "4", std::to_string(1024 * 1024 - 16 * 1024), "@" + path1m,
                   "--json"}),
         1,
         {{"/error/kind", "service error"},
          {"/error/exception", -8},
          {"/error/serviceSpecific", 22}}},
        {callArgs({"oeminfo_write", "4", "2", "@" + folder + "/absent"}), 2, {}, "cannot open"},
        // Input past what one call carries is not read on, and is named; a request past the
        // limit is said to be one, not passed off as the service's error.
        {callArgs({"oeminfo_write", "4", "2", "@" + pathPastLimit}),
         2,
         {},
         "oeminfo_write: data: '" + pathPastLimit +
             "' holds more than 1040384 bytes, the most this argument takes"},
        {callArgs({"oeminfo_write", "4", "2", "@-", "--json"}),
         2,
         {{"/error/kind", "usage"}},
         "data: standard input (@-) holds more than 1040384 bytes",
         binaryBytes(1024 * 1024 + 1)},
        {callArgs({"-d", "@-", "setDeviceInfo"}),
         2,
         {},
         "setDeviceInfo: -d: standard input (@-) holds more than 8323072 bytes",
         std::string(8 * 1024 * 1024 + 1, ' ')},
        {callArgs({"oeminfo_write", "4", "1040384", "@" + pathLimit, "--json"}),
         7,
         {{"/error/kind", "too large"}, {"/error/status", -2147483646}},
         "oeminfo_write: the request is 1040"},
        {callArgs({"-d", "@" + pathLongValue, "setDeviceInfo"}),
         7,
         {},
         "bytes; one transaction carries at most 1040384 bytes (1 MiB less 8 KiB), so nothing was "
         "sent"},
        // The service's own errors, and no service at all.
        {callArgs({"getDeviceInfo", "404", "--json"}),
         1,
         {{"/error/kind", "service error"},
          {"/error/status", 0},
          {"/error/exception", -8},
          {"/error/serviceSpecific", 2}}},
        {{"call", "--name", "nobody", "getFuseState", "--json"},
         3,
         {{"/error/kind", "unreachable"}, {"/error/status", -2}}},
        {{"dump", "--name", "station", "--json"}, 0, {{"/ok", true}}},
        {{"list", "--json"}, 0, {{"/services/0/name", "station"}, {"/services/0/answering", true}}},
        // A stopped service: the call gives up at its deadline and names the method.
        {callArgs({"getFuseState", "--timeout", "1", "--json"}),
         4,
         {{"/error/kind", "timeout"}, {"/error/status", -110}, {"/method", "getFuseState"}},
         "",
         "",
         true},
        {callArgs({"getFuseState", "--timeout", "1"}), 4, {}, "while waiting on getFuseState"},
        {{"list", "--json", "--timeout", "1"}, 0, {{"/services/0/answering", false}}},
        {{"batch", "--name", "station", "--timeout", "1"},
         4,
         {{"/error/kind", "timeout"}},
         "",
         "{\"method\": \"getFuseState\"}\n"},
    };
    for (const Row& row : rows) {
        std::string line;
        for (const std::string& arg : row.args) {
            // Cut to 60 characters an argument, which keeps the trace readable where a row passes
            // a long one.
            line += (line.empty() ? "" : " ") + arg.substr(0, 60);
        }
        SCOPED_TRACE(line);
        if (row.stopServiceFirst) {
            ASSERT_TRUE(service->stopNow());
        }
        // Arguments and input go to a new process for each row; what rows share is the service and
        // its store.
        const Separated ran = tool(row.args, row.input);
        EXPECT_EQ(ran.exitStatus, row.exitStatus) << ran.out << ran.errors;
        if (!row.expect.empty()) {
            const json document = onlyDocument(ran);
            // A document without "ok" counts as successful, so that the member may be absent where
            // the exit status is 0 but must be false where it is not.
            EXPECT_EQ(document.value("ok", true), row.exitStatus == 0);
            for (const auto& [pointer, expected] : row.expect) {
                const json::json_pointer at(pointer);
                // Tested before the document is indexed: a const document cannot supply a value
                // that is absent. The row goes on with its other pointers.
                if (!document.contains(at)) {
                    ADD_FAILURE() << pointer << " missing in " << ran.out;
                    continue;
                }
                if (expected.is_string()) {
                    // Strings go through bytesOf, which also insists on the type, and print as
                    // text when they differ.
                    EXPECT_EQ(bytesOf(document[at]), expected.get<std::string>()) << pointer;
                } else {
                    EXPECT_EQ(document[at], expected) << pointer;
                }
            }
        }
        if (!row.says.empty()) {
            // Searched in both streams joined, because an error goes to standard output under
            // --json and to standard error otherwise.
            EXPECT_NE((ran.out + ran.errors).find(row.says), std::string::npos)
                << ran.out << ran.errors;
        }
    }
    // A stopped process does not act on an ordinary termination signal until it is continued, so
    // the service is woken before the fixture ends it.
    kill(service->pid(), SIGCONT);
}

// With no limit, list waits out a stopped service and reports it answering once continued; a
// list that gave up at once would report it silent.
TEST_F(Zqfactory, ListWithoutATimeoutWaitsForAStoppedService) {
    startService();
    ASSERT_TRUE(service->stopNow());
    ChildProcess list({kTool, "list", "--json", "--timeout", "0"});
    // Gives list time to start and reach the stopped service. If it gave up at once, it would have
    // written its answer before the service is continued.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(kill(service->pid(), SIGCONT), 0);
    const std::string out = list.readAll();
    EXPECT_EQ(list.wait(), 0);
    // The form that does not throw: text that is not JSON gives a discarded value, which contains
    // nothing, so the assertion below fails and prints the output.
    const json listed = json::parse(out, nullptr, false);
    const json::json_pointer at("/services/0/answering");
    ASSERT_TRUE(listed.contains(at)) << out;
    EXPECT_EQ(listed[at], true) << out;
}

TEST_F(Zqfactory, MethodsAndDescribeCarryTheParameterNames) {
    const json table = onlyDocument(tool({"methods", "--json"}));
    std::vector<std::string> expected;
// Turns each entry of the interface's method lists into its name and ignores the other columns.
// The expected names, and their order, thus come from the lists themselves.
#define ZQ_NAME(name, ...) expected.push_back(#name);
    ZQFACTORY_METHODS(ZQ_NAME)
    ZQFACTORY_VERSION_QUERIES(ZQ_NAME)
#undef ZQ_NAME
    const json& methods = table["methods"];
    ASSERT_EQ(methods.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(methods[i]["name"], expected[i]);
        // The first 53 methods are numbered from 1 in list order, so index 5 has code 6. The two
        // version queries take reserved codes at the top, 16777215 and then 16777214, counting
        // down.
        EXPECT_EQ(methods[i]["code"], i < 53 ? i + 1 : (i == 53 ? 16777215 : 16777214));
    }
    // Index 5 is getBoundPlmnInfo, whose code is checked as 6 below. Its second parameter is the
    // 64-bit one, so this also shows that the kinds are told apart.
    EXPECT_EQ(methods[5]["parameters"],
              json::parse(R"([{"name":"slot","kind":"int32"},{"name":"plmn","kind":"int64"}])"));
    EXPECT_EQ(methods[38]["parameters"][2], json::parse(R"({"name":"data","kind":"bytes"})"));
    EXPECT_EQ(methods[21]["parameters"][0]["kind"], "FmdMsg");
    EXPECT_EQ(methods[34]["result"], "IFacIntByte");

    const json plmn = onlyDocument(tool({"describe", "getBoundPlmnInfo", "--json"}));
    EXPECT_EQ(plmn["method"]["code"], 6);
    EXPECT_EQ(plmn["method"]["resultFields"],
              json::parse(R"({"intValue":"int32","strValue":"string"})"));
    const json message = onlyDocument(tool({"describe", "FmdMsg", "--json"}));
    // The fields of a list's elements are described in place, so a reader need not ask for the
    // inner record separately.
    EXPECT_EQ(message["record"]["fields"]["events"]["listOf"], "FmdEvent");
    EXPECT_EQ(message["record"]["fields"]["events"]["fields"]["strValue17"], "string");

    const Separated text = tool({"describe", "oeminfo_write"});
    EXPECT_EQ(text.exitStatus, 0);
    EXPECT_NE(text.out.find("data  bytes"), std::string::npos) << text.out;
}

// No command takes two values from "@-" yet; one that did would find standard input used up, and
// the second value empty instead of refused.
TEST(ArgumentFiles, StandardInputIsReadOnlyOnce) {
    const TemporaryFolder scratch("zqfactory-stdin-");
    const std::string input = scratch.path() + "/input";
    std::ofstream(input, std::ios::binary) << "\x01\x02";
    // In a process of its own, as standard input is read once for the whole process.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string contents;
        std::string error;
        // The comparison with both bytes makes an empty or cut-off first read count as a failure,
        // not just an error return.
        const bool first = std::freopen(input.c_str(), "rb", stdin) != nullptr &&
                           zqfactory::readFileReference("@-", &contents, &error) &&
                           contents == "\x01\x02";
        // The second read has to fail and to say why: an empty success is the outcome this test
        // guards against.
        const bool refused =
            !zqfactory::readFileReference("@-", &contents, &error) &&
            error.find("standard input (@-) can be read only once") != std::string::npos;
        // Leaves without the exit handlers and buffered output copied from the parent, which would
        // otherwise run or appear twice. The status tells the parent which half failed.
        _exit(!first ? 1 : !refused ? 2 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit status to read, so that case is ruled out first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the first @- was not read whole; 2: the second was "
                                         "not refused";
}

// The tool's parameter names are the ones the interface's header declares, so `describe` and
// `-d` use the names a reader of the header knows.
TEST_F(Zqfactory, ParameterNamesAreTheHeadersOwn) {
    std::ifstream header(INTERFACE_HEADER);
    const std::string text((std::istreambuf_iterator<char>(header)), {});
    std::map<std::string, std::vector<std::string>> declared;
    // The negated class in the parameter list also matches line breaks, so a declaration that is
    // wrapped over several lines is found whole.
    const std::regex method(R"(virtual ::ndk::ScopedAStatus (\w+)\(([^)]*)\) = 0;)");
    for (std::sregex_iterator it(text.begin(), text.end(), method), end; it != end; ++it) {
        std::vector<std::string> names;
        // A named copy, because the inner iterator keeps pointing into the string it searches and
        // a temporary would be gone after the first step.
        const std::string parameters = (*it)[2];
        // Takes the word that stands before a comma or at the end. From "int32_t slot, int64_t
        // plmn, Info* out" it gives slot, plmn and out, and the last of these is dropped below as
        // the result.
        const std::regex name(R"((\w+)\s*(,|$))");
        for (std::sregex_iterator n(parameters.begin(), parameters.end(), name), last; n != last;
             ++n) {
            names.push_back((*n)[1]);
        }
        if (!names.empty()) names.pop_back();  // the result
        declared[(*it)[1]] = names;
    }
    const json table = onlyDocument(tool({"methods", "--json"}));
    // Equal counts make sure that the loop below, which walks the tool's table only, does not pass
    // over a method that the header alone declares.
    ASSERT_EQ(declared.size(), table["methods"].size());
    for (const json& described : table["methods"]) {
        SCOPED_TRACE(described["name"].get<std::string>());
        std::vector<std::string> names;
        for (const json& parameter : described["parameters"]) names.push_back(parameter["name"]);
        EXPECT_EQ(names, declared[described["name"]]);
    }
}

// A sample argument of each kind, as command-line text.
std::string argumentFor(const std::string& kind) {
    if (kind == "int32") return "1";
    // 2 to the power of 32, the smallest positive power of two that an int32 and its unsigned form
    // cannot hold, so the argument is a true 64-bit one.
    if (kind == "int64") return "0x100000000";
    if (kind == "string") return "station-7";
    if (kind == "bytes") return "00ff10";
    if (kind == "FmdMsg") return R"({"intValue1":1,"events":[{"strValue1":"boot"},{}]})";
    // The comma and the space inside a value check that the argument reaches the tool as one piece
    // and is not split.
    if (kind == "FmdCmdData") return R"({"intValue4":9,"strValue7":"calibrate, twice"})";
    // A new kind of parameter fails here with its name, instead of being sent as something the
    // tool would refuse for another reason.
    ADD_FAILURE() << "no sample argument for kind " << kind;
    return "";
}

TEST_F(Zqfactory, EveryMethodIsReachableAndPrintsJson) {
    startService();
    // The calls are built from the tool's own table, so a method added to it is exercised without
    // a change here.
    const json table = onlyDocument(tool({"methods", "--json"}));
    for (const json& method : table["methods"]) {
        const std::string name = method["name"];
        SCOPED_TRACE(name);
        std::vector<std::string> args = {"call", "--name", "station", "--json", name};
        for (const json& parameter : method["parameters"]) {
            // One sample for each parameter, in the table's order, which is the order the command
            // line expects.
            args.push_back(argumentFor(parameter["kind"]));
        }
        const Separated called = tool(args);
        // 0, or 1 when the simulator refuses these particular values; never a usage or
        // transport failure.
        ASSERT_TRUE(called.exitStatus == 0 || called.exitStatus == 1) << called.out;
        const json answer = onlyDocument(called);
        EXPECT_EQ(answer["method"], name);
        EXPECT_EQ(answer["code"], method["code"]);
        EXPECT_EQ(answer["ok"], called.exitStatus == 0);
        // A result is present exactly when the call succeeded, so a refusal cannot carry a
        // leftover result.
        EXPECT_EQ(answer.contains("result"), called.exitStatus == 0);
    }
}

TEST_F(Zqfactory, BatchCallsOverOneConnectionAndGoesOnAfterErrors) {
    startService();
    const std::string lines = R"({"method": "setDeviceInfo", "args": {"item": 1, "value": "one"}})"
                              "\n\n"
                              R"({"method": "getDeviceInfo", "args": {"item": 404}})"
                              "\n"
                              "not json\n"
                              R"({"method": "getDeviceInfo", "args": {"item": 1}})"
                              "\n"
                              R"({"method": "getFuseState"})"
                              "\n";
    const Separated ran = tool({"batch", "--name", "station"}, lines);
    // The first failure decides the exit status: the service's "not set".
    EXPECT_EQ(ran.exitStatus, 1);
    EXPECT_EQ(ran.errors, "");
    std::vector<json> results;
    std::istringstream out(ran.out);
    // Standard output holds one document a line here, unlike the single document of other
    // commands, so each line is parsed by itself.
    for (std::string line; std::getline(out, line);) results.push_back(json::parse(line));
    ASSERT_EQ(results.size(), 5u) << ran.out;
    EXPECT_EQ(results[0]["line"], 1);
    EXPECT_EQ(results[0]["ok"], true);
    EXPECT_EQ(results[1]["line"], 3);
    EXPECT_EQ(results[1]["error"]["serviceSpecific"], 2);
    EXPECT_EQ(results[2]["error"]["kind"], "usage");
    // The item written by the first line is read back after two failures, which shows that the
    // batch went on and the service kept its state.
    EXPECT_EQ(results[3]["result"]["strValue"], "one");
    EXPECT_EQ(results[4]["method"], "getFuseState");

    const Separated stopped = tool({"batch", "--name", "station", "--stop-on-error"}, lines);
    EXPECT_EQ(stopped.exitStatus, 1);
    EXPECT_EQ(std::count(stopped.out.begin(), stopped.out.end(), '\n'), 2) << stopped.out;

    // A request past the limit fails its own line, and the batch goes on over the connection;
    // a line longer than any call's JSON is not kept whole, and is refused by its number.
    const std::string tooLarge =
        json{{"method", "setDeviceInfo"},
             {"args", {{"item", 2}, {"value", std::string(1024 * 1024, 'v')}}}}
            .dump() +
        "\n" + std::string(R"({"method": "getFuseState"})") + "\n";
    // The first line is one byte over 8 MiB, the second parses but asks for too large a request,
    // and the third is an ordinary call that must still succeed.
    const Separated oversized = tool({"batch", "--name", "station"},
                                     std::string(8 * 1024 * 1024 + 1, 'x') + "\n" + tooLarge);
    // The lines fail as a usage error and then as too large. The status is that of the first,
    // although the second has a status of its own, 7.
    EXPECT_EQ(oversized.exitStatus, 2) << "the first failure's";
    std::vector<json> answers;
    std::istringstream answered(oversized.out);
    for (std::string line; std::getline(answered, line);) answers.push_back(json::parse(line));
    ASSERT_EQ(answers.size(), 3u) << oversized.out.substr(0, 1000);
    EXPECT_EQ(answers[0]["error"]["kind"], "usage");
    EXPECT_NE(answers[0]["error"]["message"].get<std::string>().find(
                  "line 1 is longer than 8323072 bytes"),
              std::string::npos);
    EXPECT_EQ(answers[1]["error"]["kind"], "too large");
    EXPECT_EQ(answers[2]["ok"], true);

    const Separated unreachable = tool({"batch", "--name", "nobody"}, lines);
    EXPECT_EQ(unreachable.exitStatus, 3);
    // Parsing the whole output as one document also shows that the failure is told once and not
    // for each line of the batch.
    EXPECT_EQ(json::parse(unreachable.out)["error"]["kind"], "unreachable");
}

TEST_F(Zqfactory, BashCompletesCommandsMethodsAndOptions) {
    const std::string script = writeFile("completion.bash", tool({"completion", "bash"}).out);
    // The one file in the folder that begins with "cam", so the cases that complete a file name
    // have a single answer.
    writeFile("camera.json", "{}");
    startService();
    // Each line as typed, the tool named by its path so that the script can ask it for the
    // services that answer; the last word is the one completed.
    const std::string self = "'" + kTool + "'";
    // An empty offer means that nothing may be suggested, as after a method has already been
    // given. Where several words are offered, they are compared in order.
    const struct {
        std::string line;
        std::string offers;
    } cases[] = {
        {"zqfactory de", "describe"},
        {"zqfactory call getDeviceI", "getDeviceInfo"},
        {"zqfactory call --name station getDeviceI", "getDeviceInfo"},
        {"zqfactory call getDeviceInfo getDeviceI", ""},
        // A flag takes no value: the word after it is the method.
        {"zqfactory call --json getDeviceI", "getDeviceInfo"},
        {"zqfactory call --json getDeviceInfo getDeviceI", ""},
        {"zqfactory call --json getB", "getBackgroundDebugMode getBoundPlmnInfo"},
        {"zqfactory describe FmdM", "FmdMsg"},
        {"zqfactory call --time", "--timeout"},
        {"zqfactory batch --stop", "--stop-on-error"},
        // Inner commands to every depth, with their own options and their group's.
        {"zqfactory ctl stub ''", "add list clear"},
        {"zqfactory ctl -n station stub l", "list"},
        {"zqfactory ctl journal ''", "clear"},
        {"zqfactory ctl journal --method getTestR", "getTestResult"},
        {"zqfactory ctl verify getTestR", "getTestResult"},
        {"zqfactory ctl verify getTestResult --count 3 --a", "--args --at-least"},
        {"zqfactory ctl stub list --ti", "--timeout"},
        {"zqfactory store import --f", "--force"},
        {"zqfactory store ''", "export import"},
        {"zqfactory completion ''", "bash"},
        // The services that answer, and files where a value names one.
        {self + " call -n ''", "station"},
        {self + " ctl --name st", "station"},
        {"zqfactory serve --scenario cam", "camera.json"},
        {"zqfactory run --store cam", "camera.json"},
        {"zqfactory call -d @cam", "@camera.json"},
        {"zqfactory call setDeviceInfo 8 @cam", "@camera.json"},
        {"zqfactory ctl stub add cam", "camera.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Does by hand what bash does on a Tab: fills COMP_WORDS, points COMP_CWORD at the last
        // word and calls the function. "zqfactory call getDeviceI" has three words, so the index
        // is 2; a pair of quotes at the end stands for an empty word. It runs in the test's folder
        // so that file names complete against the files there.
        const std::string program = "cd '" + folder + "' && source '" + script +
                                    "' && COMP_WORDS=(" + c.line +
                                    ") && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && _zqfactory && "
                                    "echo \"${COMPREPLY[*]}\"";
        const Separated ran = runWithInput({"/bin/bash", "-c", program}, "");
        EXPECT_EQ(ran.exitStatus, 0) << ran.errors;
        EXPECT_EQ(ran.errors, "");
        // echo adds the line end even when nothing is offered, so an empty offer is expected as a
        // lone line break.
        EXPECT_EQ(ran.out, c.offers + "\n");
    }
}

// The first words of the lines of one section of a command's --help ("Options:"), up to the
// blank line that ends it.
std::vector<std::string> helpSection(const std::string& help, const std::string& title) {
    std::vector<std::string> words;
    // The title must fill a line of its own, so the same word inside a description is not taken
    // for the section. A missing section gives an empty list.
    const size_t start = help.find("\n" + title + "\n");
    if (start == std::string::npos) return words;
    // The match begins at the line break before the title, so the title's length plus the two line
    // breaks leads to the first entry.
    std::istringstream lines(help.substr(start + title.size() + 2));
    for (std::string line; std::getline(lines, line) && !line.empty();) {
        // Entries are indented by exactly two spaces. A deeper line continues the description
        // above it and is passed over.
        if (line.size() > 2 && line[0] == ' ' && line[1] == ' ' && line[2] != ' ') {
            // From "  -n,--name TEXT" this takes "-n,--name". With no space after the word, the
            // length becomes larger than the line and substr stops at its end.
            words.push_back(line.substr(2, line.find(' ', 2) - 2));
        }
    }
    return words;
}

std::string troffText(const std::string& text) {
    std::string out;
    // The manual writes a minus sign as a backslash and a hyphen, since a bare hyphen may be set
    // as another character. "--name" becomes "\-\-name", and the searches have to look for that
    // form.
    for (const char c : text) out += c == '-' ? std::string("\\-") : std::string(1, c);
    return out;
}

TEST_F(Zqfactory, TheManualHasEveryCommandWithEveryOption) {
    const Separated page = tool({"manpage"});
    ASSERT_EQ(page.exitStatus, 0) << page.errors;
    // Every command the tool's help reaches, to every depth, as its help lists them.
    std::vector<std::vector<std::string>> toVisit = {{}};
    std::set<std::string> visited;
    while (!toVisit.empty()) {
        // Copied before the entry is removed, as a reference into the vector would no longer be
        // valid after pop_back().
        const std::vector<std::string> path = toVisit.back();
        toVisit.pop_back();
        std::vector<std::string> args = path;
        args.emplace_back("--help");
        const std::string help = tool(args).out;
        std::string command = "zqfactory";
        for (const std::string& word : path) command += " " + word;
        SCOPED_TRACE(command);
        visited.insert(command);
        // Each inner command is queued with its full path, so commands nested more deeply are
        // found through the help of their parents.
        for (const std::string& inner : helpSection(help, "Subcommands:")) {
            std::vector<std::string> deeper = path;
            deeper.push_back(inner);
            toVisit.push_back(deeper);
        }
        // The tool itself has no section of its own to look in; its visit only supplies the first
        // commands.
        if (path.empty()) continue;
        const size_t heading = page.out.find(".SS \"\\fB" + troffText(command) + "\\fR");
        ASSERT_NE(heading, std::string::npos) << "no section for the command";
        // The section ends at the next heading of either kind. A search that finds nothing gives
        // the largest value, so the minimum ignores it, and if both do, substr stops at the end of
        // the page.
        const size_t end =
            std::min(page.out.find("\n.SS ", heading + 1), page.out.find("\n.SH ", heading + 1));
        const std::string section = page.out.substr(heading, end - heading);
        for (const std::string& names : helpSection(help, "Options:")) {
            // One entry may name a short and a long form, as in "-n,--name", and the manual must
            // have both.
            std::istringstream each(names);
            for (std::string name; std::getline(each, name, ',');) {
                // The help options are left out of the comparison, so the manual need not repeat
                // them for each command.
                if (name == "-h" || name == "--help" || name == "--help-all") continue;
                EXPECT_NE(section.find("\\fB" + troffText(name) + "\\fR"), std::string::npos)
                    << name << " is not in its command's section:\n"
                    << section;
            }
        }
        for (const std::string& name : helpSection(help, "Positionals:")) {
            // Values a command takes by position are set in italics, where options are bold, so
            // the two searches differ.
            EXPECT_NE(section.find("\\fI" + name + "\\fR"), std::string::npos)
                << name << " is not in its command's section:\n"
                << section;
        }
    }
    // Guards the walk itself: if the help's layout changed and no inner command were found, the
    // loop above would have little to check and would pass.
    for (const char* deep : {"zqfactory ctl stub add", "zqfactory ctl journal clear",
                             "zqfactory store import", "zqfactory ctl verify"}) {
        EXPECT_EQ(visited.count(deep), 1U) << deep << " was not reached";
    }
    for (const char* section : {".SH \"EXIT STATUS\"", ".SH \"VALUES\"", ".SH \"JSON OUTPUT\"",
                                ".SH ENVIRONMENT", "zqfactory\\-scenario"}) {
        EXPECT_NE(page.out.find(section), std::string::npos) << section;
    }
    // The command that writes this page must not be described in it.
    EXPECT_EQ(page.out.find(".SS \"\\fBzqfactory manpage"), std::string::npos)
        << "the build's own command is in the manual";
}

// Help ends with what applies to the command: how values are written, the JSON output and the
// exit statuses for the commands that take the interface's values, and where the manual is.
TEST_F(Zqfactory, HelpFootersWhereTheyApply) {
    const struct {
        std::vector<std::string> args;
        bool valuesFooter;
    } cases[] = {
        {{"--help"}, true},
        {{"call", "--help"}, true},
        {{"batch", "--help"}, true},
        {{"serve", "--help"}, false},
        {{"completion", "--help"}, false},
        {{"ctl", "verify", "--help"}, false},
        {{"monitor", "--help"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const std::string help = tool(c.args).out;
        // Compared with the flag rather than just looked for, so a footer on a command it does not
        // apply to fails as well.
        EXPECT_EQ(help.find("Exit status: 0 success") != std::string::npos, c.valuesFooter) << help;
        EXPECT_EQ(help.find("Values: int32") != std::string::npos, c.valuesFooter) << help;
        EXPECT_NE(help.find("man zqfactory"), std::string::npos) << help;
    }
    EXPECT_NE(tool({"call", "--help"}).out.find("ARG...: the method's arguments"),
              std::string::npos);
    EXPECT_NE(tool({"serve", "--help"}).out.find("man zqfactory-scenario"), std::string::npos);
    EXPECT_NE(tool({"monitor", "--help"}).out.find("a stream of JSON documents, one a line"),
              std::string::npos);
}

// A service that cannot take the connection is not said to serve another interface, and a
// service that dies is said to by its status's name.
TEST_F(Zqfactory, AServiceThatDropsOrDiesIsToldAsSuch) {
    // A process receives its environment when it starts, so the limit applies to this service and
    // is taken back before anything else is started.
    setenv("BINDER_HOST_MAX_CONNECTIONS", "1", 1);
    startService();
    unsetenv("BINDER_HOST_MAX_CONNECTIONS");
    // The monitor keeps the one connection the service takes.
    ChildProcess monitor({kTool, "monitor", "--name", "station"});
    // The line shows that the monitor holds its connection. A call sent before that could have
    // been given the single place itself.
    ASSERT_TRUE(monitor.waitForLine("zqfactory: monitoring \"station\" (interrupt to stop)"));
    const Separated dropped = tool({"call", "--name", "station", "getFuseState"});
    EXPECT_EQ(dropped.exitStatus, 3) << dropped.errors;
    EXPECT_NE(dropped.errors.find("closed the connection before answering (STATUS_DEAD_OBJECT)"),
              std::string::npos)
        << dropped.errors;
    // A dropped connection says nothing about which interface the service has, so the message must
    // not blame that.
    EXPECT_EQ(dropped.errors.find("does not serve"), std::string::npos) << dropped.errors;
    // Both go before the second half, which starts a new service under the same name and on the
    // same store.
    monitor.killNow();
    service.reset();

    // Tells the service to die in answer to the call, which leaves the caller with a connection
    // that closes in the middle of it.
    const std::string scenario = writeFile(
        "die.json", R"({"rules": [{"method": "getFuseState", "answer": {"die": true}}]})");
    service = std::make_unique<ChildProcess>(std::vector<std::string>{
        kTool, "serve", "--name", "station", "--store", store, "--scenario", scenario});
    ASSERT_TRUE(service->waitForLineWith("zqfactory: serving 'station'"));
    const Separated died = tool({"call", "--name", "station", "getFuseState"});
    EXPECT_EQ(died.exitStatus, 3) << died.errors;
    EXPECT_NE(died.errors.find("the service died or closed the connection (STATUS_DEAD_OBJECT"),
              std::string::npos)
        << died.errors;
    // The status is given by its name; the bare number must not appear instead.
    EXPECT_EQ(died.errors.find("status -32"), std::string::npos) << died.errors;
}

// A runtime folder this user cannot read is not taken for one where nothing runs.
TEST_F(Zqfactory, ListSaysWhenItCannotReadTheRuntimeFolder) {
    // Permission bits do not stop root, so the folder made below would be readable and the case
    // could not arise.
    if (geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    const std::string closed = folder + "/closed";
    ASSERT_EQ(mkdir(closed.c_str(), 0), 0);
    setenv("BINDER_HOST_RUNTIME_DIR", closed.c_str(), 1);
    const Separated listed = tool({"list"});
    // Opened again before the checks, so that the fixture can list and remove the folder whatever
    // they find.
    chmod(closed.c_str(), 0700);
    EXPECT_EQ(listed.exitStatus, 3) << listed.out;
    EXPECT_NE(listed.errors.find("cannot read the runtime folder " + closed), std::string::npos)
        << listed.errors;
    EXPECT_NE(listed.errors.find("run zqfactory as that user"), std::string::npos) << listed.errors;
}

TEST_F(Zqfactory, AnAcknowledgedWriteSurvivesKillNine) {
    startService();
    // The exit status 0 is the acknowledgement: from here on the value has to survive.
    ASSERT_EQ(tool({"call", "-n", "station", "setTestResult", "3", "camera:PASS"}).exitStatus, 0);
    ASSERT_EQ(
        tool({"call", "-n", "station", "nv_common_write", "5", "imei", "15", "356938035643809"})
            .exitStatus,
        0);
    // SIGKILL cannot be caught, so the service gets no chance to write out or close anything.
    service->killNow();

    // The fixture's store path has not changed, so the new service opens the very files the killed
    // one left behind.
    startService();
    const json result =
        onlyDocument(tool({"call", "-n", "station", "--json", "getTestResult", "3"}));
    EXPECT_EQ(result["result"]["strValue"], "camera:PASS");
    const json nvItem = onlyDocument(
        tool({"call", "-n", "station", "--json", "nv_common_read", "5", "imei", "64"}));
    EXPECT_EQ(nvItem["result"]["strValue"], "356938035643809");
}

// The store's commands, with what they print and what they say on standard error together.
Completed said(std::vector<std::string> args) {
    // For checks that do not care which stream a message went to; tests that parse output use
    // tool(), which keeps the streams apart.
    args.insert(args.begin(), kTool);
    const Separated ran = runWithInput(args, "");
    return Completed{ran.exitStatus, ran.out + ran.errors};
}

Completed callStation(std::vector<std::string> args) {
    // Uses the name under which startService() serves, so the fixture's service must be running
    // for the call to be answered.
    args.insert(args.begin(), {"call", "-n", "station"});
    return said(args);
}

// Overwrites every page after the first (which holds the schema) of a store no one holds.
void corruptTables(const std::string& path) {
    const auto size = std::filesystem::file_size(path);
    // With a single page there would be nothing to overwrite, and the length below would be 0 or
    // wrap around.
    ASSERT_GT(size, 4096u);
    // Opening for reading and writing keeps the contents. Opening for output alone would empty the
    // file, and the test would then be about an empty store.
    std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(4096);
    // Writes exactly the bytes after the first page, so the file keeps its size and its header and
    // still opens as a database.
    out << std::string(size - 4096, '\xa5');
}

TEST_F(Zqfactory, ServeRefusesAStoreItCannotUse) {
    startService();
    // Puts real contents in the store before anything is refused or damaged.
    ASSERT_EQ(callStation({"setDeviceInfo", "5", "SN-1"}).exitStatus, 0);

    // A second service on the same file is refused at once.
    Completed second = said({"serve", "--name", "other", "--store", store});
    EXPECT_EQ(second.exitStatus, 5) << second.output;
    EXPECT_NE(second.output.find("cannot serve 'other': the store " + store +
                                 " is in use by another process"),
              std::string::npos)
        << second.output;

    // A damaged one is refused, naming the file and what to do.
    service->killNow();
    service.reset();
    // An import of its own export closes the store, which folds the write-ahead log the killed
    // service left into the file; the export alone leaves the log as it is.
    const Separated exported = tool({"store", "export", "--store", store});
    ASSERT_EQ(exported.exitStatus, 0) << exported.errors;
    ASSERT_TRUE(std::filesystem::exists(store + "-wal"));
    // The "-" makes the import read standard input, which here is the text of the export, and
    // --force lets it replace the store it came from.
    ASSERT_EQ(tool({"store", "import", "--store", store, "--force", "-"}, exported.out).exitStatus,
              0);
    // With the log gone, all the data is in the main file, so the damage done next cannot be
    // hidden by newer pages read from the log.
    ASSERT_FALSE(std::filesystem::exists(store + "-wal"));
    corruptTables(store);
    // The file opens; only its check finds the damage. A service that served it anyway would
    // run on, so its first line is what says which it did.
    ChildProcess damaged({kTool, "serve", "--name", "station", "--store", store}, true);
    const std::string first = damaged.lineStartingWith("zqfactory: ");
    EXPECT_NE(first.find("cannot serve 'station': the store " + store + " is damaged"),
              std::string::npos)
        << first;
    EXPECT_NE(first.find("zqfactory store import"), std::string::npos) << first;
    // Waits only when the line was a refusal: a service that had started would not end by itself,
    // and the test would hang instead of failing.
    if (first.rfind("zqfactory: cannot serve", 0) == 0) {
        EXPECT_EQ(damaged.wait(), 5);
    }
}

TEST_F(Zqfactory, ServeRefusesAStoreItCannotWrite) {
    // Root writes any file, so the service runs as an unprivileged user on root's store.
    if (geteuid() != 0 || !std::filesystem::exists("/usr/bin/setpriv")) {
        GTEST_SKIP() << "needs root and setpriv to run the service as another user";
    }
    // Runs what follows as user and group 65534 and without root's other groups, so that it has no
    // rights beyond everyone's.
    const std::vector<std::string> asNobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                               "--clear-groups"};
    std::vector<std::string> probe = asNobody;
    probe.insert(probe.end(), {kTool, "--version"});
    // Shows first that this user can run the tool at all. Otherwise the failure further down would
    // be about the program and not about the store.
    if (runToCompletion(probe).exitStatus != 0) {
        GTEST_SKIP() << "the build folder is not reachable by user 65534 (it is under a private "
                        "folder such as /root)";
    }
    // This service runs as root, so the store it creates belongs to root.
    startService();
    ASSERT_EQ(callStation({"setDeviceInfo", "5", "SN-1"}).exitStatus, 0);
    service->killNow();
    service.reset();
    // Mode 0755: the other user can enter the folder and see the store but cannot write there, so
    // the refusal comes from writing and not from a file it cannot find.
    std::filesystem::permissions(
        folder, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                    std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                    std::filesystem::perms::others_exec);
    std::vector<std::string> serve = asNobody;
    serve.insert(serve.end(), {kTool, "serve", "--name", "station", "--store", store});
    Completed refused = runToCompletion(serve);
    EXPECT_EQ(refused.exitStatus, 5) << refused.output;
    EXPECT_NE(refused.output.find("the store " + store + " cannot be written"), std::string::npos)
        << refused.output;
}

TEST_F(Zqfactory, AStoreThatStopsTakingWritesAnswersErrors) {
    startService();
    // Puts a block under id 7, so that the erase attempted later has something to remove and must
    // write to do so.
    ASSERT_EQ(callStation({"oeminfo_write", "7", "2", "beef"}).exitStatus, 0);
    ASSERT_EQ(callStation({"operationFmdEnvironment", "0", "station", "A"}).exitStatus, 0);
    // Every file of the store, whatever SQLite keeps beside the main one.
    std::vector<std::string> files;
    // Collected while the service runs, so that files SQLite keeps only as long as the store is
    // open are among them. They share the store's path as their beginning.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().string().rfind(store, 0) == 0) files.push_back(entry.path().string());
    }
    std::vector<std::string> freeze = {"/usr/bin/chattr", "+i"};
    freeze.insert(freeze.end(), files.begin(), files.end());
    // The user is checked first, so chattr runs for root alone. A file system without the
    // attribute skips the test instead of failing it.
    if (geteuid() != 0 || runToCompletion(freeze).exitStatus != 0) {
        GTEST_SKIP() << "needs root and a file system with immutable files (chattr +i)";
    }
    // Takes the attribute off again when the test ends, also after a failed assertion. The
    // fixture's clean-up runs later and could not remove files that are still immutable.
    struct Thaw {
        std::vector<std::string> command;
        ~Thaw() { runToCompletion(command); }
    } thaw{freeze};
    // Reuses the freezing command, so exactly the same files are thawed; only its second word
    // changes, from +i to -i.
    thaw.command[1] = "-i";

    // An insert, a removal and a change of another kind of record: each has to report the store's
    // failure instead of claiming success.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"setDeviceInfo", "5", "SN-2"},
          std::vector<std::string>{"oeminfo_erase", "7"},
          std::vector<std::string>{"operationFmdEnvironment", "1", "station", ""}}) {
        SCOPED_TRACE(args[0]);
        Completed refused = callStation(args);
        EXPECT_EQ(refused.exitStatus, 1) << refused.output;
        EXPECT_NE(refused.output.find("the factory store failed"), std::string::npos)
            << refused.output;
    }
    const json refusedWrite =
        onlyDocument(tool({"call", "-n", "station", "--json", "setDeviceInfo", "6", "SN-3"}));
    EXPECT_EQ(refusedWrite["error"]["serviceSpecific"], 5) << refusedWrite.dump();
    // The service is still there to say so.
    EXPECT_EQ(tool({"version", "--name", "station"}).exitStatus, 0);
}

TEST_F(Zqfactory, StoreExportAndImport) {
    startService();
    // Two entries and one operation, which are the counts that the exported state is checked for
    // below.
    ASSERT_EQ(callStation({"setDeviceInfo", "8", "SN-0042"}).exitStatus, 0);
    ASSERT_EQ(callStation({"oeminfo_write", "16", "4", "deadbeef"}).exitStatus, 0);
    ASSERT_EQ(callStation({"sendFmdOperation", R"({"strValue7": "calibrate"})"}).exitStatus, 0);
    // The running service holds the store, so the export has to be refused instead of reading it
    // in mid-use.
    Completed held = said({"store", "export", "--store", store});
    EXPECT_EQ(held.exitStatus, 5) << held.output;
    EXPECT_NE(held.output.find("in use by another process"), std::string::npos) << held.output;
    service->killNow();
    service.reset();

    Completed exported = said({"store", "export", "--store", store});
    ASSERT_EQ(exported.exitStatus, 0) << exported.output;
    const json state = json::parse(exported.output);
    EXPECT_EQ(state["entries"].size(), 2u);
    EXPECT_EQ(state["fmdLog"].size(), 1u);
    const std::string saved = folder + "/state.json";
    {
        std::ofstream out(saved);
        out << exported.output;
    }
    // The folder "copy" does not exist yet, so a successful import has to create it.
    const std::string copy = folder + "/copy/factory.db";
    Completed imported = said({"store", "import", "--store", copy, saved});
    ASSERT_EQ(imported.exitStatus, 0) << imported.output;
    // The texts are compared whole: exporting the copy gives exactly what was imported, so nothing
    // is lost or reordered on the way.
    EXPECT_EQ(said({"store", "export", "--store", copy}).output, exported.output);

    Completed again = said({"store", "import", "--store", copy, saved});
    // An existing store is replaced only when --force is given; the same command with it succeeds
    // further down.
    EXPECT_EQ(again.exitStatus, 2) << again.output;
    EXPECT_NE(again.output.find("already exists; give --force"), std::string::npos);
    Completed folderGiven = said({"store", "import", "--store", folder + "/other.db", folder});
    EXPECT_EQ(folderGiven.exitStatus, 2) << folderGiven.output;
    EXPECT_NE(folderGiven.output.find("store import: cannot read " + folder + ": Is a directory"),
              std::string::npos)
        << folderGiven.output;
    EXPECT_EQ(tool({"store", "import", "--store", copy, "--force", saved}).exitStatus, 0);

    // Input past the most an import reads is refused, unread where its size is known (a sparse
    // file here), and without reading on where it is not: /dev/zero has no end.
    const std::string huge = folder + "/huge.json";
    std::ofstream(huge).close();
    // One byte over 256 MiB, 268435457 in all. The file is only stretched, so it takes next to no
    // space on a file system with sparse files.
    std::filesystem::resize_file(huge, std::uintmax_t{256} * 1024 * 1024 + 1);
    // Neither the file nor its folder exists. A refused import must leave it so, which shows that
    // the input is checked before anything is created.
    const std::string unmade = folder + "/unmade/factory.db";
    for (const std::string& source : {huge, std::string("/dev/zero")}) {
        SCOPED_TRACE(source);
        Completed tooLarge = said({"store", "import", "--store", unmade, source});
        EXPECT_EQ(tooLarge.exitStatus, 2) << tooLarge.output;
        EXPECT_NE(tooLarge.output.find("store import: " + source +
                                       " holds more than 268435456 bytes (256 MiB), the most an "
                                       "import reads; nothing was written"),
                  std::string::npos)
            << tooLarge.output;
        EXPECT_FALSE(std::filesystem::exists(folder + "/unmade"));
    }

    // startService() serves whatever this member names, so from here the service runs on the
    // imported copy.
    store = copy;
    startService();
    const json info = onlyDocument(tool({"call", "-n", "station", "--json", "getDeviceInfo", "8"}));
    EXPECT_EQ(info["result"]["strValue"], "SN-0042");
}

TEST_F(Zqfactory, TwoToolsAtOnceAgainstOneService) {
    startService();
    std::vector<std::thread> stations;
    // One counter for each thread, so the threads share no element and need no lock. They are read
    // after both have been joined.
    std::vector<int> failures(2, 0);
    for (int station = 0; station < 2; ++station) {
        stations.emplace_back([&, station] {
            for (int i = 0; i < 15; ++i) {
                // The first thread uses items 0 to 14 and the second 100 to 114, so a wrong value
                // cannot be the other thread's rightful write.
                const std::string item = std::to_string(station * 100 + i);
                if (tool({"call", "-n", "station", "setDeviceInfo", item, "value-" + item})
                        .exitStatus != 0) {
                    ++failures[station];
                }
                const Separated read =
                    tool({"call", "-n", "station", "--json", "getDeviceInfo", item});
                // Not parse's throwing form: an exception on this thread would end the run.
                const json parsed = json::parse(read.out, nullptr, false);
                const json::json_pointer at("/result/strValue");
                // Checks each value right after it was written, while the other tool's calls go
                // on, so answers mixed up between callers would be counted.
                if (read.exitStatus != 0 || !parsed.contains(at) || parsed[at] != "value-" + item) {
                    ++failures[station];
                }
            }
        });
    }
    for (std::thread& station : stations) station.join();
    EXPECT_EQ(failures[0] + failures[1], 0);
}

TEST_F(Zqfactory, ARefusedRuntimeFolderIsNamedAsSuchOnBothSides) {
    const std::string run = folder + "/run";
    // Makes the runtime folder before any tool runs, with rights that are wider than the 0700 it
    // must have.
    ASSERT_EQ(mkdir(run.c_str(), 0755), 0);
    const std::string reason =
        "the runtime folder " + run + " is mode 0755; it must be 0700 and yours";
    const std::string station = kInterface + "/station";
    Completed served = said({"serve", "--name", "station", "--store", store});
    // The two sides give the same reason but differ in status: a refused serve is 2, and a service
    // that cannot be reached is 3.
    EXPECT_EQ(served.exitStatus, 2);
    EXPECT_NE(served.output.find("cannot serve '" + station + "': " + reason), std::string::npos)
        << served.output;
    Completed called = callStation({"getDeviceInfo", "1"});
    EXPECT_EQ(called.exitStatus, 3);
    EXPECT_NE(called.output.find("cannot reach '" + station + "': " + reason), std::string::npos)
        << called.output;
    // With the folder refused, the tool cannot know what runs there, so it must not speak of it.
    EXPECT_EQ(called.output.find("is running"), std::string::npos) << called.output;
}

// The files in a folder, as names relative to it.
std::vector<std::string> filesIn(const std::string& path) {
    std::vector<std::string> names;
    std::error_code ignored;
    // With the error code, a folder that does not exist gives an empty list instead of an
    // exception.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path, ignored)) {
        names.push_back(std::filesystem::relative(entry.path(), path).string());
    }
    // A directory is listed in no particular order, and the callers compare the result with a
    // fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// `run` as a CI job calls it: its temporary folder in `temporary`, which it leaves empty.
class Run : public Zqfactory {
protected:
    void SetUp() override {
        // Comes first, as it makes the folder that the next line builds on.
        Zqfactory::SetUp();
        temporary = folder + "/tmp";
        ASSERT_TRUE(std::filesystem::create_directory(temporary));
    }

    std::vector<std::string> inTemporary(std::vector<std::string> args) const {
        // env sets TMPDIR for the started tool and its children alone, so the test program's own
        // temporary files do not land in the folder that is checked for leftovers.
        args.insert(args.begin(), {"/usr/bin/env", "TMPDIR=" + temporary, kTool});
        return args;
    }

    std::string temporary;
};

TEST_F(Run, ACommandGetsAPrivateServiceThatGoesWithIt) {
    const std::string absent = folder + "/absent.json";
    // A command's own status is passed on: 7 stays 7, and one ended by SIGTERM gives 128 + 15 =
    // 143. A program that cannot be started gives 127. Where a shell runs the tool, the path is
    // passed after the script and arrives there as $0.
    const struct {
        std::vector<std::string> args;
        int exitStatus;
        std::string says;
    } rows[] = {
        {{"run", "--", kTool, "call", "getFuseState"}, 0, ""},
        // What the command starts finds the service with no option, by the instance's name.
        {{"run", "--name", "station", "--", "/bin/sh", "-c",
          "echo \"$ZQFACTORY_INSTANCE\" && \"$0\" call setDeviceInfo 1 x", kTool},
         0,
         "station\n0\n"},
        {{"run", "--", "/bin/sh", "-c", "exit 7"}, 7, ""},
        {{"run", "--", "/bin/sh", "-c", "kill -TERM $$"}, 143, ""},
        {{"run", "--", folder + "/no-such-program"}, 127, "cannot run " + folder},
        // The service's own refusal, with its status.
        {{"run", "--scenario", absent, "--", "/bin/true"},
         2,
         "cannot serve 'default': cannot read the scenario " + absent},
        {{"run", "--scenario", absent, "--", "/bin/true"}, 2, "the service could not start"},
        {{"run"}, 2, "run needs a command after --"},
        {{"run", "--seed", "5", "--", kTool, "call", "getFuseState"}, 0, ""},
        {{"run", "--seed", "-1", "--", "/bin/true"}, 2, "--seed: expected a whole number"},
        // A store given is kept, and the next run finds what the first wrote.
        {{"run", "--store", store, "--", kTool, "call", "setDeviceInfo", "2", "kept"}, 0, ""},
        {{"run", "--store", store, "--", kTool, "call", "getDeviceInfo", "2"}, 0, "\"kept\""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(json(row.args).dump());
        const Separated ran = runWithInput(inTemporary(row.args), "");
        EXPECT_EQ(ran.exitStatus, row.exitStatus) << ran.out << ran.errors;
        // An empty text is found in any output, so such a row checks the status and the clean-up
        // alone.
        EXPECT_NE((ran.out + ran.errors).find(row.says), std::string::npos)
            << ran.out << ran.errors;
        // Checked after each row, so that what is left behind is blamed on the row that left it,
        // failed starts included.
        EXPECT_EQ(filesIn(temporary), std::vector<std::string>{});
    }
    EXPECT_TRUE(std::filesystem::exists(store));
}

TEST_F(Run, EightJobsAtOnceEachHaveTheirOwnService) {
    constexpr int kJobs = 8;
    // Sized before the threads start, so each can write its own element without a lock.
    std::vector<Separated> results(kJobs);
    std::vector<std::thread> jobs;
    for (int job = 0; job < kJobs; ++job) {
        jobs.emplace_back([&, job] {
            const std::string value = "job-" + std::to_string(job);
            // All jobs write item 1, so two jobs that shared a service could read each other's
            // value. The shell gets the tool's path as $0 and the value as $1, and hides the
            // output of the write.
            results[job] = runWithInput(
                inTemporary({"run", "--", "/bin/sh", "-c",
                             "\"$0\" call setDeviceInfo 1 \"$1\" >/dev/null && \"$0\" call "
                             "getDeviceInfo 1",
                             kTool, value}),
                "");
        });
    }
    for (std::thread& job : jobs) job.join();
    for (int job = 0; job < kJobs; ++job) {
        SCOPED_TRACE("job " + std::to_string(job));
        EXPECT_EQ(results[job].exitStatus, 0) << results[job].errors;
        EXPECT_NE(results[job].out.find("\"job-" + std::to_string(job) + "\""), std::string::npos)
            << results[job].out;
    }
    EXPECT_EQ(filesIn(temporary), std::vector<std::string>{});
}

TEST_F(Run, ASignalEndsTheCommandAndTheServiceAndRemovesEverything) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        // The shell prints its line and then becomes the sleep, so there is no shell left in
        // between, and only the signal can end the command this early.
        ChildProcess run(
            inTemporary({"run", "--", "/bin/sh", "-c", "echo started; exec sleep 60"}));
        // The command runs only once its service is up, so the signal arrives with both of them
        // alive.
        ASSERT_TRUE(run.waitForLine("started"));
        ASSERT_EQ(kill(run.pid(), signal), 0);
        // 143 for SIGTERM, 130 for SIGINT and 129 for SIGHUP, as a shell reports a command ended
        // by a signal.
        EXPECT_EQ(run.wait(), 128 + signal);
        EXPECT_EQ(filesIn(temporary), std::vector<std::string>{});
    }
}

TEST_F(Zqfactory, ServeSaysWhenItServesAndASignalEndsItCleanly) {
    // No service exists yet, so the wait runs into its limit of 0.2 seconds and gives the timeout
    // status.
    EXPECT_EQ(tool({"wait", "-n", "station", "--timeout", "0.2"}).exitStatus, 4);
    // Nothing opened descriptor 9 for the tool, and it has to say so instead of serving without
    // being able to report it.
    const Separated closed = tool({"serve", "--name", "station", "--ready-fd", "9"});
    EXPECT_EQ(closed.exitStatus, 2);
    EXPECT_NE(closed.errors.find("--ready-fd 9 is not open"), std::string::npos) << closed.errors;
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        const std::string ready = folder + "/ready";
        // Waits on the descriptor alone: the line it writes there says it serves.
        ChildProcess serve({"/bin/sh", "-c",
                            "\"$0\" serve --name station --store \"$1\" --ready-fd 3 3>\"$2\" "
                            ">/dev/null & echo $!; wait",
                            kTool, store, ready});
        // The empty prefix accepts any line, so this takes the first one. The service's own output
        // goes to /dev/null, so that line is the process id the shell printed.
        const std::string pid = serve.lineStartingWith("");
        ASSERT_FALSE(pid.empty());
        ASSERT_EQ(tool({"wait", "--name", "station", "--timeout", "10"}).exitStatus, 0);
        std::string said;
        // Up to 500 tries with 10 ms between them, about 5 seconds. The file may exist before the
        // line has been written, so an empty read is tried again.
        for (int tries = 0; tries < 500 && said.empty(); ++tries) {
            std::ifstream in(ready);
            std::getline(in, said);
            if (said.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(said, kInterface + "/station");
        // The full name from the ready line is accepted in place of the short instance name.
        EXPECT_EQ(tool({"call", "-n", kInterface + "/station", "getFuseState"}).exitStatus, 0);

        // Sent to the service and not to the shell, whose process id is another. The shell is
        // waiting and passes on the status.
        ASSERT_EQ(kill(std::stoi(pid), signal), 0);
        EXPECT_EQ(serve.wait(), 0) << "the shell's wait gives the service's status";
        // No socket, no lock, and the store closed (its write-ahead log folded in).
        std::vector<std::string> left = filesIn(folder + "/run");
        // This entry may stay behind after a clean end, so it is taken out before the rest is
        // expected to be empty.
        left.erase(std::remove(left.begin(), left.end(), "%processes"), left.end());
        EXPECT_EQ(left, std::vector<std::string>{});
        EXPECT_FALSE(std::filesystem::exists(store + "-wal"));
    }
}

TEST_F(Zqfactory, EachInstanceHasItsNameAsOnADeviceAndItsOwnStore) {
    // No --store is given here, so the store's place follows from this folder and the instance's
    // name; the override also keeps the test out of the user's own data.
    const std::string data = "XDG_DATA_HOME=" + folder + "/data";
    ChildProcess first({"/usr/bin/env", data, kTool, "serve", "--name", "first"});
    ChildProcess second({"/usr/bin/env", data, kTool, "serve", "--name", "second"});
    ASSERT_TRUE(first.waitForLine("zqfactory: serving 'first' as " + kInterface + "/first from " +
                                  folder + "/data/zqfactory/factory-first.db"));
    ASSERT_TRUE(second.waitForLine("zqfactory: serving 'second'"));
    ASSERT_EQ(tool({"call", "-n", "first", "setDeviceInfo", "1", "one"}).exitStatus, 0);
    // The same item was just set in the first instance. Status 1 means that the second answered
    // and has no such item, so the two do not share a store.
    EXPECT_EQ(tool({"call", "-n", "second", "getDeviceInfo", "1"}).exitStatus, 1);
    const json listed = onlyDocument(tool({"list", "--json"}));
    ASSERT_EQ(listed["services"].size(), 2u) << listed.dump();
    EXPECT_EQ(listed["services"][0]["name"], "first");
    EXPECT_EQ(listed["services"][0]["service"], kInterface + "/first");
    EXPECT_EQ(listed["services"][1]["name"], "second");

    // Ended so that it lets go of its store, as an export is refused while a service holds it.
    ASSERT_EQ(kill(first.pid(), SIGTERM), 0);
    EXPECT_EQ(first.wait(), 0);
    // Given the name alone, the export finds the same store that the service chose, which takes
    // the same data folder in its environment.
    const Separated exported =
        runWithInput({"/usr/bin/env", data, kTool, "store", "export", "-n", "first"}, "");
    EXPECT_EQ(exported.exitStatus, 0) << exported.errors;
    EXPECT_NE(exported.out.find("\"one\""), std::string::npos) << exported.out;
}

}  // namespace
}  // namespace zq_test
