#pragma once
// The H8/3664 around its CPU core: the memory map (flash 0x0000-0x7FFF, on-chip RAM
// 0xF780-0xFF7F, internal I/O at 0xF020-0xF0FF and 0xFF80-0xFFFF), SCI3, the watchdog, the
// flash controller, the I/O ports, Timers A, V and W, the interrupt flags and enables of
// IENR1/IRR1, and the line into SCI3. The chip implements the core's Bus; it reads the time
// (and the program counter, for the idle-poll test) from a ChipClock, so tests can drive it
// without a core. An I/O register it does not model reads as its reset value, and a write to
// it is a trace line `unmodelled ADDR VALUE`.
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "sim/chip/FlashController.h"
#include "sim/chip/Frame.h"
#include "sim/chip/Ports.h"
#include "sim/chip/Sci3.h"
#include "sim/chip/Timers.h"
#include "sim/chip/Trace.h"
#include "sim/chip/Watchdog.h"
#include "sim/cpu/Bus.h"

namespace h8 {

class ChipClock {
public:
    virtual ~ChipClock() = default;
    virtual uint64_t now() const = 0;
    virtual uint16_t pc() const { return 0; }
};

// A clock that tests set by hand.
class ManualClock : public ChipClock {
public:
    uint64_t now() const override { return t; }
    uint16_t pc() const override { return pcValue; }
    uint64_t t = 0;
    uint16_t pcValue = 0;
};

class Chip : public Bus {
public:
    static constexpr uint16_t kRamStart = 0xF780;
    static constexpr uint32_t kRamEnd = 0xFF80; // one past the last byte
    // Exception vector numbers (the vector's address is twice the number).
    static constexpr unsigned kVectorReset = 0, kVectorNmi = 7, kVectorTrapa0 = 8, kVectorTimerA = 19,
                              kVectorTimerW = 21, kVectorTimerV = 22, kVectorSci3 = 23;
    // The interrupt controller's registers.
    static constexpr uint16_t kIenr1 = 0xFFF4, kIrr1 = 0xFFF6;
    static constexpr uint8_t kIenta = 0x40, kIrrta = 0x40;

    Chip(Trace& trace, const ChipClock& clock);

    // Bus
    uint8_t read8(uint16_t addr) override;
    void write8(uint16_t addr, uint8_t value) override;
    uint16_t read16(uint16_t addr) override;
    void write16(uint16_t addr, uint16_t value) override;
    unsigned waitStates(uint16_t addr) override;
    void onRts(uint16_t pcOfRts) override;

    // Peripherals to their initial values. byOverflow: the watchdog's internal reset.
    void reset(bool byOverflow);
    uint64_t now() const { return clock_.now(); }

    // A frame from the line whose stop bit ends at `at`.
    void lineIn(uint8_t byte, const LineFormat& sender, uint64_t at);
    uint64_t nextLineAt() const { return line_.empty() ? UINT64_MAX : line_.front().at; }
    // The earliest of: a line byte, the end of a transmitted byte, a watchdog overflow, a
    // timer event whose interrupt is enabled.
    uint64_t nextEventAt() const;
    // The interrupt requests now standing, bit n for vector n: level requests that stay while
    // their flag and enable are set. Changes only with an I/O access or a chip event.
    uint64_t interruptLines() const;
    // Processes every event at or before t, in time order. Stops at a watchdog overflow,
    // which the owner must handle (takeOverflow) by resetting the chip.
    void advanceTo(uint64_t t);
    bool overflowPending() const { return overflowAt_ != 0; }
    uint64_t takeOverflow(); // the state at which the watchdog overflowed

    // While set, line bytes go to this tap first (the boot ROM's rate measurement); it
    // returns true when it took the byte.
    std::function<bool(uint8_t, const LineFormat&, uint64_t)> rxTap;
    // The n-th line byte from now on (1 = the next) arrives with a framing error.
    void armLineError(unsigned n) { lineErrorIn_ = n; }

    // True when the CPU is only polling SSR3 for a byte: the last two SSR3 reads came from
    // the same instruction, read the same value with RDRF and the error flags clear, and no
    // write or other I/O access happened between them. Nothing else is then going on that
    // the chip could see, so running on changes nothing until a byte arrives (unless the
    // loop counts in registers, which the bus cannot see).
    bool idlePolling() const { return idle_; }
    // Nothing scheduled inside the chip: no byte in the transmitter, watchdog stopped, no
    // timer interrupt to come.
    bool quiet() const { return !sci_.transmitting() && !wdt_.running() && timerEventAt() == UINT64_MAX; }
    // True once an I/O register was accessed since the last call: only then can
    // nextEventAt() have changed (the run loop asks it again only then).
    bool ioTouched() const { return ioTouched_; }
    bool takeIoTouched() {
        const bool t = ioTouched_;
        ioTouched_ = false;
        return t;
    }

    Sci3& sci() { return sci_; }
    Watchdog& watchdog() { return wdt_; }
    FlashController& flash() { return flash_; }
    Ports& ports() { return ports_; }
    uint8_t* memory() { return mem_.data(); } // RAM and unmodelled I/O, by address
    const Trace& trace() const { return trace_; }

private:
    struct LineByte {
        uint8_t byte;
        LineFormat format;
        uint64_t at;
    };
    enum class Region { Flash, Ram, Io, Reserved };
    static Region regionOf(uint16_t addr);
    uint8_t ioRead(uint16_t addr);
    void ioWrite(uint16_t addr, uint8_t value);
    uint8_t peripheralRead(uint16_t addr);
    // False for a register (or a setting of one) the board does not model.
    bool peripheralWrite(uint16_t addr, uint8_t value);
    uint64_t timerEventAt() const;
    void takeTimerA(uint64_t t) {
        if (timerA_.takeOverflow(t)) irr1_ |= kIrrta;
    }
    void deliver(const LineByte& b);
    void sideEffect() {
        idle_ = false;
        lastSsrValid_ = false;
    }

    Trace& trace_;
    const ChipClock& clock_;
    Sci3 sci_;
    Watchdog wdt_;
    FlashController flash_;
    Ports ports_;
    TimerA timerA_;
    TimerV timerV_;
    TimerW timerW_;
    uint8_t ienr1_ = 0, irr1_ = 0;
    std::vector<uint8_t> mem_;
    std::deque<LineByte> line_;
    unsigned lineErrorIn_ = 0;
    uint64_t overflowAt_ = 0;

    bool ioTouched_ = true;
    bool idle_ = false;
    bool lastSsrValid_ = false;
    uint16_t lastSsrPc_ = 0;
    uint8_t lastSsrValue_ = 0;
};

} // namespace h8
