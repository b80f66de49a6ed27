// The zqfactory tool and its simulated service, as real processes.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/MethodTable.h>

#include "support/ChildProcess.h"
#include "support/Json.h"

namespace zq_test {
namespace {

const std::string kTool = ZQFACTORY_PATH;

class Zqfactory : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zqfactory-test-XXXXXX";
        folder = mkdtemp(pattern);
        setenv("BINDER_HOST_RUNTIME_DIR", (folder + "/run").c_str(), 1);
        store = folder + "/factory.db";
    }
    void TearDown() override {
        service.reset();
        std::filesystem::remove_all(folder);
    }

    void startService() {
        service = std::make_unique<ChildProcess>(
            std::vector<std::string>{kTool, "serve", "--name", "station", "--store", store});
        ASSERT_TRUE(service->waitForLine("zqfactory: serving 'station'"));
    }

    Completed tool(std::vector<std::string> args) {
        args.insert(args.begin(), kTool);
        return runToCompletion(args);
    }

    Completed call(std::vector<std::string> args, bool json = false) {
        args.insert(args.begin(), {"call", "--name", "station"});
        if (json) args.insert(args.begin() + 3, "--json");
        return tool(args);
    }

    std::string folder;
    std::string store;
    std::unique_ptr<ChildProcess> service;
};

// An argument of each kind that the parser accepts.
std::string argumentFor(const std::string& kind) {
    if (kind == "int32") return "1";
    if (kind == "int64") return "0x100000000";
    if (kind == "string") return "station-7";
    if (kind == "bytes(hex)") return "00ff10";
    if (kind == "FmdMsg") return "intValue1=1,events[0].strValue1=boot,events[1].intValue3=-4";
    if (kind == "FmdCmdData") return "intValue4=9,strValue7=calibrate\\, twice";
    ADD_FAILURE() << "no sample argument for kind " << kind;
    return "";
}

TEST_F(Zqfactory, MethodsListsTheWholeTable) {
    Completed listed = tool({"methods", "--json"});
    ASSERT_EQ(listed.exitStatus, 0) << listed.output;
    Json table;
    ASSERT_TRUE(parseJson(listed.output, &table)) << listed.output;
    std::vector<std::string> expected;
#define ZQ_NAME(name) expected.push_back(#name);
    ZQFACTORY_METHODS(ZQ_NAME)
    ZQFACTORY_VERSION_QUERIES(ZQ_NAME)
#undef ZQ_NAME
    ASSERT_EQ(table.items.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(table.items[i]["name"].text, expected[i]);
        EXPECT_EQ(table.items[i]["code"].number, i < 53 ? i + 1 : (i == 53 ? 16777215 : 16777214));
    }
    EXPECT_EQ(table.items[5]["arguments"].items[1].text, "int64");    // getBoundPlmnInfo
    EXPECT_EQ(table.items[21]["arguments"].items[0].text, "FmdMsg");  // sendFmdData
    EXPECT_EQ(table.items[34]["result"].text, "IFacIntByte");         // oeminfo_Read
}

TEST_F(Zqfactory, EveryMethodIsReachableAndPrintsJson) {
    startService();
    Json table;
    ASSERT_TRUE(parseJson(tool({"methods", "--json"}).output, &table));
    for (const Json& method : table.items) {
        const std::string name = method["name"].text;
        SCOPED_TRACE(name);
        std::vector<std::string> args = {name};
        for (const Json& kind : method["arguments"].items) args.push_back(argumentFor(kind.text));
        Completed called = call(args, true);
        // 0, or 1 when the simulator refuses these particular values; never a usage or
        // transport failure.
        ASSERT_TRUE(called.exitStatus == 0 || called.exitStatus == 1) << called.output;
        Json answer;
        ASSERT_TRUE(parseJson(called.output, &answer)) << called.output;
        EXPECT_EQ(answer["method"].text, name);
        EXPECT_EQ(answer["code"].number, method["code"].number);
        EXPECT_EQ(answer["status"]["ok"].boolean, called.exitStatus == 0);
        EXPECT_EQ(answer.has("result"), called.exitStatus == 0);
    }
}

