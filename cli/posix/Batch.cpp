#include "cli/Batch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <iostream>
#include <vector>

#include "cli/BatchView.h"

namespace cli {

namespace {

using Clock = std::chrono::steady_clock;

// A board's process: its id, pidfd and the read ends of its pipes.
struct Child {
    pid_t pid = -1;
    int pidfd = -1;
    int fds[3] = {-1, -1, -1}; // the child's standard output, standard error, outcome message

    bool Done(const Board& b) const { return b.exited && fds[0] < 0 && fds[1] < 0 && fds[2] < 0; }
};

class Batch {
public:
    Batch(const Options& options, std::FILE* out)
        : options_(options), out_(out), live_(::isatty(::fileno(out)) == 1), view_(out, live_, boards_) {}

    int Run(const RunOne& runOne) {
        sigset_t stop, old;
        sigemptyset(&stop);
        sigaddset(&stop, SIGINT);
        sigaddset(&stop, SIGTERM);
        // Blocked before the first fork: a signal in between is kept for the loop below.
        sigprocmask(SIG_BLOCK, &stop, &old);
        signalFd_ = ::signalfd(-1, &stop, SFD_CLOEXEC | SFD_NONBLOCK);
        for (const auto& port : options_.ports) {
            Board b;
            b.port = port;
            boards_.push_back(b);
        }
        children_.resize(boards_.size());
        for (std::size_t i = 0; i < boards_.size(); ++i) Spawn(boards_[i], children_[i], runOne, old);
        view_.Draw();
        Loop();
        ::close(signalFd_);
        sigprocmask(SIG_SETMASK, &old, nullptr);
        return view_.Summary(stopping_);
    }

private:
    void Spawn(Board& b, Child& c, const RunOne& runOne, const sigset_t& mask) {
        int pipes[3][2];
        for (auto& p : pipes) {
            if (::pipe2(p, O_CLOEXEC) != 0) {
                b.exited = true;
                b.status = 2;
                b.message = std::string("pipe: ") + std::strerror(errno);
                return;
            }
        }
        std::fflush(out_);
        std::cout.flush();
        std::cerr.flush();
        b.start = Clock::now();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, group_);
            for (const auto& other : children_)
                for (int fd : other.fds)
                    if (fd >= 0) ::close(fd);
            ::close(signalFd_);
            sigprocmask(SIG_SETMASK, &mask, nullptr);
            ::dup2(pipes[0][1], STDOUT_FILENO);
            ::dup2(pipes[1][1], STDERR_FILENO);
            for (auto& p : pipes) ::close(p[0]);
            ::close(pipes[0][1]);
            ::close(pipes[1][1]);
            const std::string trace = options_.trace.empty() ? "" : TraceFileFor(options_.trace, b.port);
            const Outcome o = runOne(b.port, trace, live_ ? Progress::Mode::Every : Progress::Mode::Lines);
            (void)!::write(pipes[2][1], o.message.data(), o.message.size());
            std::fflush(nullptr);
            std::cout.flush();
            std::cerr.flush();
            ::_exit(o.exit);
        }
        for (auto& p : pipes) ::close(p[1]);
        if (pid < 0) {
            for (auto& p : pipes) ::close(p[0]);
            b.exited = true;
            b.status = 2;
            b.message = std::string("fork: ") + std::strerror(errno);
            return;
        }
        // Both sides set the group, so that it holds whichever runs first.
        ::setpgid(pid, group_ != 0 ? group_ : pid);
        if (group_ == 0) group_ = pid;
        b.started = true;
        c.pid = pid;
        c.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        for (int i = 0; i < 3; ++i) c.fds[i] = pipes[i][0];
    }

