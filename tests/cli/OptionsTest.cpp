// h8prog-cli's command line: good lines give these options, bad ones this message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/Options.h"

namespace {

using cli::Options;
using Args = std::vector<std::string>;

struct Good {
    const char* name;
    Args args;
    Options::Action action;
    std::vector<std::string> ports;
    double timeout;
    std::string trace;
    std::uint32_t writeRate;
    std::string file;
};

TEST(Options, GoodLines) {
    using A = Options::Action;
    const Good cases[] = {
        {"file alone: Com1", {"a.mot"}, A::Transfer, {"1"}, 10, "", 38400, "a.mot"},
        {"port 2", {"--port", "2", "a"}, A::Transfer, {"2"}, 10, "", 38400, "a"},
        {"device path", {"--port", "/dev/ttyUSB0", "a"}, A::Transfer, {"/dev/ttyUSB0"}, 10, "", 38400, "a"},
        {"relative device path", {"--port=./pty", "a"}, A::Transfer, {"./pty"}, 10, "", 38400, "a"},
        {"several ports in order",
         {"--port", "/dev/b", "a", "--port", "1", "--port=/dev/a"},
         A::Transfer,
         {"/dev/b", "1", "/dev/a"},
         10,
         "",
         38400,
         "a"},
        {"timeout with fraction", {"--timeout", "0.5", "a"}, A::Transfer, {"1"}, 0.5, "", 38400, "a"},
        {"trace", {"--trace", "t.txt", "a"}, A::Transfer, {"1"}, 10, "t.txt", 38400, "a"},
        {"write rates the chip makes",
         {"--write-rate", "250000", "a"},
         A::Transfer,
         {"1"},
         10,
         "",
         250000,
         "a"},
        {"write rate 500000", {"--write-rate=500000", "a"}, A::Transfer, {"1"}, 10, "", 500000, "a"},
        {"write rate 38400 (0.16 % off)",
         {"--write-rate", "38400", "a"},
         A::Transfer,
         {"1"},
         10,
         "",
         38400,
         "a"},
        {"file after --", {"--", "--port"}, A::Transfer, {"1"}, 10, "", 38400, "--port"},
        {"file not UTF-8", {"b\xff.mot"}, A::Transfer, {"1"}, 10, "", 38400, "b\xff.mot"},
        {"help wins over errors", {"--bogus", "--help"}, A::Help, {}, 10, "", 38400, ""},
        {"version", {"--version"}, A::Version, {}, 10, "", 38400, ""},
        {"list ports", {"--list-ports"}, A::ListPorts, {}, 10, "", 38400, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const cli::Parsed p = cli::ParseArgs(c.args);
        ASSERT_TRUE(p.options) << p.error;
        EXPECT_EQ(p.options->action, c.action);
        if (c.action != A::Transfer) continue;
        EXPECT_EQ(p.options->ports, c.ports);
        EXPECT_EQ(p.options->timeoutSeconds, c.timeout);
        EXPECT_EQ(p.options->trace, c.trace);
        EXPECT_EQ(p.options->writeRate, c.writeRate);
        EXPECT_EQ(p.options->file, c.file);
    }
}

TEST(Options, BadLinesSayWhatIsWrong) {
    const std::string refused =
        ": the chip cannot make this rate within 1 % (62500, 125000, 250000 and 500000 "
        "it makes exactly)";
    const struct {
        Args args;
        std::string error;
    } cases[] = {
        {{}, "no FILE given"},
        {{"a", "b"}, "more than one FILE: a, b"},
        {{"--port", "3", "a"}, "--port 3: not 1, 2 or a device path (a name with a '/')"},
        {{"--port", "COM1", "a"}, "--port COM1: not 1, 2 or a device path (a name with a '/')"},
        {{"--port", "virtual:x", "a"}, "--port virtual:x: not 1, 2 or a device path (a name with a '/')"},
        {{"a", "--port"}, "--port needs a value"},
        {{"--port", "1", "--port", "1", "a"}, "--port 1 given twice"},
        {{"--timeout", "x", "a"}, "--timeout x: not a number of seconds above 0"},
        {{"--timeout", "0", "a"}, "--timeout 0: not a number of seconds above 0"},
        {{"--timeout", "-1", "a"}, "--timeout -1: not a number of seconds above 0"},
        {{"--timeout", "inf", "a"}, "--timeout inf: not a number of seconds above 0"},
        {{"--timeout", "5s", "a"}, "--timeout 5s: not a number of seconds above 0"},
        {{"--trace", "", "a"}, "--trace needs a file name"},
        {{"--fast", "a"}, "unknown option --fast"},
        {{"-p", "1", "a"}, "unknown option -p"},
        {{"--help=yes"}, "--help takes no value"},
        {{"--list-ports", "a"}, "--list-ports takes no FILE and no transfer options"},
        {{"--list-ports", "--port", "1"}, "--list-ports takes no FILE and no transfer options"},
        {{"", "--port", "1"}, "FILE is empty"},
        // Rates the chip's SCI3 cannot make within 1 % at 16 MHz, and what is not a rate.
        {{"--write-rate", "300000", "a"}, "--write-rate 300000" + refused},
        {{"--write-rate", "115200", "a"}, "--write-rate 115200" + refused},
        {{"--write-rate", "1000000", "a"}, "--write-rate 1000000" + refused},
        {{"--write-rate", "1000", "a"}, "--write-rate 1000" + refused},
        {{"--write-rate", "0", "a"}, "--write-rate 0" + refused},
        {{"--write-rate", "250k", "a"}, "--write-rate 250k: not a whole number of bits per second"},
        {{"--write-rate", "-250000", "a"}, "--write-rate -250000: not a whole number of bits per second"},
        {{"--write-rate", "99999999999", "a"},
         "--write-rate 99999999999: not a whole number of bits per second"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += "[" + a + "] ";
        SCOPED_TRACE(line);
        const cli::Parsed p = cli::ParseArgs(c.args);
        EXPECT_FALSE(p.options);
        EXPECT_EQ(p.error, c.error);
    }
}

TEST(Options, TraceFilePerPort) {
    const struct {
        const char* port;
        const char* file;
    } cases[] = {
        {"1", "t.txt.1"},
        {"/dev/ttyUSB0", "t.txt.dev_ttyUSB0"},
        {"/dev/serial/by-id/usb-X-if00", "t.txt.dev_serial_by-id_usb-X-if00"},
        {"./pty", "t.txt.._pty"},
    };
    for (const auto& c : cases) EXPECT_EQ(cli::TraceFileFor("t.txt", c.port), c.file);
}

} // namespace
