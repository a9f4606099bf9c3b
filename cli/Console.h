// The process's command line and console as its platform has them: posix/Console.cpp and
// win32/Console.cpp.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/Progress.h"

namespace cli {

// The arguments after the program's name, in UTF-8.
std::vector<std::string> Arguments(int argc, char** argv);

// Readies standard output and error for the messages (UTF-8; on a terminal, its escape
// sequences; a reader that goes away ends nothing). True when standard output is a terminal.
bool PrepareConsole();

// For a transfer that RunBatch started as a process of its own: the progress it asked for.
std::optional<Progress::Mode> BatchChildMode();

} // namespace cli
