// Several boards at once on Windows: each transfer is a process of this program started with
// one --port (Windows has no fork), its standard output and error read through pipes by one
// thread each, and Ctrl-C, which reaches every process of the console, ends each transfer
// in its own process; what is left after 5 s is ended here.
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/Batch.h"
#include "cli/BatchView.h"

namespace cli {

namespace {

std::wstring Wide(const std::string& text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

// One argument as CommandLineToArgvW reads it back: quoted when it holds a blank or a quote,
// with the backslashes before a quote doubled.
std::wstring Quote(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    for (std::size_t i = 0;; ++i) {
        std::size_t backslashes = 0;
        while (i < arg.size() && arg[i] == L'\\') {
            ++i;
            ++backslashes;
        }
        if (i == arg.size()) {
            out.append(backslashes * 2, L'\\');
            break;
        }
        if (arg[i] == L'"') {
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        out += arg[i];
    }
    return out + L"\"";
}

// The line the transfer of one port is started with: the same options, that port alone.
std::wstring CommandLine(const std::wstring& program, const Options& options, const std::string& port) {
    char timeout[64];
    std::snprintf(timeout, sizeof timeout, "%.17g", options.timeoutSeconds);
    std::vector<std::string> args = {"--port", port,           "--timeout",
                                     timeout,  "--write-rate", std::to_string(options.writeRate)};
    if (!options.trace.empty()) {
        args.push_back("--trace");
        args.push_back(TraceFileFor(options.trace, port));
    }
    args.push_back("--");
    args.push_back(options.file);
    std::wstring line = Quote(program);
    for (const auto& a : args) line += L" " + Quote(Wide(a));
    return line;
}

// What the reader threads hand to the loop, under its lock.
struct Chunk {
    std::size_t board;
    int which; // 0 standard output, 1 standard error
    std::string bytes;
    bool closed;
};

HANDLE gWake = nullptr; // set by the readers and by Ctrl-C
LONG gInterrupts = 0;

BOOL WINAPI OnControl(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
    InterlockedIncrement(&gInterrupts);
    SetEvent(gWake);
    return TRUE; // this process waits for the transfers, which end themselves
}

class Batch {
public:
    Batch(const Options& options, std::FILE* out)
        : options_(options), live_(IsConsole(out)), view_(out, live_, boards_) {}

    int Run() {
        gWake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        SetConsoleCtrlHandler(OnControl, TRUE);
        wchar_t path[MAX_PATH * 4];
        const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
        const std::wstring program(path, n);
        for (const auto& port : options_.ports) {
            Board b;
            b.port = port;
            boards_.push_back(b);
        }
        processes_.assign(boards_.size(), nullptr);
        open_.assign(boards_.size(), 0);
        for (std::size_t k = 0; k < boards_.size(); ++k) Spawn(k, program);
        view_.Draw();
        Loop();
        for (auto& t : readers_) t.join();
        for (HANDLE p : processes_)
            if (p) CloseHandle(p);
        SetConsoleCtrlHandler(OnControl, FALSE);
        CloseHandle(gWake);
        return view_.Summary(stopping_);
    }

private:
    static bool IsConsole(std::FILE* out) {
        DWORD mode = 0;
        return GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(out))), &mode) != 0;
    }

    void Fail(std::size_t k, const char* what) {
        boards_[k].exited = true;
        boards_[k].status = 2;
        boards_[k].message = std::string(what) + ": error " + std::to_string(GetLastError());
    }

    void Spawn(std::size_t k, const std::wstring& program) {
        // Read ends stay here; the write ends are inherited by this child only (the handles
        // are made inheritable just for its start, and closed here right after).
        HANDLE read[2] = {}, write[2] = {};
        for (int i = 0; i < 2; ++i) {
            if (!CreatePipe(&read[i], &write[i], nullptr, 0) ||
                !SetHandleInformation(write[i], HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
                Fail(k, "CreatePipe");
                return;
            }
        }
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = write[0];
        si.hStdError = write[1];
        std::wstring line = CommandLine(program, options_, boards_[k].port);
        // The child shows every progress step when this process draws the live block.
        SetEnvironmentVariableW(L"H8PROG_CLI_PROGRESS", live_ ? L"every" : L"lines");
        PROCESS_INFORMATION pi{};
        boards_[k].start = Board::Clock::now();
        const BOOL started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                            nullptr, &si, &pi);
        SetEnvironmentVariableW(L"H8PROG_CLI_PROGRESS", nullptr);
        CloseHandle(write[0]);
        CloseHandle(write[1]);
        if (!started) {
            CloseHandle(read[0]);
            CloseHandle(read[1]);
            Fail(k, "CreateProcess");
            return;
        }
        CloseHandle(pi.hThread);
        processes_[k] = pi.hProcess;
        boards_[k].started = true;
        open_[k] = 2;
        for (int i = 0; i < 2; ++i)
            readers_.emplace_back([this, k, i, pipe = read[i]] { Reader(k, i, pipe); });
    }

