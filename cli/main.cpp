// h8prog-cli: the window's own code run without a screen, for scripts and production use.
// The command line is in Options.cpp (and --help), one transfer in Transfer.cpp, several
// ports at once in the platform's Batch.cpp, --list-ports in its Ports.cpp.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "cli/Batch.h"
#include "cli/Console.h"
#include "cli/Options.h"
#include "cli/Ports.h"
#include "cli/Transfer.h"

int main(int argc, char** argv) {
    const bool terminal = cli::PrepareConsole();
    const cli::Parsed parsed = cli::ParseArgs(cli::Arguments(argc, argv));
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
    if (options.ports.size() == 1) {
        const Progress::Mode mode =
            cli::BatchChildMode().value_or(terminal ? Progress::Mode::Live : Progress::Mode::Lines);
        return cli::RunTransfer(options, options.ports.front(), options.trace, mode, stdout).exit;
    }
    return cli::RunBatch(
        options,
        [&options](const std::string& port, const std::string& trace, Progress::Mode mode) {
            return cli::RunTransfer(options, port, trace, mode, stdout);
        },
        stdout);
}
