/*
 * Answers each question about declared services by reading the folder of declarations afresh, so a
 * changed file counts from the next call. The folder is opened and checked first, then the files
 * ending in ".service" are opened through that same descriptor, checked and parsed; what fails is
 * told on standard error and left out. The calls at the end search the resulting list, and
 * starting a service runs its command detached. Only the set of refusals already told outlives a
 * call.
 */
#include "process/DeclaredServices.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <system_error>

#include <android/binder_manager.h>

#include "process/RuntimeDirectory.h"
#include "support/Mutex.h"
#include "support/SymbolAttributes.h"

namespace binder_host {
namespace {

constexpr const char* kSuffix = ".service";
// A declaration is a few lines: anything longer is not one.
constexpr size_t kMostDeclarationBytes = 8192;
struct Refusals {
    Mutex mutex;
    std::set<std::string> told GUARDED_BY(mutex);
};

// Told once per process: the folder is read at every question.
void refuse(const std::string& what, const std::string& why) {
    // Never destroyed, so a thread that asks while the process exits still finds it.
    static auto* refusals = new Refusals();
    {
        MutexLock lock(refusals->mutex);
        // The key is the path and the reason together, so a file refused again for a different
        // reason is told again. Printing happens after the lock is released, so slow output holds
        // up no other thread.
        if (!refusals->told.insert(what + "\n" + why).second) return;
    }
    std::fprintf(stderr, "binder: not reading the declared services in %s: %s\n", what.c_str(),
                 why.c_str());
}

// Why a folder or file may not be trusted with commands to run, or empty when it may.
std::string untrusted(const struct stat& info, const char* kind) {
    char mode[8];
    // The mask drops the file type and keeps the permission bits: a regular file's 0100664 is
    // shown as 0664.
    std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(info.st_mode & 07777));
    if (info.st_uid != geteuid()) {
        return std::string("the ") + kind + " belongs to uid " + std::to_string(info.st_uid) +
               "; it names commands to run, so it must be yours";
    }
    // Being readable by others is fine, only writing counts: 0644 passes, while 0664 has the
    // group's 0020 set and is refused.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return std::string("the ") + kind + " is mode " + mode +
               ", writable by its group or others; it names commands to run, so only you may "
               "write it (chmod go-w)";
    }
    return "";
}

std::string folderPath() {
    // NOLINTNEXTLINE(concurrency-mt-unsafe)
    const char* chosen = std::getenv(kDeclaredServicesVariable);
    // A variable set to nothing counts as unset. A folder named here goes through the same checks
    // as the default one.
    if (chosen != nullptr && *chosen != '\0') return chosen;
    std::string runtime;
    std::string why;
    if (runtimeDirectory(&runtime, &why) != STATUS_OK) return "";
    return runtime + "/declared";
}

