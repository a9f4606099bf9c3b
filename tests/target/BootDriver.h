#pragma once
// A small host for the simulated board, in process: speaks the boot ROM's handshake and the
// write-control program's frame protocol byte by byte, at the host's line settings and with
// the stop-bit times a real line would give, and reads the board's trace afterwards.
#include "sim/board/Board.h"

#include <cstdint>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

namespace h8test {

inline constexpr h8::LineSettings kBootLine{19200, 8, 'N', 1};
inline constexpr h8::LineSettings kWriteLine{38400, 8, 'N', 1};

inline constexpr uint64_t statesFromUs(double us) {
    return static_cast<uint64_t>(us * h8::kStatesPerSecond / 1e6);
}

struct TraceEvent {
    uint64_t states = 0;
    std::string kind;
    std::vector<std::string> fields;
};

class BootDriver {
public:
    explicit BootDriver(std::vector<h8::Fault> faults = {});

    // Synchronises with the boot ROM, downloads the program with its echoes and waits for
    // the erase result. Returns the boot ROM's last answer (0xAA when erased), or nothing
    // when an answer was missing or wrong; *why says which.
    std::optional<uint8_t> boot(std::span<const unsigned char> program, std::string* why);

    // Sends one byte at `line` as soon as the line is free.
    void send(uint8_t byte, const h8::LineSettings& line);
    void send(std::span<const uint8_t> bytes, const h8::LineSettings& line);
    // Runs until the chip sends a byte and returns it, or returns nothing when the chip
    // waits for the host, stops, or stays silent for `limitUs` of emulated time.
    std::optional<uint8_t> answer(double limitUs = 200'000);
    // Runs `us` of emulated time (or until the chip waits for the host) and returns every
    // byte the chip sent meanwhile.
    std::vector<uint8_t> listen(double us);

    h8::Board& board() { return board_; }
    uint64_t lineFree() const { return lineFree_; }     // end of the host's last byte
    uint64_t lastAnswerAt() const { return answerAt_; } // stop-bit end of the last answer
    std::vector<TraceEvent> trace() const;

private:
    void runTo(uint64_t until);

    std::ostringstream traceText_;
    h8::Board board_;
    uint64_t lineFree_ = 0;   // when the host's last byte has left the line
    std::vector<std::pair<uint8_t, uint64_t>> received_;
    uint64_t answerAt_ = 0;
};

// Frame of the write phase: address high, address low, 128 data bytes.
std::vector<uint8_t> writeFrame(uint16_t address, std::span<const uint8_t> block);

} // namespace h8test
