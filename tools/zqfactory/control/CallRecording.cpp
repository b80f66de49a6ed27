/*
 * Collects forwarded calls and writes them out as a scenario. recordedAnswer puts one outcome into
 * the answer form that add files under its method and arguments, and scenario builds the rules
 * from what was filed. scenarioText only lays those rules out as lines. One mutex guards the
 * sequences, their index and the count.
 */
#include "control/CallRecording.h"

#include <android/binder_status.h>

namespace zqfactory {

Json recordedAnswer(const Json& status, const Json& result) {
    if (status.is_null()) return Json{{"result", result}};
    const int32_t exception = status.value("exception", 0);
    const Json message = status.value("message", Json(""));
    if (exception == EX_SERVICE_SPECIFIC) {
        return Json{
            {"error", {{"code", status.value("serviceSpecific", 0)}, {"message", message}}}};
    }
    // Only this pair of exception and status means the service died; another failed transaction
    // falls through and is kept as an exception with its code.
    if (exception == EX_TRANSACTION_FAILED && status.value("status", 0) == STATUS_DEAD_OBJECT) {
        return Json{{"die", true}};
    }
    return Json{{"exception", {{"code", exception}, {"message", message}}}};
}

void CallRecording::add(const std::string& method, const Json& args, Json answer) {
    std::string key = method + " ";
    key += args.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::lock_guard<std::mutex> lock(mMutex);
    // The size before the push is the place a new sequence will get. For calls A, B, A the places
    // are 0, 1 and 0 again, so A holds two answers, B one, and mCalls is 3.
    const auto [place, added] = mByCall.emplace(std::move(key), mSequences.size());
    if (added) mSequences.push_back(Sequence{method, args, {}});
    mSequences[place->second].answers.push_back(std::move(answer));
    ++mCalls;
}

size_t CallRecording::calls() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mCalls;
}

Json CallRecording::scenario() const {
    std::lock_guard<std::mutex> lock(mMutex);
    Json rules = Json::array();
    for (const Sequence& sequence : mSequences) {
        // Each argument as {"equals": VALUE}: a record whose fields were named like a matching
        // operator could not be taken for one.
        Json args = Json::object();
        for (const auto& item : sequence.args.items())
            args[item.key()] = {{"equals", item.value()}};
        rules.push_back(
            {{"method", sequence.method}, {"args", args}, {"answers", sequence.answers}});
    }
    return Json{{"rules", rules}};
}

std::string CallRecording::scenarioText() const {
    // scenario() takes mMutex itself, so this method must not hold it here: std::mutex cannot be
    // locked twice by one thread.
    const Json document = scenario();
    std::string text = "{\"rules\": [";
    const Json& rules = document["rules"];
    for (size_t i = 0; i < rules.size(); ++i) {
        text += i == 0 ? "\n  " : ",\n  ";
        text += rules[i].dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    text += rules.empty() ? "]}\n" : "\n]}\n";
    return text;
}

}  // namespace zqfactory
