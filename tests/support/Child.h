#pragma once
// A program under test run as a child process in a process group of its own: its standard
// output and error collected, its end awaited with a bound. Waiting is on events only (pipe
// data, the child's pidfd); the group is killed when the Child goes, so nothing it started
// outlives the test.
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

namespace h8test {

using Clock = std::chrono::steady_clock;

class Child {
public:
    // Starts argv[0] (a path) with the environment of the test plus `env` ("NAME=VALUE",
    // overriding a variable of the same name). With `keepStdin` the child's standard input is
    // a pipe (see writeStdin); otherwise /dev/null.
    Child(std::vector<std::string> argv, std::vector<std::string> env = {}, bool keepStdin = false);
    ~Child(); // kills the group and reaps the child
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Waits until a whole first line has arrived on standard output; returns it without
    // the newline, or an empty text if the child ended or the deadline passed first.
    std::string firstLine(Clock::time_point deadline);
    void writeStdin(const std::string& text);
    void closeStdin();
    void signal(int sig);
    // Pumps until the child has ended and both its outputs are closed, or `deadline` passes;
    // true when it has ended.
    bool wait(Clock::time_point deadline) { return waitAll({this}, deadline); }

    bool running() const { return !exited_; }
    bool exitedNormally() const { return exited_ && code_ == CLD_EXITED; }
    int status() const { return status_; } // exit status, or the signal number if killed
    bool killedBy(int sig) const { return exited_ && code_ != CLD_EXITED && status_ == sig; }
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }
    const std::string& name() const { return argv_.front(); }

    // Pumps the pipes of all `children` until each has ended or `deadline` has passed.
    // Returns true when all have ended.
    static bool waitAll(const std::vector<Child*>& children, Clock::time_point deadline);
    // Pumps until `until()` holds, all have ended, or the deadline passes.
    template <class Pred>
    static bool pumpUntil(const std::vector<Child*>& children, Clock::time_point deadline, Pred until);

private:
    static bool pumpOnce(const std::vector<Child*>& children, Clock::time_point deadline);
    void noteExit();

    std::vector<std::string> argv_;
    int pid_ = -1;
    int pidfd_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    int inFd_ = -1;
    std::string out_;
    std::string err_;
    bool exited_ = false;
    int code_ = 0;
    int status_ = -1;
};

template <class Pred>
bool Child::pumpUntil(const std::vector<Child*>& children, Clock::time_point deadline, Pred until) {
    while (!until()) {
        bool any = false;
        for (Child* c : children) any = any || c->running() || c->outFd_ >= 0 || c->errFd_ >= 0;
        if (!any || !pumpOnce(children, deadline)) return until();
    }
    return true;
}

// What a test prints about a child when it fails: command, status, and both outputs.
std::string describe(const Child& c);

} // namespace h8test
