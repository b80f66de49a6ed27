// The live service the suite checks, reached as any client reaches it: by name through the
// service manager, with the library's proxy for ordinary calls and raw parcels (through
// AIBinder_prepareTransaction and AIBinder_transact) for the requests a proxy never sends.
#pragma once

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/IZqFactoryInterface.h>

#include "conformance/CallRunner.h"
#include "values/Json.h"

namespace zqfactory {

enum class Token {
    kValid,
    // The interface token with its last four bytes overwritten, so it names no interface.
    kWrong,
};

struct RawExchange {
    // False when no answer came within the deadline.
    bool answered = false;
    // What AIBinder_transact (or the request's preparation) returned.
    binder_status_t status = STATUS_OK;
    ::ndk::ScopedAParcel reply;
    double seconds = 0;
};

class ServiceUnderCheck {
public:
    // `name` as the user gave it, `serviceName` as the service manager knows it.
    ServiceUnderCheck(std::string name, std::string serviceName, double timeoutSeconds);
    ~ServiceUnderCheck();
    ServiceUnderCheck(const ServiceUnderCheck&) = delete;
    ServiceUnderCheck& operator=(const ServiceUnderCheck&) = delete;

    // Finds the service and links to its death; false with the reason when it cannot be reached.
    bool connect(std::string* error);

    const std::string& name() const { return mName; }
    const std::string& serviceName() const { return mServiceName; }
    double timeoutSeconds() const { return mRunner.timeoutSeconds(); }
    AIBinder* binder() const { return mBinder.get(); }
    const std::shared_ptr<::aidl::vendor::orvex::hardware::zqfactoryinterface::IZqFactoryInterface>&
    proxy() const {
        return mProxy;
    }

    // One transaction: the interface token, then `arguments` as raw bytes.
    RawExchange transact(transaction_code_t code, const std::vector<uint8_t>& arguments,
                         Token token = Token::kValid);
    // Runs other work on the service within the same deadline: false when it did not finish.
    // `work` must own what it uses.
    bool within(std::function<void()> work) { return mRunner.run(std::move(work)); }
    // AIBinder_ping within the deadline: STATUS_OK when the service answers.
    binder_status_t ping();

    // Whether the service is known to be gone: dead, or stopped answering. Set by the suite
    // when a check saw it, or by the death notice.
    bool gone() const { return mGoneAt != 0 || deathNoticed(); }
    void markGone(int checkNumber, std::string how);
    std::string goneEvidence() const;
    bool deathNoticed() const { return mDeath->noticed.load(); }
    bool deathLinked() const { return mDeathLinked; }
    // Whether a call got no answer in time: the service was slow or wedged.
    bool stuck() const { return mRunner.unanswered() > 0; }

    // What the contract's calls found, for the checks after them.
    std::map<std::string, double> methodSeconds;
    std::map<std::string, Json> methodAnswers;

private:
    struct DeathNotice {
        std::atomic<bool> noticed{false};
    };

    std::string mName;
    std::string mServiceName;
    CallRunner mRunner;
    ::ndk::SpAIBinder mBinder;
    std::shared_ptr<::aidl::vendor::orvex::hardware::zqfactoryinterface::IZqFactoryInterface>
        mProxy;
    // The recipient's cookie; unlinked before it goes.
    std::shared_ptr<DeathNotice> mDeath = std::make_shared<DeathNotice>();
    ::ndk::ScopedAIBinder_DeathRecipient mRecipient;
    bool mDeathLinked = false;
    int mGoneAt = 0;
    std::string mGoneHow;
};

// "-74 (STATUS_UNKNOWN_TRANSACTION)".
std::string statusText(binder_status_t status);

}  // namespace zqfactory
