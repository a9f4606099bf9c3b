// A level-triggered wake-up flag that poll() can wait on: an eventfd on Linux. Set makes
// it readable until Clear; several setters before one Clear count as one wake-up.
#pragma once

namespace winapi::detail {

class Wake {
public:
    Wake();
    ~Wake();
    Wake(const Wake&) = delete;
    Wake& operator=(const Wake&) = delete;

    bool Valid() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    void Set();
    // Returns whether it was set.
    bool Clear();

private:
    int fd_;
};

// Waits until one of the descriptors is readable (or writable, for `outFd`), or until
// timeoutMs passed (-1: no limit). Returns the index of a ready descriptor in the order
// given (wakes first, then inFd, then outFd), or -1 on time-out. Negative fds are skipped.
struct PollSet {
    int wakes[2] = {-1, -1};
    int inFd = -1;
    int outFd = -1;
};
int PollWait(const PollSet& set, int timeoutMs);
// The same over `count` descriptors waited for readable: the index of a ready one, or -1.
int PollWaitAny(const int* fds, int count, int timeoutMs);

} // namespace winapi::detail