// Reads one declaration file; false, with the reason, for anything else.
bool readDeclaration(int folder, const std::string& fileName, DeclaredService* declared,
                     std::string* why) {
    // Opened relative to the folder already checked, so replacing the folder's path meanwhile
    // changes nothing. A symbolic link as the file itself makes the open fail, since its target
    // could lie anywhere.
    const int fd = openat(folder, fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        *why = std::string("it cannot be opened: ") + std::generic_category().message(errno);
        return false;
    }
    struct stat info {};
    std::string text;
    // These look at the open descriptor rather than the name, so what is checked is the very file
    // that is read below.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        *why = "it is not a regular file";
    } else if (std::string refusal = untrusted(info, "file"); !refusal.empty()) {
        *why = refusal;
    } else if (info.st_size > static_cast<off_t>(kMostDeclarationBytes)) {
        *why = "it is larger than a declaration (" + std::to_string(kMostDeclarationBytes) +
               " bytes at most)";
    } else {
        text.resize(static_cast<size_t>(info.st_size));
        // A file that shrank since its size was taken gives a short read and is refused rather
        // than parsed in part. An empty file passes here and fails later for want of an interface.
        const ssize_t got = read(fd, text.data(), text.size());
        if (got != static_cast<ssize_t>(text.size())) *why = "it cannot be read whole";
    }
    close(fd);
    // The reason doubles as the sign of failure, so the caller must pass it in empty.
    if (!why->empty()) return false;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string key;
        // Blank lines are skipped, and so are lines whose first word starts with '#'. A remark
        // after a value is not: "instance default # main" has three values and is refused.
        if (!(words >> key) || key[0] == '#') continue;
        std::vector<std::string> values;
        for (std::string word; words >> word;) values.push_back(word);
        if (key == "command") {
            // Words are split at white space with no quoting, so an argument cannot contain a
            // space. A later command line replaces an earlier one.
            declared->command = values;
        } else if ((key == "interface" || key == "instance" || key == "apex" ||
                    key == "passthrough") &&
                   values.size() == 1) {
            std::string* field = key == "interface" ? &declared->interface
                                 : key == "instance" ? &declared->instance
                                 : key == "apex"     ? &declared->apex
                                                     : &declared->passthrough;
            *field = values[0];
        } else {
            *why = "\"" + line +
                   "\" is not a line of a declaration (interface NAME, instance NAME, command "
                   "PATH ARGUMENTS..., apex NAME, passthrough PATH)";
            return false;
        }
    }
    if (declared->interface.empty() || declared->instance.empty()) {
        *why = "it declares no interface and instance";
        return false;
    }
    // execv searches no PATH, and a relative path would depend on the current folder of whichever
    // process asked.
    if (!declared->command.empty() && declared->command[0].front() != '/') {
        *why = "its command " + declared->command[0] + " is not an absolute path";
        return false;
    }
    // Loaded into the process that asks for it: only from where the declaration says.
    if (!declared->passthrough.empty() && declared->passthrough.front() != '/') {
        *why = "its passthrough library " + declared->passthrough + " is not an absolute path";
        return false;
    }
    return true;
}

// Runs the command in a grandchild, so that it is nobody's zombie here. Only calls that are
// safe between fork and exec run in the children.
void spawnDetached(const std::vector<std::string>& command) {
    // Built before the fork, because allocating in the child could wait for ever on a lock that
    // another thread held at that moment. The pointers borrow from the command's strings, which
    // execv does not change.
    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        std::fprintf(stderr, "binder: cannot start %s: %s\n", command[0].c_str(),
                     std::generic_category().message(errno).c_str());
        return;
    }
    if (child == 0) {
        // A session of its own keeps the signals of this process's terminal away from the command.
        setsid();
        // The first child leaves at once, which orphans the grandchild to be reaped elsewhere.
        // _exit skips the exit handlers and the buffered output copied from the parent.
        if (fork() != 0) _exit(0);
        // Standard error is left as it is, so the command's complaints can still be seen.
        const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
        }
        execv(argv[0], argv.data());
        // Reached only when execv failed; 127 is the shell's status for a command not found.
        _exit(127);
    }
    // Reaps the first child, which ends right after its own fork, so the wait is short however
    // long the command runs.
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

std::vector<DeclaredService> declaredServices() {
    std::vector<DeclaredService> found;
    const std::string path = folderPath();
    if (path.empty()) return found;
    const int folder = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (folder < 0) {
        // No folder declares nothing; anything else in its place is refused.
        if (errno != ENOENT) {
            refuse(path, std::string("it cannot be opened as a folder: ") +
                             std::generic_category().message(errno));
        }
        return found;
    }
    struct stat info {};
    const std::string refusal =
        fstat(folder, &info) != 0
            ? "it cannot be examined: " + std::generic_category().message(errno)
            : untrusted(info, "folder");
    if (!refusal.empty()) {
        refuse(path, refusal);
        close(folder);
        return found;
    }
    // On success the listing owns the descriptor and closedir closes it; only after a failure must
    // it be closed here.
    DIR* listing = fdopendir(folder);
    if (listing == nullptr) {
        close(folder);
        return found;
    }
    std::vector<std::string> names;
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the listing is this call's own.
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        // The length test keeps the subtraction from wrapping and asks for something before the
        // suffix: ".service" alone is skipped, "a.service" is taken.
        if (name.size() > std::strlen(kSuffix) &&
            name.compare(name.size() - std::strlen(kSuffix), std::string::npos, kSuffix) == 0) {
            names.push_back(name);
        }
    }
    for (const std::string& name : names) {
        DeclaredService declared;
        std::string why;
        if (readDeclaration(dirfd(listing), name, &declared, &why)) {
            found.push_back(std::move(declared));
        } else {
            std::string file = path;
            file += '/';
            file += name;
            refuse(file, why);
        }
    }
    // Not before the loop is done, as each file is opened through the listing's descriptor.
    closedir(listing);
    // readdir promises no order, so sorting makes the answers steady. Declarations that share a
    // name are all kept, side by side.
    std::sort(found.begin(), found.end(), [](const DeclaredService& a, const DeclaredService& b) {
        return a.name() < b.name();
    });
    return found;
}

