#include "sim/chip/Sci3.h"

namespace h8 {

namespace {
constexpr uint8_t kClearable = Sci3::kTdre | Sci3::kRdrf | Sci3::kOer | Sci3::kFer | Sci3::kPer | Sci3::kTend;
}

void Sci3::reset() {
    smr_ = 0;
    brr_ = 0xFF;
    scr_ = 0;
    tdr_ = 0xFF;
    ssr_ = 0x84;
    rdr_ = 0;
    readAsOne_ = 0;
    tsrBusy_ = false;
}

uint64_t Sci3::statesPerBit() const {
    // B = phi / (64 * 2^(2n-1) * (N+1)): 32 * 4^n * (N+1) states per bit.
    return (32ull << (2 * (smr_ & 3))) * (uint64_t(brr_) + 1);
}

LineFormat Sci3::format() const {
    LineFormat f;
    f.statesPerBit = double(statesPerBit());
    f.dataBits = (smr_ & kChr) ? 7 : 8;
    f.parity = (smr_ & kPe) ? ((smr_ & kPm) ? 'O' : 'E') : 'N';
    f.stopBits = (smr_ & kStop) ? 2 : 1;
    return f;
}

uint64_t Sci3::frameStates() const {
    const LineFormat f = format();
    const unsigned bits = f.frameBits() + ((smr_ & kMp) ? 1 : 0);
    return bits * statesPerBit();
}

void Sci3::setFlags(uint8_t flags) {
    readAsOne_ &= uint8_t(~(flags & ~ssr_)); // a flag newly set must be read again before 0 clears it
    ssr_ |= flags;
}

void Sci3::clearFlags(uint8_t flags) {
    ssr_ &= uint8_t(~flags);
    readAsOne_ &= uint8_t(~flags);
}

void Sci3::loadShiftRegister(uint64_t now) {
    tsr_ = tdr_;
    tsrBusy_ = true;
    tsrEnd_ = now + frameStates();
    setFlags(kTdre);
}

void Sci3::advanceTo(uint64_t t) {
    while (tsrBusy_ && tsrEnd_ <= t) {
        const uint64_t end = tsrEnd_;
        if (trace_.on()) trace_.event(end, "tx", Trace::hex2(tsr_));
        tsrBusy_ = false;
        if (onTransmitted) onTransmitted(tsr_, end);
        // The next byte follows at once when TDR was filled meanwhile; otherwise the
        // transmitter idles with the line high and says so in TEND.
        if (!(ssr_ & kTdre) && (scr_ & kTe)) loadShiftRegister(end);
        else setFlags(kTend);
    }
}

uint8_t Sci3::read(uint16_t addr, uint64_t now) {
    advanceTo(now);
    switch (addr) {
    case kSmr: return smr_;
    case kBrr: return brr_;
    case kScr: return scr_;
    case kTdr: return tdr_;
    case kSsr: readAsOne_ |= ssr_ & kClearable; return ssr_;
    case kRdr:
        // Reading RDR3 is the other way the manual gives of clearing RDRF.
        clearFlags(kRdrf);
        return rdr_;
    default: return 0xFF;
    }
}

void Sci3::write(uint16_t addr, uint8_t value, uint64_t now) {
    advanceTo(now);
    switch (addr) {
    case kSmr: smr_ = value; break;
    case kBrr: brr_ = value; break;
    case kScr: {
        const uint8_t old = scr_;
        scr_ = value;
        if ((old & kTe) && !(value & kTe)) {
            // Clearing TE initialises the transmitter: a byte in progress is cut off.
            if (tsrBusy_) trace_.event(now, "txlost", Trace::hex2(tsr_) + " te-cleared");
            tsrBusy_ = false;
        }
        // With TE = 0 the manual fixes TDRE and TEND at 1.
        if (!(value & kTe)) setFlags(kTdre | kTend);
        break;
    }
    case kTdr:
        if (!(scr_ & kTe)) {
            trace_.event(now, "txlost", Trace::hex2(value) + " te-off");
            tdr_ = value;
            break;
        }
        tdr_ = value;
        ++tdrWrites_;
        clearFlags(kTdre | kTend);
        if (!tsrBusy_) loadShiftRegister(now);
        break;
    case kSsr: {
        // A flag clears when 0 is written to it after it was read as 1; writing 1 does nothing.
        const uint8_t clear = uint8_t(~value) & ssr_ & readAsOne_ & kClearable;
        clearFlags(clear);
        ssr_ = uint8_t((ssr_ & ~kMpbt) | (value & kMpbt));
        // TDRE cleared by software means TDR holds data to send.
        if ((clear & kTdre) && (scr_ & kTe)) {
            clearFlags(kTend);
            if (!tsrBusy_) loadShiftRegister(now);
        }
        break;
    }
    case kRdr: break; // read only
    default: break;
    }
}

void Sci3::receive(uint8_t byte, const LineFormat& sender, uint64_t at, bool forceFramingError) {
    advanceTo(at);
    if (!(scr_ & kRe)) {
        trace_.event(at, "rxlost", Trace::hex2(byte) + " re-off");
        return;
    }
    if (ssr_ & (kOer | kFer | kPer)) {
        // The receiver takes nothing while an error flag stands.
        trace_.event(at, "rxlost", Trace::hex2(byte) + " error-flag");
        return;
    }
    const LineFormat mine = format();
    Sampled s;
    if ((smr_ & (kCom | kMp)) == 0 && formatsMatch(sender, mine)) {
        s.data = uint8_t(byte & ((1u << mine.dataBits) - 1));
    } else {
        // Outside the receive margin, or another frame format: the bits are taken at the
        // receiver's own cells, and the frame counts as broken even where the resampled
        // stop bit happens to be high.
        s = sampleFrame(byte, sender, mine);
        s.framingError = true;
    }
    if (forceFramingError) s.framingError = true;
    uint8_t errors = 0;
    if (ssr_ & kRdrf) {
        errors = kOer; // RDR keeps the byte not yet read
        if (trace_.on()) trace_.event(at, "rx", Trace::hex2(s.data) + " overrun");
    } else {
        rdr_ = s.data;
        if (s.framingError) errors |= kFer;
        if (s.parityError) errors |= kPer;
        if (trace_.on())
            trace_.event(at, "rx",
                         Trace::hex2(s.data) + (errors & kFer   ? " ferr"
                                                : errors & kPer ? " perr"
                                                                : ""));
    }
    if (errors) setFlags(errors);
    else setFlags(kRdrf);
    if (onReceived) onReceived(s.data, errors, at);
}

void Sci3::setMode(uint8_t smr, uint8_t brr, uint8_t scr, uint64_t now) {
    write(kScr, 0, now);
    smr_ = smr;
    brr_ = brr;
    write(kScr, scr, now);
}

bool Sci3::take(uint8_t* byte, uint8_t* errors) {
    *errors = ssr_ & (kOer | kFer | kPer);
    if (*errors) {
        clearFlags(*errors);
        return true;
    }
    if (!(ssr_ & kRdrf)) return false;
    *byte = rdr_;
    clearFlags(kRdrf);
    return true;
}

bool Sci3::send(uint8_t byte, uint64_t now) {
    advanceTo(now);
    if (!(ssr_ & kTdre) || !(scr_ & kTe)) return false;
    write(kTdr, byte, now);
    return true;
}

} // namespace h8
