#pragma once
// The simulated H8/3664 board as the line and the h8sim tool see it: a chip in boot mode (it
// can be written) or in user mode (it runs what its flash holds), fed bytes from the host with
// the host's line settings and the emulated time at which each byte's stop bit ends, run
// forward in emulated time, and giving back the bytes it sent.
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace h8 {

class Chip;
class Trace;

inline constexpr uint64_t kStatesPerSecond = 16'000'000; // φ = 16 MHz

// The host's side of the line, as read from its termios settings.
struct LineSettings {
    uint32_t bps = 0;
    uint8_t dataBits = 8;
    char parity = 'N'; // 'N', 'E' or 'O'
    uint8_t stopBits = 1;
    bool operator==(const LineSettings&) const = default;
};

// One --fault. Each kind reads only its own fields.
struct Fault {
    enum class Kind { EraseFail, Stuck, Slow, Sync, Echo, LineError, Silent };
    Kind kind = Kind::EraseFail;
    uint16_t address = 0; // stuck, slow: the flash byte
    uint8_t mask = 0xFF;  // stuck: the bits that never program
    uint32_t pulses = 0;  // slow: the pulses the byte's bits need
    uint8_t byte = 0;     // sync: the answer to the sync; echo: the echo sent
    uint32_t index = 0;   // echo: the index of the program byte whose echo it replaces
    uint32_t count = 0;   // line-error: the received byte (from 1) that arrives broken
    bool operator==(const Fault&) const = default;
};
// Parses one --fault argument ("erase-fail", "stuck=7F00:01", "slow=0100:4", "sync=12",
// "echo=5:00", "line-error=3", "silent"); numbers are hexadecimal except counts (N, PULSES,
// INDEX), which are decimal. On error returns nothing and sets *error.
std::optional<Fault> parseFault(std::string_view text, std::string* error);

// The mode pins at reset: boot mode runs the boot ROM, user mode the program in the flash
// from its reset vector.
enum class BoardMode { Boot, User };

struct BoardOptions {
    BoardMode mode = BoardMode::Boot;
    std::vector<Fault> faults;
    double eraseTimeMs = 0;        // 0: the board's default erase time
    std::ostream* trace = nullptr; // one event per line, "STATES KIND FIELDS..."
};

class Board {
public:
    explicit Board(BoardOptions options);
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // Reset in the current mode. The flash keeps its contents, as on the chip. In user mode
    // the CPU starts from the reset vector with the chip's reset state; RAM and the general
    // registers, undefined on the chip, hold kUndefinedByte throughout, so that a program that
    // reads them before writing them is seen.
    void reset();
    // The mode the next reset() starts in.
    void setMode(BoardMode mode);
    BoardMode mode() const;
    static constexpr uint8_t kUndefinedByte = 0xA5;
    // Writes bytes straight into the flash cells (a programmer's socket, for quick tries);
    // false when they reach beyond the flash.
    bool writeFlash(uint32_t address, const std::vector<uint8_t>& bytes);

    uint64_t now() const; // emulated states since construction

    // A byte from the host, sent with `host` settings, whose stop bit ends at state `at`
    // (at >= now()). Whether the chip receives it correctly depends on the rate and frame
    // format that its boot ROM or SCI3 expects at that moment.
    void hostByte(uint8_t byte, const LineSettings& host, uint64_t at);

    enum class Run {
        ReachedTime,    // now() == until
        Transmitted,    // a byte is waiting in takeTransmitted()
        WaitingForHost, // nothing will happen until the host sends: time may be skipped
        Stopped,        // the write-control program stopped, or the CPU halted
    };
    // User mode: the program runs until reset. SLEEP, or an instruction that jumps to itself,
    // waits for an interrupt: the board skips to the next event that can raise one, and with
    // none to come (no timer interrupt enabled, nothing on the line) reports WaitingForHost.
    // Stopped is only an undefined instruction.
    // WaitingForHost leaves now() where it is: the CPU is only polling SSR3 (or the boot ROM
    // waits), nothing is in the transmitter, the watchdog is stopped and no host byte is on
    // its way. The next hostByte() may carry any later `at`: the board skips the idle time
    // up to it. While a host byte is still on its way, idle time is skipped up to it (or to
    // `until`) and runUntil() does not report waiting.
    // Stopped also covers the boot ROM halting (erase failure, a wrong byte in the
    // handshake): bootRomHalted() tells it apart. After Stopped, runUntil() still completes
    // a byte that is leaving SCI3 (returning Transmitted), then returns Stopped at once.
    // Runs the chip until state `until`, returning early on the events above.
    Run runUntil(uint64_t until);

    // Bytes the chip sent since the last call, each with the state at which its stop bit ends.
    std::vector<std::pair<uint8_t, uint64_t>> takeTransmitted();

    bool programStopped() const;                   // end byte, failure, or refused start byte
    static constexpr uint32_t kFlashSize = 0x8000; // 32 KB at 0x0000-0x7FFF
    const uint8_t* flash() const;                  // kFlashSize bytes
    bool violated() const; // a procedure violation, illegal instruction or watchdog reset
    int exitStatus() const { return violated() ? 4 : 0; }

    // Added for tests and diagnostics (chip side):
    bool bootRomHalted() const; // the boot ROM stopped without starting the program
    // The rate and frame format SCI3 is set to now: what the chip's bytes are sent with and
    // what its receiver expects (bps rounded: BRR3 = 12 gives 38462). A line that wants to
    // garble the host's reception of a byte sent at another rate can resample it with
    // h8::sampleFrame (sim/chip/Frame.h).
    LineSettings chipLine() const;
    Chip& chip();                  // registers, SCI3, watchdog, flash controller, RAM
    const Trace& traceLog() const; // the violations so far (Trace::violations())

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace h8
