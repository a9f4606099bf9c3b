#include "support/Child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
// glibc 2.36 declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace h8test {
namespace {

void check(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what + ": " + std::strerror(errno));
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

} // namespace

Child::Child(std::vector<std::string> argv, std::vector<std::string> env, bool keepStdin)
    : argv_(std::move(argv)) {
    int out[2], err[2], in[2] = {-1, -1};
    check(::pipe2(out, O_CLOEXEC) == 0 && ::pipe2(err, O_CLOEXEC) == 0, "pipe2");
    if (keepStdin) check(::pipe2(in, O_CLOEXEC) == 0, "pipe2");

    // The child's environment: ours, with `env` overriding variables of the same name.
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
        std::string v = *e;
        const auto name = v.substr(0, v.find('=') + 1);
        if (std::none_of(env.begin(), env.end(), [&](const std::string& o) { return o.rfind(name, 0) == 0; }))
            envText.push_back(v);
    }
    envText.insert(envText.end(), env.begin(), env.end());
    std::vector<char*> envp, args;
    for (auto& v : envText) envp.push_back(v.data());
    envp.push_back(nullptr);
    for (auto& a : argv_) args.push_back(a.data());
    args.push_back(nullptr);

    const int devnull = keepStdin ? -1 : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only system calls from here to exec: the test process has other threads. The child
        // dies with the test, so a test killed on its time-out leaves no board behind.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        ::dup2(keepStdin ? in[0] : devnull, 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127); // shows as exit status 127 in the test's report
    }
    const int forkErrno = errno;
    // Both sides set the group, so it exists whichever runs first.
    if (pid > 0) ::setpgid(pid, pid);
    if (devnull >= 0) ::close(devnull);
    ::close(out[1]);
    ::close(err[1]);
    if (keepStdin) ::close(in[0]);
    outFd_ = out[0];
    errFd_ = err[0];
    inFd_ = in[1];
    if (pid < 0) {
        errno = forkErrno;
        check(false, "fork for " + argv_[0]);
    }
    pid_ = pid;
    pidfd_ = ::pidfd_open(pid, 0);
    check(pidfd_ >= 0, "pidfd_open");
}

Child::~Child() {
    // The child stays a zombie until here (noteExit does not reap), so its group's number
    // cannot have been given to anyone else yet.
    ::kill(-pid_, SIGKILL);
    if (!exited_) ::pidfd_send_signal(pidfd_, SIGKILL, nullptr, 0);
    siginfo_t info{};
    ::waitid(P_PIDFD, pidfd_, &info, WEXITED);
    closeFd(outFd_);
    closeFd(errFd_);
    closeFd(inFd_);
    closeFd(pidfd_);
}

void Child::noteExit() {
    siginfo_t info{};
    if (::waitid(P_PIDFD, pidfd_, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0) {
        exited_ = true;
        code_ = info.si_code;
        status_ = info.si_status;
    }
}

void Child::writeStdin(const std::string& text) {
    if (inFd_ >= 0) check(::write(inFd_, text.data(), text.size()) == ssize_t(text.size()), "write stdin");
}

void Child::closeStdin() { closeFd(inFd_); }

void Child::signal(int sig) {
    if (!exited_) ::pidfd_send_signal(pidfd_, sig, nullptr, 0);
}

bool Child::pumpOnce(const std::vector<Child*>& children, Clock::time_point deadline) {
    std::vector<pollfd> fds;
    struct Slot {
        Child* c;
        int which;
    }; // 0 out, 1 err, 2 pidfd
    std::vector<Slot> slots;
    for (Child* c : children) {
        if (c->outFd_ >= 0) {
            fds.push_back({c->outFd_, POLLIN, 0});
            slots.push_back({c, 0});
        }
        if (c->errFd_ >= 0) {
            fds.push_back({c->errFd_, POLLIN, 0});
            slots.push_back({c, 1});
        }
        if (!c->exited_) {
            fds.push_back({c->pidfd_, POLLIN, 0});
            slots.push_back({c, 2});
        }
    }
    if (fds.empty()) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    const int n = ::poll(fds.data(), fds.size(), int(std::min<long long>(left, 60'000)));
    if (n < 0 && errno != EINTR) check(false, "poll");
    for (size_t i = 0; n > 0 && i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        Child* c = slots[i].c;
        if (slots[i].which == 2) {
            c->noteExit();
            continue;
        }
        int& fd = slots[i].which == 0 ? c->outFd_ : c->errFd_;
        std::string& text = slots[i].which == 0 ? c->out_ : c->err_;
        char buf[4096];
        const ssize_t got = ::read(fd, buf, sizeof buf);
        if (got > 0) text.append(buf, size_t(got));
        else if (got == 0 || errno != EINTR) closeFd(fd);
    }
    return true;
}

bool Child::waitAll(const std::vector<Child*>& children, Clock::time_point deadline) {
    auto allDone = [&] {
        return std::all_of(children.begin(), children.end(),
                           [](Child* c) { return c->exited_ && c->outFd_ < 0 && c->errFd_ < 0; });
    };
    while (!allDone())
        if (!pumpOnce(children, deadline)) break;
    return std::all_of(children.begin(), children.end(), [](Child* c) { return c->exited_; });
}

std::string Child::firstLine(Clock::time_point deadline) {
    pumpUntil({this}, deadline, [&] { return out_.find('\n') != std::string::npos; });
    const auto nl = out_.find('\n');
    return nl == std::string::npos ? std::string() : out_.substr(0, nl);
}

std::string describe(const Child& c) {
    std::string s = c.name();
    if (c.running()) s += " (still running)";
    else if (c.exitedNormally()) s += " (exit " + std::to_string(c.status()) + ")";
    else s += " (signal " + std::to_string(c.status()) + ")";
    return s + "\n--- stdout:\n" + c.out() + "\n--- stderr:\n" + c.err() + "\n";
}

} // namespace h8test
