#pragma once
// The chip's side of boot mode, played natively rather than as ROM code: bit-rate
// measurement on 0x00 bytes, 0x55 / 0xAA, the program size and the program with an echo of
// every byte, the erase of the whole flash and the start of the CPU at 0xF780. It drives
// SCI3 the way the boot program does (SMR3, BRR3, SCR3 set for the measured rate; bytes
// taken from RDR3 and written to TDR3), so whatever the host does wrong on the line after
// the measurement, SCI3 makes of it what the chip would.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "sim/chip/Chip.h"

namespace h8 {

class BootRom {
public:
    struct Settings {
        uint64_t eraseStates = 0;
        bool eraseFail = false;
        std::optional<uint8_t> syncAnswer;  // in place of 0x00 (fault sync=BYTE)
        std::map<unsigned, uint8_t> echoes; // program byte index -> echo (fault echo=I:B)
    };
    // Host rates the boot program adjusts to at phi = 16 MHz. The measured bit time must lie
    // within SCI3's receive margin (rateTolerance) of the one BRR3 then gives.
    static constexpr uint32_t kRates[] = {19200, 9600, 4800};
    // The boot program reads a byte and answers within a few microseconds.
    static constexpr uint64_t kReplyDelay = 64;
    static constexpr uint16_t kLoadAddress = 0xF780;
    static constexpr uint64_t kBlankCheckStates = FlashController::kSize * 6;
    // The RAM the boot program leaves to the downloaded program: 0xF780-0xFEEF.
    static constexpr unsigned kMaxProgram = 0xFEF0 - 0xF780;

    enum class Phase { Sync, Await55, SizeHigh, SizeLow, Program, EchoDrain, Erase, Answer, Started, Halted };

    BootRom(Chip& chip, Trace& trace, Settings settings);

    void reset(uint64_t now); // boot mode entered: measuring again
    void service(uint64_t now);
    uint64_t nextEventAt() const;
    // Nothing to do until the host sends: no answer pending, nothing on the way out.
    bool waitingForHost() const;
    Phase phase() const { return phase_; }

private:
    bool measure(uint8_t byte, const LineFormat& sender, uint64_t at);
    void reply(uint8_t byte, uint64_t at);
    void halt(uint64_t now, const std::string& why);
    void onByte(uint8_t byte, uint64_t now);

    Chip& chip_;
    Trace& trace_;
    Settings settings_;
    Phase phase_ = Phase::Sync;
    std::optional<uint8_t> replyByte_;
    uint64_t replyAt_ = 0;
    uint64_t eraseDoneAt_ = 0;
    bool haltAfterReply_ = false;
    bool blank_ = false; // the flash was erased already: nothing to erase
    unsigned size_ = 0, index_ = 0;
    std::string haltReason_;
};

} // namespace h8
