// The other process of the transport tests: a service, a client that blocks, or a load.
//   peer serve NAME               publishes a checking service as NAME and a relay as NAME-relay
//                                 (PeerProtocol.h says what each does)
//                                 (with ZQ_PEER_MAX_FILES set, short of file descriptors; with
//                                 ZQ_PEER_FREE_FILES=N too, holding all of them but N itself;
//                                 with ZQ_PEER_SPARE_MIB, of room for more thread stacks)
//   peer block NAME               calls a method that takes half a second (to be killed)
//   peer hammer NAME THREADS N    THREADS threads each make N calls over every method
//   peer reach NAME               looks NAME up and pings it: prints "reached" and holds it
//                                 until killed, or exits with 4 when the ping fails
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <android/binder_manager.h>
#include <android/binder_parcel_utils.h>
#include <android/binder_process.h>
#include <binder_host/test_support.h>

#include "support/Descriptors.h"
#include "support/MethodSamples.h"
#include "support/RecordingService.h"
#include "transport/PeerProtocol.h"

using namespace ::aidl::vendor::orvex::hardware::zqfactoryinterface;

using namespace zq_test;

namespace {

// Answers every method with its sample result, but only for its sample inputs; the feature
// codes of getMmiDeviceFeaturesCheckResult reach the process's own state.
class CheckingService : public RecordingService {
public:
    CheckingService() {
        answerAllWithSamples(*this);
        // A peer may serve millions of calls; keeping them would look like a leak.
        setKeepCalls(false);
    }

    ::ndk::ScopedAStatus getMmiDeviceFeaturesCheckResult(int32_t feature,
                                                         int32_t* result) override {
        // Only the codes 1001 to 1005 are handled here. Any other feature, the sample one
        // included, falls through to the recorded answer, so a new code must not collide with the
        // sample input.
        switch (feature) {
            case kFeatureCallingUid:
                *result = static_cast<int32_t>(AIBinder_getCallingUid());
                return ::ndk::ScopedAStatus::ok();
            case kFeatureCallingPid:
                *result = static_cast<int32_t>(AIBinder_getCallingPid());
                return ::ndk::ScopedAStatus::ok();
            // Parcels, binders and statuses are added into one number. A test takes one reading
            // before its calls and another after them, and compares the two, so the absolute value
            // means little.
            case kFeatureLiveObjects: {
                AHost_LiveCounts counts = AHost_getLiveCounts();
                *result = static_cast<int32_t>(counts.parcels + counts.binders + counts.statuses);
                return ::ndk::ScopedAStatus::ok();
            }
            case kFeatureSleepBriefly:
            case kFeatureSleepLong:
                std::printf("sleeping\n");
                // Standard output is usually buffered in full when it is a pipe, so without the
                // flush the waiting test would see the line only after the sleep.
                std::fflush(stdout);
                std::this_thread::sleep_for(
                    std::chrono::milliseconds(feature == kFeatureSleepBriefly ? 500 : 30000));
                *result = feature;
                return ::ndk::ScopedAStatus::ok();
            default:
                return RecordingService::getMmiDeviceFeaturesCheckResult(feature, result);
        }
    }

    binder_status_t dump(int fd, const char** args, uint32_t numArgs) override {
        // Anything but exactly "fill" and a number writes nothing and still counts as success. A
        // second argument that is no number parses as 0 and writes nothing either.
        if (numArgs != 2 || std::strcmp(args[0], "fill") != 0) return STATUS_OK;
        const size_t total = std::strtoull(args[1], nullptr, 10);
        // The chunk holds a whole number of 251-byte periods, 257024 bytes, so starting again at
        // its beginning after a full chunk carries the pattern on: byte 257024 is 0, just as
        // 257024 % 251 is.
        std::vector<uint8_t> chunk(251 * 1024);
        for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<uint8_t>(i % 251);
        for (size_t written = 0; written < total;) {
            // The last write is cut to what is left. For a total of 300000 the first asks for
            // 257024 bytes and the second for 42976.
            const ssize_t count = write(fd, chunk.data(), std::min(chunk.size(), total - written));
            if (count <= 0) return STATUS_UNKNOWN_ERROR;
            written += static_cast<size_t>(count);
        }
        return STATUS_OK;
    }

