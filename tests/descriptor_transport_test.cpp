// File descriptors between real processes: in parcels both ways, a dump into the caller's own
// file, a shell command on the caller's own input, output and error, and none left open after a
// thousand transfers or a peer killed mid-transfer.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <binder_host/shell_command.h>

#include "support/ChildProcess.h"
#include "support/Descriptors.h"
#include "support/RuntimeFolder.h"
#include "support/ScriptedPeer.h"
#include "transport/PeerProtocol.h"

namespace zq_test {
namespace {

using namespace std::chrono_literals;

binder_status_t refuseAll(AIBinder*, transaction_code_t, const AParcel*, AParcel*) {
    return STATUS_UNKNOWN_TRANSACTION;
}

// A socket connected to `path`, or -1.
int connectTo(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof(address.sun_path)) return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

pid_t peerOf(int fd) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 ? credentials.pid
                                                                               : -1;
}

// Descriptors a served call held may close just after its reply went: counts on the serving
// side are looked at until they settle.
bool becomesTrue(const std::function<bool()>& condition) {
    for (int i = 0; i < 1000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

class DescriptorTransport : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static RuntimeFolder folder("zq-descriptors-");
        ABinderProcess_startThreadPool();
    }

    void SetUp() override { startPeer(); }

    void startPeer() {
        static int runs = 0;
        name = "svc-" + std::to_string(++runs);
        peer = std::make_unique<ChildProcess>(
            std::vector<std::string>{TRANSPORT_PEER_PATH, "serve", name});
        ASSERT_TRUE(peer->waitForLine("ready"));
        service.set(AServiceManager_checkService(name.c_str()));
        relay.set(AServiceManager_checkService((name + "-relay").c_str()));
        ASSERT_NE(service.get(), nullptr);
        ASSERT_NE(relay.get(), nullptr);
        ASSERT_TRUE(AIBinder_associateClass(relay.get(), relayClass(refuseAll)));
    }

    // A call to the relay whose request holds `fd`, or `binder` when fd is -1.
    binder_status_t callRelay(transaction_code_t code, int fd, ::ndk::ScopedAParcel* reply,
                              AIBinder* binder = nullptr) {
        ::ndk::ScopedAParcel request;
        binder_status_t status = AIBinder_prepareTransaction(relay.get(), request.getR());
        if (status == STATUS_OK) {
            status = binder != nullptr ? AParcel_writeStrongBinder(request.get(), binder)
                                       : AParcel_writeParcelFileDescriptor(request.get(), fd);
        }
        if (status == STATUS_OK) {
            status = AIBinder_transact(relay.get(), code, request.getR(), reply->getR(), 0);
        }
        return status;
    }

    // With `kept`, those of them the peer keeps (keptDescriptorCount): what it has open once it
    // has closed what it was closing.
    int32_t peerOpenDescriptors(int32_t* kept = nullptr) {
        ::ndk::ScopedAParcel reply;
        int32_t count = -1;
        int32_t keeps = -1;
        if (callRelay(kRelayOpenDescriptors, -1, &reply) != STATUS_OK ||
            AParcel_readInt32(reply.get(), &count) != STATUS_OK ||
            AParcel_readInt32(reply.get(), &keeps) != STATUS_OK) {
            return -1;
        }
        if (kept != nullptr) *kept = keeps;
        return count;
    }

    std::string name;
    std::unique_ptr<ChildProcess> peer;
    ::ndk::SpAIBinder service;
    ::ndk::SpAIBinder relay;
};

TEST_F(DescriptorTransport, AThousandDescriptorsCrossBothWaysAndNoneStaysOpen) {
    // What each side keeps: a connection it was closing as the count began is not counted.
    const size_t ours = keptDescriptorCount();
    // The lookup of the relay connected to the peer only to find it known: that connection may
    // not have been closed yet, and is no descriptor the peer keeps.
    int32_t theirs = 0;
    peerOpenDescriptors(&theirs);
    ASSERT_GT(theirs, 0);
    for (int i = 0; i < 1000; ++i) {
        SCOPED_TRACE("transfer " + std::to_string(i));
        const Pipe pipe = makePipe();
        ::ndk::ScopedAParcel reply;
        ASSERT_EQ(callRelay(kRelayEchoDescriptor, pipe.writeEnd.get(), &reply), STATUS_OK);
        // The peer wrote through the descriptor it got, and handed back one that still reaches
        // the same pipe.
        char written = 0;
        ASSERT_EQ(read(pipe.readEnd.get(), &written, 1), 1);
        EXPECT_EQ(written, 'x');
        ::ndk::ScopedFileDescriptor back;
        ASSERT_EQ(AParcel_readParcelFileDescriptor(reply.get(), back.getR()), STATUS_OK);
        ASSERT_TRUE(reachesPipe(back.get(), pipe));
        EXPECT_TRUE(closesOnExec(back.get()));
    }
    EXPECT_TRUE(becomesTrue([&] { return openDescriptorCount() == ours; }))
        << "this process has " << openDescriptorCount() << " open, " << ours << " before";
    EXPECT_TRUE(becomesTrue([&] { return peerOpenDescriptors() == theirs; }))
        << "the peer has " << peerOpenDescriptors() << " open, " << theirs << " before";
}

// A client that connects and hangs up at once may be gone before the service has added the
// connection to its poll: the connection ends all the same, and its socket is closed.
TEST_F(DescriptorTransport, ClientsThatHangUpAtOnceLeaveTheServiceNoDescriptor) {
    int32_t theirs = 0;
    peerOpenDescriptors(&theirs);
    // The peer's sockets, the service's and the relay's.
    std::vector<std::string> sockets;
    for (const auto& entry :
         std::filesystem::directory_iterator(getenv("BINDER_HOST_RUNTIME_DIR"))) {
        if (!entry.is_socket()) continue;
        const int fd = connectTo(entry.path());
        if (fd >= 0 && peerOf(fd) == peer->pid()) sockets.push_back(entry.path());
        if (fd >= 0) close(fd);
    }
    ASSERT_EQ(sockets.size(), 2u);
    for (int i = 0; i < 2000; ++i) {
        for (const std::string& path : sockets) {
            const int fd = connectTo(path);
            ASSERT_GE(fd, 0);
            close(fd);
        }
    }
    EXPECT_TRUE(becomesTrue([&] { return peerOpenDescriptors() == theirs; }))
        << "the peer has " << peerOpenDescriptors() << " open, " << theirs << " before";
}

// A request of `count` copies of `fd` to the relay, whose first it writes through.
binder_status_t echoCopies(AIBinder* relay, int fd, int count) {
    ::ndk::ScopedAParcel request;
    binder_status_t status = AIBinder_prepareTransaction(relay, request.getR());
    for (int i = 0; status == STATUS_OK && i < count; ++i) {
        status = AParcel_writeParcelFileDescriptor(request.get(), fd);
    }
    ::ndk::ScopedAParcel reply;
    if (status != STATUS_OK) return status;
    return AIBinder_transact(relay, kRelayEchoDescriptor, request.getR(), reply.getR(), 0);
}

TEST_F(DescriptorTransport, DescriptorsTheServiceHasNoRoomForFailThatCallAlone) {
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's runtime cannot start a thread in a process out of descriptors, and
    // reports the failed start as an error of its own.
    GTEST_SKIP();
#endif
    // Out of descriptors of its own: the request's would be within what it lets peers hold.
    setenv("ZQ_PEER_MAX_FILES", "400", 1);
    setenv("ZQ_PEER_FREE_FILES", "24", 1);
    startPeer();
    unsetenv("ZQ_PEER_MAX_FILES");
    unsetenv("ZQ_PEER_FREE_FILES");
    const Pipe pipe = makePipe();
    EXPECT_EQ(echoCopies(relay.get(), pipe.writeEnd.get(), 100), STATUS_FAILED_TRANSACTION);
    // The connection lives on: one descriptor still goes.
    ::ndk::ScopedAParcel reply;
    ASSERT_EQ(callRelay(kRelayEchoDescriptor, pipe.writeEnd.get(), &reply), STATUS_OK);
    char written = 0;
    EXPECT_EQ(read(pipe.readEnd.get(), &written, 1), 1);
}

// A process lets its peers together hold at most half of its soft limit on descriptors: a
// request whose descriptors would pass that cuts its connection off, and the service still has
// descriptors for the next connection.
TEST_F(DescriptorTransport, DescriptorsPastWhatTheServiceLetsPeersHoldCutTheirConnectionOff) {
    setenv("ZQ_PEER_MAX_FILES", "400", 1);
    startPeer();
    unsetenv("ZQ_PEER_MAX_FILES");
    const Pipe pipe = makePipe();
    // Room enough in its table; more than the 200 it lets peers hold.
    EXPECT_EQ(echoCopies(relay.get(), pipe.writeEnd.get(), 250), STATUS_DEAD_OBJECT);
    EXPECT_FALSE(AIBinder_isAlive(relay.get()));
    ::ndk::SpAIBinder again(AServiceManager_checkService((name + "-relay").c_str()));
    ASSERT_NE(again.get(), nullptr);
    ASSERT_TRUE(AIBinder_associateClass(again.get(), relayClass(refuseAll)));
    EXPECT_EQ(echoCopies(again.get(), pipe.writeEnd.get(), 150), STATUS_OK);
    char written = 0;
    EXPECT_EQ(read(pipe.readEnd.get(), &written, 1), 1);
}

// Frames of one descriptor each, one way and from several threads, at a service with room for
// few: the connection may be cut off, never the service. Its pool grows meanwhile, which the
// sanitizer runs look at too.
TEST_F(DescriptorTransport, AFloodOfOneDescriptorFramesAtAServiceShortOfDescriptorsCostsItNothing) {
    setenv("ZQ_PEER_MAX_FILES", "64", 1);
    startPeer();
    unsetenv("ZQ_PEER_MAX_FILES");
    const Pipe pipe = makePipe();
    std::vector<std::thread> senders;
    for (int t = 0; t < 8; ++t) {
        senders.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                ::ndk::ScopedAParcel request;
                ::ndk::ScopedAParcel reply;
                if (AIBinder_prepareTransaction(relay.get(), request.getR()) != STATUS_OK ||
                    AParcel_writeParcelFileDescriptor(request.get(), pipe.writeEnd.get()) !=
                        STATUS_OK ||
                    AIBinder_transact(relay.get(), kRelayEchoDescriptor, request.getR(),
                                      reply.getR(), FLAG_ONEWAY) == STATUS_DEAD_OBJECT) {
                    return;
                }
            }
        });
    }
    for (std::thread& sender : senders) sender.join();
    ::ndk::SpAIBinder again(AServiceManager_checkService((name + "-relay").c_str()));
    ASSERT_NE(again.get(), nullptr);
    EXPECT_EQ(AIBinder_ping(again.get()), STATUS_OK);
}

