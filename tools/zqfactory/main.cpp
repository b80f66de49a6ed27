// zqfactory: a simulated factory service, and a client that calls any method of a running one.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <android/binder_manager.h>
#include <android/binder_process.h>

#include "CommandTable.h"
#include "SimulatedFactoryService.h"
#include "ValueText.h"

namespace zqfactory {
namespace {

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitServiceError = 1;
// Also returned by serve when its name cannot be published, not just for a bad command line.
constexpr int kExitUsage = 2;
constexpr int kExitUnreachable = 3;

// Printed by usageError and by main. The exit numbers, option names and commands in it are written
// by hand, so a change to the constants above, parseOptions or the dispatch in main needs a
// matching change here.
constexpr const char* kUsage =
    "usage: zqfactory COMMAND [OPTIONS]\n"
    "\n"
    "commands:\n"
    "  serve [--name NAME] [--store PATH]   run the simulated factory service\n"
    "  call [--name NAME] [--json] METHOD ARG...\n"
    "                                       call one method of a running service\n"
    "  methods [--json]                     list the methods: code, name, arguments, result\n"
    "  version [--name NAME] [--json]       the service's interface version and hash\n"
    "  dump [--name NAME] [ARG...]          the service's dump\n"
    "\n"
    "options:\n"
    "  --name NAME    the service's name (default: default)\n"
    "  --store PATH   the simulator's SQLite file (default: $XDG_DATA_HOME/zqfactory/factory.db,\n"
    "                 else ~/.local/share/zqfactory/factory.db)\n"
    "  --json         print JSON instead of text\n"
    "  --help         this text\n"
    "\n"
    "Arguments are read by kind: int32 and int64 as decimal or 0x hex, strings as given, bytes\n"
    "as hex (\"00ff10\"), records as field=value pairs separated by commas\n"
    "(\"intValue1=1,strValue1=abc,events[0].intValue1=5\"; \\, escapes a comma).\n"
    "\n"
    "Exit status: 0 success, 1 the service answered an error, 2 bad usage (nothing was sent),\n"
    "3 the service cannot be reached.\n";

// One set of options serves all the commands, and a command ignores those it does not use:
// `methods --store x` is accepted and the store plays no part. An empty store means the path from
// defaultStorePath.
struct Options {
    std::string name = "default";
    std::string store;
    bool json = false;
    bool help = false;
    // For call, the first word is the METHOD and the rest are its arguments; dump passes all of
    // them on.
    std::vector<std::string> positional;
};

// Options come before the positional arguments; "--" ends them, so a method argument may
// itself start with dashes.
bool parseOptions(int argc, char** argv, int first, Options* options, std::string* error) {
    // Both loops share i: the first stops at the first word that is no option, the second takes
    // everything from there. `call --name a foo --json 5` sets the name to a and leaves foo,
    // --json and 5 as positional words.
    int i = first;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        }
        // Only a double dash at position 0 marks an option, so a negative number such as -5 starts
        // the positional words.
        if (arg.rfind("--", 0) != 0) break;
        if (arg == "--help" || arg == "-h") {
            options->help = true;
        } else if (arg == "--json") {
            options->json = true;
        } else if ((arg == "--name" || arg == "--store") && i + 1 < argc) {
            (arg == "--name" ? options->name : options->store) = argv[++i];
        } else {
            *error = "unknown option '" + arg + "'";
            return false;
        }
    }
    for (; i < argc; ++i) options->positional.emplace_back(argv[i]);
    return true;
}

// Returns the exit status so that a caller can print and leave in one statement.
int usageError(const std::string& message) {
    std::fprintf(stderr, "zqfactory: %s\n\n%s", message.c_str(), kUsage);
    return kExitUsage;
}

// A variable that is set but empty counts as unset. XDG_DATA_HOME=/data gives
// /data/zqfactory/factory.db; with neither variable the file lands under the working directory.
std::string defaultStorePath() {
    std::string base;
    // Read once at start, before any thread.
    // NOLINTBEGIN(concurrency-mt-unsafe)
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) {
        base = data;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::string(home) + "/.local/share";
    } else {
        base = ".";
    }
    // NOLINTEND(concurrency-mt-unsafe)
    return base + "/zqfactory/factory.db";
}

// Creates the folders of a path, owner-only, as needed.
void makeParentFolders(const std::string& path) {
    // The search starts at 1 to pass over the leading slash of an absolute path. For "/a/b/f.db"
    // the slashes at 2 and 4 create "/a" and then "/a/b"; the file name has no slash after it, so
    // it is not made a folder.
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        // The result is ignored because mkdir also fails for a folder that already exists, which
        // keeps its own mode. A folder that really could not be made shows up when the store is
        // opened.
        mkdir(path.substr(0, slash).c_str(), 0700);
    }
}

