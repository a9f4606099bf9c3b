#include "cli/InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vcl/Classes.h"

namespace cli {

std::string InputFileProblem(const std::string& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return file + ": " + std::strerror(errno);
    const char* kind = nullptr;
    if (S_ISDIR(st.st_mode)) kind = "a folder";
    else if (S_ISFIFO(st.st_mode)) kind = "a FIFO (named pipe)";
    else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) kind = "a device";
    else if (S_ISSOCK(st.st_mode)) kind = "a socket";
    else if (!S_ISREG(st.st_mode)) kind = "not a regular file";
    if (kind != nullptr) return file + ": " + kind + ", not an S-record file: name the .mot file itself";
    if (static_cast<unsigned long long>(st.st_size) > TStrings::MaxFileBytes) {
        return file + ": " + std::to_string(st.st_size) + " bytes, more than the " +
               std::to_string(TStrings::MaxFileBytes >> 20) +
               " MiB taken here (the S-records of a whole 32 KB flash take about 90 KB): not an S-record "
               "file?";
    }
    // O_NONBLOCK: should a FIFO have taken the file's place since the stat, the open still
    // does not wait (the window then refuses it).
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return file + ": " + std::strerror(errno);
    ::close(fd);
    return {};
}

std::string TraceFileProblem(const std::string& trace, const std::string& file) {
    struct stat input {
    }, st{};
    if (::stat(file.c_str(), &input) != 0 || ::stat(trace.c_str(), &st) != 0) return {};
    if (st.st_dev != input.st_dev || st.st_ino != input.st_ino) return {};
    return "--trace " + trace + " is the input file " + file +
           " (the same file, maybe under another name): the trace would erase it; name another trace file";
}

} // namespace cli
