#include "simulator/ScriptedFactoryService.h"

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/MethodTraits.h>

#include "control/CallerDescriptors.h"
#include "control/ServiceControl.h"
#include "values/MethodCommands.h"
#include "values/ValueText.h"

namespace zqfactory {

using namespace ::aidl::vendor::orvex::hardware::zqfactoryinterface;

namespace {

int64_t microsecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

}  // namespace

ScriptedFactoryService::ScriptedFactoryService(std::shared_ptr<IZqFactoryInterface> store,
                                               size_t journalLimit)
    : mStore(std::move(store)), mJournal(journalLimit) {
    // A call held by a rule that is cleared goes on.
    mRules.setRemovalListener([this] { mHeld.wake(); });
}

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
    // Journaled as it arrives: a call that waits is seen while it waits.
    entry.pending = true;
    entry = mJournal.record(std::move(entry));
    const Answer& answer = decision.answer;
    const bool waits = decision.delayMs > 0 || answer.kind == Answer::Kind::kHang;
    const HeldCalls::End held = waits ? holdFor(decision, entry) : HeldCalls::End::kReleased;
    ::ndk::ScopedAStatus status = ::ndk::ScopedAStatus::ok();
    std::string note;
    if (held == HeldCalls::End::kFull) {
        const std::string message =
            "the simulator holds " + std::to_string(HeldCalls::kMaxHeld) +
            " calls already (hang and delay rules), the most it holds at once so that it "
            "still answers others; rule " +
            readable(decision.ruleId) +
            " could not hold this one (let a held call end, or clear a rule: zqfactory ctl stub "
            "clear)";
        status =
            ::ndk::ScopedAStatus::fromExceptionCodeWithMessage(EX_ILLEGAL_STATE, message.c_str());
    } else if (held == HeldCalls::End::kCallerGone) {
        // Nobody takes the answer; the journal says why there is none.
        status = ::ndk::ScopedAStatus::fromStatus(STATUS_DEAD_OBJECT);
        note = "the caller ended while the call was held";
    } else {
        switch (answer.kind) {
            case Answer::Kind::kDie:
                die(std::move(entry));
            case Answer::Kind::kHang:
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
    }
    entry.status = statusJson(status);
    if (!note.empty()) entry.status["message"] = note;
    if (status.isOk()) entry.result = ValueText<Result>::toJson(*result);
    entry.durationUs = microsecondsSince(started);
    const JournalEntry kept = mJournal.finish(std::move(entry));
    if (mMonitors != nullptr) mMonitors->publish(kept);
    return status;
}

HeldCalls::End ScriptedFactoryService::holdFor(const Decision& decision,
                                               const JournalEntry& entry) {
    if (mMonitors != nullptr) mMonitors->publish(entry);
    const auto until =
        decision.answer.kind == Answer::Kind::kHang
            ? std::chrono::steady_clock::time_point::max()
            : std::chrono::steady_clock::now() + std::chrono::milliseconds(decision.delayMs);
    const uint64_t serial = decision.serial;
    return mHeld.hold(entry.pid, until, [this, serial] { return !mRules.present(serial); });
}

void ScriptedFactoryService::die(JournalEntry entry) {
    const std::string message =
        "the service ended during the call, as rule " + readable(entry.rule) + " says";
    entry.status = Json{{"exception", EX_TRANSACTION_FAILED},
                        {"serviceSpecific", 0},
                        {"status", STATUS_DEAD_OBJECT},
                        {"message", message}};
    entry.result = Json();
    const JournalEntry kept = mJournal.finish(std::move(entry));
    if (mMonitors != nullptr) {
        mMonitors->publish(kept);
        // Shown before the end, but a stopped monitor does not keep the process alive.
        mMonitors->flush(std::chrono::seconds(2));
    }
    std::fprintf(stderr, "zqfactory: ending during %s, as rule %s says\n", kept.method.c_str(),
                 readable(kept.rule).c_str());
    std::fflush(stderr);
    _exit(kExitDied);
}

binder_status_t ScriptedFactoryService::handleShellCommand(int in, int out, int err,
                                                           const char** argv, uint32_t argc) {
    return runControl(in, out, err, argv, argc, AIBinder_getCallingPid(), mRules, mJournal);
}

binder_status_t ScriptedFactoryService::dump(int fd, const char** args, uint32_t numArgs) {
    // The store's part gathered in memory first, so that only one write, which cannot hold the
    // binder thread for long, goes to the caller.
    const int gathered = memfd_create("zqfactory-dump", MFD_CLOEXEC);
    if (gathered < 0) return STATUS_NO_MEMORY;
    const binder_status_t status = mStore->dump(gathered, args, numArgs);
    std::string text;
    char buffer[4096];
    lseek(gathered, 0, SEEK_SET);
    for (ssize_t got; (got = read(gathered, buffer, sizeof(buffer))) > 0;) {
        text.append(buffer, static_cast<size_t>(got));
    }
    close(gathered);
    if (status == STATUS_OK) {
        text += "  scenario rules: " + std::to_string(mRules.list().size()) +
                "\n  calls received: " + std::to_string(mJournal.received()) +
                "\n  calls held: " + std::to_string(mHeld.held()) + " (at most " +
                std::to_string(HeldCalls::kMaxHeld) +
                " at once)\n  callers waited on: " + std::to_string(CallerDescriptors::waiting()) +
                " (at most " + std::to_string(CallerDescriptors::kMaxWaiting) +
                " at once)\n  monitors watching: " +
                std::to_string(mMonitors != nullptr ? mMonitors->watching() : 0) + "\n";
    }
    std::string why;
    const bool written = CallerDescriptors::write(fd, text, AIBinder_getCallingPid(), &why);
    if (status != STATUS_OK) return status;
    // The caller's output took not all of it: full, closed, or waited on for too long.
    return written ? STATUS_OK : STATUS_WOULD_BLOCK;
}

}  // namespace zqfactory
