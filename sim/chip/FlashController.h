#pragma once
// The H8/3664's 32 KB flash memory and its control registers (FLMCR1, FLMCR2, FLPWCR,
// EBR1, FENR), with the cell model and the checks of the program/program-verify procedure.
//
// Cells: a bit goes from 1 to 0 only by programming, back to 1 only by erasing. With SWE set,
// 128 consecutive byte writes from a 128-byte boundary latch a programming unit; a pulse (P
// set while SWE and PSU are set) gives each latched 0 bit its pulse time, and a bit reads 0
// once it has had enough (by default one pulse of at least 28 us). In program-verify mode
// (PV) a read after a dummy write of 0xFF returns the cells as they stand.
//
// Checks: the waits and pulse widths that the hardware manual bounds, measured in emulated
// time, the watchdog guard, the dummy write, the programming unit, over-programming, the pass
// limit and the two windows in which RTS must not run. Each breach is a violation in the trace.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "sim/chip/Trace.h"

namespace h8 {

class FlashController {
public:
    static constexpr uint32_t kSize = 0x8000, kUnit = 128;
    static constexpr uint16_t kFlmcr1 = 0xFF90, kFlmcr2 = 0xFF91, kFlpwcr = 0xFF92, kEbr1 = 0xFF93,
                              kFenr = 0xFF9B;
    // FLMCR1
    static constexpr uint8_t kSwe = 0x40, kEsu = 0x20, kPsu = 0x10, kEv = 0x08, kPv = 0x04, kE = 0x02,
                             kP = 0x01;
    static constexpr uint8_t kFlshe = 0x80; // FENR

    // Minimum waits and pulse windows, in states at 16 MHz (16 to the microsecond).
    static constexpr uint64_t kUs = 16;
    static constexpr uint64_t kWaitSwe = 1 * kUs, kWaitPsu = 50 * kUs, kWaitPClear = 5 * kUs,
                              kWaitPsuClear = 5 * kUs, kWaitPv = 4 * kUs, kWaitDummy = 2 * kUs,
                              kWaitPvClear = 2 * kUs;
    static constexpr unsigned kMaxPasses = 1000;
    static constexpr unsigned kShortPulsePasses = 6; // passes 1-6 take 30 us, later ones 200 us
    static constexpr double kDefaultProgramUs = 28;  // pulse time a cell needs by default

    FlashController(Trace& trace, std::function<bool()> watchdogRunning);

    void reset(); // registers to their initial values; cells keep their contents
    static bool ownsRegister(uint16_t addr) { return (addr >= kFlmcr1 && addr <= kEbr1) || addr == kFenr; }
    uint8_t readRegister(uint16_t addr, uint64_t now);
    void writeRegister(uint16_t addr, uint8_t value, uint64_t now);

    // CPU accesses to the flash area. Reads are plain unless PV is set.
    uint8_t read8(uint16_t addr, uint64_t now);
    uint16_t read16(uint16_t addr, uint64_t now);
    void write8(uint16_t addr, uint8_t value, uint64_t now);
    void onRts(uint16_t pc, uint64_t now);

    // True while flash reads must be seen by the controller (for the CPU's fast path).
    bool readsWatched() const { return flmcr1_ & kPv; }
    std::function<void()> onWatchChange; // PV changed

    const uint8_t* cells() const { return cells_.data(); }
    uint8_t* mutableCells() { return cells_.data(); }
    void eraseAll(); // the boot ROM's erase: every cell 1, the cell history cleared

    // Faults: bits that never program; a byte whose bits need that many pulses.
    void setStuck(uint16_t addr, uint8_t mask);
    void setSlow(uint16_t addr, unsigned pulses);

private:
    struct Cell {
        std::array<float, 8> us{};        // pulse time each bit has had
        std::array<uint16_t, 8> pulses{}; // pulses each bit has had
        uint8_t verified0 = 0;            // bits a verify read has shown programmed
        uint8_t additionalDue = 0;        // bits allowed one more pulse (the additional one)
    };
    void requireWait(uint64_t now); // checks the pending minimum wait against this action
    void setWait(const char* what, uint64_t now, uint64_t min);
    void writeFlmcr1(uint8_t value, uint64_t now);
    void endPulse(uint64_t now);
    uint8_t verifyRead(uint16_t addr, uint64_t now);
    bool registersOpen() const { return fenr_ & kFlshe; }

    Trace& trace_;
    std::function<bool()> watchdogRunning_;
    std::vector<uint8_t> cells_;
    std::vector<Cell> history_;
    std::vector<uint8_t> stuck_;
    std::vector<uint16_t> slow_;
    std::vector<unsigned> passes_;    // programming pulses per unit since the last erase
    std::vector<unsigned> passesNow_; // the same since SWE was last set (this procedure's passes)

    uint8_t flmcr1_ = 0, flmcr2_ = 0, flpwcr_ = 0, ebr1_ = 0, fenr_ = 0;

    // Pending minimum wait: the next action must come at least waitMin_ after waitSince_.
    const char* waitWhat_ = nullptr;
    uint64_t waitSince_ = 0, waitMin_ = 0;

    // Programming unit being latched.
    std::array<uint8_t, kUnit> latch_{};
    uint16_t latchBase_ = 0;
    unsigned latchCount_ = 0;
    bool latchBroken_ = false;
    bool transferDone_ = false; // 128 bytes latched, P not yet cleared: no RTS allowed
    uint64_t pSetAt_ = 0;

    // Verify.
    bool dummyArmed_ = false; // a dummy write is waiting for its verify read
    uint16_t dummyGroup_ = 0; // the 4-byte group it opened
    bool groupOpen_ = false;  // reads of dummyGroup_ are verify reads
};

} // namespace h8
