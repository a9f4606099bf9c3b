#pragma once
// A host on the board's line, in process: sends bytes back to back at its line settings,
// runs the board in emulated time and collects what the chip sends. The board's tests and
// the write-control program's tests both drive the board through it.
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "sim/board/Board.h"
#include "support/Trace.h"

namespace h8test {

inline constexpr h8::LineSettings k19200{19200, 8, 'N', 1};
inline constexpr h8::LineSettings k38400{38400, 8, 'N', 1};
inline constexpr uint64_t kStatesPerUs = 16;

class Host {
public:
    explicit Host(std::vector<h8::Fault> faults = {}, double eraseTimeMs = 2);

    void send(uint8_t byte, const h8::LineSettings& line);
    void send(std::span<const uint8_t> bytes, const h8::LineSettings& line);
    // The next byte the chip sends within limitUs of the host's last byte, or nothing when
    // the chip waits for the host, stops, or stays silent that long.
    std::optional<uint8_t> answer(double limitUs = 100'000);
    // Runs `us` of emulated time past the host's last byte (or until the chip waits for the
    // host or stops) and returns every byte the chip sent meanwhile.
    std::vector<uint8_t> listen(double us);
    // 0x00 at `line` every 10 ms until an answer; the answer.
    std::optional<uint8_t> sync(const h8::LineSettings& line = k19200, int tries = 10);
    // 0x55, the size and the program with their answers checked, then the erase result.
    // Nothing when an answer is missing or wrong (*why says which).
    std::optional<uint8_t> download(std::span<const uint8_t> program, std::string* why);
    // sync() and download(); true when the program was started.
    bool boot(std::span<const uint8_t> program, std::string* why);

    h8::Board& board() { return board_; }
    uint64_t lastAnswerAt() const { return answerAt_; }
    uint64_t lineFree() const { return lineFree_; }
    h8::Board::Run lastRun() const { return lastRun_; }
    // The fields of each trace line of this kind.
    std::vector<std::string> lines(const std::string& kind) const {
        return Trace::parse(text_.str()).fields(kind);
    }
    std::string traceText() const { return text_.str(); }
    std::vector<Event> trace() const { return Trace::parse(text_.str()).events; }

private:
    std::ostringstream text_;
    h8::Board board_;
    uint64_t lineFree_ = 0, answerAt_ = 0;
    h8::Board::Run lastRun_ = h8::Board::Run::ReachedTime;
    std::deque<std::pair<uint8_t, uint64_t>> received_;
};

std::vector<uint8_t> readProgram(const std::string& name); // empty when not built

// A frame of the write phase: address high, address low, the block's bytes.
std::vector<uint8_t> writeFrame(uint16_t address, std::span<const uint8_t> block);

} // namespace h8test
