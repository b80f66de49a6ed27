// A service that breaks the contract on purpose, for `zqfactory check` to catch:
//   faulty_service NAME   publishes it under the interface's descriptor/NAME, prints "ready"
// Its version query answers a wrong hash, getDeviceInfo a reply without a status header,
// getApparatusModel a record cut short; getManufactureFileName a record longer than this
// version's layout, as a newer service writes it (which is allowed); getNvBackupResult takes 300
// ms, and calls are served one at a time, on the one thread that joined; every other call goes to a
// correct service.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <android/binder_auto_utils.h>
#include <android/binder_manager.h>
#include <android/binder_parcel.h>
#include <android/binder_process.h>

#include <aidl/vendor/orvex/hardware/zqfactoryinterface/IZqFactoryInterface.h>

#include "support/RecordingService.h"

using ::aidl::vendor::orvex::hardware::zqfactoryinterface::IZqFactoryInterface;

namespace {

AIBinder* gCorrect = nullptr;

binder_status_t okHeader(AParcel* reply) {
    const ::ndk::ScopedAStatus ok = ::ndk::ScopedAStatus::ok();
    return AParcel_writeStatusHeader(reply, ok.get());
}

binder_status_t forward(transaction_code_t code, const AParcel* in, AParcel* out) {
    ::ndk::ScopedAParcel request;
    ::ndk::ScopedAParcel reply;
    binder_status_t status = AIBinder_prepareTransaction(gCorrect, request.getR());
    const int32_t start = AParcel_getDataPosition(in);
    const int32_t size = AParcel_getDataSize(in) - start;
    if (status == STATUS_OK && size > 0)
        status = AParcel_appendFrom(in, request.get(), start, size);
    if (status == STATUS_OK) {
        status =
            AIBinder_transact(gCorrect, code, request.getR(), reply.getR(), FLAG_PRIVATE_VENDOR);
    }
    if (status != STATUS_OK) return status;
    return AParcel_appendFrom(reply.get(), out, 0, AParcel_getDataSize(reply.get()));
}

binder_status_t onTransact(AIBinder*, transaction_code_t code, const AParcel* in, AParcel* out) {
    switch (code) {
        case IZqFactoryInterface::TRANSACTION_getInterfaceHash: {
            okHeader(out);
            const std::string wrong(40, '0');
            return AParcel_writeString(out, wrong.data(), static_cast<int32_t>(wrong.size()));
        }
        case IZqFactoryInterface::TRANSACTION_getDeviceInfo:
            return STATUS_OK;  // no status header
        case IZqFactoryInterface::TRANSACTION_getApparatusModel:
            okHeader(out);
            AParcel_writeInt32(out, 1);   // present
            AParcel_writeInt32(out, 64);  // a size past the data
            return AParcel_writeInt32(out, 0);
        case IZqFactoryInterface::TRANSACTION_getManufactureFileName: {
            okHeader(out);
            AParcel_writeInt32(out, 1);
            const int32_t start = AParcel_getDataPosition(out);
            AParcel_writeInt32(out, 0);
            AParcel_writeInt32(out, 7);
            AParcel_writeString(out, "factory.bin", 11);
            AParcel_writeInt32(out, 1);  // two fields a later version added
            AParcel_writeInt32(out, 2);
            const int32_t end = AParcel_getDataPosition(out);
            AParcel_setDataPosition(out, start);
            AParcel_writeInt32(out, end - start);
            AParcel_setDataPosition(out, end);
            return STATUS_OK;
        }
        case IZqFactoryInterface::TRANSACTION_getNvBackupResult:
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return forward(code, in, out);
        default:
            return forward(code, in, out);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const auto correct = ::ndk::SharedRefBase::make<zq_test::RecordingService>();
    ::ndk::SpAIBinder correctBinder = correct->asBinder();
    gCorrect = correctBinder.get();
    AIBinder_Class* faulty = AIBinder_Class_define(
        IZqFactoryInterface::descriptor, [](void*) -> void* { return nullptr; }, [](void*) {},
        onTransact);
    ::ndk::SpAIBinder binder(AIBinder_new(faulty, nullptr));
    const std::string name = std::string(IZqFactoryInterface::descriptor) + "/" + argv[1];
    if (AServiceManager_addService(binder.get(), name.c_str()) != EX_NONE) return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    ABinderProcess_setThreadPoolMaxThreadCount(0);
    ABinderProcess_joinThreadPool();
    return 0;
}
