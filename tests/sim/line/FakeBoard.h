#pragma once
// A board of the tests' own for the line: it echoes every byte the host sends one frame after
// its stop bit, waits for the host as the board does (see runUntil), stops on 0xFF (nothing sent) or 0xFE (an 'F' still leaving the transmitter
// when it stops), and records what the line handed it and how often the line ran it.
#include "sim/line/Line.h"

#include <atomic>
#include <deque>
#include <vector>

namespace linetest {

struct Received {
    uint8_t byte;
    h8::LineSettings settings;
    uint64_t at;
};

class FakeBoard final : public h8::LineTarget {
public:
    uint64_t now() const override { return now_; }
    void hostByte(uint8_t byte, const h8::LineSettings& host, uint64_t at) override {
        if (at < now_) pastTimes = true;
        received.push_back({byte, host, at});
        incoming_.push_back({byte, host, at});
    }
    h8::Board::Run runUntil(uint64_t until) override;
    std::vector<std::pair<uint8_t, uint64_t>> takeTransmitted() override {
        auto sent = std::move(sent_);
        sent_.clear();
        return sent;
    }
    void reset() override {
        ++resets;
        stopped_ = false;
    }

    // Nothing handed over is still on its way in or out.
    bool idle() const { return incoming_.empty() && echoes_.empty(); }

    std::vector<Received> received; // every hostByte call
    // Every byte the board sent, with the state at which its stop bit ends.
    std::vector<std::pair<uint8_t, uint64_t>> transmitted;
    std::atomic<int> runCalls{0};
    int resets = 0;
    bool pastTimes = false; // a byte whose stop bit lay behind now()

private:
    uint64_t now_ = 0;
    bool stopped_ = false;
    std::deque<Received> incoming_;                   // handed over, stop bit not reached yet
    std::deque<std::pair<uint8_t, uint64_t>> echoes_; // to send, at their stop-bit time
    std::vector<std::pair<uint8_t, uint64_t>> sent_;
};

} // namespace linetest