TEST_F(Zqfactory, ResultsComeBackAsWritten) {
    startService();
    ASSERT_EQ(call({"setDeviceInfo", "8", "SN-0042"}).exitStatus, 0);
    ASSERT_EQ(call({"oeminfo_write", "16", "4", "deadBEEF"}).exitStatus, 0);

    Json info;
    ASSERT_TRUE(parseJson(call({"getDeviceInfo", "8"}, true).output, &info));
    EXPECT_EQ(info["result"]["intValue"].number, 0);
    EXPECT_EQ(info["result"]["strValue"].text, "SN-0042");

    Json block;
    ASSERT_TRUE(parseJson(call({"oeminfo_Read", "16", "64"}, true).output, &block));
    EXPECT_EQ(block["result"]["intValue"].number, 4);
    EXPECT_EQ(block["result"]["byteValues"].text, "deadbeef");

    Json sent;
    ASSERT_TRUE(parseJson(
        call({"sendFmdData", "events[2].strValue17=last,events[0].intValue1=1"}, true).output,
        &sent));
    EXPECT_EQ(sent["result"].number, 3);  // the simulator answers the number of events

    Completed missing = call({"getDeviceInfo", "9"});
    EXPECT_EQ(missing.exitStatus, 1);
    EXPECT_NE(missing.output.find("device information 9 is not set"), std::string::npos);

    Json version;
    ASSERT_TRUE(parseJson(tool({"version", "--name", "station", "--json"}).output, &version));
    EXPECT_EQ(version["version"].number, 1);
    EXPECT_EQ(version["hash"].text, "3e7a09c4d1b58f26a0e4c97d13b6f8205a9c4e71");

    Completed dumped = tool({"dump", "--name", "station"});
    EXPECT_EQ(dumped.exitStatus, 0);
    EXPECT_NE(dumped.output.find("device_info entries: 1"), std::string::npos) << dumped.output;
}

TEST_F(Zqfactory, BadArgumentsAreRefusedBeforeAnythingIsSent) {
    // No service runs under this name: a tool that sent anything would fail to connect (3).
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"noSuchMethod"}, "no method 'noSuchMethod'"},
        {{"getDeviceInfo"}, "getDeviceInfo(int32) -> IFacIntStr"},
        {{"getDeviceInfo", "1", "2"}, "takes 1 argument, not 2"},
        {{"getDeviceInfo", "eight"}, "'eight' is not an int32"},
        {{"getDeviceInfo", "2147483648"}, "is not an int32"},
        {{"getBoundPlmnInfo", "0", "99999999999999999999"}, "is not an int64"},
        {{"oeminfo_write", "1", "2", "0g"}, "is not hex bytes"},
        {{"oeminfo_write", "1", "2", "abc"}, "is not hex bytes"},
        {{"sendFmdOperation", "noSuchField=1"}, "no field 'noSuchField'"},
        {{"sendFmdOperation", "intValue1=x"}, "'x' is not an int32"},
        {{"sendFmdOperation", "strValue1"}, "is not field=value"},
        {{"sendFmdData", "events[5000].intValue1=1"}, "index 0 to 1023"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        std::vector<std::string> args = {"call", "--name", "nobody"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Completed refused = tool(args);
        EXPECT_EQ(refused.exitStatus, 2) << refused.output;
        EXPECT_NE(refused.output.find(c.says), std::string::npos) << refused.output;
    }
    EXPECT_EQ(tool({"call", "--name", "nobody", "getFuseState"}).exitStatus, 3);
    EXPECT_EQ(tool({"frobnicate"}).exitStatus, 2);
    for (const char* command : {"serve", "call", "methods", "version", "dump"}) {
        EXPECT_EQ(tool({command, "--help"}).exitStatus, 0) << command;
    }
}

TEST_F(Zqfactory, AnAcknowledgedWriteSurvivesKillNine) {
    startService();
    ASSERT_EQ(call({"setTestResult", "3", "camera:PASS"}).exitStatus, 0);
    ASSERT_EQ(call({"nv_common_write", "5", "imei", "15", "356938035643809"}).exitStatus, 0);
    service->killNow();

    startService();
    Json result;
    ASSERT_TRUE(parseJson(call({"getTestResult", "3"}, true).output, &result));
    EXPECT_EQ(result["result"]["strValue"].text, "camera:PASS");
    Json nvItem;
    ASSERT_TRUE(parseJson(call({"nv_common_read", "5", "imei", "64"}, true).output, &nvItem));
    EXPECT_EQ(nvItem["result"]["strValue"].text, "356938035643809");
}

TEST_F(Zqfactory, TwoToolsAtOnceAgainstOneService) {
    startService();
    std::vector<std::thread> stations;
    std::vector<int> failures(2, 0);
    for (int station = 0; station < 2; ++station) {
        stations.emplace_back([&, station] {
            for (int i = 0; i < 15; ++i) {
                const std::string item = std::to_string(station * 100 + i);
                if (call({"setDeviceInfo", item, "value-" + item}).exitStatus != 0) {
                    ++failures[station];
                }
                Json read;
                if (!parseJson(call({"getDeviceInfo", item}, true).output, &read) ||
                    read["result"]["strValue"].text != "value-" + item) {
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
    ASSERT_EQ(mkdir(run.c_str(), 0755), 0);
    const std::string reason =
        "the runtime folder " + run + " is mode 0755; it must be 0700 and yours";
    Completed served = tool({"serve", "--name", "station", "--store", store});
    EXPECT_EQ(served.exitStatus, 2);
    EXPECT_NE(served.output.find("cannot serve 'station': " + reason), std::string::npos)
        << served.output;
    Completed called = call({"getDeviceInfo", "1"});
    EXPECT_EQ(called.exitStatus, 3);
    EXPECT_NE(called.output.find("cannot reach 'station': " + reason), std::string::npos)
        << called.output;
    EXPECT_EQ(called.output.find("is running"), std::string::npos) << called.output;
}

}  // namespace
}  // namespace zq_test
