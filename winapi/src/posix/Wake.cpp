#include "Wake.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace winapi::detail {

Wake::Wake() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

Wake::~Wake() {
    if (fd_ >= 0) close(fd_);
}

void Wake::Set() {
    std::uint64_t one = 1;
    // Only EAGAIN (counter at its maximum) can fail here, and then it is set already.
    [[maybe_unused]] auto n = write(fd_, &one, sizeof one);
}

bool Wake::Clear() {
    std::uint64_t value = 0;
    return read(fd_, &value, sizeof value) == static_cast<ssize_t>(sizeof value);
}

int PollWait(const PollSet& set, int timeoutMs) {
    pollfd fds[4];
    int index[4];
    nfds_t n = 0;
    for (int i = 0; i < 2; ++i) {
        if (set.wakes[i] >= 0) {
            fds[n] = {set.wakes[i], POLLIN, 0};
            index[n++] = i;
        }
    }
    if (set.inFd >= 0) {
        fds[n] = {set.inFd, POLLIN, 0};
        index[n++] = 2;
    }
    if (set.outFd >= 0) {
        fds[n] = {set.outFd, POLLOUT, 0};
        index[n++] = 3;
    }
    for (;;) {
        int r = poll(fds, n, timeoutMs);
        if (r < 0 && errno == EINTR) continue; // a signal is no reason to stop waiting
        if (r <= 0) return -1;
        for (nfds_t i = 0; i < n; ++i) {
            // A hang-up or error on the device counts as ready: the caller's next read or
            // write reports it instead of waiting on a dead line.
            if (fds[i].revents != 0) return index[i];
        }
        return -1;
    }
}

int PollWaitAny(const int* fds, int count, int timeoutMs) {
    std::vector<pollfd> set;
    std::vector<int> index;
    for (int i = 0; i < count; ++i) {
        if (fds[i] < 0) continue;
        set.push_back({fds[i], POLLIN, 0});
        index.push_back(i);
    }
    for (;;) {
        int r = poll(set.data(), set.size(), timeoutMs);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return -1;
        for (std::size_t i = 0; i < set.size(); ++i)
            if (set[i].revents != 0) return index[i];
        return -1;
    }
}

} // namespace winapi::detail
