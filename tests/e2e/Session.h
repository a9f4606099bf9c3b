#pragma once
// One run of the programs under test: h8sim on a pseudo-terminal in fast mode, and the
// writer (h8prog-cli) on COM1 mapped to it, each with a bounded wait.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Relay.h"
#include "support/Child.h"
#include "support/TempDir.h"
#include "support/Trace.h"

namespace e2e {

// Paths of the programs and files under test, set by the build.
std::string simPath();
std::string cliPath();
std::vector<uint8_t> writeControlProgram(); // the 480 bytes the host must download

using h8test::Child;
using h8test::Clock;
using h8test::describe;
using h8test::Event;
using h8test::hexBytes;
using h8test::TempDir;
using h8test::Trace;

// h8sim in fast mode with a trace and a dump in `dir`, linked at dir/com1; `once` ends it when
// the write-control program stops, `keepStdin` lets the test reset the board (a line on its
// standard input), `extra` are further arguments. When it prints no device path it is killed:
// the child returned has ended.
std::unique_ptr<Child> startSim(const TempDir& dir, const std::vector<std::string>& faults, bool once,
                                bool keepStdin = false, const std::vector<std::string>& extra = {});

struct SessionOptions {
    std::string mot;                 // the S-record text to write
    std::vector<std::string> faults; // h8sim --fault arguments
    std::string cliTimeout = "5";    // h8prog-cli --timeout, in seconds
    bool simStops = true;            // the write-control program stops, so h8sim --once ends
    bool relay = false;              // put a Relay between the host and the board
    size_t replaceNth = 0;           // with it, the board's byte number replaceNth (from 1)
    uint8_t replacement = 0;         // reaches the host as this byte
};

struct Session {
    TempDir dir;
    std::unique_ptr<Child> sim;
    std::unique_ptr<Relay> relay;
    std::unique_ptr<Child> cli;
    Trace trace;
    std::vector<uint8_t> dump; // the flash h8sim left, 32 KB (empty when missing)
    std::vector<uint8_t> sent; // with a relay: every byte the host sent
    std::string error;         // set when the harness itself could not run the case

    explicit Session(const SessionOptions& options);
    std::string describe() const; // both programs' statuses and outputs, for failures
};

std::vector<uint8_t> readFile(const std::string& path);

// How h8prog-cli prints a message box's text on standard error: CR LF as a line end, and a
// line end after it.
std::string printed(const std::string& boxText);
// How h8prog-cli's summary of several ports shows it: on one line, line ends as spaces, no
// blanks around it.
std::string summarised(const std::string& boxText);

} // namespace e2e
