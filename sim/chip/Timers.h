#pragma once
// The H8/3664's timers for a user program: Timer A (8-bit interval timer), Timer V (8-bit,
// two compare registers) and Timer W (16-bit, four general registers in output compare).
// Every counter is lazy: it keeps its value and the state at which it last changed, counts
// the edges of its clock since then, and computes when its next event falls; nothing ticks
// per state. A flag whose interrupt is disabled is computed when the register is read, so
// only an enabled interrupt puts an event into the chip's schedule.
#include <cstdint>

namespace h8 {

// An up-counter of `mask + 1` values, clocked by the edges of phi / divider (0: stopped),
// counted from the free-running prescaler that starts at `prescalerBase`. `clearAt` >= 0
// makes the count return to 0 on the edge after it equals clearAt (a compare-match clear).
class LazyCounter {
public:
    explicit LazyCounter(uint32_t mask) : mask_(mask) {}

    void reset(uint64_t now, uint32_t value = 0);
    uint32_t valueAt(uint64_t t) const;
    void set(uint64_t now, uint32_t value); // a write to the counter
    void setDivider(uint64_t now, uint64_t divider);
    void setClearAt(uint64_t now, int64_t clearAt);
    uint64_t divider() const { return divider_; }

    // The first state after the last change at which the count becomes `v` (UINT64_MAX: never).
    uint64_t timeOfValue(uint32_t v) const;
    // The first state after the last change at which the count wraps from the top to 0.
    uint64_t timeOfOverflow() const;
    // Makes `t` the new reference point (after the events up to t are accounted for).
    void sync(uint64_t t);

private:
    uint64_t edgesBetween(uint64_t from, uint64_t to) const; // edges in (from, to]
    uint64_t timeOfEdge(uint64_t n) const;                   // the n-th edge after since_
    uint64_t edgesToValue(uint32_t v) const;                 // UINT64_MAX: never

    uint32_t mask_;
    uint32_t value_ = 0;
    uint64_t since_ = 0;
    uint64_t prescalerBase_ = 0;
    uint64_t divider_ = 0;
    int64_t clearAt_ = -1;
};

// Timer A in interval mode: TMA selects phi/8192 ... phi/8 from prescaler S, TCA counts up,
// and each overflow sets IRRTA in IRR1 (held by the interrupt controller, which reads it here).
class TimerA {
public:
    static constexpr uint16_t kTma = 0xFFA6, kTca = 0xFFA7;
    static bool owns(uint16_t addr) { return addr == kTma || addr == kTca; }

    void reset(uint64_t now);
    uint8_t read(uint16_t addr, uint64_t now) const;
    // False when the value asks for what the board does not model (the 32 kHz time base).
    bool write(uint16_t addr, uint8_t value, uint64_t now);

    // True when an overflow came between the last call and t (the IRRTA setting condition).
    bool takeOverflow(uint64_t t);
    uint64_t nextOverflowAt() const { return counter_.timeOfOverflow(); }
    static uint64_t dividerOf(uint8_t tma);

private:
    void syncTo(uint64_t t); // notes an overflow up to t

    uint8_t tma_ = 0;
    bool overflowed_ = false;
    LazyCounter counter_{0xFF};
};

// Timer V: TCNTV counts phi/4 ... phi/128 as CKS2-0 and ICKS0 select; compare matches with
// TCORA and TCORB set CMFA and CMFB, the overflow OVF; CCLR1-0 clears on a match. The
// interrupt (vector 22) is CMFA & CMIEA | CMFB & CMIEB | OVF & OVIE.
class TimerV {
public:
    static constexpr uint16_t kTcrv0 = 0xFFA0, kTcsrv = 0xFFA1, kTcora = 0xFFA2, kTcorb = 0xFFA3,
                              kTcntv = 0xFFA4, kTcrv1 = 0xFFA5;
    static constexpr uint8_t kCmieb = 0x80, kCmiea = 0x40, kOvie = 0x20; // TCRV0
    static constexpr uint8_t kCmfb = 0x80, kCmfa = 0x40, kOvf = 0x20;    // TCSRV
    static bool owns(uint16_t addr) { return addr >= kTcrv0 && addr <= kTcrv1; }

    void reset(uint64_t now);
    uint8_t read(uint16_t addr, uint64_t now);
    // False when the value asks for what the board does not model (external clock, TMRIV clear,
    // TRGV trigger).
    bool write(uint16_t addr, uint8_t value, uint64_t now);

    void advanceTo(uint64_t t);   // sets the flags of the events up to t
    uint64_t nextEventAt() const; // the next event whose interrupt is enabled and flag clear
    bool interrupt() const;

private:
    void configure(uint64_t now);

    uint8_t tcrv0_ = 0, tcsrv_ = 0, tcora_ = 0xFF, tcorb_ = 0xFF, tcrv1_ = 0;
    uint8_t readAsOne_ = 0;
    LazyCounter counter_{0xFF};
};

// Timer W: TCNT counts phi, phi/2, phi/4 or phi/8 while CTS is set; GRA-GRD in output compare
// set IMFA-IMFD on a match, the overflow OVF; CCLR clears TCNT on compare match A. The
// interrupt (vector 21) is each flag and its enable in TIERW. Output pins are not driven.
class TimerW {
public:
    static constexpr uint16_t kTmrw = 0xFF80, kTcrw = 0xFF81, kTierw = 0xFF82, kTsrw = 0xFF83,
                              kTior0 = 0xFF84, kTior1 = 0xFF85, kTcnt = 0xFF86, kGra = 0xFF88, kGrb = 0xFF8A,
                              kGrc = 0xFF8C, kGrd = 0xFF8E;
    static constexpr uint8_t kCts = 0x80;                                                         // TMRW
    static constexpr uint8_t kCclr = 0x80;                                                        // TCRW
    static constexpr uint8_t kOvf = 0x80, kImfd = 0x08, kImfc = 0x04, kImfb = 0x02, kImfa = 0x01; // TSRW
    static bool owns(uint16_t addr) { return addr >= kTmrw && addr <= kGrd + 1; }
    static bool isWord(uint16_t addr) { return addr >= kTcnt; } // TCNT and GRA-GRD

    void reset(uint64_t now);
    uint8_t read(uint16_t addr, uint64_t now);
    bool write(uint16_t addr, uint8_t value, uint64_t now);
    uint16_t readWord(uint16_t addr, uint64_t now);
    bool writeWord(uint16_t addr, uint16_t value, uint64_t now);

    void advanceTo(uint64_t t);
    uint64_t nextEventAt() const;
    bool interrupt() const;

private:
    void configure(uint64_t now);
    bool compares(unsigned i) const; // GR i is in output compare (TIOR IOx2 = 0)

    uint8_t tmrw_ = 0, tcrw_ = 0, tierw_ = 0, tsrw_ = 0, tior0_ = 0, tior1_ = 0;
    uint16_t gr_[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    uint8_t readAsOne_ = 0;
    LazyCounter counter_{0xFFFF};
};

} // namespace h8
