#pragma once
// h8sim as a child process for the tool's tests: its standard input a pipe, its standard
// output and error collected, its end awaited on its pidfd with a bound.
#include <string>
#include <vector>

namespace linetest {

class SimProcess {
public:
    explicit SimProcess(const std::vector<std::string>& args); // args after the program name
    ~SimProcess();                                             // kills and reaps it if still running
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // The first line of standard output (the pty's path), or "" if it did not come in time.
    std::string firstLine(int timeoutMs = 30000);
    void writeStdin(const std::string& text);
    void signal(int sig);
    // Waits for the end; returns the exit status, or -1 if it did not end in time or was
    // killed by a signal.
    int wait(int timeoutMs = 30000);
    bool running();
    const std::string& err() const { return err_; }

private:
    void pump(int timeoutMs);
    int pid_ = -1;
    int pidfd_ = -1;
    int in_ = -1;
    int out_ = -1;
    int errFd_ = -1;
    std::string out_text_;
    std::string err_;
    int status_ = -2;
};

} // namespace linetest