    binder_status_t handleShellCommand(int in, int out, int err, const char** argv,
                                       uint32_t argc) override {
        std::string text;
        // Arguments "a" and "b" give "a b: " once the colon is added. With no arguments the text
        // starts with ": " alone.
        for (uint32_t i = 0; i < argc; ++i) text += std::string(i > 0 ? " " : "") + argv[i];
        text += ": ";
        char buffer[256];
        // The input is read to its end before anything is written, so the caller has to close its
        // writing side or this call does not return.
        for (ssize_t got; (got = read(in, buffer, sizeof(buffer))) > 0;) {
            text.append(buffer, static_cast<size_t>(got));
        }
        if (write(out, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
            write(err, "done\n", 5) != 5) {
            return STATUS_UNKNOWN_ERROR;
        }
        // The missing arguments are reported only after both outputs were written, so a caller can
        // check the output and the status of the same call.
        return argc == 0 ? STATUS_BAD_VALUE : STATUS_OK;
    }
};

// Declared ahead because the functions below hand it to relayClass. That function defines its
// class on its first call and ignores the handler passed later, so this process must pass the same
// one everywhere.
binder_status_t relayTransact(AIBinder*, transaction_code_t code, const AParcel* in, AParcel* out);

// Calls `sink` one way for ever, each call carrying a new memfd and 900 KiB, so that a kill lands
// mid-transfer.
binder_status_t sendDescriptors(const ::ndk::SpAIBinder& sink) {
    // A remote binder needs a class before a transaction can be prepared on it. The association
    // fails when the other side's descriptor is not the relay's.
    if (!AIBinder_associateClass(sink.get(), relayClass(relayTransact))) return STATUS_BAD_TYPE;
    const std::vector<int8_t> filler(900 * 1024, 0x46);
    // The loop ends only when the receiver is dead. Any other failure is dropped and the next turn
    // tries again with a fresh descriptor and fresh parcels, the old ones being released at the
    // end of the turn.
    for (bool first = true;; first = false) {
        ::ndk::ScopedFileDescriptor memory(memfd_create(kFloodName, MFD_CLOEXEC));
        ::ndk::ScopedAParcel request;
        binder_status_t status = AIBinder_prepareTransaction(sink.get(), request.getR());
        if (status == STATUS_OK) {
            status = AParcel_writeParcelFileDescriptor(request.get(), memory.get());
        }
        if (status == STATUS_OK) {
            status = AParcel_writeByteArray(request.get(), filler.data(),
                                            static_cast<int32_t>(filler.size()));
        }
        ::ndk::ScopedAParcel reply;
        if (status == STATUS_OK) {
            // One way, the call does not wait for the receiver to run it, so calls can pile up
            // there. The transaction takes over the request parcel, which is why a new one is made
            // for each turn.
            status = AIBinder_transact(sink.get(), kRelayHold, request.getR(), reply.getR(),
                                       FLAG_ONEWAY);
        }
        if (status == STATUS_DEAD_OBJECT) return status;
        if (first) {
            std::printf("flooding\n");
            std::fflush(stdout);
        }
    }
}

// The relay's codes that carry a descriptor.
binder_status_t relayDescriptor(transaction_code_t code, const AParcel* in, AParcel* out) {
    // This code brings no descriptor, so it has to be answered before the read below, which would
    // fail on its request.
    if (code == kRelayOpenDescriptors) {
        const binder_status_t status =
            AParcel_writeInt32(out, static_cast<int32_t>(openDescriptorCount()));
        if (status != STATUS_OK) return status;
        return AParcel_writeInt32(out, static_cast<int32_t>(keptDescriptorCount()));
    }
    ::ndk::ScopedFileDescriptor fd;
    binder_status_t status = AParcel_readParcelFileDescriptor(in, fd.getR());
    if (status != STATUS_OK) return status;
    if (code == kRelayHoldDescriptor) {
        std::printf("holding\n");
        std::fflush(stdout);
        // The received descriptor stays open for the whole sleep because its owner is still in
        // scope, which leaves time to kill this process while it has it.
        std::this_thread::sleep_for(std::chrono::seconds(30));
        return STATUS_OK;
    }
    // Both processes' descriptors refer to the same open file, so the sender can find the "x"
    // through its own.
    if (write(fd.get(), "x", 1) != 1) return STATUS_BAD_VALUE;
    return AParcel_writeParcelFileDescriptor(out, fd.get());
}

// Hands `binder` to the relay called `names[0]`, with the rest of the names to hand it on to.
binder_status_t passOn(const ::ndk::SpAIBinder& binder, const std::vector<std::string>& names) {
    ::ndk::SpAIBinder next(AServiceManager_waitForService(names[0].c_str()));
    if (next.get() == nullptr) return STATUS_NAME_NOT_FOUND;
    if (!AIBinder_associateClass(next.get(), relayClass(relayTransact))) return STATUS_BAD_TYPE;
    ::ndk::ScopedAParcel request;
    ::ndk::ScopedAParcel reply;
    binder_status_t status = AIBinder_prepareTransaction(next.get(), request.getR());
    if (status == STATUS_OK) status = AParcel_writeStrongBinder(request.get(), binder.get());
    if (status == STATUS_OK) {
        // The count leaves out the relay being called. With names "c" and "d", "c" gets the count
        // 1 and the name "d", and then sends "d" a count of 0, which ends the chain. The list must
        // not be empty, which the caller checks.
        status = AParcel_writeInt32(request.get(), static_cast<int32_t>(names.size() - 1));
    }
    for (size_t i = 1; i < names.size() && status == STATUS_OK; ++i) {
        status = AParcel_writeString(request.get(), names[i].data(),
                                     static_cast<int32_t>(names[i].size()));
    }
    if (status != STATUS_OK) return status;
    // This call waits for its answer, so the first sender hears back once the whole chain has run,
    // and a failure further down comes back as its status. The relays before the failure still
    // keep the binder.
    return AIBinder_transact(next.get(), kRelayPassOn, request.getR(), reply.getR(), 0);
}

// The binders the relay keeps, in the order it was given them.
std::mutex heldMutex;
// Binder threads use this at the same time, so it is touched only under heldMutex. A binder given
// twice is stored twice and is counted, called and given up once per entry.
std::vector<::ndk::SpAIBinder> held;

// The first kept binder, no longer kept; null when none is.
::ndk::SpAIBinder takeFirstKept() {
    std::lock_guard<std::mutex> lock(heldMutex);
    if (held.empty()) return ::ndk::SpAIBinder();
    ::ndk::SpAIBinder first = held.front();
    // The copy has its own reference before the erase drops the stored one, so the object cannot
    // go away in between. The caller then decides when that reference ends, outside the lock.
    held.erase(held.begin());
    return first;
}

// The relay calls back a binder it is sent, as a service calls a client's callback.
binder_status_t relayTransact(AIBinder*, transaction_code_t code, const AParcel* in, AParcel* out) {
    // This relies on the three descriptor codes being consecutive, 4 to 6. A code with a name or
    // nothing in its request must likewise be handled before the binder is read further down.
    if (code >= kRelayEchoDescriptor && code <= kRelayHoldDescriptor) {
        return relayDescriptor(code, in, out);
    }
    if (code == kRelayFetch || code == kRelayFetchWhenReleased) {
        std::string name;
        binder_status_t status = ::ndk::AParcel_readData(in, &name);
        if (status != STATUS_OK) return status;
        if (code == kRelayFetchWhenReleased) {
            std::string gate;
            status = ::ndk::AParcel_readData(in, &gate);
            if (status != STATUS_OK) return status;
            // Opening a fifo for reading blocks until a writer opens it, and the writer's open
            // waits for this one in turn. The test therefore knows that the relay has arrived once
            // its own open returns.
            const int fd = open(gate.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) return STATUS_BAD_VALUE;
            char byte = 0;
            // Bytes that arrive are thrown away. What releases the relay is the end of the stream,
            // when the last writer closes, and the lookup happens only after that.
            while (read(fd, &byte, 1) > 0) {
            }
            close(fd);
        }
        ::ndk::SpAIBinder found(AServiceManager_checkService(name.c_str()));
        if (found.get() == nullptr) return STATUS_NAME_NOT_FOUND;
        return AParcel_writeStrongBinder(out, found.get());
    }
    if (code == kRelayNewObject) {
        auto object = ::ndk::SharedRefBase::make<RecordingService>();
        object->setKeepCalls(false);
        // With this answer set, a relay that keeps the object and calls it counts it as having
        // answered.
        object->setAnswer(IZqFactoryInterface::TRANSACTION_getDeviceInfo,
                          {IFacIntStr{1, "new"}, nullptr, nullptr});
        // The local reference ends on return. The reply carries the object from here, and
        // afterwards it lives by the hold of whoever received it.
        return AParcel_writeStrongBinder(out, object->asBinder().get());
    }
    if (code == kRelayHandOnKeptOneway) {
        std::string name;
        binder_status_t status = ::ndk::AParcel_readData(in, &name);
        if (status != STATUS_OK) return status;
        // From here on the binder is no longer kept, even if a later step fails: an unknown relay
        // name, for instance, gives an error and the binder is gone from the list.
        const ::ndk::SpAIBinder first = takeFirstKept();
        if (first.get() == nullptr) return STATUS_NAME_NOT_FOUND;
        ::ndk::SpAIBinder next(AServiceManager_checkService(name.c_str()));
        if (next.get() == nullptr) return STATUS_NAME_NOT_FOUND;
        if (!AIBinder_associateClass(next.get(), relayClass(relayTransact))) {
            return STATUS_BAD_TYPE;
        }
        ::ndk::ScopedAParcel request;
        ::ndk::ScopedAParcel reply;
        status = AIBinder_prepareTransaction(next.get(), request.getR());
        if (status == STATUS_OK) status = AParcel_writeStrongBinder(request.get(), first.get());
        if (status == STATUS_OK) {
            // One way, so this returns without waiting for the other relay to take the binder.
            // This process drops its own reference right after, possibly before the receiver has
            // run the call.
            status = AIBinder_transact(next.get(), kRelayHold, request.getR(), reply.getR(),
                                       FLAG_ONEWAY);
        }
        if (status != STATUS_OK) return status;
        // The test helper reads a binder from the reply to this code, so the reply has to contain
        // one, even though there is nothing to return.
        return AParcel_writeStrongBinder(out, nullptr);
    }
    if (code == kRelayKeepService) {
        std::string name;
        binder_status_t status = ::ndk::AParcel_readData(in, &name);
        if (status != STATUS_OK) return status;
        ::ndk::SpAIBinder found(AServiceManager_checkService(name.c_str()));
        if (found.get() == nullptr) return STATUS_NAME_NOT_FOUND;
        {
            std::lock_guard<std::mutex> lock(heldMutex);
            held.push_back(found);
        }
        return AParcel_writeStrongBinder(out, found.get());
    }
    if (code == kRelayGiveUpKept) {
        const ::ndk::SpAIBinder first = takeFirstKept();
        if (first.get() == nullptr) return STATUS_NAME_NOT_FOUND;
        // The reply is the last hold this process has.
        return AParcel_writeStrongBinder(out, first.get());
    }
    if (code == kRelayTakeFrom) {
        std::string name;
        binder_status_t status = ::ndk::AParcel_readData(in, &name);
        if (status != STATUS_OK) return status;
        ::ndk::SpAIBinder other(AServiceManager_checkService(name.c_str()));
        if (other.get() == nullptr) return STATUS_NAME_NOT_FOUND;
        if (!AIBinder_associateClass(other.get(), relayClass(relayTransact))) {
            return STATUS_BAD_TYPE;
        }
        ::ndk::ScopedAParcel request;
        ::ndk::ScopedAParcel reply;
        ::ndk::SpAIBinder taken;
        status = AIBinder_prepareTransaction(other.get(), request.getR());
        // The give-up code reads nothing from its request, so the null binder only fills the place
        // that the relay's other requests use.
        if (status == STATUS_OK) status = AParcel_writeStrongBinder(request.get(), nullptr);
        if (status == STATUS_OK) {
            status =
                AIBinder_transact(other.get(), kRelayGiveUpKept, request.getR(), reply.getR(), 0);
        }
        if (status == STATUS_OK) status = AParcel_readStrongBinder(reply.get(), taken.getR());
        if (status != STATUS_OK) return status;
        if (taken.get() == nullptr) return STATUS_UNEXPECTED_NULL;
        // The lock is taken only now, after the other relay has answered. Held across that call,
        // it would block the other threads here for as long as the other process takes.
        std::lock_guard<std::mutex> lock(heldMutex);
        held.push_back(taken);
        return STATUS_OK;
    }
    if (code == kRelayCallKept) {
        std::vector<::ndk::SpAIBinder> kept;
        {
            std::lock_guard<std::mutex> lock(heldMutex);
            // The calls below run on a copy, so new binders can be kept or dropped meanwhile. The
            // copy also holds its own references, so a binder dropped during the loop is still
            // called.
            kept = held;
        }
        int32_t answered = 0;
        for (const ::ndk::SpAIBinder& each : kept) {
            std::shared_ptr<IZqFactoryInterface> callback = IZqFactoryInterface::fromBinder(each);
            IFacIntStr info;
            if (callback != nullptr && callback->getDeviceInfo(kRelayArgument, &info).isOk()) {
                ++answered;
            }
        }
        return AParcel_writeInt32(out, answered);
    }
    ::ndk::SpAIBinder binder;
    // The codes left from here on start with a binder, so even a request to drop everything must
    // carry one, null if need be.
    binder_status_t status = AParcel_readStrongBinder(in, binder.getR());
    if (status != STATUS_OK) return status;
    if (code == kRelayHold) {
        std::lock_guard<std::mutex> lock(heldMutex);
        held.push_back(binder);
        return STATUS_OK;
    }
    if (code == kRelayDropAll) {
        std::lock_guard<std::mutex> lock(heldMutex);
        held.clear();
        return STATUS_OK;
    }
    // This occupies the binder thread until the receiver dies, and the requester gets no answer
    // before that.
    if (code == kRelaySendDescriptors) return sendDescriptors(binder);
    if (code == kRelaySendNumbered) {
        if (!AIBinder_associateClass(binder.get(), relayClass(relayTransact))) {
            return STATUS_BAD_TYPE;
        }
        int32_t count = 0;
        status = AParcel_readInt32(in, &count);
        ::ndk::SpAIBinder kept;
        {
            std::lock_guard<std::mutex> lock(heldMutex);
            // With nothing kept this stays null, and then the even calls carry a null binder too.
            if (!held.empty()) kept = held.front();
        }
        // A count of 3 sends 0 with the kept binder, 1 with null and 2 with the kept binder. A
        // count that could not be read leaves a bad status, so nothing is sent, and the first
        // failed send ends the loop.
        for (int32_t number = 0; number < count && status == STATUS_OK; ++number) {
            ::ndk::ScopedAParcel request;
            ::ndk::ScopedAParcel reply;
            status = AIBinder_prepareTransaction(binder.get(), request.getR());
            if (status == STATUS_OK) status = AParcel_writeInt32(request.get(), number);
            if (status == STATUS_OK) {
                status = AParcel_writeStrongBinder(request.get(),
                                                   number % 2 == 0 ? kept.get() : nullptr);
            }
            if (status == STATUS_OK) {
                // The sends come from one thread to one binder, and one-way calls to the same
                // binder run in the order sent, so the receiver can check the numbers as a
                // sequence.
                status = AIBinder_transact(binder.get(), kRelaySendNumbered, request.getR(),
                                           reply.getR(), FLAG_ONEWAY);
            }
        }
        return status;
    }
    if (code == kRelayPassOn) {
        {
            std::lock_guard<std::mutex> lock(heldMutex);
            // The binder is kept before it is handed on, so this relay has its hold whatever
            // becomes of the rest of the chain.
            held.push_back(binder);
        }
        int32_t count = 0;
        status = AParcel_readInt32(in, &count);
        // A count of zero or less gives no names rather than being converted to a huge size.
        std::vector<std::string> names(count > 0 ? static_cast<size_t>(count) : 0);
        for (std::string& name : names) {
            if (status == STATUS_OK) status = ::ndk::AParcel_readData(in, &name);
        }
        // An empty list marks the last relay of the chain, which has nothing left to do but report
        // success.
        if (status != STATUS_OK || names.empty()) return status;
        return passOn(binder, names);
    }
    // The call-back code ends up here, and so does any code not handled above.
    std::shared_ptr<IZqFactoryInterface> callback = IZqFactoryInterface::fromBinder(binder);
    if (callback == nullptr) return STATUS_BAD_TYPE;
    IFacIntStr info;
    ::ndk::ScopedAStatus called = callback->getDeviceInfo(kRelayArgument, &info);
    // A callback that failed is reported inside a successful reply: first 0 or the exception code,
    // then the number and the text. The reader must take them in this order.
    AParcel_writeInt32(out, called.isOk() ? 0 : called.getExceptionCode());
    AParcel_writeInt32(out, info.intValue);
    return AParcel_writeString(out, info.strValue.data(),
                               static_cast<int32_t>(info.strValue.size()));
}

bool limitAddressSpace(unsigned long spareMib) {
    unsigned long pages = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) return false;
    // The first number in statm is the size of the process's address space in pages.
    const bool read = std::fscanf(statm, "%lu", &pages) == 1;
    std::fclose(statm);
    if (!read) return false;
    // The limit is today's size plus the spare. With 4096-byte pages, 20000 pages and 48 MiB to
    // spare, that is 81920000 + 50331648 = 132251648 bytes.
    const rlim_t bytes = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (spareMib << 20);
    const rlimit limit{bytes, bytes};
    return setrlimit(RLIMIT_AS, &limit) == 0;
}

// Takes every descriptor the process may still open but `spare`, and keeps them.
bool leaveFreeDescriptors(unsigned long spare) {
    // Being static, the list outlives the call, and plain numbers are not closed by its
    // destruction, so the descriptors stay taken as long as the process runs.
    static std::vector<int> taken;
    for (;;) {
        const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) break;
        taken.push_back(fd);
    }
    // The loop must have ended because the process is at its own limit; another error would mean
    // that descriptors are still free. Nothing may run between the failed open and this test that
    // could change errno.
    if (errno != EMFILE || taken.size() < spare) return false;
    // With room for 18 more descriptors and a spare of 2, the loop above takes 18 and this one
    // gives 2 back, leaving 16 taken.
    for (unsigned long i = 0; i < spare; ++i) {
        close(taken.back());
        taken.pop_back();
    }
    return true;
}

