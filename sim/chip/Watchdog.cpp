#include "sim/chip/Watchdog.h"

namespace h8 {

namespace {
constexpr uint8_t kInhibitBits = Watchdog::kB6wi | Watchdog::kB4wi | Watchdog::kB2wi | Watchdog::kB0wi;
}

void Watchdog::reset(uint64_t now, bool byOverflow) {
    tcsrwd_ = byOverflow ? kWrst : 0;
    tmwd_ = 0xFF;
    tcwd_ = 0;
    since_ = now;
    prescalerBase_ = now;
}

uint64_t Watchdog::clockDivider() const {
    // CKS3 = 1: phi/64 ... phi/8192. CKS3 = 0 selects the on-chip oscillator, whose rate
    // the manual gives only as a range; it is counted here like phi/8192.
    if (!(tmwd_ & 0x08)) return 8192;
    return 64ull << (tmwd_ & 0x07);
}

uint64_t Watchdog::edges(uint64_t from, uint64_t to) const {
    if (to <= from) return 0;
    const uint64_t d = clockDivider();
    return (to - prescalerBase_) / d - (from - prescalerBase_) / d;
}

uint8_t Watchdog::counter(uint64_t now) const {
    if (!running()) return tcwd_;
    return uint8_t(tcwd_ + edges(since_, now));
}

void Watchdog::freeze(uint64_t now) {
    tcwd_ = counter(now);
    since_ = now;
}

uint64_t Watchdog::overflowAt() const {
    if (!running()) return UINT64_MAX;
    const uint64_t d = clockDivider();
    const uint64_t needed = 0x100 - tcwd_;
    // The edge at which the count reaches 0x100: the needed-th prescaler edge after since_.
    const uint64_t firstEdge = ((since_ - prescalerBase_) / d + needed) * d + prescalerBase_;
    return firstEdge;
}

uint8_t Watchdog::read(uint16_t addr, uint64_t now) const {
    switch (addr) {
    case kTcsrwd: return uint8_t(tcsrwd_ | kInhibitBits);
    case kTcwd: return counter(now);
    case kTmwd: return uint8_t(tmwd_ | 0xF0);
    default: return 0xFF;
    }
}

void Watchdog::write(uint16_t addr, uint8_t value, uint64_t now) {
    const uint8_t before = read(addr, now);
    switch (addr) {
    case kTcsrwd: {
        // Each bit changes only when its write-inhibit bit is written 0 in the same byte;
        // WDON and WRST besides need TCSRWE set by an earlier write.
        const bool tcsrwe = tcsrwd_ & kTcsrwe;
        uint8_t next = tcsrwd_;
        auto take = [&](uint8_t inhibit, uint8_t bit, bool allowed) {
            if (!(value & inhibit) && allowed) next = uint8_t((next & ~bit) | (value & bit));
        };
        take(kB6wi, kTcwe, true);
        take(kB4wi, kTcsrwe, true);
        take(kB2wi, kWdon, tcsrwe);
        // WRST can only be cleared by software.
        if (!(value & kB0wi) && tcsrwe && !(value & kWrst)) next = uint8_t(next & ~kWrst);
        freeze(now);
        tcsrwd_ = next;
        if (trace_.on())
            trace_.event(now, "reg", "TCSRWD " + Trace::hex2(before) + " " + Trace::hex2(read(addr, now)));
        break;
    }
    case kTcwd:
        if (tcsrwd_ & kTcwe) {
            tcwd_ = value;
            since_ = now;
        }
        if (trace_.on())
            trace_.event(now, "reg", "TCWD " + Trace::hex2(before) + " " + Trace::hex2(read(addr, now)));
        break;
    case kTmwd:
        freeze(now);
        tmwd_ = uint8_t(value & 0x0F);
        if (trace_.on())
            trace_.event(now, "reg", "TMWD " + Trace::hex2(before) + " " + Trace::hex2(read(addr, now)));
        break;
    default: break;
    }
}

} // namespace h8
