#pragma once
// SCI3, the H8/3664's serial interface, in asynchronous mode. Registers and flags behave as
// the hardware manual describes them; the line side takes whole frames with the sender's
// format and hands out transmitted bytes at the end of their stop bits.
//
// Time is passed in: every register access and every line event carries the state at which
// it happens, and advanceTo() completes what the line has finished by then. The transmitter
// is lazy: it stores when the byte in TSR ends and reports it through nextEventAt().
#include <cstdint>
#include <functional>

#include "sim/chip/Frame.h"
#include "sim/chip/Trace.h"

namespace h8 {

class Sci3 {
public:
    static constexpr uint16_t kSmr = 0xFFA8, kBrr = 0xFFA9, kScr = 0xFFAA, kTdr = 0xFFAB, kSsr = 0xFFAC,
                              kRdr = 0xFFAD;
    // SSR3
    static constexpr uint8_t kTdre = 0x80, kRdrf = 0x40, kOer = 0x20, kFer = 0x10, kPer = 0x08, kTend = 0x04,
                             kMpbr = 0x02, kMpbt = 0x01;
    // SCR3
    static constexpr uint8_t kTie = 0x80, kRie = 0x40, kTe = 0x20, kRe = 0x10, kTeie = 0x04;
    // SMR3
    static constexpr uint8_t kCom = 0x80, kChr = 0x40, kPe = 0x20, kPm = 0x10, kStop = 0x08, kMp = 0x04;

    explicit Sci3(Trace& trace) : trace_(trace) {}

    void reset();
    static bool owns(uint16_t addr) { return addr >= kSmr && addr <= kRdr; }
    uint8_t read(uint16_t addr, uint64_t now);
    void write(uint16_t addr, uint8_t value, uint64_t now);

    // Completes the transmissions that end at or before t.
    void advanceTo(uint64_t t);
    // When the byte now in the shift register ends (UINT64_MAX when idle).
    uint64_t nextEventAt() const { return tsrBusy_ ? tsrEnd_ : UINT64_MAX; }
    bool transmitting() const { return tsrBusy_; }
    // The interrupt request (vector 23): TXI (TDRE and TIE), RXI (RDRF and RIE), ERI (an error
    // flag and RIE), TEI (TEND and TEIE).
    bool interrupt() const {
        return ((ssr_ & kTdre) && (scr_ & kTie)) ||
               ((ssr_ & (kRdrf | kOer | kFer | kPer)) && (scr_ & kRie)) || ((ssr_ & kTend) && (scr_ & kTeie));
    }

    // A frame from the line whose stop bit ends at `at`. forceFramingError makes it arrive
    // broken whatever its format (the line-error fault).
    void receive(uint8_t byte, const LineFormat& sender, uint64_t at, bool forceFramingError = false);

    // What SMR3 and BRR3 make of the line now.
    LineFormat format() const;
    uint64_t statesPerBit() const;

    // Register values without the side effects of a CPU read (boot ROM, tests).
    uint8_t ssr() const { return ssr_; }
    uint8_t rdr() const { return rdr_; }
    uint8_t scr() const { return scr_; }
    uint8_t tdr() const { return tdr_; }
    uint64_t tdrWrites() const { return tdrWrites_; } // bytes handed to the transmitter
    // The boot ROM drives SCI3 itself, as the chip's boot program does, through these.
    void setMode(uint8_t smr, uint8_t brr, uint8_t scr, uint64_t now);
    // Takes a received byte: false when RDRF is 0; error flags are returned and cleared.
    bool take(uint8_t* byte, uint8_t* errors);
    bool send(uint8_t byte, uint64_t now); // false when TDR is still full

    // Called at the end of each transmitted byte's stop bit.
    std::function<void(uint8_t, uint64_t)> onTransmitted;
    // Called for each frame the receiver took (with its error flags), for the board's bookkeeping.
    std::function<void(uint8_t, uint8_t, uint64_t)> onReceived;

private:
    void setFlags(uint8_t flags);
    void clearFlags(uint8_t flags);
    void loadShiftRegister(uint64_t now);
    uint64_t frameStates() const;

    Trace& trace_;
    uint8_t smr_ = 0, brr_ = 0xFF, scr_ = 0, tdr_ = 0xFF, ssr_ = 0x84, rdr_ = 0;
    // Flags read as 1 since they were last set: writing 0 clears only those.
    uint8_t readAsOne_ = 0;
    bool tsrBusy_ = false;
    uint8_t tsr_ = 0;
    uint64_t tsrEnd_ = 0;
    uint64_t tdrWrites_ = 0;
};

} // namespace h8