int serve(const std::string& name) {
    // A service short of descriptors, for the tests of what its callers then see.
    if (const char* files = std::getenv("ZQ_PEER_MAX_FILES")) {
        // Set before the service is made, so the sockets opened for it and for its callers all
        // count against the limit. The hard limit is lowered along with the soft one.
        const rlimit limit{std::strtoul(files, nullptr, 10), std::strtoul(files, nullptr, 10)};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 3;
    }
    auto service = ::ndk::SharedRefBase::make<CheckingService>();
    // A name that a live service already has ends the process with 3 before "ready" is printed,
    // which a test checks.
    if (AServiceManager_addService(service->asBinder().get(), name.c_str()) != EX_NONE) return 3;
    ::ndk::SpAIBinder relay(AIBinder_new(relayClass(relayTransact), nullptr));
    if (AServiceManager_addService(relay.get(), (name + "-relay").c_str()) != EX_NONE) return 3;
    ABinderProcess_setThreadPoolMaxThreadCount(16);
    ABinderProcess_startThreadPool();
    // Done after both names are published and the threads are started, so their descriptors are
    // already open and the shortage falls on what comes later.
    if (const char* spare = std::getenv("ZQ_PEER_FREE_FILES")) {
        if (!leaveFreeDescriptors(std::strtoul(spare, nullptr, 10))) return 3;
    }
    // A service short of threads: its address space ends a few thread stacks past what it uses
    // now, which holds for root too (a limit on tasks would not).
    if (const char* spare = std::getenv("ZQ_PEER_SPARE_MIB")) {
        if (!limitAddressSpace(std::strtoul(spare, nullptr, 10))) return 3;
    }
    // Printed last, because the tests look the names up as soon as they see this line. Both
    // services and the limits are then in place.
    std::printf("ready\n");
    std::fflush(stdout);
    // The main thread serves calls as well, which also keeps the process running.
    ABinderProcess_joinThreadPool();
    return 0;
}

