#include "simulator/ScriptedFactoryService.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/MethodTraits.h>

#include "control/ServiceControl.h"
#include "values/MethodCommands.h"
#include "values/ValueText.h"

namespace zqfactory {

using namespace ::aidl::vendor::orvex::hardware::zqfactoryinterface;

namespace {

Json statusJson(const ::ndk::ScopedAStatus& status) {
    if (status.isOk()) return Json();
    const char* message = status.getMessage();
    return Json{{"exception", status.getExceptionCode()},
                {"serviceSpecific", status.getServiceSpecificError()},
                {"status", status.getStatus()},
                {"message", stringJson(message != nullptr ? message : "")}};
}

int64_t microsecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

}  // namespace

ScriptedFactoryService::ScriptedFactoryService(std::shared_ptr<IZqFactoryInterface> store,
                                               size_t journalLimit)
    : mStore(std::move(store)), mJournal(journalLimit) {}

template <auto Method, typename Result, typename... Args>
::ndk::ScopedAStatus ScriptedFactoryService::handle(Result* result, const Args&... args) {
    static const MethodCommand* const command = findMethodCommand(MethodCode<Method>::value);
    const auto started = std::chrono::steady_clock::now();
    JournalEntry entry;
    entry.timeUs = std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    entry.pid = AIBinder_getCallingPid();
    entry.uid = AIBinder_getCallingUid();
    entry.method = command->name;
    entry.args = Json::object();
    [[maybe_unused]] size_t next = 0;
    ((entry.args[command->parameters[next++].name] = ValueText<Args>::toJson(args)), ...);

    const Decision decision = mRules.decide(entry.method, entry.args);
    entry.rule = decision.ruleId;
    if (decision.delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(decision.delayMs));
    const Answer& answer = decision.answer;
    ::ndk::ScopedAStatus status = ::ndk::ScopedAStatus::ok();
    switch (answer.kind) {
        case Answer::Kind::kDie:
            std::fprintf(stderr, "zqfactory: ending during %s, as rule %s says\n",
                         entry.method.c_str(), readable(decision.ruleId).c_str());
            std::fflush(stderr);
            _exit(kExitDied);
        case Answer::Kind::kHang:
            mRules.waitWhilePresent(decision.serial);
            status = (static_cast<IZqFactoryInterface&>(*mStore).*Method)(args..., result);
            break;
        case Answer::Kind::kStore:
            status = (static_cast<IZqFactoryInterface&>(*mStore).*Method)(args..., result);
            break;
        case Answer::Kind::kResult: {
            std::string error;
            // The scenario was checked against the result's kind when it was read.
            if (!ValueText<Result>::fromJson(answer.result, result, "result", &error)) {
                status = ::ndk::ScopedAStatus::fromExceptionCodeWithMessage(EX_ILLEGAL_STATE,
                                                                            error.c_str());
            }
            break;
        }
        case Answer::Kind::kServiceError:
            status = ::ndk::ScopedAStatus::fromServiceSpecificErrorWithMessage(
                answer.code, answer.message.c_str());
            break;
        case Answer::Kind::kException:
            status = ::ndk::ScopedAStatus::fromExceptionCodeWithMessage(answer.code,
                                                                        answer.message.c_str());
            break;
    }
    entry.status = statusJson(status);
    if (status.isOk()) entry.result = ValueText<Result>::toJson(*result);
    entry.durationUs = microsecondsSince(started);
    const JournalEntry kept = mJournal.record(std::move(entry));
    if (mMonitors != nullptr) mMonitors->publish(kept);
    return status;
}

binder_status_t ScriptedFactoryService::handleShellCommand(int in, int out, int err,
                                                           const char** argv, uint32_t argc) {
    return runControl(in, out, err, argv, argc, mRules, mJournal);
}

binder_status_t ScriptedFactoryService::dump(int fd, const char** args, uint32_t numArgs) {
    const binder_status_t status = mStore->dump(fd, args, numArgs);
    if (status != STATUS_OK) return status;
    const std::string summary =
        "  scenario rules: " + std::to_string(mRules.list().size()) +
        "\n  calls received: " + std::to_string(mJournal.received()) + "\n  monitors watching: " +
        std::to_string(mMonitors != nullptr ? mMonitors->watching() : 0) + "\n";
    return write(fd, summary.data(), summary.size()) == static_cast<ssize_t>(summary.size())
               ? STATUS_OK
               : STATUS_UNKNOWN_ERROR;
}

}  // namespace zqfactory
