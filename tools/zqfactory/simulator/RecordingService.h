// A service that answers every call by forwarding it to another one (the real service) and
// keeps each call with the answer it got, for `zqfactory record`.
#pragma once

#include <memory>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/ForwardingService.h>

#include "control/CallRecording.h"

namespace zqfactory {

namespace zqfactoryinterface = ::aidl::vendor::orvex::hardware::zqfactoryinterface;

class RecordingService : public zqfactoryinterface::ForwardingService<RecordingService> {
public:
    RecordingService(std::shared_ptr<zqfactoryinterface::IZqFactoryInterface> upstream,
                     CallRecording& recording);
    // Out of line, with the constructor: the methods' handler is instantiated there.
    ~RecordingService() override;

private:
    friend class zqfactoryinterface::ForwardingService<RecordingService>;

    // Every method: forward, answer as the upstream did, keep the call and its answer.
    template <auto Method, typename Result, typename... Args>
    ::ndk::ScopedAStatus handle(Result* result, const Args&... args);

    const std::shared_ptr<zqfactoryinterface::IZqFactoryInterface> mUpstream;
    CallRecording& mRecording;
};

}  // namespace zqfactory
