// h8prog-cli: the window's own code run without a screen, for scripts and production use.
// The command line is in Options.cpp (and --help), one transfer in Transfer.cpp, several
// ports at once in Batch.cpp, --list-ports in Ports.cpp.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "cli/Batch.h"
#include "cli/Options.h"
#include "cli/Ports.h"
#include "cli/Transfer.h"

int main(int argc, char** argv) {
    // A reader of the output that goes away (`| head -1`, a closed terminal) must not end a
    // transfer half-way, leaving the board mid-handshake: writes to it fail, and are let fail.
    std::signal(SIGPIPE, SIG_IGN);
    const cli::Parsed parsed = cli::ParseArgs(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.options) {
        std::cerr << "h8prog-cli: " << parsed.error << '\n' << cli::Usage;
        return 2;
    }
    const cli::Options& options = *parsed.options;
    switch (options.action) {
    case cli::Options::Action::Help: std::cout << cli::HelpText(); return 0;
    case cli::Options::Action::Version: std::cout << "h8prog-cli " H8PROG_VERSION "\n"; return 0;
    case cli::Options::Action::ListPorts: cli::ListPorts(std::cout); return 0;
    case cli::Options::Action::Transfer: break;
    }
    const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    if (options.ports.size() == 1)
        return cli::RunTransfer(options, options.ports.front(), options.trace,
                                terminal ? Progress::Mode::Live : Progress::Mode::Lines, stdout)
            .exit;
    return cli::RunBatch(
        options,
        [&options](const std::string& port, const std::string& trace, Progress::Mode mode) {
            return cli::RunTransfer(options, port, trace, mode, stdout);
        },
        stdout);
}