int block(const std::string& name) {
    auto factory = IZqFactoryInterface::fromBinder(
        ::ndk::SpAIBinder(AServiceManager_waitForService(name.c_str())));
    if (factory == nullptr) return 3;
    std::printf("calling\n");
    std::fflush(stdout);
    int32_t result = 0;
    // The outcome is ignored, since the test kills this process while the service is still
    // sleeping in the call.
    factory->getMmiDeviceFeaturesCheckResult(kFeatureSleepBriefly, &result);
    return 0;
}

// With `publish`, a relay is served under that name first: a process that is a plain client of
// the service it reaches and publishes one of its own.
int reach(const std::string& name, const char* publish) {
    if (publish != nullptr) {
        ::ndk::SpAIBinder relay(AIBinder_new(relayClass(relayTransact), nullptr));
        // Publishing keeps the relay alive, so the local reference may end with this block.
        if (AServiceManager_addService(relay.get(), publish) != EX_NONE) return 5;
        // The main thread only pauses further down, so calls to the published relay need threads
        // of their own.
        ABinderProcess_startThreadPool();
    }
    ::ndk::SpAIBinder binder(AServiceManager_checkService(name.c_str()));
    if (binder.get() == nullptr) return 3;
    // The exit codes tell the cases apart: 3 when the name is not found, 4 when the service was
    // found but did not answer. The tests rely on 4 for a refused connection.
    if (AIBinder_ping(binder.get()) != STATUS_OK) return 4;
    std::printf("reached\n");
    std::fflush(stdout);
    // A pause returns after a handled signal, hence the loop. The binder stays in scope, so the
    // process goes on holding the service.
    for (;;) pause();
}