    void Loop() {
        bool stopping = false, killed = false;
        Clock::time_point deadline;
        for (;;) {
            bool done = true;
            for (std::size_t k = 0; k < boards_.size(); ++k) done = done && children_[k].Done(boards_[k]);
            if (done) break;
            std::vector<pollfd> pfds{{signalFd_, POLLIN, 0}};
            std::vector<std::pair<std::size_t, int>> what{{0, -1}}; // fd index 0-2, 3 the pidfd
            for (std::size_t k = 0; k < boards_.size(); ++k) {
                const Child& c = children_[k];
                for (int i = 0; i < 3; ++i)
                    if (c.fds[i] >= 0) {
                        pfds.push_back({c.fds[i], POLLIN, 0});
                        what.push_back({k, i});
                    }
                if (!boards_[k].exited && c.pidfd >= 0) {
                    pfds.push_back({c.pidfd, POLLIN, 0});
                    what.push_back({k, 3});
                }
            }
            int timeout = -1;
            if (stopping && !killed) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
                timeout = static_cast<int>(std::max<std::int64_t>(0, left.count()));
            }
            const int n = ::poll(pfds.data(), pfds.size(), timeout);
            if (n < 0 && errno != EINTR) break;
            if (n == 0 && stopping && !killed) {
                // The transfers had their time to close their ports; what is left is ended.
                Signal(SIGKILL);
                killed = true;
                continue;
            }
            for (std::size_t i = 0; i < pfds.size(); ++i) {
                if (pfds[i].revents == 0) continue;
                const auto [k, kind] = what[i];
                if (kind < 0) {
                    signalfd_siginfo info{};
                    while (::read(signalFd_, &info, sizeof info) == sizeof info) {
                        if (!stopping) {
                            stopping = true;
                            stopping_ = true;
                            // The children get the signal the user sent, and end as
                            // they would alone (the port closed, 128 + the signal).
                            Signal(static_cast<int>(info.ssi_signo));
                            deadline = Clock::now() + std::chrono::seconds(5);
                        } else if (!killed) {
                            Signal(SIGKILL); // asked twice: at once
                            killed = true;
                        }
                    }
                } else if (kind == 3) {
                    Reap(k);
                } else {
                    Read(k, kind);
                }
            }
            // A child without a pidfd (an old kernel) is reaped once its pipes are closed.
            for (std::size_t k = 0; k < boards_.size(); ++k) {
                const Child& c = children_[k];
                if (!boards_[k].exited && c.pidfd < 0 && c.fds[0] < 0 && c.fds[1] < 0 && c.fds[2] < 0)
                    Reap(k, true);
            }
        }
    }

    void Signal(int signo) {
        if (group_ != 0) ::kill(-group_, signo);
        for (std::size_t k = 0; k < boards_.size(); ++k)
            if (!boards_[k].exited && children_[k].pid > 0) ::kill(children_[k].pid, signo);
    }

    void Reap(std::size_t k, bool block = false) {
        Board& b = boards_[k];
        Child& c = children_[k];
        int st = 0;
        const pid_t r = ::waitpid(c.pid, &st, block ? 0 : WNOHANG);
        if (r != c.pid) return;
        b.exited = true;
        b.end = Clock::now();
        b.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        if (c.pidfd >= 0) ::close(c.pidfd);
        c.pidfd = -1;
    }

    void Read(std::size_t k, int which) {
        Child& c = children_[k];
        char chunk[4096];
        const ssize_t n = ::read(c.fds[which], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) return;
        if (n <= 0) {
            ::close(c.fds[which]);
            c.fds[which] = -1;
            view_.Closed(boards_[k], which);
            return;
        }
        view_.Output(boards_[k], which, chunk, static_cast<std::size_t>(n));
    }

    const Options& options_;
    std::FILE* out_;
    bool live_;
    std::vector<Board> boards_;
    std::vector<Child> children_;
    BatchView view_;
    int signalFd_ = -1;
    pid_t group_ = 0;
    bool stopping_ = false;
};

} // namespace

int RunBatch(const Options& options, const RunOne& runOne, std::FILE* out) {
    return Batch(options, out).Run(runOne);
}

} // namespace cli
