#include "../FileRead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vcl::detail {

namespace {

// The reason in the window's own language: strerror follows the user's locale, and a
// Japanese sentence with an English reason in it (or the reverse) reads as two programs.
AnsiString Reason(int error) {
    switch (error) {
    case ENOENT: return "ファイルがありません。";
    case ENOTDIR: return "パスの途中にフォルダでないものがあります。";
    case EACCES:
    case EPERM: return "読み取りの権限がありません。";
    case EISDIR: return "フォルダです。";
    case ELOOP: return "シンボリックリンクが多すぎます。";
    case ENAMETOOLONG: return "ファイル名が長すぎます。";
    case EIO: return "入出力エラーです。";
    case EMFILE:
    case ENFILE: return "開いているファイルが多すぎます。";
    case ENOMEM: return "メモリが足りません。";
    default: return "エラー番号 " + IntToStr(error) + "。";
    }
}

AnsiString KindReason(mode_t mode) {
    const char* kind = "特殊ファイル";
    if (S_ISDIR(mode)) kind = "フォルダ";
    else if (S_ISFIFO(mode)) kind = "名前付きパイプ";
    else if (S_ISCHR(mode) || S_ISBLK(mode)) kind = "デバイス";
    else if (S_ISSOCK(mode)) kind = "ソケット";
    return AnsiString("通常のファイルではありません（") + kind + "）。";
}

[[noreturn]] void Fail(const char* what, const AnsiString& fileName, const AnsiString& reason) {
    throw Exception("ファイル \"" + fileName + "\" を" + what + "。\r\n" + reason);
}

AnsiString TooLarge(std::size_t limit) {
    return "ファイルが大きすぎます（上限 " + IntToStr(static_cast<long long>(limit >> 20)) + " MiB）。";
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
    if (fd.get() < 0) Fail("開けません", fileName, Reason(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) Fail("開けません", fileName, Reason(errno));
    if (!S_ISREG(st.st_mode)) Fail("開けません", fileName, KindReason(st.st_mode));
    if (static_cast<unsigned long long>(st.st_size) > limit) Fail("開けません", fileName, TooLarge(limit));
    sized(static_cast<std::size_t>(st.st_size));

    char chunk[65536];
    std::size_t total = 0;
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail("読めません", fileName, Reason(errno));
        }
        if (n == 0) return;
        total += static_cast<std::size_t>(n);
        if (total > limit) Fail("読めません", fileName, TooLarge(limit));
        if (!take(chunk, static_cast<std::size_t>(n))) return;
    }
}

} // namespace vcl::detail
