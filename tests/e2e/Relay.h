#pragma once
// A stretch of line between the host and the board that changes one byte of the board's:
// the way to give the host a wrong answer where the board itself has no fault for it (the
// answer to 0x55, the echoes of the size bytes, a stray byte among the 'D's). The host gets a
// pseudo-terminal of its own; its line settings are carried over to the board's device
// before each byte is passed on, so the board sees the host's rate and format.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/Pty.h"

namespace e2e {

class Relay {
public:
    // The board's byte number `nth` (from 1; 0 for none) reaches the host as `replacement`.
    Relay(const std::string& boardDevice, size_t nth, uint8_t replacement);
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    const std::string& hostDevice() const { return host_.slave(); }
    // Ends the relaying; returns every byte the host sent through it.
    std::vector<uint8_t> stop();

    // A byte the host sent, with the bit rate its side of the line was set to.
    struct Sent {
        uint8_t byte;
        unsigned bps;
    };
    std::vector<Sent> sentSoFar() const;
    // Waits until the host has sent `n` bytes in all, or `bound` has passed; true if it has.
    bool waitForSent(size_t n, std::chrono::milliseconds bound) const;

private:
    void run();
    bool carrySettings(); // host's termios onto the board's device, when changed

    // The slave held open, so that the host's close and reopen never hang up the line.
    h8test::Pty host_{true};
    int board_ = -1;
    int stop_[2] = {-1, -1};
    size_t nth_;
    uint8_t replacement_;
    size_t boardBytes_ = 0;
    mutable std::mutex mutex_;
    mutable std::condition_variable more_; // a byte was added to sent_
    std::vector<Sent> sent_;               // under mutex_
    unsigned bps_ = 0;                     // the host's rate as last carried over
    unsigned long lastCflag_ = ~0ul;
    unsigned long lastSpeed_ = ~0ul;
    std::thread thread_;
};

} // namespace e2e