TEST_F(DescriptorTransport, APeerKilledWhileItHoldsOurDescriptorLeavesNoneOpen) {
    const Pipe pipe = makePipe();
    AIBinder* target = relay.get();
    const int fd = pipe.writeEnd.get();
    Background<binder_status_t> call([this, fd] {
        ::ndk::ScopedAParcel reply;
        return callRelay(kRelayHoldDescriptor, fd, &reply);
    });
    ASSERT_TRUE(peer->waitForLine("holding"));
    peer->killNow();
    ASSERT_TRUE(call.finished());
    EXPECT_EQ(call.result(), STATUS_DEAD_OBJECT);
    EXPECT_FALSE(AIBinder_isAlive(target));
    EXPECT_EQ(openDescriptorsOn(pipe.readEnd.get()), 2u);
}

// The peer calls a binder of ours again and again, each call with a new descriptor and enough
// data that a kill often lands mid-frame: whatever of it had come is closed with the connection.
TEST_F(DescriptorTransport, APeerKilledWhileSendingDescriptorsLeavesNoneOpen) {
    const std::string flood = std::string("/memfd:") + kFloodName;
    ::ndk::SpAIBinder sink(AIBinder_new(relayClass(refuseAll), nullptr));
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (round > 0) startPeer();
        DeathWatch deaths;
        ASSERT_EQ(deaths.linkTo(relay.get()), STATUS_OK);
        AIBinder* sinkBinder = sink.get();
        Background<binder_status_t> call([this, sinkBinder] {
            ::ndk::ScopedAParcel reply;
            return callRelay(kRelaySendDescriptors, -1, &reply, sinkBinder);
        });
        ASSERT_TRUE(peer->waitForLine("flooding"));
        peer->killNow();
        ASSERT_TRUE(call.finished());
        EXPECT_EQ(call.result(), STATUS_DEAD_OBJECT);
        ASSERT_TRUE(deaths.sawDeath());
        // The connection is still held here (by `relay`), so nothing is closed by its end; calls
        // already delivered may still be running on binder threads.
        EXPECT_TRUE(becomesTrue([&] { return openDescriptorsNamed(flood) == 0; }))
            << openDescriptorsNamed(flood) << " of the peer's descriptors are still open";
    }
}

