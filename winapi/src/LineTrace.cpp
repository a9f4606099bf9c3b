#include "winapi/LineTrace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "LineTraceLog.h"

namespace winapi::detail {

std::atomic<bool> gLineTraceOn{false};

namespace {

using Clock = std::chrono::steady_clock;

std::mutex gLock; // the file, the start time and the order of the lines
int gFd = -1;
std::string gPath;
bool gStarted = false; // a port has been opened since StartLineTrace
Clock::time_point gStart;
// The first write that failed: the lines from there on are lost (a trace with a gap in the
// middle would mislead more than one that stops).
int gWriteError = 0;
unsigned long gWritten = 0, gLost = 0;

// Lock held. One write(2) per line: each line is in the kernel's hands when the call
// returns, whatever becomes of this process afterwards.
void WriteLine(std::string& line) {
    if (gFd < 0) return;
    if (gWriteError != 0) {
        ++gLost;
        return;
    }
    const auto us =
        gStarted ? std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - gStart).count() : 0;
    line.insert(0, std::to_string(us) + ' ');
    line += '\n';
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(gFd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A full disk loses lines, never the transfer; StopLineTrace tells of it.
            gWriteError = n < 0 ? errno : ENOSPC;
            ++gLost;
            return;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    ++gWritten;
}

} // namespace

void TracePortOpened() {
    if (!LineTraceOn()) return;
    std::lock_guard lock(gLock);
    if (gFd >= 0 && !gStarted) {
        gStarted = true;
        gStart = Clock::now();
    }
}

void TraceRate(const std::string& device, DWORD rate) {
    if (!LineTraceOn()) return;
    std::string line = "open " + device + ' ' + std::to_string(rate);
    std::lock_guard lock(gLock);
    WriteLine(line);
}

void TraceBytes(const char* kind, const BYTE* data, DWORD size) {
    if (!LineTraceOn() || size == 0) return;
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string line = kind;
    line.reserve(line.size() + 3 * std::size_t{size});
    for (DWORD i = 0; i < size; ++i) {
        line += ' ';
        line += kDigits[data[i] >> 4];
        line += kDigits[data[i] & 0x0F];
    }
    std::lock_guard lock(gLock);
    WriteLine(line);
}

void TraceClose() {
    if (!LineTraceOn()) return;
    std::string line = "close";
    std::lock_guard lock(gLock);
    WriteLine(line);
}

} // namespace winapi::detail

using namespace winapi::detail;

bool StartLineTrace(const std::string& path, std::string* error) {
    StopLineTrace();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error) *error = path + ": " + std::strerror(errno);
        return false;
    }
    std::lock_guard lock(gLock);
    gFd = fd;
    gPath = path;
    gStarted = false;
    gWriteError = 0;
    gWritten = gLost = 0;
    gLineTraceOn.store(true, std::memory_order_relaxed);
    return true;
}

bool StopLineTrace(std::string* error) {
    std::lock_guard lock(gLock);
    gLineTraceOn.store(false, std::memory_order_relaxed);
    if (gFd < 0) return true;
    // close reports what a delayed write-back found (a network file system, a quota).
    const int closeError = ::close(gFd) != 0 ? errno : 0;
    gFd = -1;
    gStarted = false;
    const int failure = gWriteError != 0 ? gWriteError : closeError;
    if (failure == 0) return true;
    if (error) {
        *error = gPath + ": " + std::strerror(failure);
        if (gWriteError != 0)
            *error += ": the trace ends after " + std::to_string(gWritten) + " lines; " +
                      std::to_string(gLost) + " more were not written";
    }
    return false;
}