    // Blocking reads: anonymous pipes have no overlapped mode; the read ends when the child
    // has ended and closed its side.
    void Reader(std::size_t k, int which, HANDLE pipe) {
        char buffer[4096];
        for (;;) {
            DWORD got = 0;
            const bool ok = ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0;
            {
                std::lock_guard lock(lock_);
                chunks_.push_back({k, which, ok ? std::string(buffer, got) : std::string(), !ok});
            }
            SetEvent(gWake);
            if (!ok) break;
        }
        CloseHandle(pipe);
    }

    bool Done() const {
        for (std::size_t k = 0; k < boards_.size(); ++k)
            if (!boards_[k].exited || open_[k] > 0) return false;
        return true;
    }

    void Loop() {
        LONG seen = 0;
        bool killed = false;
        ULONGLONG deadline = 0;
        while (!Done()) {
            std::vector<HANDLE> waits{gWake};
            std::vector<std::size_t> which{0};
            for (std::size_t k = 0; k < boards_.size(); ++k)
                if (processes_[k] && !boards_[k].exited && waits.size() < MAXIMUM_WAIT_OBJECTS) {
                    waits.push_back(processes_[k]);
                    which.push_back(k);
                }
            DWORD timeout = INFINITE;
            if (stopping_ && !killed) {
                const ULONGLONG now = GetTickCount64();
                timeout = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
            }
            const DWORD r =
                WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), FALSE, timeout);
            if (r == WAIT_TIMEOUT) {
                // The transfers had their time to close their ports; what is left is ended.
                Kill();
                killed = true;
                continue;
            }
            if (r == WAIT_FAILED) break;
            if (r > WAIT_OBJECT_0 && r < WAIT_OBJECT_0 + waits.size()) Reap(which[r - WAIT_OBJECT_0]);
            const LONG interrupts = InterlockedCompareExchange(&gInterrupts, 0, 0);
            if (interrupts != seen) {
                seen = interrupts;
                if (!stopping_) {
                    stopping_ = true;
                    deadline = GetTickCount64() + 5000;
                } else if (!killed) {
                    Kill(); // asked twice: at once
                    killed = true;
                }
            }
            std::vector<Chunk> chunks;
            {
                std::lock_guard lock(lock_);
                chunks.swap(chunks_);
            }
            for (const auto& c : chunks) {
                if (c.closed) {
                    --open_[c.board];
                    view_.Closed(boards_[c.board], c.which);
                } else {
                    view_.Output(boards_[c.board], c.which, c.bytes.data(), c.bytes.size());
                }
            }
        }
    }

    void Reap(std::size_t k) {
        DWORD code = 0;
        if (!GetExitCodeProcess(processes_[k], &code) || code == STILL_ACTIVE) return;
        boards_[k].exited = true;
        boards_[k].end = Board::Clock::now();
        boards_[k].status = static_cast<int>(code);
    }

    void Kill() {
        for (std::size_t k = 0; k < boards_.size(); ++k)
            if (processes_[k] && !boards_[k].exited) TerminateProcess(processes_[k], 130);
    }

    const Options& options_;
    bool live_;
    std::vector<Board> boards_;
    BatchView view_;
    std::vector<HANDLE> processes_;
    std::vector<int> open_; // pipes of each board still open
    std::vector<std::thread> readers_;
    std::mutex lock_;
    std::vector<Chunk> chunks_;
    bool stopping_ = false;
};

} // namespace

int RunBatch(const Options& options, const RunOne&, std::FILE* out) { return Batch(options, out).Run(); }

} // namespace cli
