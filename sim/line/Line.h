#pragma once
// The serial line between a pseudo-terminal and the simulated chip. Bytes the host writes are
// read from the pty master with the host's line settings of that moment, given emulated
// stop-bit times one frame apart (a line carries one byte at a time) and handed to the chip;
// bytes the chip sends are written to the master when their stop bit ends.
//
// Pacing: in real time the chip runs in step with the wall clock and its bytes are written
// at the wall time their stop bit ends; in fast mode nothing waits for the wall clock, but
// emulated time still advances by the byte times, so the trace's times mean the same.
#include "sim/board/Board.h"
#include "sim/line/Pty.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace h8 {

// What the line needs of a board. h8::Board through BoardTarget; tests put a fake in its place.
class LineTarget {
public:
    virtual ~LineTarget() = default;
    virtual uint64_t now() const = 0;
    virtual void hostByte(uint8_t byte, const LineSettings& host, uint64_t at) = 0;
    virtual Board::Run runUntil(uint64_t until) = 0;
    virtual std::vector<std::pair<uint8_t, uint64_t>> takeTransmitted() = 0;
    virtual void reset() = 0;
};

template <class B>
class BoardTarget final : public LineTarget {
public:
    explicit BoardTarget(B& board) : board_(board) {}
    uint64_t now() const override { return board_.now(); }
    void hostByte(uint8_t byte, const LineSettings& host, uint64_t at) override {
        board_.hostByte(byte, host, at);
    }
    Board::Run runUntil(uint64_t until) override { return board_.runUntil(until); }
    std::vector<std::pair<uint8_t, uint64_t>> takeTransmitted() override { return board_.takeTransmitted(); }
    void reset() override { board_.reset(); }

private:
    B& board_;
};

enum class Pacing { Realtime, Fast };

class Line {
public:
    Line(Pty& pty, LineTarget& target, Pacing pacing);

    struct Wake {
        bool stopped = false; // the chip stopped and every byte it sent has been written
        int watched = -1;     // otherwise: the index in `watch` of a descriptor that became readable
    };
    // Serves the line until the chip stops (once per stop; later calls serve on and return
    // only for `watch`) or one of the `watch` descriptors is readable. While stopped the chip
    // is not run, and bytes from the host are read and dropped: no one is listening.
    Wake serve(std::span<const int> watch);

    // Resets the chip (into the board's current mode) and lets it run again after a stop.
    void reset();

    bool stopped() const { return stopped_; }
    uint64_t hostBytesDropped() const { return dropped_; }

    // States the chip runs between looks at the master in fast mode, and how far it may run
    // ahead of the wall clock in real time (so that its bytes can be written on time).
    static constexpr uint64_t kFastSlice = kStatesPerSecond / 1000;   // 1 ms
    static constexpr uint64_t kRealtimeLead = kStatesPerSecond / 500; // 2 ms
    // The longest stretch the chip runs in real time between two looks at the bytes due.
    static constexpr uint64_t kRealtimeSlice = kStatesPerSecond / 20000; // 50 us
    // After the chip stops, the bytes it wrote last may still be leaving its transmitter:
    // the line runs it on in steps of this many states until they are out.
    static constexpr uint64_t kStopDrain = kStatesPerSecond / 1000;
    // In real time a byte of the chip is written when its stop bit ends: the line wakes
    // early by the lateness its timed waits have shown (plus kSpinExtra, at most kSpinLimit)
    // and waits out the rest on the clock.
    static constexpr std::chrono::nanoseconds kSpinExtra{10'000};
    static constexpr std::chrono::nanoseconds kSpinLimit{250'000};

private:
    using Clock = std::chrono::steady_clock;
    struct HostByte {
        uint8_t byte;
        LineSettings settings;
        uint64_t start; // the start bit, in emulated states
        uint64_t end;   // the stop bit's end
    };

    void readHost();
    void advance();
    void collect();
    void writeDue();
    uint64_t emulatedAt(Clock::time_point t) const;
    std::chrono::nanoseconds spinMargin() const;
    void noteLateness(std::chrono::nanoseconds late);
    Clock::time_point wallAt(uint64_t states) const;

    Pty& pty_;
    LineTarget& target_;
    Pacing pacing_;
    Clock::time_point anchorWall_;
    uint64_t anchorStates_ = 0;
    std::deque<HostByte> fromHost_;                   // read, not yet handed to the chip
    std::deque<std::pair<uint8_t, uint64_t>> toHost_; // sent by the chip, not yet written
    uint64_t hostLineFree_ = 0;                       // when the host's last byte has left the line
    uint64_t lastHandedAt_ = 0;                       // stop-bit end of the last byte handed to the chip
    bool waiting_ = false;                            // the chip waits for the host
    bool stopped_ = false;
    bool stopAnnounced_ = false;
    bool masterWritable_ = true;
    std::chrono::nanoseconds lateEstimate_{50'000}; // how late timed waits end, about
    uint64_t dropped_ = 0;
};

} // namespace h8
