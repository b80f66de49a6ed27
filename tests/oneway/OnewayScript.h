// What the oneway tests and their sender agree on: the recorder's binder class and codes, and
// the script a sender runs, in another process or through in-process remotes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>

namespace zq_test {

constexpr const char* kRecorderDescriptor = "zq.test.OnewayRecorder";
// Carries a sequence number, then padding.
constexpr transaction_code_t kRecorderNumbered = 1;
// Waits until every recorder of a meeting has such a call running.
constexpr transaction_code_t kRecorderMeet = 2;
// A two-way call, answered at once.
constexpr transaction_code_t kRecorderTwoWay = 3;

// The recorder's binder class, defined by the first call in the process: the recorder's own
// callbacks where it lives, stubs where it is only called.
inline AIBinder_Class* recorderClass(
    AIBinder_Class_onTransact onTransact = [](AIBinder*, transaction_code_t, const AParcel*,
                                              AParcel*) -> binder_status_t {
        return STATUS_UNKNOWN_TRANSACTION;
    },
    AIBinder_Class_onDestroy onDestroy = [](void*) {}) {
    static AIBinder_Class* clazz = AIBinder_Class_define(
        kRecorderDescriptor, [](void* args) -> void* { return args; }, onDestroy, onTransact);
    return clazz;
}

// Runs `script` against `binders` (by index), saying what each step saw:
//   numbered B COUNT PADDING   oneway calls numbered 0..COUNT-1 to B, each with PADDING bytes
//                              more, up to the first that fails: "sent K status S size D" (D is
//                              the data size of one request)
//   meet B                     one oneway kRecorderMeet to B: "sent 1 status S size D"
//   twoway B                   a two-way call to B: "answered S"
inline void runOnewayScript(const std::vector<AIBinder*>& binders,
                            const std::vector<std::string>& script,
                            const std::function<void(const std::string&)>& say) {
    AIBinder_Class* clazz = recorderClass();
    for (AIBinder* binder : binders) AIBinder_associateClass(binder, clazz);
    auto send = [](AIBinder* binder, transaction_code_t code, int32_t number, size_t padding,
                   binder_flags_t flags, int32_t* size) {
        AParcel* request = nullptr;
        binder_status_t status = AIBinder_prepareTransaction(binder, &request);
        if (status == STATUS_OK) status = AParcel_writeInt32(request, number);
        if (status == STATUS_OK && padding > 0) {
            const std::vector<int8_t> bytes(padding, 0x5a);
            status = AParcel_writeByteArray(request, bytes.data(), static_cast<int32_t>(padding));
        }
        if (status != STATUS_OK) {
            AParcel_delete(request);
            return status;
        }
        *size = AParcel_getDataSize(request);
        AParcel* reply = nullptr;
        status = AIBinder_transact(binder, code, &request, &reply, flags);
        AParcel_delete(reply);
        return status;
    };
    for (size_t at = 0; at + 1 < script.size();) {
        const std::string step = script[at++];
        AIBinder* binder = binders.at(std::stoul(script[at++]));
        int32_t size = 0;
        if (step == "numbered") {
            const int count = std::stoi(script.at(at++));
            const size_t padding = std::stoul(script.at(at++));
            int sent = 0;
            binder_status_t status = STATUS_OK;
            while (sent < count && status == STATUS_OK) {
                status = send(binder, kRecorderNumbered, sent, padding, FLAG_ONEWAY, &size);
                if (status == STATUS_OK) ++sent;
            }
            say("sent " + std::to_string(sent) + " status " + std::to_string(status) + " size " +
                std::to_string(size));
        } else if (step == "meet") {
            const binder_status_t status = send(binder, kRecorderMeet, 0, 0, FLAG_ONEWAY, &size);
            say("sent 1 status " + std::to_string(status) + " size " + std::to_string(size));
        } else if (step == "twoway") {
            say("answered " + std::to_string(send(binder, kRecorderTwoWay, 0, 0, 0, &size)));
        }
    }
}

}  // namespace zq_test
