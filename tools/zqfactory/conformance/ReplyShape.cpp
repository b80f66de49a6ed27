#include "conformance/ReplyShape.h"

#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <cstdio>

#include "values/StatusNames.h"

namespace zqfactory {

namespace {

// A value short enough for one line of evidence.
std::string shortJson(const Json& value) {
    std::string text = value.dump();
    if (text.size() > 80) text = text.substr(0, 77) + "...";
    return text;
}

std::string transportEvidence(const RawExchange& exchange) {
    if (!exchange.answered) return "no answer within the deadline";
    if (exchange.status == STATUS_DEAD_OBJECT) {
        return "the service died or closed the connection: " + statusText(exchange.status);
    }
    return "the transaction failed: " + statusText(exchange.status);
}

struct Header {
    bool read = false;
    binder_status_t readStatus = STATUS_OK;
    ::ndk::ScopedAStatus status;
};

Header readHeader(const AParcel* reply) {
    Header header;
    AStatus* status = nullptr;
    header.readStatus = AParcel_readStatusHeader(reply, &status);
    header.read = header.readStatus == STATUS_OK;
    header.status = ::ndk::ScopedAStatus(status);
    return header;
}

int32_t leftOver(const AParcel* reply) {
    return AParcel_getDataSize(reply) - AParcel_getDataPosition(reply);
}

}  // namespace

std::string statusWords(const AStatus* status) {
    const binder_exception_t exception = AStatus_getExceptionCode(status);
    const char* message = AStatus_getMessage(status);
    std::string words;
    if (exception == EX_SERVICE_SPECIFIC) {
        words = "service-specific error " + std::to_string(AStatus_getServiceSpecificError(status));
    } else if (exception == EX_TRANSACTION_FAILED) {
        words = "status " + statusText(AStatus_getStatus(status));
    } else {
        words = "exception " + std::to_string(exception) + " (" + exceptionName(exception) + ")";
    }
    if (message != nullptr && message[0] != '\0') words += ": " + std::string(message);
    return words;
}

ReplyJudgement judgeReply(const MethodCommand& method, const RawExchange& exchange) {
    ReplyJudgement judgement;
    if (!exchange.answered || exchange.status != STATUS_OK) {
        judgement.result = failed(transportEvidence(exchange));
        return judgement;
    }
    const AParcel* reply = exchange.reply.get();
    AParcel_setDataPosition(reply, 0);
    const Header header = readHeader(reply);
    if (!header.read) {
        judgement.result = failed("the reply (" + std::to_string(AParcel_getDataSize(reply)) +
                                  " bytes) has no status header: reading one gave " +
                                  statusText(header.readStatus));
        return judgement;
    }
    if (!AStatus_isOk(header.status.get())) {
        if (const int32_t extra = leftOver(reply); extra > 0) {
            judgement.result = failed(std::to_string(extra) + " bytes follow the error status (" +
                                      statusWords(header.status.get()) + ")");
        } else {
            judgement.result = warned("answered " + statusWords(header.status.get()));
        }
        return judgement;
    }
    const bool isRecord = findRecord(method.resultKind) != nullptr;
    const int32_t start = AParcel_getDataPosition(reply);
    if (isRecord) {
        // Read ahead for the size field: a record that claims more than the reply holds is cut
        // short, whatever its reader makes of the bytes that are there.
        int32_t marker = 0;
        int32_t size = 0;
        if (AParcel_readInt32(reply, &marker) == STATUS_OK && marker != 0 &&
            AParcel_readInt32(reply, &size) == STATUS_OK) {
            const int64_t end = int64_t{AParcel_getDataPosition(reply)} - 4 + size;
            if (end > AParcel_getDataSize(reply)) {
                judgement.result = failed(
                    method.resultKind + " is cut short: its size field says " +
                    std::to_string(size) + " bytes, " +
                    std::to_string(end - AParcel_getDataSize(reply)) + " past the reply's end");
                return judgement;
            }
        }
        AParcel_setDataPosition(reply, start);
    }
    const ResultRead read = method.readResult(reply);
    if (read.status != STATUS_OK) {
        judgement.result = failed("the result does not decode as " + method.resultKind + ": " +
                                  statusText(read.status));
        return judgement;
    }
    const int64_t consumed = int64_t{AParcel_getDataPosition(reply)} - start;
    if (consumed < static_cast<int64_t>(read.layoutBytes)) {
        judgement.result =
            failed(method.resultKind + " is cut short: " + std::to_string(consumed) +
                   " bytes where this version's layout has " + std::to_string(read.layoutBytes));
        return judgement;
    }
    if (const int32_t extra = leftOver(reply); extra > 0) {
        judgement.result = failed(std::to_string(extra) + " bytes left over after the " +
                                  method.resultKind + " " + shortJson(read.value));
        return judgement;
    }
    judgement.succeeded = true;
    judgement.value = read.value;
    if (consumed > static_cast<int64_t>(read.layoutBytes)) {
        judgement.result = warned(
            method.resultKind + " is " +
            std::to_string(consumed - static_cast<int64_t>(read.layoutBytes)) +
            " bytes longer than this version's layout (a newer service): " + shortJson(read.value));
        return judgement;
    }
    judgement.result = passed("OK " + shortJson(read.value));
    return judgement;
}

CheckResult judgeRefusal(const RawExchange& exchange) {
    if (!exchange.answered) return failed("no answer within the deadline");
    if (exchange.status == STATUS_DEAD_OBJECT) {
        return failed("the service died or closed the connection: " + statusText(exchange.status));
    }
    if (exchange.status != STATUS_OK) return passed("refused: " + statusText(exchange.status));
    const Header header = readHeader(exchange.reply.get());
    if (!header.read) {
        return failed("answered a reply without a status header (" +
                      std::to_string(AParcel_getDataSize(exchange.reply.get())) + " bytes)");
    }
    if (AStatus_isOk(header.status.get())) return failed("answered success");
    return passed("refused: " + statusWords(header.status.get()));
}

}  // namespace zqfactory