void startDeclaredService(const std::string& name) {
    for (const DeclaredService& declared : declaredServices()) {
        // A declaration without a command is passed over, so the search goes on to the next of
        // that name.
        if (declared.name() != name || declared.command.empty()) continue;
        spawnDetached(declared.command);
        return;
    }
}

}  // namespace binder_host

BINDER_API bool AServiceManager_isDeclared(const char* instance) {
    if (instance == nullptr) return false;
    for (const binder_host::DeclaredService& declared : binder_host::declaredServices()) {
        if (declared.name() == instance) return true;
    }
    return false;
}

// The instances come in sorted order, as the list is sorted by full name. Each string belongs to
// this call's list, so a callback that needs it later must copy it.
BINDER_API void AServiceManager_forEachDeclaredInstance(const char* interface, void* context,
                                                        void (*callback)(const char*, void*)) {
    if (interface == nullptr || callback == nullptr) return;
    for (const binder_host::DeclaredService& declared : binder_host::declaredServices()) {
        if (declared.interface == interface) callback(declared.instance.c_str(), context);
    }
}

// A device learns both from its manifests; a host without APEX modules has them only where its
// declarations say so ("apex NAME"), and then answers as a device would.
BINDER_API bool AServiceManager_isUpdatableViaApex(const char* instance) {
    if (instance == nullptr) return false;
    for (const binder_host::DeclaredService& declared : binder_host::declaredServices()) {
        // The first declaration of the name decides; an undeclared name gives false like one
        // without a module.
        if (declared.name() == instance) return !declared.apex.empty();
    }
    return false;
}

BINDER_API void AServiceManager_getUpdatableApexName(const char* instance, void* context,
                                                     void (*callback)(const char*, void*)) {
    if (instance == nullptr || callback == nullptr) return;
    for (const binder_host::DeclaredService& declared : binder_host::declaredServices()) {
        if (declared.name() != instance) continue;
        // Called at most once, and not at all when the service names no module.
        if (!declared.apex.empty()) callback(declared.apex.c_str(), context);
        return;
    }
}

// The library a declaration names ("passthrough PATH"), opened with dlopen and its flag; null
// when none is declared for the interface and instance or it cannot be opened.
BINDER_API void* AServiceManager_openDeclaredPassthroughHal(const char* interface,
                                                            const char* instance, int flag) {
    if (interface == nullptr || instance == nullptr) return nullptr;
    for (const binder_host::DeclaredService& declared : binder_host::declaredServices()) {
        if (declared.interface != interface || declared.instance != instance ||
            declared.passthrough.empty()) {
            continue;
        }
        // The handle goes to the caller and is not closed here. A failed load ends the search with
        // null.
        void* library = dlopen(declared.passthrough.c_str(), flag);
        if (library == nullptr) {
            // glibc keeps the error of each thread apart.
            // NOLINTNEXTLINE(concurrency-mt-unsafe)
            const char* error = dlerror();
            std::fprintf(stderr, "binder: cannot open the passthrough HAL %s/%s: %s\n", interface,
                         instance, error != nullptr ? error : declared.passthrough.c_str());
        }
        return library;
    }
    return nullptr;
}
