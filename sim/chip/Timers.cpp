#include "sim/chip/Timers.h"

#include <algorithm>

namespace h8 {

namespace {
constexpr uint64_t kNever = UINT64_MAX;
}

// ---- LazyCounter --------------------------------------------------------------------------

void LazyCounter::reset(uint64_t now, uint32_t value) {
    value_ = value & mask_;
    since_ = now;
    prescalerBase_ = now;
    divider_ = 0;
    clearAt_ = -1;
}

uint64_t LazyCounter::edgesBetween(uint64_t from, uint64_t to) const {
    if (!divider_ || to <= from) return 0;
    return (to - prescalerBase_) / divider_ - (from - prescalerBase_) / divider_;
}

uint64_t LazyCounter::timeOfEdge(uint64_t n) const {
    return ((since_ - prescalerBase_) / divider_ + n) * divider_ + prescalerBase_;
}

uint32_t LazyCounter::valueAt(uint64_t t) const {
    const uint64_t n = edgesBetween(since_, t);
    const uint64_t top = clearAt_ >= 0 ? uint64_t(clearAt_) : mask_;
    const uint64_t c = value_;
    // Edges until the count is 0 again: by the clear when it counts up to the clear value,
    // by the wrap when it starts above it.
    const uint64_t span = c <= top ? top - c + 1 : uint64_t(mask_) + 1 - c;
    if (n < span) return uint32_t(c + n);
    return uint32_t((n - span) % (top + 1));
}

uint64_t LazyCounter::edgesToValue(uint32_t v) const {
    const uint64_t top = clearAt_ >= 0 ? uint64_t(clearAt_) : mask_;
    const uint64_t c = value_;
    if (v > c && (v <= top || c > top)) return v - c;
    if (v > top) return kNever; // beyond the clear value: the cycle never gets there
    const uint64_t span = c <= top ? top - c + 1 : uint64_t(mask_) + 1 - c;
    return span + v;
}

uint64_t LazyCounter::timeOfValue(uint32_t v) const {
    if (!divider_) return kNever;
    const uint64_t n = edgesToValue(v & mask_);
    return n == kNever ? kNever : timeOfEdge(n);
}

uint64_t LazyCounter::timeOfOverflow() const {
    if (!divider_) return kNever;
    const uint64_t top = clearAt_ >= 0 ? uint64_t(clearAt_) : mask_;
    const uint64_t c = value_;
    if (c <= top && top < mask_) return kNever; // cleared before it reaches the top
    return timeOfEdge(uint64_t(mask_) + 1 - c);
}

void LazyCounter::sync(uint64_t t) {
    if (t <= since_) return;
    value_ = valueAt(t);
    since_ = t;
}

void LazyCounter::set(uint64_t now, uint32_t value) {
    sync(now);
    value_ = value & mask_;
}

void LazyCounter::setDivider(uint64_t now, uint64_t divider) {
    sync(now);
    divider_ = divider;
}

void LazyCounter::setClearAt(uint64_t now, int64_t clearAt) {
    sync(now);
    clearAt_ = clearAt;
}

// ---- Timer A ------------------------------------------------------------------------------

uint64_t TimerA::dividerOf(uint8_t tma) {
    // TMA3 = 0: prescaler S, TMA2-0 from phi/8192 down to phi/8. TMA3 = 1 counts the 32 kHz
    // subclock's prescaler W, which this board has no crystal for: the counter stands.
    static constexpr uint64_t kDividers[8] = {8192, 4096, 2048, 512, 256, 128, 32, 8};
    if (tma & 0x08) return 0;
    return kDividers[tma & 7];
}

void TimerA::reset(uint64_t now) {
    tma_ = 0;
    counter_.reset(now);
    counter_.setDivider(now, dividerOf(tma_));
    overflowed_ = false;
}

void TimerA::syncTo(uint64_t t) {
    if (counter_.timeOfOverflow() <= t) overflowed_ = true;
    counter_.sync(t);
}

uint8_t TimerA::read(uint16_t addr, uint64_t now) const {
    if (addr == kTma) return uint8_t(tma_ | 0x10); // bit 4 is reserved and reads 1
    return uint8_t(counter_.valueAt(now));
}

bool TimerA::write(uint16_t addr, uint8_t value, uint64_t now) {
    if (addr != kTma) return true; // TCA is read only
    syncTo(now);
    tma_ = uint8_t(value & 0xEF);
    counter_.setDivider(now, dividerOf(tma_));
    // TMA7-5 select the TMOW clock output, which drives no pin here.
    return !(tma_ & 0x08) && !(tma_ & 0xE0);
}

bool TimerA::takeOverflow(uint64_t t) {
    syncTo(t);
    const bool o = overflowed_;
    overflowed_ = false;
    return o;
}

// ---- Timer V ------------------------------------------------------------------------------

void TimerV::reset(uint64_t now) {
    tcrv0_ = tcsrv_ = tcrv1_ = 0;
    tcora_ = tcorb_ = 0xFF;
    readAsOne_ = 0;
    counter_.reset(now);
}

void TimerV::configure(uint64_t now) {
    // CKS2-0 = 001, 010, 011 with ICKS0: phi/4 or /8, /16 or /32, /64 or /128; 000 and 100
    // stop the clock, 101-111 count the TMCIV pin, which nothing drives here.
    const unsigned cks = tcrv0_ & 7;
    const uint64_t divider = cks >= 1 && cks <= 3 ? (uint64_t(4) << (2 * (cks - 1))) << (tcrv1_ & 1) : 0;
    counter_.setDivider(now, divider);
    const unsigned cclr = (tcrv0_ >> 3) & 3;
    counter_.setClearAt(now, cclr == 1 ? tcora_ : cclr == 2 ? tcorb_ : -1);
}

void TimerV::advanceTo(uint64_t t) {
    uint8_t set = 0;
    if (counter_.timeOfValue(tcora_) <= t) set |= kCmfa;
    if (counter_.timeOfValue(tcorb_) <= t) set |= kCmfb;
    if (counter_.timeOfOverflow() <= t) set |= kOvf;
    // A flag newly set must be read as 1 again before a 0 clears it.
    readAsOne_ &= uint8_t(~(set & ~tcsrv_));
    tcsrv_ |= set;
    counter_.sync(t);
}

uint64_t TimerV::nextEventAt() const {
    uint64_t t = kNever;
    if ((tcrv0_ & kCmiea) && !(tcsrv_ & kCmfa)) t = std::min(t, counter_.timeOfValue(tcora_));
    if ((tcrv0_ & kCmieb) && !(tcsrv_ & kCmfb)) t = std::min(t, counter_.timeOfValue(tcorb_));
    if ((tcrv0_ & kOvie) && !(tcsrv_ & kOvf)) t = std::min(t, counter_.timeOfOverflow());
    return t;
}

bool TimerV::interrupt() const {
    return ((tcsrv_ & kCmfa) && (tcrv0_ & kCmiea)) || ((tcsrv_ & kCmfb) && (tcrv0_ & kCmieb)) ||
           ((tcsrv_ & kOvf) && (tcrv0_ & kOvie));
}

uint8_t TimerV::read(uint16_t addr, uint64_t now) {
    advanceTo(now);
    switch (addr) {
    case kTcrv0: return tcrv0_;
    case kTcsrv: readAsOne_ |= tcsrv_ & 0xE0; return uint8_t(tcsrv_ | 0x10);
    case kTcora: return tcora_;
    case kTcorb: return tcorb_;
    case kTcntv: return uint8_t(counter_.valueAt(now));
    case kTcrv1: return uint8_t(tcrv1_ | 0xE2);
    default: return 0xFF;
    }
}

bool TimerV::write(uint16_t addr, uint8_t value, uint64_t now) {
    advanceTo(now);
    switch (addr) {
    case kTcrv0: tcrv0_ = value; break;
    case kTcsrv: {
        // Flags clear when 0 is written after they were read as 1; OS3-0 select the TMOV output.
        const uint8_t clear = uint8_t(~value & tcsrv_ & readAsOne_ & 0xE0);
        tcsrv_ = uint8_t((tcsrv_ & ~clear & 0xE0) | (value & 0x0F));
        readAsOne_ &= uint8_t(~clear);
        break;
    }
    case kTcora: tcora_ = value; break;
    case kTcorb: tcorb_ = value; break;
    case kTcntv: counter_.set(now, value); break;
    case kTcrv1: tcrv1_ = uint8_t(value & 0x1D); break;
    default: break;
    }
    configure(now);
    const unsigned cks = tcrv0_ & 7, cclr = (tcrv0_ >> 3) & 3;
    // Not modelled: the external clock, the TMRIV clear, the TRGV trigger and the TMOV pin.
    return cks < 5 && cclr != 3 && !(tcrv1_ & 0x04) && !(tcsrv_ & 0x0F);
}

// ---- Timer W ------------------------------------------------------------------------------

void TimerW::reset(uint64_t now) {
    tmrw_ = tcrw_ = tierw_ = tsrw_ = tior0_ = tior1_ = 0;
    for (auto& g : gr_) g = 0xFFFF;
    readAsOne_ = 0;
    counter_.reset(now);
}

bool TimerW::compares(unsigned i) const {
    const uint8_t tior = i < 2 ? tior0_ : tior1_;
    return !(tior & (i % 2 ? 0x40 : 0x04));
}

void TimerW::configure(uint64_t now) {
    // CKS2-0 = 000-011: phi, phi/2, phi/4, phi/8; 1xx counts the FTCI pin, driven by nothing here.
    const unsigned cks = (tcrw_ >> 4) & 7;
    counter_.setDivider(now, (tmrw_ & kCts) && cks < 4 ? uint64_t(1) << cks : 0);
    counter_.setClearAt(now, (tcrw_ & kCclr) ? int64_t(gr_[0]) : -1);
}

void TimerW::advanceTo(uint64_t t) {
    uint8_t set = 0;
    for (unsigned i = 0; i < 4; ++i)
        if (compares(i) && counter_.timeOfValue(gr_[i]) <= t) set |= uint8_t(1u << i);
    if (counter_.timeOfOverflow() <= t) set |= kOvf;
    readAsOne_ &= uint8_t(~(set & ~tsrw_));
    tsrw_ |= set;
    counter_.sync(t);
}

uint64_t TimerW::nextEventAt() const {
    uint64_t t = kNever;
    for (unsigned i = 0; i < 4; ++i) {
        const uint8_t bit = uint8_t(1u << i);
        if ((tierw_ & bit) && !(tsrw_ & bit) && compares(i)) t = std::min(t, counter_.timeOfValue(gr_[i]));
    }
    if ((tierw_ & kOvf) && !(tsrw_ & kOvf)) t = std::min(t, counter_.timeOfOverflow());
    return t;
}

bool TimerW::interrupt() const { return tsrw_ & tierw_ & 0x8F; }

uint16_t TimerW::readWord(uint16_t addr, uint64_t now) {
    advanceTo(now);
    if (addr < kGra) return uint16_t(counter_.valueAt(now));
    return gr_[(addr - kGra) / 2];
}

bool TimerW::writeWord(uint16_t addr, uint16_t value, uint64_t now) {
    advanceTo(now);
    if (addr < kGra) counter_.set(now, value);
    else gr_[(addr - kGra) / 2] = value;
    configure(now);
    return true;
}

uint8_t TimerW::read(uint16_t addr, uint64_t now) {
    if (isWord(addr)) {
        // The manual asks for word access to these; a byte read takes its half of the word.
        const uint16_t w = readWord(uint16_t(addr & ~1), now);
        return addr & 1 ? uint8_t(w) : uint8_t(w >> 8);
    }
    advanceTo(now);
    switch (addr) {
    case kTmrw: return uint8_t(tmrw_ | 0x48);
    case kTcrw: return tcrw_;
    case kTierw: return uint8_t(tierw_ | 0x70);
    case kTsrw: readAsOne_ |= tsrw_ & 0x8F; return uint8_t(tsrw_ | 0x70);
    case kTior0: return uint8_t(tior0_ | 0x88);
    case kTior1: return uint8_t(tior1_ | 0x88);
    default: return 0xFF;
    }
}

bool TimerW::write(uint16_t addr, uint8_t value, uint64_t now) {
    if (isWord(addr)) {
        const uint16_t even = uint16_t(addr & ~1);
        const uint16_t w = readWord(even, now);
        return writeWord(
            even, addr & 1 ? uint16_t((w & 0xFF00) | value) : uint16_t((w & 0x00FF) | value << 8), now);
    }
    advanceTo(now);
    switch (addr) {
    case kTmrw: tmrw_ = uint8_t(value & 0xB7); break;
    case kTcrw: tcrw_ = value; break;
    case kTierw: tierw_ = uint8_t(value & 0x8F); break;
    case kTsrw: {
        const uint8_t clear = uint8_t(~value & tsrw_ & readAsOne_ & 0x8F);
        tsrw_ = uint8_t(tsrw_ & ~clear);
        readAsOne_ &= uint8_t(~clear);
        break;
    }
    case kTior0: tior0_ = uint8_t(value & 0x77); break;
    case kTior1: tior1_ = uint8_t(value & 0x77); break;
    default: break;
    }
    configure(now);
    // Not modelled: PWM mode and the buffers (TMRW), the external clock, the TOx output levels
    // (TCRW), input capture and the output pins' changes on a match (TIOR).
    const bool pwmOrBuffer = tmrw_ & 0x37;
    const bool external = ((tcrw_ >> 4) & 7) >= 4;
    const bool pins = (tcrw_ & 0x0F) || ((tior0_ | tior1_) & 0x77);
    return !pwmOrBuffer && !external && !pins;
}

} // namespace h8
