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

namespace cli {

namespace {

using Clock = std::chrono::steady_clock;

struct Board {
    std::string port;
    pid_t pid = -1;
    int pidfd = -1;
    int fds[3] = {-1, -1, -1}; // the child's standard output, standard error, outcome message
    std::string pending[3];    // bytes read, not yet a whole line
    std::string line;          // the progress line shown last
    std::string lastError;     // the last line on its standard error
    std::string message;       // what the child said ended it
    bool exited = false;
    int status = 0;
    Clock::time_point start, end;

    bool Done() const { return exited && fds[0] < 0 && fds[1] < 0 && fds[2] < 0; }
};

const char* Result(int status, bool stopping) {
    switch (status) {
    case 0: return "written";
    case 1: return "failed";
    case 2: return "error";
    case 3: return "time-out";
    default: return stopping ? "interrupted" : "ended";
    }
}

class Batch {
public:
    Batch(const Options& options, std::FILE* out)
        : options_(options), out_(out), live_(::isatty(::fileno(out)) == 1) {}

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
        for (auto& b : boards_) Spawn(b, runOne, old);
        if (live_) Draw();
        Loop();
        ::close(signalFd_);
        sigprocmask(SIG_SETMASK, &old, nullptr);
        return Summary();
    }

private:
    void Spawn(Board& b, const RunOne& runOne, const sigset_t& mask) {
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
            for (const auto& other : boards_)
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
        b.pid = pid;
        b.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        for (int i = 0; i < 3; ++i) b.fds[i] = pipes[i][0];
    }

    void Loop() {
        bool stopping = false, killed = false;
        Clock::time_point deadline;
        for (;;) {
            if (std::all_of(boards_.begin(), boards_.end(), [](const Board& b) { return b.Done(); })) break;
            std::vector<pollfd> pfds{{signalFd_, POLLIN, 0}};
            std::vector<std::pair<Board*, int>> what{{nullptr, 0}}; // fd index 0-2, 3 the pidfd
            for (auto& b : boards_) {
                for (int i = 0; i < 3; ++i)
                    if (b.fds[i] >= 0) {
                        pfds.push_back({b.fds[i], POLLIN, 0});
                        what.push_back({&b, i});
                    }
                if (!b.exited && b.pidfd >= 0) {
                    pfds.push_back({b.pidfd, POLLIN, 0});
                    what.push_back({&b, 3});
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
                Board* b = what[i].first;
                if (b == nullptr) {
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
                } else if (what[i].second == 3) {
                    Reap(*b);
                } else {
                    Read(*b, what[i].second);
                }
            }
            // A child without a pidfd (an old kernel) is reaped once its pipes are closed.
            for (auto& b : boards_)
                if (!b.exited && b.pidfd < 0 && b.fds[0] < 0 && b.fds[1] < 0 && b.fds[2] < 0) Reap(b, true);
        }
    }

    void Signal(int signo) {
        if (group_ != 0) ::kill(-group_, signo);
        for (auto& b : boards_)
            if (!b.exited && b.pid > 0) ::kill(b.pid, signo);
    }

    void Reap(Board& b, bool block = false) {
        int st = 0;
        const pid_t r = ::waitpid(b.pid, &st, block ? 0 : WNOHANG);
        if (r != b.pid) return;
        b.exited = true;
        b.end = Clock::now();
        b.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        if (b.pidfd >= 0) ::close(b.pidfd);
        b.pidfd = -1;
    }

    void Read(Board& b, int which) {
        char chunk[4096];
        const ssize_t n = ::read(b.fds[which], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) return;
        if (n <= 0) {
            ::close(b.fds[which]);
            b.fds[which] = -1;
            if (which == 2) b.message = b.pending[2];
            else if (!b.pending[which].empty()) Line(b, which, b.pending[which]);
            b.pending[which].clear();
            return;
        }
        b.pending[which].append(chunk, static_cast<std::size_t>(n));
        if (which == 2) return;
        for (std::size_t nl; (nl = b.pending[which].find('\n')) != std::string::npos;) {
            const std::string line = b.pending[which].substr(0, nl);
            b.pending[which].erase(0, nl + 1);
            Line(b, which, line);
        }
    }

    void Line(Board& b, int which, const std::string& line) {
        if (which == 1) {
            b.lastError = line;
            if (live_) Erase();
            std::fflush(out_);
            std::cerr << b.port << ": " << line << std::endl;
            if (live_) Draw();
            return;
        }
        if (live_) {
            b.line = line;
            Draw();
        } else {
            std::fprintf(out_, "%s: %s\n", b.port.c_str(), line.c_str());
            std::fflush(out_);
        }
    }

    std::size_t PortWidth() const {
        std::size_t w = 4;
        for (const auto& b : boards_) w = std::max(w, b.port.size());
        return w;
    }

    // The block of live lines, one per port, drawn over the one drawn before.
    void Draw() {
        if (drawn_ > 0) std::fprintf(out_, "\x1b[%dA", drawn_);
        const int w = static_cast<int>(PortWidth());
        for (const auto& b : boards_)
            std::fprintf(out_, "\r%-*s  %s\x1b[K\n", w, b.port.c_str(), b.line.c_str());
        drawn_ = static_cast<int>(boards_.size());
        std::fflush(out_);
    }

    // Takes the block off the terminal, so that a message can stand where it was.
    void Erase() {
        if (drawn_ == 0) return;
        std::fprintf(out_, "\x1b[%dA\r\x1b[J", drawn_);
        std::fflush(out_);
        drawn_ = 0;
    }

    int Summary() {
        const int w = static_cast<int>(PortWidth());
        int worst = 0;
        std::fprintf(out_, "%-*s  %-11s  %8s  %s\n", w, "PORT", "RESULT", "TIME", "MESSAGE");
        for (const auto& b : boards_) {
            const double seconds = b.pid > 0 ? std::chrono::duration<double>(b.end - b.start).count() : 0.0;
            std::string message = b.message;
            if (message.empty()) message = b.lastError;
            char time[32];
            std::snprintf(time, sizeof time, "%.1f s", seconds);
            std::fprintf(out_, "%-*s  %-11s  %8s  %s\n", w, b.port.c_str(), Result(b.status, stopping_), time,
                         message.c_str());
            worst = std::max(worst, b.status);
        }
        std::fflush(out_);
        return worst;
    }

    const Options& options_;
    std::FILE* out_;
    bool live_;
    std::vector<Board> boards_;
    int signalFd_ = -1;
    pid_t group_ = 0;
    int drawn_ = 0;
    bool stopping_ = false;
};

} // namespace

int RunBatch(const Options& options, const RunOne& runOne, std::FILE* out) {
    return Batch(options, out).Run(runOne);
}

} // namespace cli
