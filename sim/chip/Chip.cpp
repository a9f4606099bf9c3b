#include "sim/chip/Chip.h"

#include <algorithm>

namespace h8 {

Chip::Chip(Trace& trace, const ChipClock& clock)
    : trace_(trace),
      clock_(clock),
      sci_(trace),
      wdt_(trace),
      flash_(trace, [this] { return wdt_.running(); }),
      mem_(0x10000, 0) {
    reset(false);
}

void Chip::reset(bool byOverflow) {
    sci_.reset();
    wdt_.reset(now(), byOverflow);
    flash_.reset();
    overflowAt_ = 0;
    idle_ = lastSsrValid_ = false;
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
    if (Watchdog::owns(addr)) return wdt_.read(addr, now());
    if (FlashController::ownsRegister(addr)) return flash_.readRegister(addr, now());
    return mem_[addr]; // unmodelled registers keep what was written
}

void Chip::ioWrite(uint16_t addr, uint8_t value) {
    ioTouched_ = true;
    advanceTo(now());
    if (Sci3::owns(addr)) sci_.write(addr, value, now());
    else if (Watchdog::owns(addr)) wdt_.write(addr, value, now());
    else if (FlashController::ownsRegister(addr)) flash_.writeRegister(addr, value, now());
    else mem_[addr] = value;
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
    // Word accesses to the 8-bit peripherals split into two byte accesses, upper first.
    const uint8_t hi = read8(addr);
    return uint16_t(hi << 8 | read8(uint16_t(addr + 1)));
}

void Chip::write16(uint16_t addr, uint16_t value) {
    addr &= 0xFFFE;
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
    uint64_t t = nextLineAt();
    const uint64_t ts = sci_.nextEventAt(), tw = wdt_.overflowAt();
    if (ts < t) t = ts;
    if (tw < t) t = tw;
    return t;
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
        const uint64_t tw = wdt_.overflowAt(), ts = sci_.nextEventAt(), tl = nextLineAt();
        const uint64_t next = std::min({tw, ts, tl});
        if (next > t) return;
        if (tw == next) {
            overflowAt_ = tw;
            return;
        }
        if (ts == next) {
            sci_.advanceTo(ts);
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
