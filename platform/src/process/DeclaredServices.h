// The services this user's host declares, as a device's manifests do: a folder of small files,
// one instance each (binder_manager.h has the format). The folder names commands to run, so it
// is read only when it and each file are this user's and writable by no one else.
#pragma once

#include <string>
#include <vector>

namespace binder_host {

struct DeclaredService {
    std::string interface;
    std::string instance;
    // Empty when the service is not started on demand.
    std::vector<std::string> command;
    // The APEX module that updates the service; empty when none does.
    std::string apex;
    // The absolute path of the library of a passthrough HAL; empty for none.
    std::string passthrough;

    std::string name() const { return interface + "/" + instance; }
};

// The variable that names the folder; by default it is "declared" in the runtime folder.
constexpr const char* kDeclaredServicesVariable = "BINDER_HOST_DECLARED_SERVICES";

// Every declaration of the folder, read now, in order of their service names. A folder or file
// refused, and a file that is not a declaration, are told on standard error and declare nothing.
std::vector<DeclaredService> declaredServices();

// Starts the declared service of the name from its command, when it has one. The command runs
// in a process of its own, detached: not this process's child, so nothing here waits for it.
// Two started at once do no harm: one gets the name and the other exits.
void startDeclaredService(const std::string& name);

}  // namespace binder_host
