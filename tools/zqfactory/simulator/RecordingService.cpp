#include "simulator/RecordingService.h"

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/MethodTraits.h>

#include "control/CallJournal.h"
#include "values/MethodCommands.h"
#include "values/ValueText.h"

namespace zqfactory {

using namespace ::aidl::vendor::orvex::hardware::zqfactoryinterface;

RecordingService::RecordingService(std::shared_ptr<IZqFactoryInterface> upstream,
                                   CallRecording& recording)
    : mUpstream(std::move(upstream)), mRecording(recording) {}

RecordingService::~RecordingService() = default;

template <auto Method, typename Result, typename... Args>
::ndk::ScopedAStatus RecordingService::handle(Result* result, const Args&... args) {
    static const MethodCommand* const command = findMethodCommand(MethodCode<Method>::value);
    ::ndk::ScopedAStatus status = (mUpstream.get()->*Method)(args..., result);
    Json named = Json::object();
    [[maybe_unused]] size_t next = 0;
    ((named[command->parameters[next++].name] = ValueText<Args>::toJson(args)), ...);
    mRecording.add(command->name, named,
                   recordedAnswer(statusJson(status),
                                  status.isOk() ? ValueText<Result>::toJson(*result) : Json()));
    return status;
}

}  // namespace zqfactory
