#include "cli/InputFile.h"

#include <filesystem>
#include <system_error>

#include "vcl/Classes.h"

namespace cli {

namespace fs = std::filesystem;

// Text is UTF-8 throughout the program (vcl/SysUtils.h), file names included.
fs::path Utf8Path(const std::string& name) { return fs::path(std::u8string(name.begin(), name.end())); }

// Windows has no FIFOs or device nodes among the files; what is not a regular file here is
// a folder or a device name such as NUL or COM1.
std::string InputFileProblem(const std::string& file) {
    std::error_code error;
    const fs::path path = Utf8Path(file);
    const fs::file_status st = fs::status(path, error);
    if (error) return file + ": " + error.message();
    if (fs::is_directory(st)) return file + ": a folder, not an S-record file: name the .mot file itself";
    if (!fs::is_regular_file(st)) return file + ": a device, not an S-record file: name the .mot file itself";
    const auto size = fs::file_size(path, error);
    if (error) return file + ": " + error.message();
    if (size > TStrings::MaxFileBytes) {
        return file + ": " + std::to_string(size) + " bytes, more than the " +
               std::to_string(TStrings::MaxFileBytes >> 20) +
               " MiB taken here (the S-records of a whole 32 KB flash take about 90 KB): not an S-record "
               "file?";
    }
    return {};
}

std::string TraceFileProblem(const std::string& trace, const std::string& file) {
    std::error_code error;
    if (!fs::equivalent(Utf8Path(trace), Utf8Path(file), error) || error) return {};
    return "--trace " + trace + " is the input file " + file +
           " (the same file, maybe under another name): the trace would erase it; name another trace file";
}

} // namespace cli
