// h8prog-cli's command line: what it asks for, or what is wrong with it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cli {

struct Options {
    enum class Action { Transfer, Help, Version, ListPorts };
    Action action = Action::Transfer;
    // As given: "1", "2" (the window's Com1/Com2) or a device path (anything with a '/').
    // Never empty for a transfer; {"1"} when no --port was given.
    std::vector<std::string> ports;
    double timeoutSeconds = 10;
    std::string trace; // empty: no trace
    std::uint32_t writeRate = 38400;
    std::string file; // the bytes of the argument, unchanged
};

struct Parsed {
    std::optional<Options> options;
    std::string error; // set when options is empty: what was wrong, one line
};

// args without the program name.
Parsed ParseArgs(const std::vector<std::string>& args);

extern const char* const Usage; // the usage lines, ending in a newline
std::string HelpText();         // --help

// The trace file of one port among several: FILE.PORT, the port as given with its leading
// '/' dropped and every other '/' made '_' ("t.txt.1", "t.txt.dev_ttyUSB0").
std::string TraceFileFor(const std::string& trace, const std::string& port);

} // namespace cli
