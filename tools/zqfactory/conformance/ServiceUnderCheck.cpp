#include "conformance/ServiceUnderCheck.h"

#include <android/binder_manager.h>
#include <android/binder_parcel.h>

#include <chrono>
#include <utility>

#include "values/StatusNames.h"

namespace zqfactory {

using ::aidl::vendor::orvex::hardware::zqfactoryinterface::IZqFactoryInterface;

std::string statusText(binder_status_t status) {
    const std::string name = statusName(status);
    // A code without a name is said once.
    if (name.rfind("status ", 0) == 0) return std::to_string(status);
    return std::to_string(status) + " (" + name + ")";
}

ServiceUnderCheck::ServiceUnderCheck(std::string name, std::string serviceName,
                                     double timeoutSeconds)
    : mName(std::move(name)), mServiceName(std::move(serviceName)), mRunner(timeoutSeconds) {}

ServiceUnderCheck::~ServiceUnderCheck() {
    if (mDeathLinked) AIBinder_unlinkToDeath(mBinder.get(), mRecipient.get(), mDeath.get());
}

bool ServiceUnderCheck::connect(std::string* error) {
    auto found = std::make_shared<::ndk::SpAIBinder>();
    const std::string serviceName = mServiceName;
    const bool answered = mRunner.run(
        [found, serviceName] { found->set(AServiceManager_checkService(serviceName.c_str())); });
    if (!answered) {
        *error = "no answer from '" + mName + "' within " + std::to_string(timeoutSeconds()) +
                 " s while looking it up";
        return false;
    }
    if (found->get() == nullptr) {
        *error = "cannot reach a service named '" + mName +
                 "' (start one with: zqfactory serve --name " + mName +
                 "; see what runs: zqfactory list)";
        return false;
    }
    mBinder = *found;
    mProxy = IZqFactoryInterface::fromBinder(mBinder);
    if (mProxy == nullptr) {
        *error = "'" + mName + "' does not serve " + IZqFactoryInterface::descriptor;
        return false;
    }
    // The cookie is the notice itself, kept alive by the recipient's owner for the process.
    mRecipient = ::ndk::ScopedAIBinder_DeathRecipient(AIBinder_DeathRecipient_new(
        [](void* cookie) { static_cast<DeathNotice*>(cookie)->noticed.store(true); }));
    mDeathLinked = AIBinder_linkToDeath(mBinder.get(), mRecipient.get(), mDeath.get()) == STATUS_OK;
    return true;
}

RawExchange ServiceUnderCheck::transact(transaction_code_t code,
                                        const std::vector<uint8_t>& arguments, Token token) {
    struct Call {
        ::ndk::SpAIBinder binder;
        std::vector<uint8_t> arguments;
        RawExchange exchange;
    };
    auto call = std::make_shared<Call>();
    call->binder = mBinder;
    call->arguments = arguments;
    const bool answered = mRunner.run([call, code, token] {
        AIBinder* binder = call->binder.get();
        ::ndk::ScopedAParcel request;
        binder_status_t status = AIBinder_prepareTransaction(binder, request.getR());
        if (status == STATUS_OK && token == Token::kWrong) {
            // Moving back and writing overwrites the token's tail in place.
            const int32_t afterToken = AParcel_getDataPosition(request.get());
            if (afterToken >= 4) {
                AParcel_setDataPosition(request.get(), afterToken - 4);
                AParcel_writeInt32(request.get(), 0x58585858);
                AParcel_setDataPosition(request.get(), afterToken);
            }
        }
        if (status == STATUS_OK && !call->arguments.empty()) {
            ::ndk::ScopedAParcel bytes(AParcel_create());
            status = AParcel_unmarshal(bytes.get(), call->arguments.data(), call->arguments.size());
            if (status == STATUS_OK) {
                status = AParcel_appendFrom(bytes.get(), request.get(), 0,
                                            static_cast<int32_t>(call->arguments.size()));
            }
        }
        const auto start = std::chrono::steady_clock::now();
        if (status == STATUS_OK) {
            status = AIBinder_transact(binder, code, request.getR(), call->exchange.reply.getR(),
                                       FLAG_PRIVATE_VENDOR);
        }
        call->exchange.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        call->exchange.status = status;
        call->exchange.answered = true;
    });
    if (!answered) return RawExchange{};
    return std::move(call->exchange);
}

binder_status_t ServiceUnderCheck::ping() {
    auto result = std::make_shared<binder_status_t>(STATUS_TIMED_OUT);
    ::ndk::SpAIBinder binder = mBinder;
    if (!mRunner.run([result, binder] { *result = AIBinder_ping(binder.get()); })) {
        return STATUS_TIMED_OUT;
    }
    return *result;
}

void ServiceUnderCheck::markGone(int checkNumber, std::string how) {
    if (mGoneAt != 0) return;
    mGoneAt = checkNumber;
    mGoneHow = std::move(how);
}

std::string ServiceUnderCheck::goneEvidence() const {
    std::string how = mGoneHow;
    if (how.empty()) how = "it died";
    std::string text = "not run: the service is gone (" + how;
    if (mGoneAt != 0) text += ", at check " + std::to_string(mGoneAt);
    return text + "; the check restarts nothing)";
}

}  // namespace zqfactory
