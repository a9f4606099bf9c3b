// The checks of FILE and of the --trace file, made before anything is opened or created:
// each case gets its reason in the program's own words, and a FIFO or a device is turned
// away without a wait on it. The platform's own (posix/).
#pragma once

#include <string>

namespace cli {

// Empty when the window may be given `file`: a regular file of at most
// TStrings::MaxFileBytes that the user may read. Otherwise the reason, on one line.
std::string InputFileProblem(const std::string& file);

// Empty unless `trace` is the file `file` itself, by identity (a hard or symbolic link to it
// counts), which creating the trace would empty.
std::string TraceFileProblem(const std::string& trace, const std::string& file);

} // namespace cli
