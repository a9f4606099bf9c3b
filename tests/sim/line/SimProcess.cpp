#include "SimProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

extern char** environ;

namespace linetest {

SimProcess::SimProcess(const std::vector<std::string>& args) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<std::string> argv{H8SIM_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    const int rc = ::posix_spawn(&pid_, H8SIM_PATH, &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    out_ = out[0];
    errFd_ = err[0];
    if (rc != 0) throw std::runtime_error("cannot start h8sim");
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
}

SimProcess::~SimProcess() {
    if (status_ == -2 && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {in_, out_, errFd_, pidfd_})
        if (fd >= 0) ::close(fd);
}

void SimProcess::pump(int timeoutMs) {
    pollfd fds[3] = {{out_, POLLIN, 0}, {errFd_, POLLIN, 0}, {pidfd_, POLLIN, 0}};
    if (::poll(fds, 3, timeoutMs) <= 0) return;
    char buf[4096];
    for (int i = 0; i < 2; ++i) {
        int& fd = i == 0 ? out_ : errFd_;
        if (fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) (i == 0 ? out_text_ : err_).append(buf, static_cast<size_t>(n));
        else {
            ::close(fd);
            fd = -1;
        }
    }
}

std::string SimProcess::firstLine(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out_text_.find('\n') == std::string::npos && out_ >= 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        if (left <= 0) return "";
        pump(static_cast<int>(left));
        if (!running() && out_ < 0) break;
    }
    const auto nl = out_text_.find('\n');
    return nl == std::string::npos ? "" : out_text_.substr(0, nl);
}

void SimProcess::writeStdin(const std::string& text) {
    if (::write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        throw std::runtime_error("cannot write to h8sim's standard input");
}

void SimProcess::signal(int sig) { ::kill(pid_, sig); }

bool SimProcess::running() {
    if (status_ != -2) return false;
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) != pid_) return true;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return false;
}

int SimProcess::wait(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (running()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        if (left <= 0) return -1;
        pump(static_cast<int>(left));
    }
    while (out_ >= 0 || errFd_ >= 0) pump(1000);
    return status_;
}

} // namespace linetest
