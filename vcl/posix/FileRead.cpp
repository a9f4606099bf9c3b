#include "../FileRead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vcl::detail {

namespace {

AnsiString Reason(int error) {
    switch (error) {
    case ENOENT: return FaultText(ReadFault::Missing);
    case ENOTDIR: return FaultText(ReadFault::NotFolderOnPath);
    case EACCES:
    case EPERM: return FaultText(ReadFault::NotPermitted);
    case EISDIR: return FaultText(ReadFault::IsFolder);
    case ELOOP: return FaultText(ReadFault::TooManyLinks);
    case ENAMETOOLONG: return FaultText(ReadFault::NameTooLong);
    case EIO: return FaultText(ReadFault::InputOutput);
    case EMFILE:
    case ENFILE: return FaultText(ReadFault::TooManyOpen);
    case ENOMEM: return FaultText(ReadFault::NoMemory);
    default: return ErrorNumberText(error);
    }
}

AnsiString KindReason(mode_t mode) {
    const char* kind = "特殊ファイル";
    if (S_ISDIR(mode)) kind = "フォルダ";
    else if (S_ISFIFO(mode)) kind = "名前付きパイプ";
    else if (S_ISCHR(mode) || S_ISBLK(mode)) kind = "デバイス";
    else if (S_ISSOCK(mode)) kind = "ソケット";
    return NotRegularText(kind);
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

} // namespace

void ReadRegularFile(const AnsiString& fileName, std::size_t limit,
                     const std::function<void(std::size_t size)>& sized,
                     const std::function<bool(const char* data, std::size_t size)>& take) {
    // O_NONBLOCK: opening a FIFO would otherwise wait for a writer. The type is judged on
    // the opened file itself, so nothing can be swapped in between a check and the open.
    const Fd fd(::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) FailRead("開けません", fileName, Reason(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) FailRead("開けません", fileName, Reason(errno));
    if (!S_ISREG(st.st_mode)) FailRead("開けません", fileName, KindReason(st.st_mode));
    if (static_cast<unsigned long long>(st.st_size) > limit)
        FailRead("開けません", fileName, TooLargeText(limit));
    sized(static_cast<std::size_t>(st.st_size));

    char chunk[65536];
    std::size_t total = 0;
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            FailRead("読めません", fileName, Reason(errno));
        }
        if (n == 0) return;
        total += static_cast<std::size_t>(n);
        if (total > limit) FailRead("読めません", fileName, TooLargeText(limit));
        if (!take(chunk, static_cast<std::size_t>(n))) return;
    }
}

} // namespace vcl::detail
