// Any transaction code with any request body, sent to a service through a real transaction,
// on the binder itself or through a remote handle that carries it as bytes to a binder thread.
#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <android/binder_auto_utils.h>
#include <android/binder_parcel_utils.h>
#include <binder_host/remote.h>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/MethodTraits.h>

#include "CallSupport.h"
#include "FuzzCheck.h"
#include "FuzzInput.h"
#include "FuzzTargets.h"
#include "InputFormats.h"
#include "LiveCountsCheck.h"
#include "WireCodec.h"
#include "support/ParcelBytes.h"
#include "support/RecordingService.h"
#include "support/Samples.h"

namespace zq_fuzz {
namespace {

using namespace ::aidl::vendor::orvex::hardware::zqfactoryinterface;
using ::zq_test::RecordingService;

// Made once: building a service and its binders per input would mostly measure that.
struct DispatcherFixture {
    // local is initialised from service, so service must stay declared before it: members are
    // initialised in declaration order, whatever the order written here.
    DispatcherFixture()
        : service(::ndk::SharedRefBase::make<RecordingService>()), local(service->asBinder()) {
        remote.set(AIBinder_Host_newRemote(local.get()));
        // fromBinder associates the remote handle with the interface's class, which gives its
        // requests their interface token.
        FUZZ_CHECK(IZqFactoryInterface::fromBinder(remote) != nullptr,
                   "the remote handle is not taken for the interface");
        ::ndk::ScopedAParcel request;
        // Nothing is written after the preparation, so the bytes saved below are exactly the
        // prefix that a body has to follow. fuzzDispatcher puts them before each body and skips
        // them again when it decodes the body itself.
        FUZZ_CHECK(AIBinder_prepareTransaction(local.get(), request.getR()) == STATUS_OK,
                   "cannot prepare a request");
        tokenBytes = ::zq_test::bytesOf(request.get());
    }

    std::shared_ptr<RecordingService> service;
    ::ndk::SpAIBinder local;
    ::ndk::SpAIBinder remote;
    // What a prepared request holds before its body.
    std::vector<uint8_t> tokenBytes;
};

DispatcherFixture& fixture() {
    // Never destroyed: binder threads may still hold the binders while the process exits.
    static DispatcherFixture* instance = new DispatcherFixture();
    return *instance;
}

// What the dispatcher may answer: success, unknown transaction, or a refusal of its reads.
bool isAllowedStatus(binder_status_t status) {
    // STATUS_BAD_TYPE is left out on purpose: fuzzDispatcher admits it separately, for the dump
    // and shell command codes alone.
    return status == STATUS_OK || status == STATUS_UNKNOWN_TRANSACTION || isReadRefusal(status);
}

// answerStatus picks an entry with variant % 4, so the divisor has to follow any change to the
// number of entries.
constexpr binder_status_t kFailureCodes[] = {STATUS_DEAD_OBJECT, STATUS_BAD_VALUE,
                                             STATUS_FAILED_TRANSACTION, STATUS_UNKNOWN_ERROR};

::ndk::ScopedAStatus answerStatus(AnswerKind kind, uint8_t variant) {
    switch (kind) {
        case AnswerKind::kServiceError:
            // The subtraction is done in int, so codes run from -16 for variant 0 to 239 for
            // variant 255. Variant 16 gives code 0, which is still an error because the exception
            // kind marks it as one. Every third variant has an empty message, so both forms of the
            // header are covered.
            return ::ndk::ScopedAStatus::fromServiceSpecificErrorWithMessage(
                variant - 16, variant % 3 == 0 ? "" : "refused by the service");
        case AnswerKind::kTransactionFailed:
            return ::ndk::ScopedAStatus::fromStatus(kFailureCodes[variant % 4]);
        case AnswerKind::kOkUntouched:
        // The two successful kinds share one status and differ only in the result, which
        // answerResult chooses.
        case AnswerKind::kOkSample:
            break;
    }
    return ::ndk::ScopedAStatus::ok();
}

// Everything the checks need about one finished transaction. It owns nothing: the references and
// parcels belong to locals of fuzzDispatcher and are valid only while its inner block runs.
// Reading moves a parcel's position even through a const pointer, so each parcel can be checked
// just once.
struct Transaction {
    const DispatcherHeader& header;
    binder_status_t status;
    // Null unless the transaction succeeded.
    const AParcel* reply;
    // The same request bytes, positioned where the dispatcher starts to read.
    const AParcel* request;
    const std::vector<RecordingService::Call>& calls;
};

// Reads the status header and what follows it, and requires that nothing more follows.
template <typename Result>
void checkReply(const AParcel* reply, const AStatus* expectedStatus, const Result& expected,
                const char* name) {
    FUZZ_CHECK(reply != nullptr, std::string(name) + ": an OK transaction without a reply");
    ::ndk::ScopedAStatus header;
    // This leaves the position just behind the header, where a result starts if there is one.
    const binder_status_t read = AParcel_readStatusHeader(reply, header.getR());
    FUZZ_CHECK(read == STATUS_OK, std::string(name) + ": reply has no readable status header: " +
                                      std::to_string(read));
    FUZZ_CHECK(sameStatus(header.get(), expectedStatus),
               std::string(name) + ": reply carries " + describe(header));
    // No result is read after an error. If the dispatcher sent one anyway, its bytes would remain
    // unread and the position check at the end would catch them.
    if (header.isOk()) {
        Result result{};
        const binder_status_t resultRead = readValue(reply, &result);
        FUZZ_CHECK(resultRead == STATUS_OK,
                   std::string(name) + ": result unreadable: " + std::to_string(resultRead));
        FUZZ_CHECK(result == expected, std::string(name) + ": result differs from the answer");
    }
    FUZZ_CHECK(AParcel_getDataPosition(reply) == AParcel_getDataSize(reply),
               std::string(name) + ": reply holds more than status and result");
}

// One instantiation per interface method, with the argument tuple and result type derived from the
// member pointer. The functions are static so that their addresses fit the plain function pointers
// of MethodEntry.
template <auto Method>
struct MethodCase {
    using Shape = MethodShape<decltype(Method)>;
    using Inputs = typename Shape::Inputs;
    using Result = typename Shape::Result;
    static constexpr transaction_code_t kCode = MethodCode<Method>::value;

