// The system side of the service manager and of binders, as services and their tests use it:
// declared instances, lazy services started on demand and gone without clients, notifications
// of registrations, the calling security context, stability marks and scheduling marks. The
// services are other processes (services/system_service.cpp) wherever the behaviour is between
// processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dlfcn.h>
#include <sched.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <android/binder_auto_utils.h>
#include <android/binder_ibinder_platform.h>
#include <android/binder_manager.h>
#include <android/binder_parcel_utils.h>
#include <android/binder_process.h>
#include <android/binder_stability.h>
#include <binder_host/binder_marks.h>
#include <binder_host/remote.h>
#include <binder_host/test_support.h>

#include "services/SystemProtocol.h"
#include "support/ChildProcess.h"
#include "support/RuntimeFolder.h"
#include "support/TemporaryFolder.h"

namespace zq_test {
namespace {

using namespace std::chrono_literals;
using ::ndk::ScopedAParcel;
using ::ndk::SpAIBinder;

// The stream is a temporary, so the text is flushed and the file closed before chmod runs. The
// mode is set explicitly because the one a new file gets depends on the umask, and the tests of
// declared services turn on the exact permission bits. An existing file is overwritten.
void writeFile(const std::string& path, const std::string& text, mode_t mode = 0600) {
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
}

// The text ends in a newline whether or not there is a command, so a caller can append further
// lines to it, as the APEX and passthrough tests do.
std::string declaration(const std::string& interface, const std::string& instance,
                        const std::string& command = "") {
    std::string text =
        "# a test's service\ninterface " + interface + "\ninstance " + instance + "\n";
    if (!command.empty()) text += "command " + command + "\n";
    return text;
}

std::vector<std::string> declaredInstances(const char* interface) {
    std::vector<std::string> found;
    // A lambda without captures converts to the plain function pointer the call takes, so the
    // vector travels through the untyped context pointer. Each instance name is copied into a
    // std::string inside the callback.
    AServiceManager_forEachDeclaredInstance(interface, &found, [](const char* instance, void* out) {
        static_cast<std::vector<std::string>*>(out)->push_back(instance);
    });
    return found;
}

// Waits up to `patience` for `done`; true when it came.
template <typename Condition>
bool eventually(Condition done, std::chrono::milliseconds patience = 10s) {
    // The steady clock keeps the wait right when the wall clock is set. The condition is tested
    // before the deadline, so it runs at least once and a condition that already holds returns
    // without sleeping. It is called again about every 10 ms, so it must bear being repeated.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Signal 0 delivers nothing and only checks that the pid exists. Only ESRCH counts as gone, since
// a failure such as EPERM means the process is there. An exited child that nobody has reaped still
// exists for kill, so a child of this process needs childExited instead.
bool processGone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// Gone, or a child of ours that has exited and waits to be reaped.
bool childExited(pid_t pid) {
    // The line reads "pid (name) state ...", and the name may itself hold spaces and parentheses,
    // so the state is looked for after the last closing one. In "42 (a) b) Z 1" that is the one
    // after "b", and the three characters from there are ") Z", a zombie.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    // No file to read means the process has already been reaped.
    if (!std::getline(stat, text)) return true;
    const size_t name = text.rfind(')');
    return name == std::string::npos || text.compare(name, 3, ") Z") == 0;
}

// The calling security context a System service saw, and its pid.
struct SidAnswer {
    // It starts as an error, so an answer given up early, when the class does not match, cannot
    // pass for a success.
    binder_status_t status = STATUS_UNKNOWN_ERROR;
    // Empty when the service wrote a null string, which is different from a string of no
    // characters.
    std::optional<std::string> sid;
    int32_t pid = 0;
};

// Each step runs only if the one before it succeeded, so the status holds the first failure. The
// string is read before the pid because a parcel is read in the order it was written. The class
// must be associated first: preparing a transaction writes that class's interface token.
SidAnswer askCallingSid(AIBinder* binder) {
    SidAnswer answer;
    if (!AIBinder_associateClass(binder, systemClass())) return answer;
    ScopedAParcel request;
    ScopedAParcel reply;
    answer.status = AIBinder_prepareTransaction(binder, request.getR());
    if (answer.status == STATUS_OK) {
        // The transaction takes over the request parcel, so a request is good for one call. With
        // flags of 0 the call is synchronous and the reply is filled on return.
        answer.status = AIBinder_transact(binder, kCallingSidCall, request.getR(), reply.getR(), 0);
    }
    if (answer.status == STATUS_OK) {
        answer.status = ::ndk::AParcel_readString(reply.get(), &answer.sid);
    }
    if (answer.status == STATUS_OK) answer.status = AParcel_readInt32(reply.get(), &answer.pid);
    return answer;
}

// Returns the first status that is not OK, whether it came from preparing the call, writing the
// binder or transacting, so a caller sees a refusal in the same way at whichever step it is made.
// The reply's contents are not read.
binder_status_t sendBinder(AIBinder* to, AIBinder* carried) {
    if (!AIBinder_associateClass(to, systemClass())) return STATUS_BAD_TYPE;
    ScopedAParcel request;
    ScopedAParcel reply;
    binder_status_t status = AIBinder_prepareTransaction(to, request.getR());
    if (status == STATUS_OK) status = AParcel_writeStrongBinder(request.get(), carried);
    if (status != STATUS_OK) return status;
    return AIBinder_transact(to, kTakeBinderCall, request.getR(), reply.getR(), 0);
}

// The arguments are taken by value, so the program's path is put in front of a copy and the
// caller's list is left alone.
std::vector<std::string> serviceArgs(std::vector<std::string> args) {
    args.insert(args.begin(), SYSTEM_SERVICE_PATH);
    return args;
}

TEST(DeclaredServices, TheFolderDeclaresInstancesAndIsReadOnlyWhenItIsYoursAlone) {
    TemporaryFolder folder("zq-declared-");
    // Set before the first query and pointing at a folder that is still empty. The files are
    // written afterwards, and later their modes change between queries, so the answers must follow
    // the folder as it is at each call.
    setenv("BINDER_HOST_DECLARED_SERVICES", folder.path().c_str(), 1);
    writeFile(folder.path() + "/a.service", declaration("zq.test.IThing", "default"));
    writeFile(folder.path() + "/b.service", declaration("zq.test.IThing", "second"));
    writeFile(folder.path() + "/c.service", declaration("zq.test.IOther", "x"));
    // Not declarations: another suffix, a line that is not one, a relative command.
    writeFile(folder.path() + "/notes.txt", declaration("zq.test.IThing", "notes"));
    // The instance line holds two words where one name is expected.
    writeFile(folder.path() + "/broken.service", "interface zq.test.IThing\ninstance a b\n");
    writeFile(folder.path() + "/relative.service",
              declaration("zq.test.IThing", "relative", "bin/thing"));

    EXPECT_TRUE(AServiceManager_isDeclared("zq.test.IThing/default"));
    EXPECT_TRUE(AServiceManager_isDeclared("zq.test.IOther/x"));
    EXPECT_FALSE(AServiceManager_isDeclared("zq.test.IThing/notes"));
    EXPECT_FALSE(AServiceManager_isDeclared("zq.test.IThing/relative"));
    // An interface alone is not a service name; the instance after the slash is needed.
    EXPECT_FALSE(AServiceManager_isDeclared("zq.test.IThing"));
    // The whole list is compared, order included, so this also shows that the broken, relative and
    // wrongly suffixed files added nothing.
    EXPECT_EQ(declaredInstances("zq.test.IThing"), (std::vector<std::string>{"default", "second"}));
    EXPECT_TRUE(declaredInstances("zq.test.INone").empty());

    // The files name commands to run: anyone else who could write them could run anything.
    const struct {
        const char* name;
        std::string path;
        mode_t mode;
        // The mode put back after the check, so that each case starts from a folder and files that
        // are accepted.
        mode_t restored;
        bool stillDeclared;
    } cases[] = {
        {"a file writable by others", folder.path() + "/a.service", 0666, 0600, false},
        {"a file writable by the group", folder.path() + "/a.service", 0620, 0600, false},
        {"a file readable by others", folder.path() + "/a.service", 0644, 0600, true},
        {"a folder writable by others", folder.path(), 0777, 0700, false},
        {"a folder readable by others", folder.path(), 0755, 0700, true},
    };
    // Only write permission for the group or others withdraws a declaration. For example 0620 lets
    // the group write and the name is no longer declared, while 0644 only lets others read and it
    // still is. The check after restoring proves that the refusal came from the mode and does not
    // last.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        chmod(c.path.c_str(), c.mode);
        EXPECT_EQ(AServiceManager_isDeclared("zq.test.IThing/default"), c.stillDeclared);
        chmod(c.path.c_str(), c.restored);
        EXPECT_TRUE(AServiceManager_isDeclared("zq.test.IThing/default"));
    }
    unsetenv("BINDER_HOST_DECLARED_SERVICES");
    EXPECT_FALSE(AServiceManager_isUpdatableViaApex("zq.test.IThing/default"));
    EXPECT_EQ(AServiceManager_openDeclaredPassthroughHal("zq.test.IThing", "default", 0), nullptr);
}

// What a device's manifests say of APEX modules and passthrough HALs, a declaration says here.
TEST(DeclaredServices, APEXModulesAndPassthroughHALsAreWhatTheDeclarationsSay) {
    TemporaryFolder folder("zq-declared-apex-");
    setenv("BINDER_HOST_DECLARED_SERVICES", folder.path().c_str(), 1);
    // A library that is surely there: the platform's own.
    Dl_info platform{};
    // dladdr returns 0 on failure and otherwise gives the path of the library that holds the
    // function. The path has to be absolute, because it goes into a passthrough line and a
    // relative one is refused, as the relative case below shows.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&AServiceManager_isDeclared), &platform), 0);
    ASSERT_EQ(platform.dli_fname[0], '/');
    writeFile(folder.path() + "/apex.service",
              declaration("zq.test.IThing", "updated") + "apex com.example.thing\n");
    writeFile(folder.path() + "/hal.service", declaration("zq.test.mapper", "default") +
                                                  "passthrough " + platform.dli_fname + "\n");
    // The declaration is well formed but names a library that does not exist, so it is the opening
    // that fails.
    writeFile(folder.path() + "/missing.service",
              declaration("zq.test.mapper", "missing") + "passthrough /nonexistent/mapper.so\n");
    writeFile(folder.path() + "/relative.service",
              declaration("zq.test.mapper", "relative") + "passthrough lib/mapper.so\n");
    writeFile(folder.path() + "/plain.service", declaration("zq.test.IThing", "plain"));

    // Collects whatever names the callback is given; the list stays empty when it is not called,
    // which is how an instance without a module shows.
    auto apexOf = [](const char* instance) {
        std::vector<std::string> names;
        AServiceManager_getUpdatableApexName(instance, &names, [](const char* name, void* out) {
            static_cast<std::vector<std::string>*>(out)->push_back(name);
        });
        return names;
    };
    EXPECT_TRUE(AServiceManager_isUpdatableViaApex("zq.test.IThing/updated"));
    EXPECT_EQ(apexOf("zq.test.IThing/updated"), std::vector<std::string>{"com.example.thing"});
    // Two ways to have no module: a declaration without an apex line, and no declaration at all.
    for (const char* instance : {"zq.test.IThing/plain", "zq.test.IThing/undeclared"}) {
        SCOPED_TRACE(instance);
        EXPECT_FALSE(AServiceManager_isUpdatableViaApex(instance));
        EXPECT_TRUE(apexOf(instance).empty());
    }

    void* hal = AServiceManager_openDeclaredPassthroughHal("zq.test.mapper", "default", RTLD_NOW);
    ASSERT_NE(hal, nullptr);
    // Finding the very function that dladdr was asked about shows that the handle is of the
    // declared library. The handle is the caller's to close.
    EXPECT_NE(dlsym(hal, "AServiceManager_isDeclared"), nullptr);
    dlclose(hal);
    // Three separate reasons for null: the library is missing, its path is relative, and the
    // instance has no declaration.
    for (const char* instance : {"missing", "relative", "undeclared"}) {
        SCOPED_TRACE(instance);
        EXPECT_EQ(AServiceManager_openDeclaredPassthroughHal("zq.test.mapper", instance, RTLD_NOW),
                  nullptr);
    }
    // Not one of the interface's: the declaration is of another.
    EXPECT_EQ(AServiceManager_openDeclaredPassthroughHal("zq.test.IThing", "default", RTLD_NOW),
              nullptr);
    unsetenv("BINDER_HOST_DECLARED_SERVICES");
}

// Each round starts the service through a lookup, holds it past its idle delay, lets go and waits
// for the process to exit. The second round starts from a name whose process is gone, so it shows
// that the service can be started again.
TEST(LazyService, AWaitedDeclaredServiceStartsAndExitsOnceItHasNoClient) {
    RuntimeFolder runtime("zq-lazy-");
    const std::string name = "zq.test.System/lazy";
    // The default folder: "declared" in the runtime folder.
    const std::string declared = runtime.path() + "/declared";
    // Only the owner may write to the folder; a folder that others can write to would declare
    // nothing.
    ASSERT_EQ(mkdir(declared.c_str(), 0700), 0);
    writeFile(
        declared + "/lazy.service",
        declaration("zq.test.System", "lazy", std::string(SYSTEM_SERVICE_PATH) + " lazy " + name));
    // Inherited by the service the platform starts.
    setenv("BINDER_HOST_LAZY_EXIT_MILLISECONDS", "300", 1);
    ASSERT_TRUE(AServiceManager_isDeclared(name.c_str()));
    // checkService only looks for a running service and does not start a declared one, so the name
    // is still absent here.
    EXPECT_EQ(AServiceManager_checkService(name.c_str()), nullptr);

    std::vector<int32_t> pids;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // The two rounds cover both calls that start a declared service: waiting for it, and
        // getting it.
        SpAIBinder binder(round == 0 ? AServiceManager_waitForService(name.c_str())
                                     : AServiceManager_getService(name.c_str()));
        ASSERT_NE(binder.get(), nullptr);
        const SidAnswer answer = askCallingSid(binder.get());
        ASSERT_EQ(answer.status, STATUS_OK);
        pids.push_back(answer.pid);
        // Still held: the service stays, well past its delay.
        std::this_thread::sleep_for(600ms);
        // The 600 ms slept is twice the 300 ms delay set above, so a service that overlooked this
        // client would have exited by now.
        EXPECT_FALSE(processGone(answer.pid));
        // Drops the only reference this process holds, which leaves the service without a client.
        binder.set(nullptr);
        EXPECT_TRUE(eventually([&] { return processGone(answer.pid); }));
        // Reached with the process alive only if the expectation above failed; it keeps the
        // service from outliving the test.
        if (!processGone(answer.pid)) kill(answer.pid, SIGKILL);
    }
    // Different pids show that the second round reached a newly started process and not the first
    // one. Both entries exist here, since a failed ASSERT in the loop leaves the test.
    EXPECT_NE(pids[0], pids[1]);
    unsetenv("BINDER_HOST_LAZY_EXIT_MILLISECONDS");
}

// A lazy service's clients are the processes that hold its binder, however they came by it:
// one that was handed it by another client keeps the service alive once that client has let go.
TEST(LazyService, ABinderHandedOnToAnotherProcessKeepsTheServiceAlive) {
    RuntimeFolder runtime("zq-lazy-hand-");
    setenv("BINDER_HOST_LAZY_EXIT_MILLISECONDS", "300", 1);
    const std::string lazyName = "zq.test.System/handed";
    // Both children are started while the delay is set, because a process takes its environment at
    // its start. Unsetting the variable afterwards changes only this process.
    ChildProcess lazyService(serviceArgs({"lazy", lazyName}));
    ASSERT_TRUE(lazyService.waitForLine("ready"));
    ChildProcess keeper(serviceArgs({"serve", "zq.test.System/keeper"}));
    ASSERT_TRUE(keeper.waitForLine("ready"));
    unsetenv("BINDER_HOST_LAZY_EXIT_MILLISECONDS");
    SpAIBinder keeperBinder(AServiceManager_checkService("zq.test.System/keeper"));
    ASSERT_NE(keeperBinder.get(), nullptr);
    ASSERT_TRUE(AIBinder_associateClass(keeperBinder.get(), systemClass()));
    // Sends a binder for the keeper to hold on to. A null binder can be written too, and is used
    // below to make the keeper let go of the one it has.
    auto keep = [&](AIBinder* binder) {
        ScopedAParcel request;
        ScopedAParcel reply;
        binder_status_t status = AIBinder_prepareTransaction(keeperBinder.get(), request.getR());
        if (status == STATUS_OK) status = AParcel_writeStrongBinder(request.get(), binder);
        if (status != STATUS_OK) return status;
        return AIBinder_transact(keeperBinder.get(), kKeepBinderCall, request.getR(), reply.getR(),
                                 0);
    };

    SpAIBinder lazyBinder(AServiceManager_checkService(lazyName.c_str()));
    ASSERT_NE(lazyBinder.get(), nullptr);
    const SidAnswer answer = askCallingSid(lazyBinder.get());
    ASSERT_EQ(answer.status, STATUS_OK);
    ASSERT_EQ(keep(lazyBinder.get()), STATUS_OK);
    // Without this the test process would itself be a client, and the service staying alive would
    // prove nothing about the keeper.
    lazyBinder.set(nullptr);
    // Only the keeper holds it now, reached from the service's process itself, not by its name.
    std::this_thread::sleep_for(1500ms);
    // The 1500 ms slept is five times the service's delay. childExited is used because the service
    // is this process's own child: after exiting it stays a zombie until reaped, and processGone
    // would still find it.
    EXPECT_FALSE(childExited(lazyService.pid()));
    // The keeper lets go of the last reference, so from here the service has no client and should
    // exit.
    ASSERT_EQ(keep(nullptr), STATUS_OK);
    EXPECT_TRUE(eventually([&] { return childExited(lazyService.pid()); }));
}

// Written by the callback, which may run on a binder thread, and read by the test's own thread, so
// each access to the list takes the mutex.
struct ActiveChanges {
    std::mutex mutex;
    std::vector<bool> seen;
};

TEST(LazyService, UnregisteringWithdrawsTheNameOnlyWithoutClients) {
    RuntimeFolder runtime("zq-unreg-");
    setenv("BINDER_HOST_LAZY_EXIT_MILLISECONDS", "200", 1);
    // This process is the test: it must not exit for want of clients.
    AServiceManager_forceLazyServicesPersist(true);
    // Static so that the lambda below can use it without a capture, which it needs to be a plain
    // function pointer, and so that it outlives the test body should a call come late.
    static ActiveChanges changes;
    AServiceManager_setActiveServicesCallback(
        [](bool hasClients, void*) {
            std::lock_guard<std::mutex> lock(changes.mutex);
            changes.seen.push_back(hasClients);
            // False leaves the change to the default handling, which for a lazy service without
            // clients is to unregister and exit. That is why persistence is forced above.
            return false;
        },
        nullptr);
    // Returns a copy made under the lock, so the comparisons run without holding it.
    auto seen = [] {
        std::lock_guard<std::mutex> lock(changes.mutex);
        return changes.seen;
    };
    const std::string name = "zq.test.System/unregister";
    SpAIBinder service(AIBinder_new(systemClass(), nullptr));
    ASSERT_EQ(AServiceManager_registerLazyService(service.get(), name.c_str()), STATUS_OK);
    // Incoming calls and client changes need threads to run on, since the test's own thread is
    // busy polling.
    ABinderProcess_startThreadPool();
    {
        ChildProcess client(serviceArgs({"hold", name}));
        ASSERT_TRUE(client.waitForLine("holding"));
        // The exact list is expected: one change to having clients, and no repeats.
        EXPECT_TRUE(eventually([&] { return seen() == std::vector<bool>{true}; }));
        EXPECT_FALSE(AServiceManager_tryUnregister());
        SpAIBinder stillThere(AServiceManager_checkService(name.c_str()));
        // The refused attempt must leave the name registered. Looked up from the process that
        // serves it, the name gives back the same object and not a handle to it.
        EXPECT_EQ(stillThere, service);
        // The client ends without releasing anything itself, so its reference has to be dropped
        // because its process died.
        client.killNow();
    }
    // The list now reads true, then false. Waiting for this comes before unregistering, which is
    // refused while a client is still counted.
    EXPECT_TRUE(eventually([&] { return seen() == std::vector<bool>{true, false}; }));
    EXPECT_TRUE(AServiceManager_tryUnregister());
    EXPECT_EQ(AServiceManager_checkService(name.c_str()), nullptr);
    // Puts back the name that tryUnregister withdrew; the service object is the same one
    // throughout.
    AServiceManager_reRegister();
    SpAIBinder back(AServiceManager_checkService(name.c_str()));
    EXPECT_EQ(back, service);
    // And another process finds it again.
    ChildProcess caller(serviceArgs({"call", name, std::to_string(kTakeBinderCall)}));
    // Only the start of the line is given, so any status will do: what matters is that the other
    // process found the name and made its call.
    EXPECT_TRUE(caller.waitForLineWith("status "));
    // Removes the callback, so later changes in this process no longer reach this test's list.
    AServiceManager_setActiveServicesCallback(nullptr, nullptr);
    unsetenv("BINDER_HOST_LAZY_EXIT_MILLISECONDS");
}

// What recordRegistration has been told. The two lists grow together, so entry i of one belongs to
// entry i of the other. A registration holds only a raw pointer to this, so it must outlive the
// registration.
struct Notifications {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> instances;
    std::vector<bool> remote;
};

// Copies the name and notes whether the binder is another process's. It takes no reference to the
// binder, so nothing here keeps a service alive.
void recordRegistration(const char* instance, AIBinder* registered, void* cookie) {
    auto* notifications = static_cast<Notifications*>(cookie);
    std::lock_guard<std::mutex> lock(notifications->mutex);
    notifications->instances.push_back(instance);
    notifications->remote.push_back(AIBinder_isRemote(registered));
    notifications->changed.notify_all();
}

// The predicate is checked before sleeping, so registrations recorded earlier count. It accepts
// more than the count asked for; the tests find a surplus by comparing the lists exactly.
bool waitForCount(Notifications& notifications, size_t count) {
    std::unique_lock<std::mutex> lock(notifications.mutex);
    return notifications.changed.wait_for(lock, 10s,
                                          [&] { return notifications.instances.size() >= count; });
}

TEST(ServiceNotifications, EachRegistrationIsToldTheOneBeforeTheCallIncluded) {
    RuntimeFolder runtime("zq-notify-");
    const std::string name = "zq.test.System/notify";
    Notifications notifications;
    // Held by pointer so that the first service can be destroyed, and not just killed, before
    // another process takes its name.
    auto first = std::make_unique<ChildProcess>(serviceArgs({"serve", name}));
    ASSERT_TRUE(first->waitForLine("ready"));
    AServiceManager_NotificationRegistration* registration =
        AServiceManager_registerForServiceNotifications(name.c_str(), recordRegistration,
                                                        &notifications);
    ASSERT_NE(registration, nullptr);
    // The service was registered before the call, so this first notification is about one that
    // already existed.
    ASSERT_TRUE(waitForCount(notifications, 1));
    // A service that dies and another that takes the name: one more registration.
    first->killNow();
    first.reset();
    ChildProcess second(serviceArgs({"serve", name}));
    ASSERT_TRUE(second.waitForLine("ready"));
    ASSERT_TRUE(waitForCount(notifications, 2));
    std::this_thread::sleep_for(200ms);
    // The 200 ms slept before this gives a surplus notification time to arrive, so that the
    // comparison with exactly two names can catch it. Deleting the registration ends the
    // notifications before the lists are compared.
    AServiceManager_NotificationRegistration_delete(registration);
    {
        std::lock_guard<std::mutex> lock(notifications.mutex);
        EXPECT_EQ(notifications.instances, (std::vector<std::string>{name, name}));
        EXPECT_EQ(notifications.remote, (std::vector<bool>{true, true}));
    }

    // A name this process serves after the call, told with the object itself.
    const std::string own = "zq.test.System/own";
    Notifications ownNotifications;
    registration = AServiceManager_registerForServiceNotifications(own.c_str(), recordRegistration,
                                                                   &ownNotifications);
    ASSERT_NE(registration, nullptr);
    SpAIBinder service(AIBinder_new(systemClass(), nullptr));
    // Adding a service returns an exception code, so success is EX_NONE here and not STATUS_OK.
    ASSERT_EQ(
        AServiceManager_addServiceWithFlags(service.get(), own.c_str(), ADD_SERVICE_ALLOW_ISOLATED),
        EX_NONE);
    ASSERT_TRUE(waitForCount(ownNotifications, 1));
    AServiceManager_NotificationRegistration_delete(registration);
    // False means not remote: the notification carried the local object.
    EXPECT_EQ(ownNotifications.remote, std::vector<bool>{false});
    EXPECT_EQ(AServiceManager_registerForServiceNotifications("not a name", recordRegistration,
                                                              &notifications),
              nullptr);
    // Deleting a null registration is allowed and does nothing.
    AServiceManager_NotificationRegistration_delete(nullptr);
}

std::optional<std::string> ownSecurityContext() {
    std::ifstream in("/proc/self/attr/current");
    std::string context;
    // Reads up to the first NUL or the end of the file. What remains may end in a newline, which
    // the loop strips: "unconfined" followed by a newline becomes "unconfined". If the file cannot
    // be opened or read, the string stays empty and the result is no context.
    std::getline(in, context, '\0');
    while (!context.empty() && (context.back() == '\n' || context.back() == '\0')) {
        context.pop_back();
    }
    if (context.empty()) return std::nullopt;
    return context;
}

TEST(CallingSid, OnlyABinderThatAsksLearnsItsCallersContext) {
    RuntimeFolder runtime("zq-sid-");
    // The extra argument is what sets this service apart from the plain one below, which is
    // otherwise started the same way.
    ChildProcess asking(serviceArgs({"serve", "zq.test.System/sid", "sid"}));
    ChildProcess plain(serviceArgs({"serve", "zq.test.System/plain"}));
    ASSERT_TRUE(asking.waitForLine("ready"));
    ASSERT_TRUE(plain.waitForLine("ready"));
    SpAIBinder askingBinder(AServiceManager_checkService("zq.test.System/sid"));
    SpAIBinder plainBinder(AServiceManager_checkService("zq.test.System/plain"));

    const SidAnswer askingAnswer = askCallingSid(askingBinder.get());
    ASSERT_EQ(askingAnswer.status, STATUS_OK);
    // Both sides are optionals, so the test holds on a system without security contexts too: there
    // the service sees null and this process finds none of its own.
    EXPECT_EQ(askingAnswer.sid, ownSecurityContext());
    const SidAnswer plainAnswer = askCallingSid(plainBinder.get());
    ASSERT_EQ(plainAnswer.status, STATUS_OK);
    EXPECT_EQ(plainAnswer.sid, std::nullopt);
    // Outside a transaction there is no caller.
    EXPECT_EQ(AIBinder_getCallingSid(), nullptr);
}

TEST(Stability, ABinderOfLocalStabilityStaysInItsProcess) {
    RuntimeFolder runtime("zq-stability-");
    ChildProcess peer(serviceArgs({"serve", "zq.test.System/peer"}));
    ASSERT_TRUE(peer.waitForLine("ready"));
    SpAIBinder remote(AServiceManager_checkService("zq.test.System/peer"));
    ASSERT_NE(remote.get(), nullptr);
    using Mark = void (*)(AIBinder*);
    const struct {
        const char* name;
        // Applied in the order listed, which matters: forced to local and then to vendor ends as
        // vendor and may leave the process.
        std::vector<Mark> marks;
        binder_status_t status;
    } cases[] = {
        {"unmarked", {}, STATUS_OK},
        {"vendor", {AIBinder_markVendorStability}, STATUS_OK},
        {"system", {AIBinder_markSystemStability}, STATUS_OK},
        {"VINTF", {AIBinder_markVintfStability}, STATUS_OK},
        {"forced to local", {AIBinder_forceDowngradeToLocalStability}, STATUS_BAD_TYPE},
        {"VINTF forced to local",
         {AIBinder_markVintfStability, AIBinder_forceDowngradeToLocalStability},
         STATUS_BAD_TYPE},
        {"local forced to vendor",
         {AIBinder_forceDowngradeToLocalStability, AIBinder_forceDowngradeToVendorStability},
         STATUS_OK},
        {"local forced to system",
         {AIBinder_forceDowngradeToLocalStability, AIBinder_forceDowngradeToSystemStability},
         STATUS_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh binder for each case, because marks stay on a binder and would carry over into
        // the next.
        SpAIBinder carried(AIBinder_new(systemClass(), nullptr));
        for (Mark mark : c.marks) mark(carried.get());
        EXPECT_EQ(sendBinder(remote.get(), carried.get()), c.status);
        // Within the process, through a binder of its own, it goes anywhere.
        SpAIBinder local(AIBinder_new(systemClass(), nullptr));
        EXPECT_EQ(sendBinder(local.get(), carried.get()), STATUS_OK);
        // A handle that behaves as another process's is another process.
        SpAIBinder asRemote(AIBinder_Host_newRemote(local.get()));
        EXPECT_EQ(sendBinder(asRemote.get(), carried.get()), c.status);
    }
    // A binder keeps its first mark; only a downgrade lowers it.
    SpAIBinder marked(AIBinder_new(systemClass(), nullptr));
    AIBinder_markVendorStability(marked.get());
    AIBinder_markVintfStability(marked.get());
    // Marked vendor first, so the later VINTF mark had no effect.
    EXPECT_FALSE(AIBinder_Host_isVintfStable(marked.get()));
    AIBinder_forceDowngradeToLocalStability(marked.get());
    EXPECT_TRUE(AIBinder_Host_isLocalStability(marked.get()));

    // Nor does it leave in a reply: the caller learns why.
    SpAIBinder service(AIBinder_new(systemClass(), nullptr));
    ASSERT_EQ(AServiceManager_addService(service.get(), "zq.test.System/replies"), EX_NONE);
    ABinderProcess_startThreadPool();
    ChildProcess caller(
        serviceArgs({"call", "zq.test.System/replies", std::to_string(kLocalBinderCall)}));
    // The child prints the status its call returned, so the refusal is seen from the caller's
    // side. This process can answer while it waits here because its thread pool is running.
    EXPECT_EQ(caller.lineStartingWith("status "), "status " + std::to_string(STATUS_BAD_TYPE));
}

// A binder's marks travel with it, and a call of the interface's codes on another process's
// binder needs one its partition takes: a system binder is no vendor's (FLAG_PRIVATE_VENDOR).
// The platform's own transactions go to any.
TEST(Stability, MarksTravelWithABinderAndTransactionsCheckThem) {
    RuntimeFolder runtime("zq-stability-");
    ChildProcess peer(serviceArgs({"serve", "zq.test.System/marks"}));
    ASSERT_TRUE(peer.waitForLine("ready"));
    SpAIBinder remote(AServiceManager_checkService("zq.test.System/marks"));
    ASSERT_NE(remote.get(), nullptr);
    ASSERT_TRUE(AIBinder_associateClass(remote.get(), systemClass()));
    const struct {
        const char* name;
        // Sent to the peer as an integer; the peer replies with a binder that carries this mark.
        StabilityMark mark;
        bool vintf;
        // The two results expected: with flags of 0, and with FLAG_PRIVATE_VENDOR.
        binder_status_t plainCall;
        binder_status_t vendorCall;
    } cases[] = {
        {"unmarked", kNoMark, false, STATUS_OK, STATUS_OK},
        {"vendor", kVendorMark, false, STATUS_OK, STATUS_OK},
        {"system", kSystemMark, false, STATUS_OK, STATUS_BAD_TYPE},
        {"VINTF", kVintfMark, true, STATUS_OK, STATUS_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedAParcel request;
        ScopedAParcel reply;
        ASSERT_EQ(AIBinder_prepareTransaction(remote.get(), request.getR()), STATUS_OK);
        ASSERT_EQ(AParcel_writeInt32(request.get(), c.mark), STATUS_OK);
        ASSERT_EQ(
            AIBinder_transact(remote.get(), kMarkedBinderCall, request.getR(), reply.getR(), 0),
            STATUS_OK);
        SpAIBinder marked;
        ASSERT_EQ(AParcel_readStrongBinder(reply.get(), marked.getR()), STATUS_OK);
        ASSERT_NE(marked.get(), nullptr);
        // Read from the handle in this process, so the mark must have come across with the binder.
        EXPECT_EQ(AIBinder_Host_isVintfStable(marked.get()), c.vintf);
        ASSERT_TRUE(AIBinder_associateClass(marked.get(), systemClass()));
        // For the system row the call with flags of 0 succeeds and the one with
        // FLAG_PRIVATE_VENDOR gives STATUS_BAD_TYPE; the other three rows accept both. The parcels
        // are made anew each time because a transaction uses up its request.
        for (const binder_flags_t flags :
             {binder_flags_t{0}, binder_flags_t{FLAG_PRIVATE_VENDOR}}) {
            SCOPED_TRACE(flags);
            ScopedAParcel call;
            ScopedAParcel answer;
            ASSERT_EQ(AIBinder_prepareTransaction(marked.get(), call.getR()), STATUS_OK);
            EXPECT_EQ(
                AIBinder_transact(marked.get(), kCallingSidCall, call.getR(), answer.getR(), flags),
                flags == 0 ? c.plainCall : c.vendorCall);
        }
        // Ping is one of the platform's own transactions, so it succeeds even on the system binder
        // that has just refused the vendor call.
        EXPECT_EQ(AIBinder_ping(marked.get()), STATUS_OK);
    }

    // A handle that behaves as another process's is checked as one; the binder itself is not.
    using Mark = void (*)(AIBinder*);
    const struct {
        const char* name;
        Mark mark;
        binder_status_t plainCall;
        binder_status_t vendorCall;
    } inProcess[] = {
        {"system", AIBinder_markSystemStability, STATUS_OK, STATUS_BAD_TYPE},
        {"VINTF", AIBinder_markVintfStability, STATUS_OK, STATUS_OK},
        {"forced to local", AIBinder_forceDowngradeToLocalStability, STATUS_BAD_TYPE,
         STATUS_BAD_TYPE},
    };
    for (const auto& c : inProcess) {
        SCOPED_TRACE(c.name);
        SpAIBinder local(AIBinder_new(systemClass(), nullptr));
        c.mark(local.get());
        SpAIBinder asRemote(AIBinder_Host_newRemote(local.get()));
        // The handle needs its class associated before a call can be prepared; the local binder
        // has had its class since it was created.
        ASSERT_TRUE(AIBinder_associateClass(asRemote.get(), systemClass()));
        for (const binder_flags_t flags :
             {binder_flags_t{0}, binder_flags_t{FLAG_PRIVATE_VENDOR}}) {
            SCOPED_TRACE(flags);
            for (AIBinder* binder : {asRemote.get(), local.get()}) {
                ScopedAParcel call;
                ScopedAParcel answer;
                ASSERT_EQ(AIBinder_prepareTransaction(binder, call.getR()), STATUS_OK);
                // The local binder accepts every call, and only the handle follows the table. For
                // the system row with FLAG_PRIVATE_VENDOR, the handle gives STATUS_BAD_TYPE and
                // the binder behind it STATUS_OK.
                const binder_status_t expected = binder == local.get() ? STATUS_OK
                                                 : flags == 0          ? c.plainCall
                                                                       : c.vendorCall;
                EXPECT_EQ(
                    AIBinder_transact(binder, kCallingSidCall, call.getR(), answer.getR(), flags),
                    expected);
            }
        }
    }
}

TEST(SchedulerPolicy, OnlyADocumentedPolicyIsRecordedAndOnlyBeforeTheBinderIsSent) {
    // For SCHED_OTHER the priority is a nice value from -20 to 19; for SCHED_FIFO and SCHED_RR it
    // is a real-time priority from 1 to 99. The rows test both sides of several of these limits,
    // and policies outside the three.
    const struct {
        const char* name;
        int policy;
        int priority;
        bool recorded;
    } cases[] = {
        {"normal at its lowest nice", SCHED_OTHER, 19, true},
        {"normal at its highest nice", SCHED_OTHER, -20, true},
        {"normal past its nice values", SCHED_OTHER, 20, false},
        {"FIFO at 1", SCHED_FIFO, 1, true},
        {"RR at 99", SCHED_RR, 99, true},
        {"FIFO at 0", SCHED_FIFO, 0, false},
        {"RR at 100", SCHED_RR, 100, false},
        {"batch", SCHED_BATCH, 0, false},
        {"an unknown policy", 42, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SpAIBinder binder(AIBinder_new(systemClass(), nullptr));
        AIBinder_setMinSchedulerPolicy(binder.get(), c.policy, c.priority);
        // Starts at -1, which no row expects, so a getter that left the values unwritten would be
        // noticed.
        int policy = -1;
        int priority = -1;
        ASSERT_TRUE(AIBinder_Host_getMinSchedulerPolicy(binder.get(), &policy, &priority));
        EXPECT_EQ(policy, c.recorded ? c.policy : SCHED_OTHER);
        // A refused pair leaves the defaults, SCHED_OTHER and 0. For normal at 20 the policy is
        // the same either way, so only the priority, 0 and not 20, shows the refusal.
        EXPECT_EQ(priority, c.recorded ? c.priority : 0);
    }
    RuntimeFolder runtime("zq-sched-");
    SpAIBinder binder(AIBinder_new(systemClass(), nullptr));
    // These marks are set before the service is added, because adding it sends the binder and from
    // then on they no longer change.
    AIBinder_setInheritRt(binder.get(), true);
    AIBinder_setRequestingSid(binder.get(), true);
    EXPECT_TRUE(AIBinder_Host_getInheritRt(binder.get()));
    ASSERT_EQ(AServiceManager_addService(binder.get(), "zq.test.System/sched"), EX_NONE);
    // Published, it has been sent: the marks it had stay.
    AIBinder_setMinSchedulerPolicy(binder.get(), SCHED_FIFO, 10);
    AIBinder_setInheritRt(binder.get(), false);
    int policy = -1;
    // The priority is not wanted here, and null is accepted in its place.
    ASSERT_TRUE(AIBinder_Host_getMinSchedulerPolicy(binder.get(), &policy, nullptr));
    EXPECT_EQ(policy, SCHED_OTHER);
    // Still true: the attempt to clear it came after the binder was sent.
    EXPECT_TRUE(AIBinder_Host_getInheritRt(binder.get()));
    // With no binder to ask, the getter reports failure.
    EXPECT_FALSE(AIBinder_Host_getMinSchedulerPolicy(nullptr, &policy, nullptr));
}

}  // namespace
}  // namespace zq_test
