#include "sim/chip/FlashController.h"

#include <algorithm>
#include <bit>
#include <string>

namespace h8 {

namespace {

std::string usText(uint64_t states) { return Trace::us(states); }

const char* bitName(uint8_t bit) {
    switch (bit) {
    case FlashController::kSwe: return "SWE";
    case FlashController::kEsu: return "ESU";
    case FlashController::kPsu: return "PSU";
    case FlashController::kEv: return "EV";
    case FlashController::kPv: return "PV";
    case FlashController::kE: return "E";
    case FlashController::kP: return "P";
    default: return "?";
    }
}

// The H8/3664's erase blocks, selected by EBR1 bits 0 to 4.
struct Block {
    uint16_t start;
    uint32_t end;
};
constexpr Block kBlocks[] = {
    {0x0000, 0x0400}, {0x0400, 0x0800}, {0x0800, 0x0C00}, {0x0C00, 0x1000}, {0x1000, 0x8000}};

} // namespace

FlashController::FlashController(Trace& trace, std::function<bool()> watchdogRunning)
    : trace_(trace),
      watchdogRunning_(std::move(watchdogRunning)),
      cells_(kSize, 0xFF),
      history_(kSize),
      stuck_(kSize, 0),
      slow_(kSize, 0),
      passes_(kSize / kUnit, 0),
      passesNow_(kSize / kUnit, 0) {
    latch_.fill(0xFF);
}

void FlashController::reset() {
    const bool pvWas = flmcr1_ & kPv;
    flmcr1_ = flmcr2_ = flpwcr_ = ebr1_ = fenr_ = 0;
    waitWhat_ = nullptr;
    latch_.fill(0xFF);
    latchCount_ = 0;
    latchBroken_ = false;
    transferDone_ = false;
    dummyArmed_ = groupOpen_ = false;
    if (pvWas && onWatchChange) onWatchChange();
}

void FlashController::eraseAll() {
    std::fill(cells_.begin(), cells_.end(), 0xFF);
    std::fill(history_.begin(), history_.end(), Cell{});
    std::fill(passes_.begin(), passes_.end(), 0u);
}

void FlashController::setStuck(uint16_t addr, uint8_t mask) { stuck_[addr % kSize] |= mask; }
void FlashController::setSlow(uint16_t addr, unsigned pulses) { slow_[addr % kSize] = uint16_t(pulses); }

void FlashController::setWait(const char* what, uint64_t now, uint64_t min) {
    waitWhat_ = what;
    waitSince_ = now;
    waitMin_ = min;
}

void FlashController::requireWait(uint64_t now) {
    if (waitWhat_ && now - waitSince_ < waitMin_)
        trace_.violation(now, waitWhat_, usText(now - waitSince_) + " < " + usText(waitMin_));
    waitWhat_ = nullptr;
}

uint8_t FlashController::readRegister(uint16_t addr, uint64_t) {
    if (addr == kFenr) return fenr_;
    if (!registersOpen()) return 0; // FLSHE = 0: the control registers are not accessible
    switch (addr) {
    case kFlmcr1: return flmcr1_;
    case kFlmcr2: return flmcr2_;
    case kFlpwcr: return flpwcr_;
    case kEbr1: return ebr1_;
    default: return 0;
    }
}

void FlashController::writeRegister(uint16_t addr, uint8_t value, uint64_t now) {
    const char* name = addr == kFlmcr1   ? "FLMCR1"
                       : addr == kFlmcr2 ? "FLMCR2"
                       : addr == kFlpwcr ? "FLPWCR"
                       : addr == kEbr1   ? "EBR1"
                                         : "FENR";
    const uint8_t before = readRegister(addr, now);
    if (addr != kFenr && !registersOpen()) {
        trace_.event(now, "ignored", std::string(name) + " " + Trace::hex2(value) + " flshe-off");
        return;
    }
    switch (addr) {
    case kFenr: fenr_ = value & kFlshe; break;
    case kFlmcr1: writeFlmcr1(value, now); break;
    case kFlmcr2: break; // FLER is read only, the other bits are reserved
    case kFlpwcr: flpwcr_ = value & 0x80; break;
    case kEbr1: ebr1_ = value & 0x1F; break;
    default: break;
    }
    if (trace_.on())
        trace_.event(now, "reg",
                     std::string(name) + " " + Trace::hex2(before) + " " +
                         Trace::hex2(readRegister(addr, now)));
}

void FlashController::writeFlmcr1(uint8_t value, uint64_t now) {
    value &= 0x7F;
    const uint8_t old = flmcr1_;
    const uint8_t changed = old ^ value;
    if (!changed) return;
    if (std::popcount(changed) > 1)
        trace_.violation(now, "sequence",
                         "FLMCR1 " + Trace::hex2(old) + " to " + Trace::hex2(value) +
                             ": more than one bit at a time");
    auto sets = [&](uint8_t bit) { return (changed & bit) && (value & bit); };
    auto clears = [&](uint8_t bit) { return (changed & bit) && !(value & bit); };
    auto need = [&](uint8_t bit, uint8_t required) {
        const unsigned missing = required & ~value;
        if (missing) // name the first bit that should have been set before
            trace_.violation(now, "sequence",
                             std::string(bitName(bit)) + " set without " +
                                 bitName(uint8_t(missing & (~missing + 1))));
    };

    if (sets(kSwe)) {
        setWait("swe-wait", now, kWaitSwe);
        std::fill(passesNow_.begin(), passesNow_.end(), 0u);
    }
    if (sets(kPsu)) {
        need(kPsu, kSwe);
        requireWait(now);
        setWait("psu-wait", now, kWaitPsu);
    }
    if (sets(kP)) {
        need(kP, kSwe | kPsu);
        requireWait(now);
        if (!watchdogRunning_())
            trace_.violation(now, "wdt-off",
                             "pulse on " + Trace::hex4(latchBase_) + " while the watchdog is stopped");
        if (latchCount_ != kUnit || latchBroken_)
            trace_.violation(now, "unit",
                             Trace::hex4(latchBase_) + " pulsed after " + std::to_string(latchCount_) +
                                 " writes, not 128 from a 128-byte boundary");
        pSetAt_ = now;
    }
    if (clears(kP)) endPulse(now);
    if (clears(kPsu)) {
        if (value & kP) trace_.violation(now, "sequence", "PSU cleared while P is set");
        requireWait(now);
        setWait("psu-clear-wait", now, kWaitPsuClear);
    }
    if (sets(kPv)) {
        need(kPv, kSwe);
        if (value & (kPsu | kP)) trace_.violation(now, "sequence", "PV set while PSU or P is set");
        requireWait(now);
        setWait("pv-wait", now, kWaitPv);
    }
    if (clears(kPv)) {
        if (dummyArmed_)
            trace_.violation(now, "verify-without-dummy",
                             Trace::hex4(dummyGroup_) + " dummy write never read");
        requireWait(now);
        dummyArmed_ = groupOpen_ = false;
        setWait("pv-clear-wait", now, kWaitPvClear);
    }
    if (sets(kEsu)) need(kEsu, kSwe);
    if (sets(kEv)) need(kEv, kSwe);
    if (sets(kE)) {
        need(kE, kSwe | kEsu);
        pSetAt_ = now;
    }
    if (clears(kE) && (old & kSwe) && (old & kEsu)) {
        // An erase pulse erases the blocks EBR1 selects. The erase procedure's own bounds
        // are not checked: the write-control program never erases, the boot ROM does.
        for (unsigned b = 0; b < 5; ++b) {
            if (!(ebr1_ & (1u << b))) continue;
            std::fill(cells_.begin() + kBlocks[b].start, cells_.begin() + kBlocks[b].end, 0xFF);
            std::fill(history_.begin() + kBlocks[b].start, history_.begin() + kBlocks[b].end, Cell{});
        }
        trace_.event(now, "erase-pulse", "EBR1 " + Trace::hex2(ebr1_) + " " + usText(now - pSetAt_));
    }
    if (clears(kSwe)) {
        if (value & (kPsu | kP | kPv | kEsu | kE | kEv))
            trace_.violation(now, "sequence", "SWE cleared while FLMCR1 is " + Trace::hex2(value));
        requireWait(now);
        latchCount_ = 0;
        latchBroken_ = transferDone_ = false;
        latch_.fill(0xFF);
    }
    flmcr1_ = value;
    if ((changed & kPv) && onWatchChange) onWatchChange();
}

void FlashController::endPulse(uint64_t now) {
    const uint64_t width = now - pSetAt_;
    const uint16_t unit = latchBase_;
    if (trace_.on()) trace_.event(now, "pulse", Trace::hex4(unit) + " " + usText(width));
    const bool in30 = width >= 28 * kUs && width <= 32 * kUs;
    const bool in200 = width >= 198 * kUs && width <= 202 * kUs;
    const bool in10 = width >= 8 * kUs && width <= 12 * kUs;
    // The latch tells the two kinds of pulse apart: the additional pulse (10 us) goes only to
    // bits that have just verified as programmed; a programming pulse (30 or 200 us) to bits
    // that still read 1. A latch without a 0 bit programs nothing and may be either.
    bool anyZero = false, allDue = true;
    for (unsigned i = 0; i < kUnit; ++i) {
        const uint16_t a = uint16_t((unit + i) % kSize);
        const uint8_t zeros = uint8_t(~latch_[i]);
        if (!zeros) continue;
        anyZero = true;
        if ((zeros & history_[a].additionalDue) != zeros) allDue = false;
    }
    const bool additional = anyZero ? allDue : width < 20 * kUs;
    const bool widthOk = !anyZero ? (in30 || in200 || in10) : additional ? in10 : (in30 || in200);
    if (!widthOk)
        trace_.violation(now, "pulse-width",
                         Trace::hex4(unit) + " " + usText(width) +
                             (!anyZero     ? " outside 28-32, 198-202 and 8-12 us"
                              : additional ? " additional pulse outside 8-12 us"
                                           : " programming pulse outside 28-32 and 198-202 us"));
    const float us = float(width) / float(kUs);

    uint8_t overBits = 0;
    uint16_t overAt = 0;
    for (unsigned i = 0; i < kUnit; ++i) {
        const uint16_t a = uint16_t((unit + i) % kSize);
        const uint8_t zeros = uint8_t(~latch_[i]);
        Cell& h = history_[a];
        const uint8_t already = zeros & uint8_t(~cells_[a]);
        const uint8_t allowed = additional ? h.additionalDue : 0;
        if ((already & ~allowed) && !overBits) {
            overBits = already & uint8_t(~allowed);
            overAt = a;
        }
        const uint8_t fresh = zeros & cells_[a];
        for (unsigned b = 0; b < 8; ++b) {
            const uint8_t m = uint8_t(1u << b);
            if (!(fresh & m)) continue;
            h.us[b] += us;
            ++h.pulses[b];
            if (!(stuck_[a] & m) && h.us[b] >= kDefaultProgramUs && h.pulses[b] >= slow_[a])
                cells_[a] &= uint8_t(~m);
        }
        h.additionalDue = 0; // the additional pulse must be the next one, or none
    }
    if (overBits)
        trace_.violation(now, "overprogram",
                         Trace::hex4(overAt) + " bits " + Trace::hex2(overBits) + " already read programmed");
    if (!additional) {
        // The manual's table of pulse widths: 30 us for passes 1 to 6, 200 us from pass 7.
        const unsigned pass = ++passesNow_[unit / kUnit];
        if (anyZero && widthOk && (pass <= kShortPulsePasses ? in200 : in30))
            trace_.violation(now, "pulse-width",
                             Trace::hex4(unit) + " " + usText(width) + " in pass " + std::to_string(pass) +
                                 ": 30 us for passes 1-6, 200 us from pass 7");
        unsigned& n = passes_[unit / kUnit];
        if (++n == kMaxPasses + 1)
            trace_.violation(now, "passes",
                             Trace::hex4(unit) + " more than " + std::to_string(kMaxPasses) +
                                 " programming passes");
    }
    latch_.fill(0xFF);
    latchCount_ = 0;
    latchBroken_ = transferDone_ = false;
    setWait("p-clear-wait", now, kWaitPClear);
}

void FlashController::write8(uint16_t addr, uint8_t value, uint64_t now) {
    addr %= kSize;
    if (!(flmcr1_ & kSwe)) {
        trace_.event(now, "romwrite", Trace::hex4(addr) + " " + Trace::hex2(value));
        return;
    }
    if (flmcr1_ & kPv) {
        requireWait(now);
        if (value != 0xFF)
            trace_.violation(now, "dummy-write",
                             Trace::hex4(addr) + " " + Trace::hex2(value) + " instead of FF");
        if (dummyArmed_)
            trace_.violation(now, "verify-without-dummy",
                             Trace::hex4(dummyGroup_) + " dummy write never read");
        dummyArmed_ = groupOpen_ = true;
        dummyGroup_ = uint16_t(addr & ~3u);
        setWait("dummy-wait", now, kWaitDummy);
        return;
    }
    if (flmcr1_ & (kPsu | kP | kE | kEsu)) {
        trace_.violation(now, "sequence",
                         "write to " + Trace::hex4(addr) + " while FLMCR1 is " + Trace::hex2(flmcr1_));
        return;
    }
    requireWait(now);
    if (latchCount_ == 0) {
        latchBase_ = uint16_t(addr & ~(kUnit - 1));
        if (addr & (kUnit - 1)) {
            trace_.violation(now, "unit", Trace::hex4(addr) + " does not start on a 128-byte boundary");
            latchBroken_ = true;
        }
    } else if (!latchBroken_) {
        if (latchCount_ >= kUnit) {
            trace_.violation(now, "unit",
                             Trace::hex4(addr) + " is write " + std::to_string(latchCount_ + 1) +
                                 " to the unit at " + Trace::hex4(latchBase_));
            latchBroken_ = true;
        } else if (addr != latchBase_ + latchCount_) {
            trace_.violation(now, "unit",
                             Trace::hex4(addr) + " follows " + Trace::hex4(latchBase_ + latchCount_ - 1) +
                                 ": writes not consecutive");
            latchBroken_ = true;
        }
    }
    if ((addr & ~(kUnit - 1)) == latchBase_) latch_[addr & (kUnit - 1)] = value;
    else latchBroken_ = true;
    ++latchCount_;
    if (latchCount_ == kUnit) transferDone_ = true;
}

uint8_t FlashController::verifyRead(uint16_t addr, uint64_t now) {
    if (groupOpen_ && uint16_t(addr & ~3u) == dummyGroup_) {
        if (dummyArmed_) requireWait(now);
        dummyArmed_ = false;
    } else {
        trace_.violation(now, "verify-without-dummy",
                         Trace::hex4(addr) + " read without its dummy write of FF");
    }
    Cell& h = history_[addr];
    const uint8_t newly = uint8_t(~cells_[addr]) & uint8_t(~h.verified0);
    h.additionalDue |= newly;
    h.verified0 |= newly;
    return cells_[addr];
}

uint8_t FlashController::read8(uint16_t addr, uint64_t now) {
    addr %= kSize;
    if (!(flmcr1_ & kPv)) return cells_[addr];
    const uint8_t v = verifyRead(addr, now);
    if (trace_.on()) trace_.event(now, "verify", Trace::hex4(addr) + " " + Trace::hex2(v));
    return v;
}

uint16_t FlashController::read16(uint16_t addr, uint64_t now) {
    addr = uint16_t(addr % kSize & ~1u);
    if (!(flmcr1_ & kPv)) return uint16_t(cells_[addr] << 8 | cells_[addr + 1]);
    const uint8_t hi = verifyRead(addr, now);
    // Both bytes of one word read belong to one access: the second needs no dummy write of its own.
    Cell& h = history_[addr + 1];
    const uint8_t newly = uint8_t(~cells_[addr + 1]) & uint8_t(~h.verified0);
    h.additionalDue |= newly;
    h.verified0 |= newly;
    const uint16_t v = uint16_t(hi << 8 | cells_[addr + 1]);
    if (trace_.on()) trace_.event(now, "verify", Trace::hex4(addr) + " " + Trace::hex4(v));
    return v;
}

void FlashController::onRts(uint16_t pc, uint64_t now) {
    if (transferDone_)
        trace_.violation(now, "rts",
                         "at " + Trace::hex4(pc) + " between the 128-byte transfer and clearing P");
    if (dummyArmed_)
        trace_.violation(now, "rts",
                         "at " + Trace::hex4(pc) + " between the dummy write and the verify read");
}

} // namespace h8
