// A station program written against the binder NDK's documented API only, as code for a device
// would be: a service with methods over arrays, strings, parcelables and file descriptors, an
// extension interface beside it, and a death recipient through the wrapper classes. The service
// runs in a second process, published by name; descriptors cross both ways, and the service's
// death reaches the recipient on the thread that polls for the client's binder work.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <android/binder_auto_utils.h>
#include <android/binder_enums.h>
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_parcel.h>
#include <android/binder_parcel_utils.h>
#include <android/binder_parcelable_utils.h>
#include <android/binder_process.h>
#include <android/binder_status.h>
#include <android/binder_to_string.h>

// Forks into two processes. The child publishes a station binder with its extension and serves it,
// while the parent drives it through `call` and checks each step with `expect`, whose count of
// failures decides the exit status. A parcel carries values by position, so each handler must read
// exactly what the client lambda wrote, in the same order, and the reply follows the same rule.
// The binder classes are defined before the fork, so both sides hold them. The death link and the
// polling descriptor must both be in place before the parent kills the child.
enum class Channel : int32_t { kSerial = 0, kUsb = 1, kWifi = 2 };

// `android::internal::ToString` finds this overload by argument-dependent lookup, so it has to
// stay in the namespace of `Channel`. The extension's answer is built from these names.
std::string toString(Channel channel) {
    switch (channel) {
        case Channel::kSerial:
            return "SERIAL";
        case Channel::kUsb:
            return "USB";
        case Channel::kWifi:
            return "WIFI";
    }
    // Reached for a value outside the enumerators, which a cast from int32_t can produce: 7 prints
    // as "7".
    return std::to_string(static_cast<int32_t>(channel));
}

namespace ndk::internal {
// `ndk::enum_range` walks this array, so a new enumerator stays out of the range until it is added
// here and the size raised. The order here is the order of the extension's answer.
template <>
constexpr inline std::array<Channel, 3> enum_values<Channel> = {Channel::kSerial, Channel::kUsb,
                                                                Channel::kWifi};
}  // namespace ndk::internal

// A parcelable as an interface compiler would write it: size-prefixed fields.
struct Reading {
    // Goes into an AParcelableHolder ahead of the fields and is compared when the parcelable is
    // taken out again, so both processes must use the same string.
    static const char* descriptor;
    // A holder refuses a parcelable whose stability is lower than its own, so this has to match
    // the STABILITY_LOCAL holders below.
    static constexpr ndk::parcelable_stability_t _aidl_stability = ndk::STABILITY_LOCAL;

    int32_t id = 0;
    std::vector<float> samples;
    std::optional<std::string> note;

    // The size is known only after the fields are written, so a zero holds its place and is
    // overwritten at the end. It counts itself: id 1, one sample and a null note take 4 + 4 + 8 +
    // 4 = 20 bytes.
    binder_status_t writeToParcel(AParcel* parcel) const {
        const int32_t start = AParcel_getDataPosition(parcel);
        binder_status_t status = AParcel_writeInt32(parcel, 0);
        if (status == STATUS_OK) status = AParcel_writeInt32(parcel, id);
        if (status == STATUS_OK) status = ndk::AParcel_writeVector(parcel, samples);
        if (status == STATUS_OK) status = ndk::AParcel_writeString(parcel, note);
        if (status != STATUS_OK) return status;
        const int32_t end = AParcel_getDataPosition(parcel);
        AParcel_setDataPosition(parcel, start);
        status = AParcel_writeInt32(parcel, end - start);
        // Back to the end, or the next value written to the parcel would land on top of `id`.
        AParcel_setDataPosition(parcel, end);
        return status;
    }
    // Reads the fields in the order `writeToParcel` wrote them. After a failure the object may be
    // partly filled, so callers must look at the status first.
    binder_status_t readFromParcel(const AParcel* parcel) {
        const int32_t start = AParcel_getDataPosition(parcel);
        int32_t size = 0;
        binder_status_t status = AParcel_readInt32(parcel, &size);
        if (status == STATUS_OK) status = AParcel_readInt32(parcel, &id);
        if (status == STATUS_OK) status = ndk::AParcel_readVector(parcel, &samples);
        if (status == STATUS_OK) status = ndk::AParcel_readString(parcel, &note);
        // The size counts from `start`, its own field included. Going there passes over fields a
        // newer writer may have added after `note`, so the next element of a vector starts where
        // it should.
        if (status == STATUS_OK) AParcel_setDataPosition(parcel, start + size);
        return status;
    }
    bool operator==(const Reading& other) const {
        return id == other.id && samples == other.samples && note == other.note;
    }
    std::string toString() const {
        return "Reading{id: " + android::internal::ToString(id) +
               ", samples: " + android::internal::ToString(samples) +
               ", note: " + android::internal::ToString(note) + "}";
    }
};
const char* Reading::descriptor = "station.Reading";

