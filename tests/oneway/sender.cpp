// The other process of the oneway tests: sends to recorders published by the test.
//   oneway_sender NAME[,NAME...] STEP...   runs the steps (see OnewayScript.h) against the
//                                          named services, printing what each saw, then exits
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <android/binder_manager.h>
#include <android/binder_process.h>

#include "oneway/OnewayScript.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: oneway_sender NAME[,NAME...] STEP...\n");
        return 2;
    }
    std::vector<AIBinder*> binders;
    std::stringstream names(argv[1]);
    for (std::string name; std::getline(names, name, ',');) {
        AIBinder* binder = AServiceManager_waitForService(name.c_str());
        if (binder == nullptr) {
            std::fprintf(stderr, "oneway_sender: no service '%s'\n", name.c_str());
            return 3;
        }
        binders.push_back(binder);
    }
    zq_test::runOnewayScript(binders, std::vector<std::string>(argv + 2, argv + argc),
                             [](const std::string& line) {
                                 std::printf("%s\n", line.c_str());
                                 std::fflush(stdout);
                             });
    for (AIBinder* binder : binders) AIBinder_decStrong(binder);
    return 0;
}
