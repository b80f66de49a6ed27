// The payload rows' gRPC peer, when gRPC was found: a channel over a Unix socket to
// zq_bench_grpc_server, started beside this executable in a private folder.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "GrpcPeer.h"
#include "SiblingProgram.h"
#include "echo.grpc.pb.h"

// Launches the server program as a child process, connects a channel to it, and then sends it one
// blocking payload call per exchange. start() makes the temporary folder and spawns the child,
// hands both to a GrpcServerPeer, and returns that peer only once connect() has succeeded. From
// then on the peer owns the process and the folder. exchange() uses the stub that connect()
// creates, so connect() has to come first.
extern char** environ;

namespace zq_bench {
namespace {

class GrpcServerPeer : public GrpcPeer {
public:
    GrpcServerPeer(pid_t pid, std::string folder) : mPid(pid), mFolder(std::move(folder)) {}

    ~GrpcServerPeer() override {
        // The stub holds its own reference to the channel, so both are reset to release the
        // channel before the server is signalled.
        mStub.reset();
        mChannel.reset();
        kill(mPid, SIGTERM);
        waitpid(mPid, nullptr, 0);
        unlink(socketPath().c_str());
        // rmdir removes only an empty folder, so the socket file has to be unlinked first.
        rmdir(mFolder.c_str());
    }
    GrpcServerPeer(const GrpcServerPeer&) = delete;
    GrpcServerPeer& operator=(const GrpcServerPeer&) = delete;

    // Must give the same path as the address start() passes to the server, or connect() would wait
    // for a file that never appears.
    std::string socketPath() const { return mFolder + "/socket"; }

    bool connect(std::string* error) {
        // The socket appears once the server binds it; until then there is nothing to dial.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        struct stat info {};
        while (stat(socketPath().c_str(), &info) != 0) {
            if (std::chrono::steady_clock::now() > deadline ||
                waitpid(mPid, nullptr, WNOHANG) != 0) {
                *error = "the gRPC server did not start";
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        grpc::ChannelArguments arguments;
        // Between bind and listen a dial is refused; retry soon rather than after a second.
        arguments.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, 5);
        arguments.SetInt(GRPC_ARG_MIN_RECONNECT_BACKOFF_MS, 5);
        arguments.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, 50);
        // -1 lifts gRPC's default limit on the size of a received message.
        arguments.SetMaxReceiveMessageSize(-1);
        mChannel = grpc::CreateCustomChannel("unix:" + socketPath(),
                                             grpc::InsecureChannelCredentials(), arguments);
        // A new channel is idle until something asks it to connect. Waiting here keeps the
        // connection set-up out of the first exchange.
        if (!mChannel->WaitForConnected(std::chrono::system_clock::now() +
                                        std::chrono::seconds(10))) {
            *error = "no gRPC channel to the server";
            return false;
        }
        mStub = zq_bench_echo::PayloadEcho::NewStub(mChannel);
        return true;
    }

    // True only if the call succeeded and both sizes agree. The server caps its reply at 1 MiB, so
    // asking for 2 MiB brings back 1048576 bytes and gives false.
    bool exchange(size_t requestBytes, size_t replyBytes) override {
        // The request is made once per size and reused, as our calls reuse theirs.
        if (mRequest.data().size() != requestBytes)
            mRequest.set_data(std::string(requestBytes, 'Z'));
        mRequest.set_reply_size(static_cast<uint32_t>(replyBytes));
        grpc::ClientContext context;
        const grpc::Status status = mStub->Exchange(&context, mRequest, &mReply);
        return status.ok() && mReply.data().size() == replyBytes &&
               static_cast<size_t>(mReply.value()) == requestBytes;
    }

private:
    const pid_t mPid;
    const std::string mFolder;
    std::shared_ptr<grpc::Channel> mChannel;
    std::unique_ptr<zq_bench_echo::PayloadEcho::Stub> mStub;
    zq_bench_echo::Payload mRequest;
    zq_bench_echo::Payload mReply;
};

}  // namespace

std::unique_ptr<GrpcPeer> GrpcPeer::start(std::string* error) {
    // A writable array, because mkdtemp replaces the X characters in place with the name it chose.
    char folder[] = "/tmp/zq-bench-grpc-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        *error = "cannot make a folder for the gRPC socket";
        return nullptr;
    }
    const std::string server = besideThisExecutable("zq_bench_grpc_server");
    const std::string address = std::string("unix:") + folder + "/socket";
    // The argument list must end with a null pointer, and it points into server and address, which
    // therefore have to outlive the spawn call.
    std::vector<char*> arguments = {const_cast<char*>(server.c_str()),
                                    const_cast<char*>(address.c_str()), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, server.c_str(), nullptr, nullptr, arguments.data(), environ) != 0) {
        rmdir(folder);
        *error = "cannot start " + server;
        return nullptr;
    }
    auto peer = std::make_unique<GrpcServerPeer>(pid, folder);
    if (!peer->connect(error)) return nullptr;
    return peer;
}

}  // namespace zq_bench