    // Called once to set the answer and again to compute the expected reply, so the same header
    // must give an equal value both times.
    static Result answerResult(const DispatcherHeader& header) {
        return header.answer == AnswerKind::kOkUntouched
                   ? Result{}
                   : ::zq_test::sample<Result>(header.variant);
    }

    static void setAnswer(RecordingService& service, const DispatcherHeader& header) {
        RecordingService::Answer answer;
        // Error answers fill the result too: it must not travel with them.
        if (header.answer != AnswerKind::kOkUntouched) answer.result = answerResult(header);
        const AnswerKind kind = header.answer;
        const uint8_t variant = header.variant;
        // The closure builds a new status for each call, since a ScopedAStatus can be moved but
        // not copied. It captures copies because the service outlives the header of the current
        // input.
        answer.status = [kind, variant] { return answerStatus(kind, variant); };
        service.setAnswer(kCode, std::move(answer));
    }

    static void check(const Transaction& call, const char* name) {
        Inputs expected{};
        // The expected outcome comes from decoding the same bytes independently of the dispatcher.
        // Bytes left over behind the last argument are not held against either side.
        const binder_status_t decoded = readInputs(call.request, &expected);
        if (decoded != STATUS_OK) {
            // The dispatcher stops at the same read, with its code, before the implementation.
            FUZZ_CHECK(call.status == decoded,
                       std::string(name) + ": arguments fail with " + std::to_string(decoded) +
                           " but the transaction returned " + std::to_string(call.status));
            FUZZ_CHECK(call.calls.empty(),
                       std::string(name) + ": called although its arguments did not decode");
            return;
        }
        FUZZ_CHECK(call.status == STATUS_OK, std::string(name) +
                                                 ": arguments decode but the transaction "
                                                 "returned " +
                                                 std::to_string(call.status));
        // Exactly one call can be demanded because fuzzDispatcher clears the record before each
        // transaction.
        FUZZ_CHECK(call.calls.size() == 1 && call.calls[0].code == kCode,
                   std::string(name) + ": expected one call of this method, got " +
                       std::to_string(call.calls.size()));
        // The cast needs the recorded tuple to have exactly the type Inputs; any other type throws
        // std::bad_any_cast instead of reaching the comparison.
        FUZZ_CHECK(std::any_cast<Inputs>(call.calls[0].inputs) == expected,
                   std::string(name) + ": the implementation saw other arguments than were sent");
        const ::ndk::ScopedAStatus status = answerStatus(call.header.answer, call.header.variant);
        checkReply(call.reply, status.get(), answerResult(call.header), name);
    }
};

// Hides the method's types behind two function pointers, so that a transaction code known only at
// run time can select a MethodCase.
struct MethodEntry {
    const char* name;
    void (*setAnswer)(RecordingService&, const DispatcherHeader&);
    void (*check)(const Transaction&, const char*);
};

// methodFor uses the code as an index, so the macro must list the methods in the order of their
// transaction codes, without gaps.
constexpr MethodEntry kMethods[] = {
#define ZQ_FUZZ_METHOD_ENTRY(name, ...)                         \
    {#name, &MethodCase<&IZqFactoryInterface::name>::setAnswer, \
     &MethodCase<&IZqFactoryInterface::name>::check},
    ZQFACTORY_METHODS(ZQ_FUZZ_METHOD_ENTRY)
#undef ZQ_FUZZ_METHOD_ENTRY
};

const MethodEntry* methodFor(transaction_code_t code) {
    // FIRST_CALL_TRANSACTION is 1, so code 1 maps to entry 0 and code kMethodCount to the last
    // entry. Code 0 must be turned away first, because the unsigned subtraction below would wrap.
    if (code < FIRST_CALL_TRANSACTION || code > kMethodCount) return nullptr;
    return &kMethods[code - FIRST_CALL_TRANSACTION];
}

// Both queries are answered from constants of the interface, so the reply must hold the constant
// and the service must have recorded no call.
void checkVersionQuery(const Transaction& call) {
    FUZZ_CHECK(call.status == STATUS_OK, "version query returned " + std::to_string(call.status));
    FUZZ_CHECK(call.calls.empty(), "a version query reached the implementation");
    const ::ndk::ScopedAStatus ok = ::ndk::ScopedAStatus::ok();
    if (call.header.code == IZqFactoryInterface::TRANSACTION_getInterfaceVersion) {
        checkReply(call.reply, ok.get(), IZqFactoryInterface::version, "getInterfaceVersion");
    } else {
        checkReply(call.reply, ok.get(), IZqFactoryInterface::hash, "getInterfaceHash");
    }
}

bool isPlatformCode(transaction_code_t code) {
    return std::find(std::begin(kPlatformCodes), std::end(kPlatformCodes), code) !=
           std::end(kPlatformCodes);
}

// The platform answers these on its own; they must never reach the dispatcher.
void checkPlatformCode(const Transaction& call) {
    FUZZ_CHECK(call.calls.empty(), "a platform code reached the implementation");
    // A refusal carries no answer to compare; fuzzDispatcher has already checked that its code is
    // an allowed one.
    if (call.status != STATUS_OK) return;
    FUZZ_CHECK(call.reply != nullptr, "an OK platform transaction without a reply");
    // The branches rely on the order of kPlatformCodes. A code without a branch falls through to
    // the last check, which then requires a reply with nothing left to read.
    if (call.header.code == kPlatformCodes[1]) {
        std::string descriptor;
        FUZZ_CHECK(readValue(call.reply, &descriptor) == STATUS_OK &&
                       descriptor == IZqFactoryInterface::descriptor,
                   "the interface query does not answer the descriptor");
    } else if (call.header.code == kPlatformCodes[2] || call.header.code == kPlatformCodes[3]) {
        int32_t answered = -1;
        FUZZ_CHECK(AParcel_readInt32(call.reply, &answered) == STATUS_OK && answered == STATUS_OK,
                   "the dump or shell command reply is not the callback's status");
    } else if (call.header.code == kPlatformCodes[4]) {
        ::ndk::SpAIBinder extension;
        FUZZ_CHECK(AParcel_readStrongBinder(call.reply, extension.getR()) == STATUS_OK &&
                       extension.get() == nullptr,
                   "the extension query does not answer the service's (absent) extension");
    }
    FUZZ_CHECK(AParcel_getDataPosition(call.reply) == AParcel_getDataSize(call.reply),
               "a platform reply holds more than its answer");
}

}  // namespace

// Splits the input into a header and a body, sends the body under the header's code, then picks
// the check that fits the code. The order matters: old calls are cleared and the answer is set
// before the transaction, and the live counts are compared only after its parcels are gone.
int fuzzDispatcher(const uint8_t* data, size_t size) {
    DispatcherFixture& shared = fixture();
    FuzzInput input(data, size);
    const DispatcherHeader header = takeDispatcherHeader(input);
    std::vector<uint8_t> requestBytes = shared.tokenBytes;
    const std::vector<uint8_t> body = input.takeRest();
    requestBytes.insert(requestBytes.end(), body.begin(), body.end());

    // The service is shared by all inputs, so calls recorded for an earlier one would otherwise be
    // counted for this one.
    shared.service->clearCalls();
    const MethodEntry* method = methodFor(header.code);
    if (method != nullptr) method->setAnswer(*shared.service, header);

    // Taken after the fixture exists and before any parcel of this input does, so that neither the
    // one-time setup nor earlier inputs enter the comparison.
    const LiveCountsCheck counts;
    {
        AIBinder* binder = header.remote ? shared.remote.get() : shared.local.get();
        ::ndk::ScopedAParcel request;
        FUZZ_CHECK(AIBinder_prepareTransaction(binder, request.getR()) == STATUS_OK,
                   "cannot prepare a request");
        // The body goes in as raw bytes, so it need not be made of whole items.
        FUZZ_CHECK(
            AParcel_unmarshal(request.get(), requestBytes.data(), requestBytes.size()) == STATUS_OK,
            "cannot fill the request");
        ::ndk::ScopedAParcel reply;
        // The transaction takes ownership of the request, so its bytes cannot be read back from
        // that parcel afterwards. The checks get a second parcel filled from requestBytes instead.
        const binder_status_t status = AIBinder_transact(binder, header.code, request.getR(),
                                                         reply.getR(), FLAG_PRIVATE_VENDOR);
        // The descriptor items of a dump or shell command request, made of bytes alone, name
        // no descriptor.
        const bool takesDescriptors =
            header.code == kPlatformCodes[2] || header.code == kPlatformCodes[3];
        FUZZ_CHECK(
            isAllowedStatus(status) || (takesDescriptors && status == STATUS_BAD_TYPE),
            "transaction " + std::to_string(header.code) + " returned " + std::to_string(status));

        ::ndk::ScopedAParcel reference(AParcel_create());
        AParcel_unmarshal(reference.get(), requestBytes.data(), requestBytes.size());
        // Skips the interface token, so that readInputs starts at the first argument.
        AParcel_setDataPosition(reference.get(), static_cast<int32_t>(shared.tokenBytes.size()));
        const std::vector<RecordingService::Call> calls = shared.service->calls();
        const Transaction call{header, status, reply.get(), reference.get(), calls};

        // Method codes are tried first and unknown ones last, so a code reaches the final branch
        // only when no method, version query or platform code claims it.
        if (method != nullptr) {
            method->check(call, method->name);
        } else if (header.code == IZqFactoryInterface::TRANSACTION_getInterfaceVersion ||
                   header.code == IZqFactoryInterface::TRANSACTION_getInterfaceHash) {
            checkVersionQuery(call);
        } else if (isPlatformCode(header.code)) {
            checkPlatformCode(call);
        } else {
            FUZZ_CHECK(status == STATUS_UNKNOWN_TRANSACTION,
                       "unknown code " + std::to_string(header.code) + " returned " +
                           std::to_string(status));
            FUZZ_CHECK(calls.empty(), "an unknown code reached the implementation");
        }
    }
    // Must stay outside the block above: the request, the reply, the reference parcel and the
    // copied calls are released at its closing brace, and would still be alive if the counts were
    // compared inside it.
    counts.expectSettled();
    return 0;
}

}  // namespace zq_fuzz