// Takes its steps in order of dependence: the folders, the store, the service that owns the store,
// the name, then the threads. A failure before the threads start ends the command with a message.
int serve(const Options& options) {
    const std::string storePath = options.store.empty() ? defaultStorePath() : options.store;
    makeParentFolders(storePath);
    std::string error;
    std::unique_ptr<FactoryStore> store = FactoryStore::open(storePath, &error);
    if (store == nullptr) {
        std::fprintf(stderr, "zqfactory: cannot open the store %s: %s\n", storePath.c_str(),
                     error.c_str());
        return kExitUnreachable;
    }
    // An NDK binder object has to be created through SharedRefBase::make, which sets up the
    // reference that asBinder later relies on.
    auto service = ::ndk::SharedRefBase::make<SimulatedFactoryService>(std::move(store));
    const binder_exception_t published =
        AServiceManager_addService(service->asBinder().get(), options.name.c_str());
    if (published != EX_NONE) {
        // The platform's line just before says exactly why; this one says what it means here.
        std::fprintf(stderr, "zqfactory: cannot serve '%s': %s\n", options.name.c_str(),
                     published == EX_ILLEGAL_STATE ? "the name is taken"
                     : published == EX_SECURITY    ? "the runtime folder was refused"
                                                   : "the name cannot be used");
        return kExitUsage;
    }
    // The limit has to be set before the pool starts. With several pool threads and the main
    // thread joining them, service methods can run at the same time, so whatever they share needs
    // a lock.
    ABinderProcess_setThreadPoolMaxThreadCount(8);
    ABinderProcess_startThreadPool();
    std::printf("zqfactory: serving '%s' from %s\n", options.name.c_str(), storePath.c_str());
    // Output to a pipe is buffered in blocks, and the next call normally does not return, so
    // without the flush a script waiting for this line would not see it.
    std::fflush(stdout);
    ABinderProcess_joinThreadPool();
    return kExitOk;
}

::ndk::SpAIBinder connect(const Options& options) {
    ::ndk::SpAIBinder binder(AServiceManager_checkService(options.name.c_str()));
    // checkService looks once and does not wait for the name to appear. The message is printed
    // here, so callers only test for null and return kExitUnreachable.
    if (binder.get() == nullptr) {
        // Should the name or the runtime folder be refused, the platform's line before says so.
        std::fprintf(stderr,
                     "zqfactory: cannot reach a service named '%s' (start one with: zqfactory "
                     "serve --name %s)\n",
                     options.name.c_str(), options.name.c_str());
    }
    return binder;
}

// All the fields are present on success too, so a reader needs no special case. The message goes
// through jsonQuote because it may hold quotes or line breaks.
std::string statusJson(const ::ndk::ScopedAStatus& status) {
    return std::string("{\"ok\": ") + (status.isOk() ? "true" : "false") +
           ", \"exception\": " + std::to_string(status.getExceptionCode()) +
           ", \"serviceSpecificError\": " + std::to_string(status.getServiceSpecificError()) +
           ", \"transactionError\": " + std::to_string(status.getStatus()) +
           ", \"message\": " + jsonQuote(status.getMessage()) + "}";
}

// A transport failure means the service could not be reached; anything else is its answer.
int exitStatusFor(const ::ndk::ScopedAStatus& status) {
    // A process that dies during the call gives EX_TRANSACTION_FAILED with STATUS_DEAD_OBJECT and
    // so 3; the same exception with STATUS_UNKNOWN_TRANSACTION gives 1, because something did
    // answer.
    if (status.isOk()) return kExitOk;
    return status.getExceptionCode() == EX_TRANSACTION_FAILED &&
                   status.getStatus() == STATUS_DEAD_OBJECT
               ? kExitUnreachable
               : kExitServiceError;
}

// Works in the order name, arguments, connection, call, so bad usage is reported even when no
// service is running.
int call(const Options& options) {
    if (options.positional.empty()) return usageError("call needs a METHOD");
    const std::string& method = options.positional[0];
    const Command* command = findCommand(method);
    if (command == nullptr) {
        return usageError("no method '" + method + "' (see: zqfactory methods)");
    }
    // The begin() + 1 is valid because an empty list was turned away at the top.
    const std::vector<std::string> texts(options.positional.begin() + 1, options.positional.end());
    PreparedCall prepared;
    std::string error;
    // Everything is parsed before the service is even looked up.
    if (!command->prepare(texts, &prepared, &error)) {
        std::fprintf(stderr, "zqfactory: %s: %s\n  signature: %s\n", method.c_str(), error.c_str(),
                     command->signature().c_str());
        return kExitUsage;
    }
    ::ndk::SpAIBinder binder = connect(options);
    if (binder.get() == nullptr) return kExitUnreachable;
    std::shared_ptr<IZqFactoryInterface> factory = IZqFactoryInterface::fromBinder(binder);
    // Null here means the name is taken by a binder of some other interface.
    if (factory == nullptr) {
        std::fprintf(stderr, "zqfactory: '%s' does not serve %s\n", options.name.c_str(),
                     IZqFactoryInterface::descriptor);
        return kExitUnreachable;
    }
    // The parsed arguments are already held in prepared, so it needs only the interface to call.
    CallOutcome outcome = prepared(*factory);
    if (options.json) {
        std::printf("{\"method\": %s, \"code\": %u, \"status\": %s", jsonQuote(method).c_str(),
                    command->code, statusJson(outcome.status).c_str());
        // The result key is left out on an error. resultJson is printed unquoted, so it must
        // already be valid JSON.
        if (outcome.status.isOk()) std::printf(", \"result\": %s", outcome.resultJson.c_str());
        std::printf("}\n");
    } else if (outcome.status.isOk()) {
        std::printf("%s: OK\n%s\n", method.c_str(), outcome.resultText.c_str());
    } else {
        std::printf("%s: %s\n", method.c_str(), outcome.status.getDescription().c_str());
    }
    return exitStatusFor(outcome.status);
}

