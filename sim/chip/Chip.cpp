#include "sim/chip/Chip.h"

#include <algorithm>

namespace h8 {

namespace {

// Registers the board does not model, with the reset values they read as. The rest of the
// internal I/O space that no block claims reads H'FF.
struct Unmodelled {
    uint16_t addr;
    uint8_t reset;
};
constexpr Unmodelled kUnmodelled[] = {
    // A/D converter: ADDRA-ADDRD, ADCSR, ADCR
    {0xFFB0, 0x00},
    {0xFFB1, 0x00},
    {0xFFB2, 0x00},
    {0xFFB3, 0x00},
    {0xFFB4, 0x00},
    {0xFFB5, 0x00},
    {0xFFB6, 0x00},
    {0xFFB7, 0x00},
    {0xFFB8, 0x00},
    {0xFFB9, 0x7E},
    // address break: ABRKCR, ABRKSR, BARH, BARL, BDRH, BDRL
    {0xFFC8, 0x30},
    {0xFFC9, 0x3F},
    {0xFFCA, 0xFF},
    {0xFFCB, 0xFF},
    {0xFFCC, 0xFF},
    {0xFFCD, 0xFF},
    // SYSCR1, SYSCR2 (standby and clock modes), IEGR1, IEGR2 (IRQ edges), IWPR (wake-up flags),
    // MSTCR1 (module standby)
    {0xFFF0, 0x00},
    {0xFFF1, 0x10},
    {0xFFF2, 0x70},
    {0xFFF3, 0xC0},
    {0xFFF8, 0xC0},
    {0xFFF9, 0x00},
};

const Unmodelled* unmodelled(uint16_t addr) {
    for (const auto& u : kUnmodelled)
        if (u.addr == addr) return &u;
    return nullptr;
}

} // namespace

Chip::Chip(Trace& trace, const ChipClock& clock)
    : trace_(trace),
      clock_(clock),
      sci_(trace),
      wdt_(trace),
      flash_(trace, [this] { return wdt_.running(); }),
      ports_(trace),
      mem_(0x10000, 0) {
    reset(false);
}

void Chip::reset(bool byOverflow) {
    sci_.reset();
    wdt_.reset(now(), byOverflow);
    flash_.reset();
    ports_.reset();
    timerA_.reset(now());
    timerV_.reset(now());
    timerW_.reset(now());
    ienr1_ = irr1_ = 0;
    for (const auto& u : kUnmodelled) mem_[u.addr] = u.reset;
    overflowAt_ = 0;
    idle_ = lastSsrValid_ = false;
}

uint64_t Chip::timerEventAt() const {
    uint64_t t = std::min(timerV_.nextEventAt(), timerW_.nextEventAt());
    // IRRTA is computed when read; only an enabled Timer A interrupt needs the overflow's time.
    if ((ienr1_ & kIenta) && !(irr1_ & kIrrta)) t = std::min(t, timerA_.nextOverflowAt());
    return t;
}

uint64_t Chip::interruptLines() const {
    uint64_t lines = 0;
    if ((ienr1_ & kIenta) && (irr1_ & kIrrta)) lines |= uint64_t(1) << kVectorTimerA;
    if (timerW_.interrupt()) lines |= uint64_t(1) << kVectorTimerW;
    if (timerV_.interrupt()) lines |= uint64_t(1) << kVectorTimerV;
    if (sci_.interrupt()) lines |= uint64_t(1) << kVectorSci3;
    return lines;
}

uint8_t Chip::peripheralRead(uint16_t addr) {
    const uint64_t t = now();
    if (Watchdog::owns(addr)) return wdt_.read(addr, t);
    if (FlashController::ownsRegister(addr)) return flash_.readRegister(addr, t);
    if (Ports::owns(addr)) return ports_.read(addr);
    if (TimerA::owns(addr)) return timerA_.read(addr, t);
    if (TimerV::owns(addr)) return timerV_.read(addr, t);
    if (TimerW::owns(addr)) return timerW_.read(addr, t);
    if (addr == kIenr1) return uint8_t(ienr1_ | 0x10); // bit 4 is reserved and reads 1
    if (addr == kIrr1) {
        takeTimerA(t);
        return uint8_t(irr1_ | 0x30); // bits 5 and 4 are reserved and read 1
    }
    if (const Unmodelled* u = unmodelled(addr)) return u->reset;
    return 0xFF;
}

bool Chip::peripheralWrite(uint16_t addr, uint8_t value) {
    const uint64_t t = now();
    if (Watchdog::owns(addr)) wdt_.write(addr, value, t);
    else if (FlashController::ownsRegister(addr)) flash_.writeRegister(addr, value, t);
    else if (Ports::owns(addr)) return ports_.write(addr, value, t);
    else if (TimerA::owns(addr)) {
        takeTimerA(t);
        return timerA_.write(addr, value, t);
    } else if (TimerV::owns(addr)) return timerV_.write(addr, value, t);
    else if (TimerW::owns(addr)) return timerW_.write(addr, value, t);
    else if (addr == kIenr1) {
        ienr1_ = uint8_t(value & 0xEF);
        // Only Timer A's enable has a source here: no IRQ, wake-up pin or direct transition.
        return !(ienr1_ & ~kIenta);
    } else if (addr == kIrr1) {
        // A flag clears when 0 is written to it; writing 1 sets nothing.
        takeTimerA(t);
        irr1_ &= uint8_t(value | 0x30);
    } else return false;
    return true;
}

Chip::Region Chip::regionOf(uint16_t addr) {
    if (addr < FlashController::kSize) return Region::Flash;
    if (addr >= kRamStart && addr < kRamEnd) return Region::Ram;
    if (addr >= 0xFF80 || (addr >= 0xF020 && addr <= 0xF0FF)) return Region::Io;
    return Region::Reserved;
}

unsigned Chip::waitStates(uint16_t addr) {
    // SCI3's registers take 3 states per access, one more than on-chip memory.
    return Sci3::owns(addr) ? 1 : 0;
}

uint8_t Chip::ioRead(uint16_t addr) {
    ioTouched_ = true;
    advanceTo(now());
    if (Sci3::owns(addr)) {
        const uint8_t v = sci_.read(addr, now());
        if (addr == Sci3::kSsr) {
            const uint16_t pc = clock_.pc();
            const bool waiting = !(v & (Sci3::kRdrf | Sci3::kOer | Sci3::kFer | Sci3::kPer));
            idle_ = waiting && lastSsrValid_ && pc == lastSsrPc_ && v == lastSsrValue_;
            lastSsrValid_ = waiting;
            lastSsrPc_ = pc;
            lastSsrValue_ = v;
        } else {
            sideEffect();
        }
        return v;
    }
    sideEffect();
    return peripheralRead(addr);
}

void Chip::ioWrite(uint16_t addr, uint8_t value) {
    ioTouched_ = true;
    advanceTo(now());
    if (Sci3::owns(addr)) sci_.write(addr, value, now());
    else if (!peripheralWrite(addr, value) && trace_.on())
        trace_.event(now(), "unmodelled", Trace::hex4(addr) + " " + Trace::hex2(value));
}

uint8_t Chip::read8(uint16_t addr) {
    switch (regionOf(addr)) {
    case Region::Flash: return flash_.read8(addr, now());
    case Region::Ram: return mem_[addr];
    case Region::Io: return ioRead(addr);
    case Region::Reserved: break;
    }
    trace_.event(now(), "reserved", Trace::hex4(addr) + " r");
    return 0xFF;
}

void Chip::write8(uint16_t addr, uint8_t value) {
    sideEffect();
    switch (regionOf(addr)) {
    case Region::Flash: flash_.write8(addr, value, now()); return;
    case Region::Ram: mem_[addr] = value; return;
    case Region::Io: ioWrite(addr, value); return;
    case Region::Reserved: break;
    }
    trace_.event(now(), "reserved", Trace::hex4(addr) + " w " + Trace::hex2(value));
}

uint16_t Chip::read16(uint16_t addr) {
    addr &= 0xFFFE;
    if (regionOf(addr) == Region::Flash) return flash_.read16(addr, now());
    if (TimerW::owns(addr) && TimerW::isWord(addr)) {
        // Timer W's counter and general registers sit on the 16-bit bus: one access.
        ioTouched_ = true;
        sideEffect();
        advanceTo(now());
        return timerW_.readWord(addr, now());
    }
    // Word accesses to the 8-bit peripherals split into two byte accesses, upper first.
    const uint8_t hi = read8(addr);
    return uint16_t(hi << 8 | read8(uint16_t(addr + 1)));
}

void Chip::write16(uint16_t addr, uint16_t value) {
    addr &= 0xFFFE;
    if (TimerW::owns(addr) && TimerW::isWord(addr)) {
        ioTouched_ = true;
        sideEffect();
        advanceTo(now());
        timerW_.writeWord(addr, value, now());
        return;
    }
    write8(addr, uint8_t(value >> 8));
    write8(uint16_t(addr + 1), uint8_t(value));
}

void Chip::onRts(uint16_t pcOfRts) { flash_.onRts(pcOfRts, now()); }

void Chip::lineIn(uint8_t byte, const LineFormat& sender, uint64_t at) {
    // Bytes come in order of their stop bits; keep it so whatever the caller does.
    LineByte b{byte, sender, at};
    auto pos = std::upper_bound(line_.begin(), line_.end(), at,
                                [](uint64_t t, const LineByte& x) { return t < x.at; });
    line_.insert(pos, b);
    ioTouched_ = true;
}

uint64_t Chip::nextEventAt() const {
    return std::min({nextLineAt(), sci_.nextEventAt(), wdt_.overflowAt(), timerEventAt()});
}

void Chip::deliver(const LineByte& b) {
    sideEffect();
    if (rxTap && rxTap(b.byte, b.format, b.at)) return;
    bool broken = false;
    if (lineErrorIn_ && --lineErrorIn_ == 0) broken = true;
    sci_.receive(b.byte, b.format, b.at, broken);
}

void Chip::advanceTo(uint64_t t) {
    while (!overflowAt_) {
        const uint64_t tw = wdt_.overflowAt(), ts = sci_.nextEventAt(), tl = nextLineAt(),
                       tt = timerEventAt();
        const uint64_t next = std::min({tw, ts, tl, tt});
        if (next > t) return;
        if (tw == next) {
            overflowAt_ = tw;
            return;
        }
        if (ts == next) {
            // The end of a byte changes SSR3 (TDRE, TEND): a poll loop may see something new.
            sci_.advanceTo(ts);
            sideEffect();
            continue;
        }
        if (tt == next) {
            takeTimerA(tt);
            timerV_.advanceTo(tt);
            timerW_.advanceTo(tt);
            continue;
        }
        const LineByte b = line_.front();
        line_.pop_front();
        deliver(b);
    }
}

uint64_t Chip::takeOverflow() {
    const uint64_t at = overflowAt_;
    overflowAt_ = 0;
    return at;
}

} // namespace h8