// Both directions are checked: the service answers OK only for the sample inputs, and the result
// must equal the sample result of the method.
template <auto Method>
bool callChecked(IZqFactoryInterface& factory) {
    typename MethodShape<decltype(Method)>::Result result{};
    return callWithSamples<Method>(factory, &result).isOk() && result == sampleResult<Method>();
}

int hammer(const std::string& name, int threads, int calls) {
    auto factory = IZqFactoryInterface::fromBinder(
        ::ndk::SpAIBinder(AServiceManager_waitForService(name.c_str())));
    if (factory == nullptr) return 3;
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // The threads share one client object and use the locals by reference, so they must be
        // joined before this function returns.
        workers.emplace_back([&] {
            for (int i = 0; i < calls;) {
// The counter is raised here rather than in the loop header, so a thread stops at its exact number
// even in the middle of the method list. With 5 calls and 3 methods, the second pass makes two
// calls and skips the third.
#define ZQ_CALL_CHECKED(name, ...) \
    if (i++ < calls && !callChecked<&IZqFactoryInterface::name>(*factory)) ++failures;
                ZQFACTORY_METHODS(ZQ_CALL_CHECKED)
#undef ZQ_CALL_CHECKED
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
    // Nonzero if even one call failed or gave a different result, so the test only has to look at
    // the exit code.
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "serve") == 0) return serve(argv[2]);
    if (argc >= 3 && std::strcmp(argv[1], "block") == 0) return block(argv[2]);
    if (argc >= 3 && std::strcmp(argv[1], "reach") == 0) {
        // The optional fourth argument is the name under which the process publishes a relay of
        // its own.
        return reach(argv[2], argc >= 4 ? argv[3] : nullptr);
    }
    if (argc >= 5 && std::strcmp(argv[1], "hammer") == 0) {
        return hammer(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    }
    std::fprintf(stderr, "usage: peer serve|block|reach NAME | peer hammer NAME THREADS CALLS\n");
    return 2;
}
