#pragma once
// h8sim's command line.
#include "sim/board/Board.h"
#include "sim/line/Line.h"

#include <optional>
#include <string>
#include <vector>

namespace h8sim {

struct Options {
    std::string link; // symbolic link to the pty, or empty
    h8::Pacing pacing = h8::Pacing::Realtime;
    bool once = false;
    std::string dump;  // flash image file, or empty
    std::string trace; // trace file, or empty
    double eraseTimeMs = 0;
    std::vector<h8::Fault> faults;
    h8::BoardMode mode = h8::BoardMode::Boot;
    std::string load;  // S-record file written into the flash at start, or empty
    bool help = false; // --help: print helpText() and do nothing else
};

inline constexpr const char* kUsage =
    "usage: h8sim [--link PATH] [--realtime | --fast] [--once] [--dump FILE] [--trace FILE]\n"
    "             [--erase-time MS] [--fault KIND[=ARG]]... [--mode boot|user] [--load FILE.mot]\n"
    "       h8sim --help\n"
    "faults: erase-fail, stuck=ADDR[:MASK], slow=ADDR:PULSES, sync=BYTE, echo=INDEX:BYTE,\n"
    "        line-error=N, silent\n";

// What --help prints: the usage, each option and the exit statuses.
std::string helpText();

// Parses argv[1..]; on a usage error returns nothing and sets *error.
std::optional<Options> parseOptions(const std::vector<std::string>& args, std::string* error);

} // namespace h8sim
