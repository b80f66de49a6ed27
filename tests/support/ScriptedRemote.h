// A remote whose replies a test scripts, for the proxy's suites.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/IZqFactoryInterface.h>
#include <binder_host/remote.h>
#include <binder_host/test_support.h>

#include "support/ParcelBytes.h"

namespace zq_test {

namespace zqfactoryinterface = ::aidl::vendor::orvex::hardware::zqfactoryinterface;

// A remote whose answers the test writes: each transaction reaches `answer` on the binder thread
// that serves it, which fills the reply or returns the code the transaction fails with.
class ScriptedRemote {
public:
    using Answer = std::function<binder_status_t(transaction_code_t, AParcel* reply)>;

    struct Received {
        transaction_code_t code;
        // The request after the interface token.
        std::vector<uint8_t> request;
    };

    // `local` carries `this` as its user data and `remote` is the handle made from it, so
    // transactions sent to `remote` end up in this object's callbacks.
    ScriptedRemote() {
        local.set(AIBinder_new(scriptedClass(), this));
        remote.set(AIBinder_Host_newRemote(local.get()));
    }
    // A copy would share a binder whose user data still points at the first object.
    ScriptedRemote(const ScriptedRemote&) = delete;
    ScriptedRemote& operator=(const ScriptedRemote&) = delete;

    // Applies to transactions recorded from now on; one that has already copied the old answer
    // finishes with it. Without any answer a transaction returns STATUS_OK and leaves its reply
    // untouched.
    void answerWith(Answer answer) {
        std::lock_guard<std::mutex> lock(mMutex);
        mAnswer = std::move(answer);
    }
    // The bytes are captured by value, so they serve each later transaction and the caller's
    // `reply` may go.
    void replyWith(const ParcelBytes& reply) {
        answerWith([reply](transaction_code_t, AParcel* out) { return write(reply, out); });
    }
    void failWith(binder_status_t status) {
        answerWith([status](transaction_code_t, AParcel*) { return status; });
    }

    std::vector<Received> received() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mReceived;
    }
    std::vector<transaction_code_t> codes() const {
        std::vector<transaction_code_t> codes;
        // `received` takes the lock itself; locking here as well would deadlock, since std::mutex
        // is not recursive.
        for (const Received& each : received()) codes.push_back(each.code);
        return codes;
    }
    // Transactions that reached the remote handle, whether or not the script answered them.
    int64_t delivered() const { return AIBinder_Host_getTransactionCount(remote.get()); }
    static binder_status_t write(const ParcelBytes& reply, AParcel* out) {
        return AParcel_unmarshal(out, reply.data().data(), reply.size());
    }
    // Leaves the script, the dumps, the shell command count and `delivered` as they are.
    void clearReceived() {
        std::lock_guard<std::mutex> lock(mMutex);
        mReceived.clear();
    }

    struct Dump {
        // Just the number as it arrived: nothing here duplicates the descriptor or keeps it open.
        int fd = -1;
        std::vector<std::string> args;
    };
    std::vector<Dump> dumps() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mDumps;
    }
    int shellCommands() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mShellCommands;
    }

    // Differs from STATUS_OK, so a test can tell the dump's own result from a plain success.
    static constexpr binder_status_t kDumpAnswer = STATUS_INVALID_OPERATION;

    ::ndk::SpAIBinder local;
    ::ndk::SpAIBinder remote;

private:
    static AIBinder_Class* scriptedClass() {
        // Same descriptor as the library's class, so the remote handle serves as the interface.
        static AIBinder_Class* const clazz = [] {
            // The create callback returns its argument unchanged, which makes the constructor's
            // `this` the user data that `of` reads. The destroy callback does nothing, as the
            // binder does not own the ScriptedRemote.
            AIBinder_Class* defined = AIBinder_Class_define(
                zqfactoryinterface::IZqFactoryInterface::descriptor,
                [](void* args) { return args; }, [](void*) {}, onTransact);
            AIBinder_Class_setOnDump(defined, onDump);
            AIBinder_Class_setHandleShellCommand(defined, onShellCommand);
            return defined;
        }();
        return clazz;
    }

    static ScriptedRemote& of(AIBinder* binder) {
        return *static_cast<ScriptedRemote*>(AIBinder_getUserData(binder));
    }

    static binder_status_t onTransact(AIBinder* binder, transaction_code_t code, const AParcel* in,
                                      AParcel* out) {
        ScriptedRemote& self = of(binder);
        const std::vector<uint8_t> all = bytesOf(in);
        // Keeps what lies after the parcel's read position: at position 80 of 100 bytes, the last
        // 20.
        Received received{
            code, std::vector<uint8_t>(all.begin() + AParcel_getDataPosition(in), all.end())};
        Answer answer;
        {
            // The request is recorded before the answer runs, so a test sees it even while the
            // answer blocks. The answer is copied and called outside the lock, so it may itself
            // use `answerWith` or `received`.
            std::lock_guard<std::mutex> lock(self.mMutex);
            self.mReceived.push_back(std::move(received));
            answer = self.mAnswer;
        }
        return answer ? answer(code, out) : STATUS_OK;
    }

    static binder_status_t onDump(AIBinder* binder, int fd, const char** args, uint32_t count) {
        ScriptedRemote& self = of(binder);
        // The arguments are copied into strings, so the record does not depend on the caller's
        // pointers.
        Dump dump{fd, std::vector<std::string>(args, args + count)};
        std::lock_guard<std::mutex> lock(self.mMutex);
        self.mDumps.push_back(std::move(dump));
        return kDumpAnswer;
    }

    static binder_status_t onShellCommand(AIBinder* binder, int, int, int, const char**, uint32_t) {
        ScriptedRemote& self = of(binder);
        std::lock_guard<std::mutex> lock(self.mMutex);
        ++self.mShellCommands;
        return STATUS_OK;
    }

    // Guards the four members below, which binder threads and the test share; mutable so that the
    // const getters can lock it.
    mutable std::mutex mMutex;
    Answer mAnswer;
    std::vector<Received> mReceived;
    std::vector<Dump> mDumps;
    int mShellCommands = 0;
};

}  // namespace zq_test