TEST_F(DescriptorTransport, ADumpOfTenMegabytesArrivesWholeInTheCallersFile) {
    constexpr size_t kSize = size_t{10} << 20;
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::tmpfile(), std::fclose);
    ASSERT_NE(file, nullptr);
    const std::string size = std::to_string(kSize);
    const char* args[] = {"fill", size.c_str()};
    ASSERT_EQ(AIBinder_dump(service.get(), fileno(file.get()), args, 2), STATUS_OK);
    struct stat info {};
    ASSERT_EQ(fstat(fileno(file.get()), &info), 0);
    ASSERT_EQ(static_cast<size_t>(info.st_size), kSize);
    std::vector<uint8_t> dumped(kSize);
    ASSERT_EQ(pread(fileno(file.get()), dumped.data(), kSize, 0), static_cast<ssize_t>(kSize));
    for (size_t i = 0; i < kSize; ++i) {
        ASSERT_EQ(dumped[i], static_cast<uint8_t>(i % 251)) << "at byte " << i;
    }
    // A descriptor that is not open cannot be sent.
    EXPECT_EQ(AIBinder_dump(service.get(), 1000000, args, 2), STATUS_BAD_VALUE);
}

std::string readToEnd(int fd) {
    std::string text;
    char buffer[256];
    for (ssize_t got; (got = read(fd, buffer, sizeof(buffer))) > 0;) {
        text.append(buffer, static_cast<size_t>(got));
    }
    return text;
}

