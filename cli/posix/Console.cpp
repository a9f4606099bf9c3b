#include <unistd.h>

#include <csignal>

#include "cli/Console.h"

namespace cli {

std::vector<std::string> Arguments(int argc, char** argv) { return {argv + 1, argv + argc}; }

bool PrepareConsole() {
    // A reader of the output that goes away (`| head -1`, a closed terminal) must not end a
    // transfer half-way, leaving the board mid-handshake: writes to it fail, and are let fail.
    std::signal(SIGPIPE, SIG_IGN);
    return ::isatty(STDOUT_FILENO) == 1;
}

// The transfers of several ports are forked, and get their mode as they are.
std::optional<Progress::Mode> BatchChildMode() { return std::nullopt; }

} // namespace cli