// Prints from the command table alone, so it needs no running service.
int methods(const Options& options) {
    if (options.json) std::printf("[");
    bool first = true;
    for (const Command& command : commandTable()) {
        if (options.json) {
            std::string kinds;
            for (const std::string& kind : command.argumentKinds) {
                kinds += (kinds.empty() ? "" : ", ") + jsonQuote(kind);
            }
            // The comma goes before each entry but the first, since JSON allows none after the
            // last.
            std::printf("%s\n  {\"code\": %u, \"name\": %s, \"arguments\": [%s], \"result\": %s}",
                        first ? "" : ",", command.code, jsonQuote(command.name).c_str(),
                        kinds.c_str(), jsonQuote(command.resultKind).c_str());
        } else {
            std::printf("%8u  %s\n", command.code, command.signature().c_str());
        }
        first = false;
    }
    if (options.json) std::printf("\n]\n");
    return kExitOk;
}

int version(const Options& options) {
    ::ndk::SpAIBinder binder = connect(options);
    if (binder.get() == nullptr) return kExitUnreachable;
    std::shared_ptr<IZqFactoryInterface> factory = IZqFactoryInterface::fromBinder(binder);
    if (factory == nullptr) return kExitUnreachable;
    int32_t remoteVersion = 0;
    std::string hash;
    ::ndk::ScopedAStatus status = factory->getInterfaceVersion(&remoteVersion);
    // The hash is asked for only after the version succeeded, so status keeps the first failure.
    if (status.isOk()) status = factory->getInterfaceHash(&hash);
    if (!status.isOk()) {
        std::fprintf(stderr, "zqfactory: %s\n", status.getDescription().c_str());
        return exitStatusFor(status);
    }
    if (options.json) {
        std::printf("{\"version\": %d, \"hash\": %s}\n", remoteVersion, jsonQuote(hash).c_str());
    } else {
        std::printf("version %d\nhash %s\n", remoteVersion, hash.c_str());
    }
    return kExitOk;
}

int dump(const Options& options) {
    ::ndk::SpAIBinder binder = connect(options);
    if (binder.get() == nullptr) return kExitUnreachable;
    std::vector<const char*> args;
    // The pointers borrow from options.positional, which outlives the dump call.
    for (const std::string& arg : options.positional) args.push_back(arg.c_str());
    // The service writes straight to the descriptor, past stdio's buffer; text still held there
    // would come out after the dump.
    std::fflush(stdout);
    const binder_status_t status =
        AIBinder_dump(binder.get(), STDOUT_FILENO, args.data(), static_cast<uint32_t>(args.size()));
    // AIBinder_dump returns a plain binder_status_t, so the exit status is chosen here and not by
    // exitStatusFor.
    if (status != STATUS_OK) {
        std::fprintf(stderr, "zqfactory: dump failed with status %d\n", status);
        return status == STATUS_DEAD_OBJECT ? kExitUnreachable : kExitServiceError;
    }
    return kExitOk;
}

}  // namespace
}  // namespace zqfactory

int main(int argc, char** argv) {
    using namespace zqfactory;
    // With no command the usage text is an error, on stderr with status 2; when asked for, it goes
    // to stdout with status 0.
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
        std::strcmp(argv[1], "help") == 0) {
        std::fputs(kUsage, argc < 2 ? stderr : stdout);
        return argc < 2 ? kExitUsage : kExitOk;
    }
    const std::string command = argv[1];
    Options options;
    std::string error;
    if (!parseOptions(argc, argv, 2, &options, &error)) return usageError(error);
    // Help wins before the command is looked at, so even an unknown command followed by --help
    // exits with 0.
    if (options.help) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    if (command == "serve") return serve(options);
    if (command == "call") return call(options);
    if (command == "methods") return methods(options);
    if (command == "version") return version(options);
    if (command == "dump") return dump(options);
    return usageError("unknown command '" + command + "'");
}