TEST_F(DescriptorTransport, AShellCommandRunsOnTheCallersOwnDescriptors) {
    const struct {
        const char* name;
        std::vector<const char*> args;
        std::string input;
        binder_status_t status;
        std::string output;
    } cases[] = {
        {"arguments and input",
         {"echo", "two words"},
         "a line\n",
         STATUS_OK,
         "echo two words: a line\n"},
        {"nothing at all", {}, "", STATUS_BAD_VALUE, ": "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<const char*> args = c.args;
        Pipe in = makePipe();
        Pipe out = makePipe();
        Pipe err = makePipe();
        ASSERT_EQ(write(in.writeEnd.get(), c.input.data(), c.input.size()),
                  static_cast<ssize_t>(c.input.size()));
        // The command reads its input to the end.
        in.writeEnd.set(-1);
        EXPECT_EQ(AIBinder_Host_shellCommand(service.get(), in.readEnd.get(), out.writeEnd.get(),
                                             err.writeEnd.get(), args.data(),
                                             static_cast<uint32_t>(args.size())),
                  c.status);
        // The peer's copies were closed before it answered: ours are the last write ends.
        out.writeEnd.set(-1);
        err.writeEnd.set(-1);
        EXPECT_EQ(readToEnd(out.readEnd.get()), c.output);
        EXPECT_EQ(readToEnd(err.readEnd.get()), "done\n");
    }
}

}  // namespace
}  // namespace zq_test
