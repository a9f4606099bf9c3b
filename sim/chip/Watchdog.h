#pragma once
// The H8/3664's watchdog timer (WDT): TCSRWD with its write-inhibit bits, the up-counter
// TCWD and the clock select TMWD. The counter is lazy: it keeps the value and the state at
// which it last changed, counts clock edges of the free-running prescaler since then, and
// reports when it will overflow.
#include <cstdint>

#include "sim/chip/Trace.h"

namespace h8 {

class Watchdog {
public:
    static constexpr uint16_t kTcsrwd = 0xFFC0, kTcwd = 0xFFC1, kTmwd = 0xFFC2;
    // TCSRWD
    static constexpr uint8_t kB6wi = 0x80, kTcwe = 0x40, kB4wi = 0x20, kTcsrwe = 0x10, kB2wi = 0x08,
                             kWdon = 0x04, kB0wi = 0x02, kWrst = 0x01;

    explicit Watchdog(Trace& trace) : trace_(trace) {}

    // Chip reset at `now`: the prescaler restarts. An internal (overflow) reset leaves WRST
    // set, a reset by the RES pin clears it.
    void reset(uint64_t now, bool byOverflow);
    static bool owns(uint16_t addr) { return addr >= kTcsrwd && addr <= kTmwd; }
    uint8_t read(uint16_t addr, uint64_t now) const;
    void write(uint16_t addr, uint8_t value, uint64_t now);

    bool running() const { return tcsrwd_ & kWdon; }
    uint64_t overflowAt() const; // UINT64_MAX while stopped
    uint8_t counter(uint64_t now) const;
    uint64_t clockDivider() const;

private:
    uint64_t edges(uint64_t from, uint64_t to) const; // prescaler edges in (from, to]
    void freeze(uint64_t now);

    Trace& trace_;
    uint8_t tcsrwd_ = 0; // TCWE, TCSRWE, WDON, WRST; the write-inhibit bits always read 1
    uint8_t tmwd_ = 0xFF;
    uint8_t tcwd_ = 0;   // value at since_
    uint64_t since_ = 0; // state from which tcwd_ counts
    uint64_t prescalerBase_ = 0;
};

} // namespace h8