// Codes run on from FIRST_CALL_TRANSACTION in the same order as `stationMethods` in main, where
// the name's index is the code less FIRST_CALL_TRANSACTION: kOpenLog is index 3, "openLog". Insert
// or reorder in both places.
enum : transaction_code_t {
    kReverseNumbers = FIRST_CALL_TRANSACTION,
    kJoinNames,
    kWriteLine,
    kOpenLog,
    kHoldReading,
};

// The service's side: every method reads its arguments and writes its result.
binder_status_t stationTransact(AIBinder*, transaction_code_t code, const AParcel* in,
                                AParcel* out) {
    binder_status_t status = STATUS_OK;
    switch (code) {
        case kReverseNumbers: {
            std::vector<int64_t> longs;
            std::vector<double> doubles;
            std::vector<bool> flags;
            std::vector<char16_t> chars;
            // Optional because the client sends a null array here, which a plain vector cannot
            // represent.
            std::optional<std::vector<uint8_t>> bytes;
            if (status == STATUS_OK) status = ndk::AParcel_readVector(in, &longs);
            if (status == STATUS_OK) status = ndk::AParcel_readVector(in, &doubles);
            if (status == STATUS_OK) status = ndk::AParcel_readVector(in, &flags);
            if (status == STATUS_OK) status = ndk::AParcel_readVector(in, &chars);
            if (status == STATUS_OK) status = ndk::AParcel_readVector(in, &bytes);
            if (status != STATUS_OK) return status;
            // The longs alone change, {1, -2, 3} to {3, -2, 1}; the other arrays go back as they
            // came, the null one still null.
            std::vector<int64_t> reversed(longs.rbegin(), longs.rend());
            status = ndk::AParcel_writeVector(out, reversed);
            if (status == STATUS_OK) status = ndk::AParcel_writeVector(out, doubles);
            if (status == STATUS_OK) status = ndk::AParcel_writeVector(out, flags);
            if (status == STATUS_OK) status = ndk::AParcel_writeVector(out, chars);
            if (status == STATUS_OK) status = ndk::AParcel_writeVector(out, bytes);
            return status;
        }
        case kJoinNames: {
            std::vector<std::string> names;
            // Two levels of null: the outer optional is a missing array, the inner one a missing
            // string within it.
            std::optional<std::vector<std::optional<std::string>>> extra;
            status = ndk::AParcel_readVector(in, &names);
            if (status == STATUS_OK) status = ndk::AParcel_readVector(in, &extra);
            if (status != STATUS_OK) return status;
            std::string joined;
            // A comma follows each name, the last included: {"a", "b"} with {"c", null} gives
            // "a,b,c,-,". A null array adds nothing.
            for (const std::string& name : names) joined += name + ",";
            if (extra) {
                for (const auto& name : *extra) joined += name.value_or("-") + ",";
            }
            return ndk::AParcel_writeString(out, joined);
        }
        case kWriteLine: {
            ndk::ScopedFileDescriptor fd;
            std::string line;
            status = ndk::AParcel_readRequiredParcelFileDescriptor(in, &fd);
            if (status == STATUS_OK) status = ndk::AParcel_readString(in, &line);
            if (status != STATUS_OK) return status;
            line += "\n";
            // A short write counts as a failure too. The client reads its pipe after this call
            // returns, so the line has to fit in the pipe's buffer or both sides would wait.
            if (write(fd.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
                return STATUS_UNKNOWN_ERROR;
            }
            return STATUS_OK;
        }
        case kOpenLog: {
            int ends[2];
            if (pipe(ends) != 0) return STATUS_NO_MEMORY;
            // Owned from here on, so both ends are closed on each way out of this case.
            ndk::ScopedFileDescriptor readEnd(ends[0]);
            ndk::ScopedFileDescriptor writeEnd(ends[1]);
            static const char kLog[] = "log line\n";
            // sizeof counts the terminating NUL, so 10 - 1 = 9 bytes are sent, the number the
            // client reads.
            if (write(writeEnd.get(), kLog, sizeof(kLog) - 1) != sizeof(kLog) - 1) {
                return STATUS_UNKNOWN_ERROR;
            }
            // The parcel keeps its own duplicate, so closing `readEnd` on return does not cut the
            // client off. The bytes wait in the pipe although its write end closes too.
            return ndk::AParcel_writeRequiredParcelFileDescriptor(out, readEnd);
        }
        case kHoldReading: {
            std::vector<Reading> readings;
            status = ndk::AParcel_readVector(in, &readings);
            if (status != STATUS_OK) return status;
            ndk::AParcelableHolder holder(ndk::STABILITY_LOCAL);
            // The last reading is kept. With an empty list the holder is still written, with
            // nothing in it, and the client's `getParcelable` would give nullopt.
            if (!readings.empty()) status = holder.setParcelable(readings.back());
            if (status == STATUS_OK) status = holder.writeToParcel(out);
            return status;
        }
        default:
            return STATUS_UNKNOWN_TRANSACTION;
    }
}

// The extension: a second interface of the same object, found through the first.
binder_status_t diagnosticsTransact(AIBinder*, transaction_code_t code, const AParcel*,
                                    AParcel* out) {
    if (code != FIRST_CALL_TRANSACTION) return STATUS_UNKNOWN_TRANSACTION;
    std::vector<Channel> channels;
    for (Channel channel : ndk::enum_range<Channel>()) channels.push_back(channel);
    return ndk::AParcel_writeString(out, android::internal::ToString(channels));
}

// The argument of AIBinder_new becomes the user data as it is. Both binders here pass nullptr, so
// there is nothing to free on destruction, and the handlers ignore their binder argument.
AIBinder_Class* defineClass(const char* descriptor, AIBinder_Class_onTransact onTransact) {
    return AIBinder_Class_define(
        descriptor, [](void* args) { return args; }, [](void*) {}, onTransact);
}

int failures = 0;

// Reports and carries on, so one run can show several failures; a caller that cannot continue must
// check for itself, as main does for a missing station.
void expect(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

// One call: `write` fills the request, `read` takes the reply.
template <typename Write, typename Read>
binder_status_t call(const ndk::SpAIBinder& binder, transaction_code_t code, Write write,
                     Read read) {
    ndk::ScopedAParcel request;
    // Needs a binder with an associated class, since the interface descriptor is written ahead of
    // the arguments. Remote binders must therefore go through AIBinder_associateClass first.
    binder_status_t status = AIBinder_prepareTransaction(binder.get(), request.getR());
    if (status == STATUS_OK) status = write(request.get());
    if (status != STATUS_OK) return status;
    ndk::ScopedAParcel reply;
    // The transaction takes the request over and nulls the pointer, hence `getR()`, which keeps
    // the wrapper from deleting it again. Flags 0 make the call two-way, so the reply is ready on
    // return.
    status = AIBinder_transact(binder.get(), code, request.getR(), reply.getR(), 0);
    if (status != STATUS_OK) return status;
    return read(reply.get());
}

// The service's process: publishes the station, with its extension, and serves until killed.
[[noreturn]] void serve(AIBinder_Class* stationClass, AIBinder_Class* diagnosticsClass,
                        const std::string& name) {
    ndk::SpAIBinder local(AIBinder_new(stationClass, nullptr));
    ndk::SpAIBinder diagnostics(AIBinder_new(diagnosticsClass, nullptr));
    // The extension is attached before the name is published, so no client can find a station
    // without it.
    if (AIBinder_setExtension(local.get(), diagnostics.get()) != STATUS_OK ||
        AServiceManager_addService(local.get(), name.c_str()) != EX_NONE) {
        // _Exit skips the exit handlers and stdio buffers this process inherited from its parent
        // through the fork.
        std::_Exit(3);
    }
    ABinderProcess_joinThreadPool();
    std::_Exit(0);
}

// Told once the station's process is gone.
struct Death {
    std::mutex mutex;
    bool died = false;
};

int main() {
    AIBinder_Class* stationClass = defineClass("station.IStation", stationTransact);
    AIBinder_Class* diagnosticsClass = defineClass("station.IDiagnostics", diagnosticsTransact);
    // Static because the class keeps pointing at the array rather than copying it.
    static const char* stationMethods[] = {"reverseNumbers", "joinNames", "writeLine", "openLog",
                                           "holdReading"};
    AIBinder_Class_setTransactionCodeToFunctionNameMap(stationClass, stationMethods, 5);
    expect(std::strcmp(AIBinder_Class_getFunctionName(stationClass, kOpenLog), "openLog") == 0,
           "method names");

    // Built before the fork, so both processes have the same string; the parent's pid keeps runs
    // side by side apart.
    const std::string name = "station.IStation/program-" + std::to_string(getpid());
    // Forks before either process talks to binder, whose per-process state does not survive a
    // fork.
    const pid_t service = fork();
    if (service < 0) return 2;
    if (service == 0) serve(stationClass, diagnosticsClass, name);

    const ndk::SpAIBinder station(AServiceManager_waitForService(name.c_str()));
    expect(station.get() != nullptr, "the station is published");
    if (station.get() == nullptr) {
        kill(service, SIGKILL);
        waitpid(service, nullptr, 0);
        return 1;
    }
    expect(AIBinder_associateClass(station.get(), stationClass), "associate the station");
    expect(AIBinder_isRemote(station.get()), "the station is remote");

    // Declared before the recipient and so destroyed after it: the cookie passed to linkToDeath
    // points here.
    Death death;
    ndk::ScopedAIBinder_DeathRecipient recipient(AIBinder_DeathRecipient_new([](void* cookie) {
        auto* seen = static_cast<Death*>(cookie);
        std::lock_guard<std::mutex> lock(seen->mutex);
        seen->died = true;
    }));
    expect(AIBinder_linkToDeath(station.get(), recipient.get(), &death) == STATUS_OK,
           "link to death");

    // Arrays of numbers, bools, chars and nullable bytes.
    const std::vector<int64_t> longs = {1, -2, 3};
    const std::vector<double> doubles = {0.25, -8.5};
    const std::vector<bool> flags = {true, false};
    const std::vector<char16_t> chars = {u'o', u'k'};
    std::vector<int64_t> reversed;
    std::vector<double> doublesBack;
    std::vector<bool> flagsBack;
    std::vector<char16_t> charsBack;
    // Starts out non-null, so finding it empty afterwards shows that the null array was really
    // read.
    std::optional<std::vector<uint8_t>> bytesBack = std::vector<uint8_t>{9};
    binder_status_t status = call(
        station, kReverseNumbers,
        [&](AParcel* in) {
            binder_status_t s = ndk::AParcel_writeVector(in, longs);
            if (s == STATUS_OK) s = ndk::AParcel_writeVector(in, doubles);
            if (s == STATUS_OK) s = ndk::AParcel_writeVector(in, flags);
            if (s == STATUS_OK) s = ndk::AParcel_writeVector(in, chars);
            if (s == STATUS_OK) {
                s = ndk::AParcel_writeVector(in, std::optional<std::vector<uint8_t>>());
            }
            return s;
        },
        [&](const AParcel* out) {
            binder_status_t s = ndk::AParcel_readVector(out, &reversed);
            if (s == STATUS_OK) s = ndk::AParcel_readVector(out, &doublesBack);
            if (s == STATUS_OK) s = ndk::AParcel_readVector(out, &flagsBack);
            if (s == STATUS_OK) s = ndk::AParcel_readVector(out, &charsBack);
            if (s == STATUS_OK) s = ndk::AParcel_readVector(out, &bytesBack);
            return s;
        });
    expect(status == STATUS_OK && reversed == std::vector<int64_t>{3, -2, 1} &&
               doublesBack == doubles && flagsBack == flags && charsBack == chars && !bytesBack,
           "arrays");

    // Strings, required and nullable.
    std::string joined;
    status = call(
        station, kJoinNames,
        [](AParcel* in) {
            binder_status_t s = ndk::AParcel_writeVector(in, std::vector<std::string>{"a", "b"});
            if (s == STATUS_OK) {
                s = ndk::AParcel_writeVector(in,
                                             std::optional<std::vector<std::optional<std::string>>>(
                                                 {std::optional<std::string>("c"), std::nullopt}));
            }
            return s;
        },
        [&](const AParcel* out) { return ndk::AParcel_readString(out, &joined); });
    expect(status == STATUS_OK && joined == "a,b,c,-,", "strings");

    // A descriptor the service writes to, and one it hands back.
    int ends[2];
    expect(pipe(ends) == 0, "a pipe");
    ndk::ScopedFileDescriptor readEnd(ends[0]);
    ndk::ScopedFileDescriptor writeEnd(ends[1]);
    status = call(
        station, kWriteLine,
        [&](AParcel* in) {
            binder_status_t s = ndk::AParcel_writeRequiredParcelFileDescriptor(in, writeEnd);
            if (s == STATUS_OK) s = ndk::AParcel_writeString(in, std::string("hello"));
            return s;
        },
        [](const AParcel*) { return STATUS_OK; });
    char line[6] = {};
    // The status is tested first, because this process still holds the write end and a read from
    // an empty pipe would block instead of reporting the end.
    expect(status == STATUS_OK && read(readEnd.get(), line, sizeof(line)) == 6 &&
               std::memcmp(line, "hello\n", 6) == 0,
           "a descriptor the service writes to");

    ndk::ScopedFileDescriptor log;
    status = call(
        station, kOpenLog, [](AParcel*) { return STATUS_OK; },
        [&](const AParcel* out) {
            return ndk::AParcel_readRequiredParcelFileDescriptor(out, &log);
        });
    char logLine[9] = {};
    expect(status == STATUS_OK && read(log.get(), logLine, sizeof(logLine)) == 9 &&
               std::memcmp(logLine, "log line\n", 9) == 0,
           "a descriptor the service hands back");

    // Parcelables in a vector, and one handed back in a holder.
    const std::vector<Reading> readings = {{1, {0.5f}, std::nullopt}, {2, {1.5f, 2.5f}, "hot"}};
    ndk::AParcelableHolder holder(ndk::STABILITY_LOCAL);
    status = call(
        station, kHoldReading, [&](AParcel* in) { return ndk::AParcel_writeVector(in, readings); },
        [&](const AParcel* out) { return holder.readFromParcel(out); });
    std::optional<Reading> held;
    // `getParcelable` can return STATUS_OK and leave `held` empty, so both are checked before it
    // is dereferenced.
    expect(status == STATUS_OK && holder.getParcelable(&held) == STATUS_OK && held &&
               *held == readings.back(),
           "a parcelable in a holder");

    // The extension, found through the station's handle.
    ndk::SpAIBinder extension;
    expect(AIBinder_getExtension(station.get(), extension.getR()) == STATUS_OK &&
               extension.get() != nullptr,
           "the extension");
    expect(AIBinder_associateClass(extension.get(), diagnosticsClass), "associate the extension");
    std::string channels;
    // Codes belong to an interface: on the station this same number is kReverseNumbers.
    status = call(
        extension, FIRST_CALL_TRANSACTION, [](AParcel*) { return STATUS_OK; },
        [&](const AParcel* out) { return ndk::AParcel_readString(out, &channels); });
    expect(status == STATUS_OK && channels == "[SERIAL, USB, WIFI]", "the extension's answer");

    // The service's process ends: the recipient hears of it, and calls fail. This process has
    // no binder thread, so the death waits until it handles its polled commands, as on a device.
    int binderFd = -1;
    expect(ABinderProcess_setupPolling(&binderFd) == STATUS_OK && binderFd >= 0,
           "a descriptor to poll");
    kill(service, SIGKILL);
    waitpid(service, nullptr, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool died = false;
    while (!died && std::chrono::steady_clock::now() < deadline) {
        // Waits at most a second per round, so the 20 second deadline is looked at even when
        // nothing arrives.
        pollfd binder{binderFd, POLLIN, 0};
        if (poll(&binder, 1, 1000) > 0) ABinderProcess_handlePolledCommands();
        // Locked after the commands are handled: the recipient runs inside that call and takes
        // this mutex, so holding it there would deadlock.
        std::lock_guard<std::mutex> lock(death.mutex);
        died = death.died;
    }
    expect(died, "the death recipient, on the polling thread");
    expect(AIBinder_ping(station.get()) == STATUS_DEAD_OBJECT, "a call after the death");
    std::printf("%s; %s; %s\n", held ? held->toString().c_str() : "(none)", channels.c_str(),
                failures == 0 ? "ok" : "FAILED");
    return failures == 0 ? 0 : 1;
}
