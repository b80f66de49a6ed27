// Another process started by a test: its output read line by line or in full, killed at will.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace zq_test {

class ChildProcess {
public:
    // argv[0] is the program's path. Standard output (and error, when asked) is captured.
    explicit ChildProcess(const std::vector<std::string>& argv, bool captureErrors = false);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return mPid; }
    // True once the child printed this line; false if it exited or ten seconds passed.
    bool waitForLine(const std::string& line);
    // True once the child printed a line that holds `text`; false as waitForLine.
    bool waitForLineWith(const std::string& text);
    // The next line that starts with `prefix`, or empty when there is none as waitForLine.
    std::string lineStartingWith(const std::string& prefix);
    // The lines the child printed up to the first that holds `text`, that one too; they end
    // early as waitForLine does.
    std::string linesThroughOneWith(const std::string& text);
    // Everything the child writes until it closes its output.
    std::string readAll();
    void killNow();
    // Stops the child (SIGSTOP) and returns once every thread of it has stopped: a signal reaches
    // a process's threads one after another, and the last may still run a while on a busy
    // machine. False when they had not after ten seconds.
    bool stopNow();
    // The exit status, or -1 when it did not exit normally.
    int wait();

private:
    bool waitForMatchingLine(const std::function<bool(const std::string&)>& wanted);

    pid_t mPid = -1;
    int mOutput = -1;
};

struct Completed {
    int exitStatus;
    std::string output;  // standard output and error, interleaved
};

// Runs a program to its end.
Completed runToCompletion(const std::vector<std::string>& argv);

struct Separated {
    int exitStatus;
    std::string out;
    std::string errors;
};

// Runs a program to its end with `input` on its standard input, keeping its standard output
// apart from its errors.
Separated runWithInput(const std::vector<std::string>& argv, const std::string& input);

}  // namespace zq_test
