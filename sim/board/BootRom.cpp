#include "sim/board/BootRom.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace h8 {

namespace {
constexpr double kPhi = 16e6;

std::string ms(uint64_t states) {
    char b[32];
    std::snprintf(b, sizeof b, "%.2fms", double(states) / 16000.0);
    return b;
}
} // namespace

BootRom::BootRom(Chip& chip, Trace& trace, Settings settings)
    : chip_(chip), trace_(trace), settings_(std::move(settings)) {
    chip_.rxTap = [this](uint8_t b, const LineFormat& f, uint64_t at) { return measure(b, f, at); };
}

void BootRom::reset(uint64_t) {
    phase_ = Phase::Sync;
    replyByte_.reset();
    haltAfterReply_ = false;
    size_ = index_ = 0;
    haltReason_.clear();
}

bool BootRom::measure(uint8_t byte, const LineFormat& sender, uint64_t at) {
    if (phase_ != Phase::Sync) return false;
    // The boot program times the low period at the start of the frame and takes it for the
    // 9 bits (start bit and 8 data bits) of 0x00. Any other byte, or another frame format,
    // gives another period.
    unsigned low = 1;
    unsigned i = 0;
    for (; i < sender.dataBits && !((byte >> i) & 1); ++i) ++low;
    if (i == sender.dataBits && sender.parity == 'E') ++low; // even parity of 0x00 is a 0 bit
    const double bit = sender.statesPerBit * low / 9.0;
    trace_.event(at, "rx", Trace::hex2(byte) + " sync");
    LineFormat chipFormat;
    for (const uint32_t rate : kRates) {
        const unsigned brr = unsigned(std::lround(kPhi / (32.0 * rate))) - 1;
        chipFormat.statesPerBit = 32.0 * (brr + 1);
        if (std::abs(bit / chipFormat.statesPerBit - 1) > rateTolerance(chipFormat)) continue;
        trace_.event(at, "sync", std::to_string(rate) + "bps BRR " + Trace::hex2(brr));
        chip_.sci().setMode(0x00, uint8_t(brr), Sci3::kTe | Sci3::kRe, at);
        phase_ = Phase::Await55;
        reply(settings_.syncAnswer.value_or(0x00), at);
        return true;
    }
    return true; // measured, but not a rate the boot program can adjust to: keeps measuring
}

void BootRom::reply(uint8_t byte, uint64_t at) {
    replyByte_ = byte;
    replyAt_ = at + kReplyDelay;
}

void BootRom::halt(uint64_t now, const std::string& why) {
    haltReason_ = why;
    trace_.event(now, "halt", "boot-rom " + why);
    phase_ = Phase::Halted;
}

uint64_t BootRom::nextEventAt() const {
    if (replyByte_) return replyAt_;
    if (phase_ == Phase::Erase) return eraseDoneAt_;
    return UINT64_MAX;
}

bool BootRom::waitingForHost() const {
    switch (phase_) {
    case Phase::Sync:
    case Phase::Await55:
    case Phase::SizeHigh:
    case Phase::SizeLow:
    case Phase::Program: return !replyByte_ && !chip_.sci().transmitting();
    default: return false;
    }
}

void BootRom::onByte(uint8_t b, uint64_t now) {
    switch (phase_) {
    case Phase::Await55:
        if (b == 0x00) return; // more synchronisation bytes still on their way
        if (b != 0x55) return halt(now, "expected 55, received " + Trace::hex2(b));
        reply(0xAA, now);
        phase_ = Phase::SizeHigh;
        return;
    case Phase::SizeHigh:
        size_ = unsigned(b) << 8;
        reply(b, now);
        phase_ = Phase::SizeLow;
        return;
    case Phase::SizeLow:
        size_ |= b;
        reply(b, now);
        if (size_ == 0 || size_ > kMaxProgram) {
            haltAfterReply_ = true;
            haltReason_ = "program size " + Trace::hex4(size_);
            return;
        }
        index_ = 0;
        phase_ = Phase::Program;
        return;
    case Phase::Program: {
        chip_.memory()[kLoadAddress + index_] = b;
        const auto e = settings_.echoes.find(index_);
        reply(e != settings_.echoes.end() ? e->second : b, now);
        if (++index_ == size_) phase_ = Phase::EchoDrain;
        return;
    }
    default: return; // bytes while erasing or answering are not read
    }
}

void BootRom::service(uint64_t now) {
    Sci3& sci = chip_.sci();
    if (replyByte_ && now >= replyAt_ && sci.send(*replyByte_, now)) replyByte_.reset();
    if (haltAfterReply_ && !replyByte_ && !sci.transmitting()) {
        haltAfterReply_ = false;
        const std::string why = haltReason_;
        return halt(now, why);
    }
    switch (phase_) {
    case Phase::Sync:
    case Phase::Await55:
    case Phase::SizeHigh:
    case Phase::SizeLow:
    case Phase::Program: {
        if (replyByte_ || haltAfterReply_) return; // one byte at a time, as the boot program reads
        uint8_t b = 0, errors = 0;
        if (!sci.take(&b, &errors)) return;
        if (errors) return halt(now, "receive error " + Trace::hex2(errors));
        onByte(b, now);
        return;
    }
    case Phase::EchoDrain:
        if (replyByte_ || sci.transmitting()) return;
        {
            // The boot program first checks whether the flash holds anything and erases all
            // five blocks only if it does; the check reads all 32 KB (about 6 states a byte).
            const uint8_t* cells = chip_.flash().cells();
            blank_ = std::all_of(cells, cells + FlashController::kSize, [](uint8_t b) { return b == 0xFF; });
            phase_ = Phase::Erase;
            eraseDoneAt_ =
                now + kBlankCheckStates + (blank_ && !settings_.eraseFail ? 0 : settings_.eraseStates);
            return;
        }
    case Phase::Erase:
        if (now < eraseDoneAt_) return;
        if (settings_.eraseFail) {
            trace_.event(now, "erase", "fail");
            reply(0xFF, now);
            haltAfterReply_ = true;
            haltReason_ = "erase failed";
            phase_ = Phase::Answer;
            return;
        }
        if (blank_) {
            trace_.event(now, "erase", "blank");
        } else {
            chip_.flash().eraseAll();
            trace_.event(now, "erase", ms(settings_.eraseStates));
        }
        reply(0xAA, now);
        phase_ = Phase::Answer;
        return;
    case Phase::Answer:
        // The program starts once the answer has left: SCI3 stays set up as it was.
        if (replyByte_ || sci.transmitting() || haltAfterReply_) return;
        phase_ = Phase::Started;
        return;
    case Phase::Started:
    case Phase::Halted: return;
    }
}

} // namespace h8
