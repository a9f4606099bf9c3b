// h8sim: a simulated H8/3664 board on a pseudo-terminal, in boot mode (it can be written) or
// user mode (it runs what its flash holds).
#include "sim/board/Board.h"
#include "sim/line/Line.h"
#include "sim/line/Pty.h"
#include "sim/tool/Options.h"
#include "sim/tool/SRecord.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <system_error>
#include <vector>

namespace {

// How long --once waits for the host to read the chip's last bytes before closing the pty:
// closing the master hangs the slave up, which throws away what the host has not read.
constexpr int kDrainMs = 2000;

bool writeDump(const std::string& path, const h8::Board& board) {
    if (path.empty()) return true;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(board.flash()), h8::Board::kFlashSize);
    out.close();
    if (!out) std::cerr << "h8sim: cannot write " << path << "\n";
    return static_cast<bool>(out);
}

// Makes the link, replacing a stale symbolic link but nothing else.
bool makeLink(const std::string& link, const std::string& target) {
    struct stat st {};
    if (::lstat(link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            std::cerr << "h8sim: " << link << " exists and is not a symbolic link\n";
            return false;
        }
        ::unlink(link.c_str());
    }
    if (::symlink(target.c_str(), link.c_str()) != 0) {
        std::cerr << "h8sim: cannot link " << link << ": " << std::strerror(errno) << "\n";
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::string error;
    const auto options = h8sim::parseOptions(std::vector<std::string>(argv + 1, argv + argc), &error);
    if (!options) {
        std::cerr << "h8sim: " << error << "\n" << h8sim::kUsage;
        return 2;
    }
    if (options->help) {
        std::cout << h8sim::helpText();
        return 0;
    }

    // In real time the line sleeps until a byte of the chip is due on the wire; Linux lets
    // such a timed sleep run 50 us late by default (timer slack), which would show up as a
    // slow board in every answer. 1 ns asks for no slack.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);

    // Started with standard input closed, the pty would be given descriptor 0 and be taken
    // for standard input: put /dev/null there (it reads end-of-file at once).
    if (::fcntl(STDIN_FILENO, F_GETFD) < 0) ::open("/dev/null", O_RDONLY);

    // The signals arrive on a descriptor the line's poll watches: no handler runs in the
    // middle of the emulation, and SIGHUP (reset) is taken between two steps of the line.
    sigset_t signals;
    sigemptyset(&signals);
    for (const int s : {SIGHUP, SIGINT, SIGTERM}) sigaddset(&signals, s);
    ::sigprocmask(SIG_BLOCK, &signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    const int sigFd = ::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (sigFd < 0) {
        std::cerr << "h8sim: signalfd: " << std::strerror(errno) << "\n";
        return 1;
    }

    std::unique_ptr<std::ofstream> trace;
    if (!options->trace.empty()) {
        trace = std::make_unique<std::ofstream>(options->trace, std::ios::trunc);
        if (!*trace) {
            std::cerr << "h8sim: cannot write " << options->trace << "\n";
            return 1;
        }
    }
    h8::BoardOptions boardOptions;
    boardOptions.faults = options->faults;
    boardOptions.eraseTimeMs = options->eraseTimeMs;
    boardOptions.trace = trace.get();
    // A file to load goes into the flash before the first reset in the chosen mode.
    boardOptions.mode = options->load.empty() ? options->mode : h8::BoardMode::Boot;
    h8::Board board(boardOptions);
    if (!options->load.empty()) {
        const auto runs = h8sim::readSRecords(options->load, &error);
        if (!runs) {
            std::cerr << "h8sim: " << error << "\n";
            return 2;
        }
        for (const auto& run : *runs) {
            if (!board.writeFlash(run.address, run.bytes)) {
                std::cerr << "h8sim: " << options->load << ": data at " << std::hex << run.address
                          << " lies outside the 32 KB flash\n";
                return 2;
            }
        }
        board.setMode(options->mode);
        board.reset();
    }

    std::unique_ptr<h8::Pty> pty;
    try {
        pty = std::make_unique<h8::Pty>();
    } catch (const std::system_error& e) {
        std::cerr << "h8sim: " << e.what() << "\n";
        return 1;
    }
    if (!options->link.empty() && !makeLink(options->link, pty->path())) return 1;
    std::printf("%s\n", pty->path().c_str());
    std::fflush(stdout);

    h8::BoardTarget<h8::Board> target(board);
    h8::Line line(*pty, target, options->pacing);
    std::vector<int> watch{sigFd, STDIN_FILENO};
    std::string command; // standard input up to its next newline
    // A line `user` or `boot` resets into that mode; any other line resets in the current one.
    auto resetOn = [&](std::string text) {
        while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t'))
            text.pop_back();
        if (text == "user") board.setMode(h8::BoardMode::User);
        else if (text == "boot") board.setMode(h8::BoardMode::Boot);
        else if (!text.empty())
            std::cerr << "h8sim: '" << text << "' is not user or boot; resetting in the current mode\n";
        line.reset();
    };
    auto flushTrace = [&] {
        if (trace) trace->flush();
    };

    for (bool done = false; !done;) {
        const auto wake = line.serve(watch);
        if (wake.stopped) {
            writeDump(options->dump, board);
            flushTrace();
            // --once ends with the write-control program: stopped, or its CPU halted on an
            // undefined instruction. A boot ROM that halted (erase failure, a wrong byte in the
            // handshake) never started it, and waits, like the chip, for a reset.
            if (options->once && !board.bootRomHalted()) {
                pty->waitUntilHostRead(kDrainMs);
                done = true;
            }
            continue;
        }
        if (watch[wake.watched] == sigFd) {
            signalfd_siginfo info{};
            while (::read(sigFd, &info, sizeof info) == sizeof info) {
                if (info.ssi_signo == SIGHUP) line.reset();
                else done = true;
            }
        } else {
            char buf[256];
            const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            if (n <= 0) {
                // End of standard input (or none at all): only signals can reset now.
                if (n == 0 || (errno != EAGAIN && errno != EINTR)) watch.pop_back();
                continue;
            }
            for (ssize_t i = 0; i < n; ++i) {
                if (buf[i] != '\n') {
                    if (command.size() < 64) command += buf[i];
                    continue;
                }
                resetOn(command);
                command.clear();
            }
        }
        flushTrace();
    }

    writeDump(options->dump, board);
    flushTrace();
    if (!options->link.empty()) ::unlink(options->link.c_str());
    return board.exitStatus();
}
