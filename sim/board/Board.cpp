#include "sim/board/Board.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <deque>

#include "sim/board/BootRom.h"
#include "sim/chip/Chip.h"
#include "sim/cpu/Cpu.h"

namespace h8 {

static_assert(Board::kFlashSize == FlashController::kSize, "the board shows the chip's whole flash");

namespace {

// The boot program erases all five blocks of the 32 KB flash (1, 1, 1, 1 and 28 KB); the
// hardware manual gives a typical erase time of 100 ms per block (10 ms erase pulses,
// verified after each, at most 100 of them), so 500 ms for the whole flash.
constexpr double kDefaultEraseMs = 500;

LineFormat formatOf(const LineSettings& s) {
    LineFormat f;
    f.statesPerBit = s.bps ? double(kStatesPerSecond) / s.bps : 1e12;
    f.dataBits = s.dataBits;
    f.parity = s.parity;
    f.stopBits = s.stopBits;
    return f;
}

bool parseNumber(std::string_view text, int base, uint32_t max, uint32_t* out) {
    if (text.empty()) return false;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), *out, base);
    return r.ec == std::errc() && r.ptr == text.data() + text.size() && *out <= max;
}

} // namespace

std::optional<Fault> parseFault(std::string_view text, std::string* error) {
    auto fail = [&](const std::string& why) -> std::optional<Fault> {
        if (error) *error = "--fault " + std::string(text) + ": " + why;
        return std::nullopt;
    };
    const auto eq = text.find('=');
    const std::string_view kind = text.substr(0, eq);
    const std::string_view arg = eq == std::string_view::npos ? std::string_view{} : text.substr(eq + 1);
    const bool hasArg = eq != std::string_view::npos;
    auto split = [](std::string_view a) {
        const auto c = a.find(':');
        return std::pair{a.substr(0, c), c == std::string_view::npos ? std::string_view{} : a.substr(c + 1)};
    };
    Fault f{};
    uint32_t n = 0;
    if (kind == "erase-fail" || kind == "silent") {
        if (hasArg) return fail("takes no argument");
        f.kind = kind == "silent" ? Fault::Kind::Silent : Fault::Kind::EraseFail;
        return f;
    }
    if (!hasArg) return fail("needs an argument");
    if (kind == "stuck") {
        const auto [addr, mask] = split(arg);
        f.kind = Fault::Kind::Stuck;
        if (!parseNumber(addr, 16, Board::kFlashSize - 1, &n))
            return fail("ADDR is a flash address in hex, 0-7FFF");
        f.address = uint16_t(n);
        if (arg.find(':') != std::string_view::npos) {
            if (!parseNumber(mask, 16, 0xFF, &n) || n == 0) return fail("MASK is a non-zero hex byte");
            f.mask = uint8_t(n);
        }
        return f;
    }
    if (kind == "slow") {
        const auto [addr, pulses] = split(arg);
        f.kind = Fault::Kind::Slow;
        if (!parseNumber(addr, 16, Board::kFlashSize - 1, &n))
            return fail("ADDR is a flash address in hex, 0-7FFF");
        f.address = uint16_t(n);
        if (!parseNumber(pulses, 10, 65535, &f.pulses) || f.pulses == 0)
            return fail("PULSES is a decimal count from 1");
        return f;
    }
    if (kind == "sync") {
        f.kind = Fault::Kind::Sync;
        if (!parseNumber(arg, 16, 0xFF, &n)) return fail("BYTE is a hex byte");
        f.byte = uint8_t(n);
        return f;
    }
    if (kind == "echo") {
        const auto [index, byte] = split(arg);
        f.kind = Fault::Kind::Echo;
        if (!parseNumber(index, 10, 0xFFFF, &f.index)) return fail("INDEX is a decimal byte index");
        if (!parseNumber(byte, 16, 0xFF, &n)) return fail("BYTE is a hex byte");
        f.byte = uint8_t(n);
        return f;
    }
    if (kind == "line-error") {
        f.kind = Fault::Kind::LineError;
        if (!parseNumber(arg, 10, 0xFFFFFFFF, &f.count) || f.count == 0)
            return fail("N is a decimal count from 1");
        return f;
    }
    return fail("unknown fault (erase-fail, stuck, slow, sync, echo, line-error, silent)");
}

struct Board::Impl {
    struct CpuClock : ChipClock {
        const Cpu* cpu = nullptr;
        uint64_t now() const override { return cpu ? cpu->states() : 0; }
        uint16_t pc() const override { return cpu ? cpu->pc() : 0; }
    };
    enum class Mode { Boot, Running, Stopped, Halted, User };

    explicit Impl(const BoardOptions& o)
        : options(o), trace(o.trace), chip(trace, clock), cpu(chip), rom(chip, trace, romSettings(o)) {
        clock.cpu = &cpu;
        bootRomTap = chip.rxTap;
        boardMode = o.mode;
        for (const Fault& f : o.faults) {
            if (f.kind == Fault::Kind::Stuck) chip.flash().setStuck(f.address, f.mask);
            if (f.kind == Fault::Kind::Slow) chip.flash().setSlow(f.address, f.pulses);
            if (f.kind == Fault::Kind::Silent) silent = true;
            if (f.kind == Fault::Kind::LineError) lineErrorAt = f.count;
        }
        chip.sci().onTransmitted = [this](uint8_t b, uint64_t at) {
            // A user program's bytes leave the chip only through the TXD pin (PMR1); the boot
            // program selects it itself.
            if (mode == Mode::User && !chip.ports().txdSelected()) {
                trace.event(at, "txlost", Trace::hex2(b) + " txd-off");
                return;
            }
            sent.emplace_back(b, at);
        };
        chip.sci().onReceived = [this](uint8_t b, uint8_t, uint64_t) { lastRx = b; };
        chip.flash().onWatchChange = [this] { mapFlash(); };
        cpu.mapRead(Chip::kRamStart, Chip::kRamEnd - Chip::kRamStart, chip.memory() + Chip::kRamStart);
        mapFlash();
        resetInMode(false);
    }

    static BootRom::Settings romSettings(const BoardOptions& o) {
        BootRom::Settings s;
        const double ms = o.eraseTimeMs > 0 ? o.eraseTimeMs : kDefaultEraseMs;
        s.eraseStates = uint64_t(ms * double(kStatesPerSecond) / 1000.0);
        for (const Fault& f : o.faults) {
            if (f.kind == Fault::Kind::EraseFail) s.eraseFail = true;
            if (f.kind == Fault::Kind::Sync) s.syncAnswer = f.byte;
            if (f.kind == Fault::Kind::Echo) s.echoes[f.index] = f.byte;
        }
        return s;
    }

    // Reads of the flash go through the bus only while PV is set (verify reads).
    void mapFlash() {
        if (chip.flash().readsWatched()) cpu.unmap(0, FlashController::kSize);
        else cpu.mapRead(0, FlashController::kSize, chip.flash().cells());
    }

    void enterBoot(bool byOverflow) {
        chip.reset(byOverflow);
        chip.rxTap = bootRomTap;
        rom.reset(now());
        mode = Mode::Boot;
        stopped = false;
        dropInterrupts();
    }

    // User mode: the reset exception starts the program through the vector at 0x0000. An
    // overflow reset leaves RAM as it was (the chip keeps it through an internal reset).
    void enterUser(bool byOverflow) {
        chip.reset(byOverflow);
        chip.rxTap = nullptr;
        if (!byOverflow) {
            std::fill(chip.memory() + Chip::kRamStart, chip.memory() + Chip::kRamEnd, kUndefinedByte);
            for (unsigned n = 0; n < 8; ++n) cpu.setEr(n, 0x01010101u * kUndefinedByte);
        }
        cpu.resetFromVector();
        mode = Mode::User;
        stopped = false;
        dropInterrupts();
        trace.event(now(), "user", Trace::hex4(cpu.pc()));
    }

    void resetInMode(bool byOverflow) {
        if (boardMode == BoardMode::User) enterUser(byOverflow);
        else enterBoot(byOverflow);
    }

    // The chip's interrupt requests are levels; the core clears a request when it takes it,
    // so a level still standing is requested again (it stays pending while masked).
    void syncInterrupts() {
        const uint64_t now = chip.interruptLines();
        for (uint64_t gone = lines & ~now; gone; gone &= gone - 1)
            cpu.cancelInterrupt(unsigned(std::countr_zero(gone)));
        lines = now;
    }
    void requestLines() {
        for (uint64_t l = lines; l; l &= l - 1) cpu.requestInterrupt(unsigned(std::countr_zero(l)));
    }
    void dropInterrupts() {
        for (uint64_t l = lines; l; l &= l - 1) cpu.cancelInterrupt(unsigned(std::countr_zero(l)));
        lines = 0;
    }

    uint64_t now() const { return cpu.states(); }
    void setNow(uint64_t t) {
        if (t > cpu.states()) cpu.setStates(t);
    }

    void startProgram() {
        trace.event(now(), "boot", Trace::hex4(BootRom::kLoadAddress));
        cpu.reset(BootRom::kLoadAddress);
        mode = Mode::Running;
        tdrAtBoot = chip.sci().tdrWrites();
        lastRx.reset();
        if (lineErrorAt) chip.armLineError(lineErrorAt);
    }

    // The write-control program has stopped: why, from what it last did on the line.
    void stop(const char* how) {
        const Sci3& sci = chip.sci();
        const char* why = "halt";
        if (sci.tdrWrites() > tdrAtBoot && sci.tdr() == 'F') why = "failure";
        else if (sci.tdrWrites() == tdrAtBoot) why = "refused";
        else if (lastRx == 0xFF) why = "end";
        trace.event(now(), "stop", std::string(why) + " " + how);
        mode = Mode::Stopped;
        stopped = true;
    }

    // The CPU met an undefined instruction at `pc`: told in the trace, and the board halts.
    Run haltOnIllegal(uint16_t pc) {
        const auto ill = cpu.illegal();
        trace.fault(now(), "illegal",
                    Trace::hex4(ill ? ill->addr : pc) + " " + Trace::hex4(ill ? ill->word : 0));
        mode = Mode::Halted;
        return Run::Stopped;
    }

    bool handleOverflow() {
        if (!chip.overflowPending()) return false;
        const uint64_t at = chip.takeOverflow();
        trace.fault(at, "wdt", "overflow");
        resetInMode(true);
        return true;
    }

    Run runUntil(uint64_t until);
    Run runBoot(uint64_t until);
    Run runCpu(uint64_t until);
    Run runUser(uint64_t until);
    Run idleUntil(uint64_t next, uint64_t until, uint64_t step);

    BoardOptions options;
    Trace trace;
    CpuClock clock;
    Chip chip;
    Cpu cpu;
    BootRom rom;
    std::function<bool(uint8_t, const LineFormat&, uint64_t)> bootRomTap;
    BoardMode boardMode = BoardMode::Boot;
    uint64_t lines = 0; // interrupt requests standing, bit n for vector n
    Mode mode = Mode::Boot;
    bool silent = false, stopped = false;
    uint32_t lineErrorAt = 0;
    uint64_t tdrAtBoot = 0;
    std::optional<uint8_t> lastRx;
    std::deque<uint64_t> silentBytes;
    std::vector<std::pair<uint8_t, uint64_t>> sent;
};

Board::Run Board::Impl::runUntil(uint64_t until) {
    for (;;) {
        if (!sent.empty()) return Run::Transmitted;
        handleOverflow();
        if (now() >= until) return Run::ReachedTime;
        if (silent) {
            // No chip on the line: the host's bytes go nowhere, and only they move time on.
            if (silentBytes.empty()) return Run::WaitingForHost;
            if (silentBytes.front() > until) {
                setNow(until);
                continue;
            }
            setNow(silentBytes.front());
            silentBytes.pop_front();
            continue;
        }
        switch (mode) {
        case Mode::Boot: {
            const Run r = runBoot(until);
            if (r != Run::ReachedTime) return r;
            continue;
        }
        case Mode::Running: {
            const Run r = runCpu(until);
            if (r != Run::ReachedTime) return r;
            continue;
        }
        case Mode::User: {
            const Run r = runUser(until);
            if (r != Run::ReachedTime) return r;
            continue;
        }
        case Mode::Stopped:
        case Mode::Halted: {
            // The CPU loops in place or is halted: only the chip's own events go on (a byte
            // leaving SCI3, bytes arriving, a watchdog left running).
            const uint64_t next = chip.nextEventAt();
            if (next == UINT64_MAX || next > until) return Run::Stopped;
            setNow(next);
            chip.advanceTo(now());
            continue;
        }
        }
    }
}

Board::Run Board::Impl::runBoot(uint64_t until) {
    const uint64_t t = now();
    chip.advanceTo(t);
    if (chip.overflowPending()) return Run::ReachedTime;
    rom.service(t);
    if (!sent.empty()) return Run::Transmitted;
    if (rom.phase() == BootRom::Phase::Started) {
        startProgram();
        return Run::ReachedTime;
    }
    if (rom.phase() == BootRom::Phase::Halted) {
        mode = Mode::Halted;
        return Run::Stopped;
    }
    const uint64_t next = std::min(chip.nextEventAt(), rom.nextEventAt());
    if (next <= t) return Run::ReachedTime;
    if (rom.waitingForHost() && chip.quiet()) {
        // Idle up to the next byte already on the line; waiting only when there is none.
        const uint64_t line = chip.nextLineAt();
        if (line == UINT64_MAX) return Run::WaitingForHost;
        setNow(std::min(line, until));
        return Run::ReachedTime;
    }
    setNow(std::min(next, until));
    return Run::ReachedTime;
}

Board::Run Board::Impl::runCpu(uint64_t until) {
    // The next chip event changes only when an I/O register is touched (or the line gets a
    // byte), so it is asked again only then.
    chip.takeIoTouched();
    uint64_t next = chip.nextEventAt();
    while (now() < until) {
        if (chip.takeIoTouched()) next = chip.nextEventAt();
        if (next <= now()) {
            chip.advanceTo(now());
            if (chip.overflowPending() || !sent.empty()) return Run::ReachedTime;
            next = chip.nextEventAt();
            continue;
        }
        if (chip.idlePolling() && chip.quiet()) {
            // Only polling: skip to the next byte already on the line, or to `until`; report
            // waiting only when the host has nothing on its way.
            const uint64_t line = chip.nextLineAt();
            if (line == UINT64_MAX) return Run::WaitingForHost;
            setNow(std::min(line, until));
            continue;
        }
        const uint16_t pc = cpu.pc();
        const StepResult r = cpu.step();
        if (r == StepResult::Illegal) return haltOnIllegal(pc);
        if (r == StepResult::Sleep) {
            stop("sleep");
            return Run::Stopped;
        }
        // An instruction that jumps to its own address (bra . and the like) is the program's
        // way of stopping for good: nothing it can do afterwards reaches the line.
        if (cpu.pc() == pc) {
            stop("loop");
            return Run::Stopped;
        }
        if (chip.overflowPending() || !sent.empty()) return Run::ReachedTime;
    }
    return Run::ReachedTime;
}

// Waiting for an interrupt: time jumps to the next chip event (in whole steps of the waiting
// instruction, so the core stays on its instruction boundaries), or the board waits for the
// host when nothing is scheduled.
Board::Run Board::Impl::idleUntil(uint64_t next, uint64_t until, uint64_t step) {
    if (next == UINT64_MAX) {
        const uint64_t line = chip.nextLineAt();
        if (line == UINT64_MAX) return Run::WaitingForHost;
        next = line;
    }
    uint64_t target = std::min(next, until);
    if (step > 1 && target > now()) target = now() + (target - now() + step - 1) / step * step;
    setNow(target);
    return Run::ReachedTime;
}

Board::Run Board::Impl::runUser(uint64_t until) {
    // As runCpu: the next chip event and the interrupt lines change only when an I/O register
    // is touched, a byte comes from the line, or a chip event falls due.
    chip.takeIoTouched();
    uint64_t next = chip.nextEventAt();
    syncInterrupts();
    bool waiting = false;    // the last step waits for an interrupt
    uint64_t waitStates = 1; // the states of that step
    while (now() < until) {
        if (chip.takeIoTouched()) {
            next = chip.nextEventAt();
            syncInterrupts();
        }
        if (next <= now()) {
            chip.advanceTo(now());
            if (chip.overflowPending() || !sent.empty()) return Run::ReachedTime;
            next = chip.nextEventAt();
            syncInterrupts();
            waiting = false;
            continue;
        }
        // Asleep, in a jump to itself, or only polling SSR3: nothing changes until an event,
        // unless an unmasked interrupt is standing already.
        if ((waiting || chip.idlePolling()) && !(lines && !(cpu.ccr() & kCcrI))) {
            const Run idle = idleUntil(next, until, waiting ? waitStates : 1);
            if (idle != Run::ReachedTime) return idle;
            waiting = false;
            continue;
        }
        if (lines) requestLines();
        const uint16_t pc = cpu.pc();
        const uint64_t before = now();
        const StepResult r = cpu.step();
        if (r != StepResult::Ok) [[unlikely]] {
            if (r == StepResult::Illegal) return haltOnIllegal(pc);
            waiting = true; // SLEEP
            waitStates = 1;
        } else if (cpu.pc() == pc && !chip.ioTouched()) [[unlikely]] {
            waiting = true; // a jump to itself
            waitStates = now() - before;
        }
        if (!sent.empty()) return Run::ReachedTime;
    }
    return Run::ReachedTime;
}

Board::Board(BoardOptions options) : impl_(std::make_unique<Impl>(options)) {}
Board::~Board() = default;

void Board::reset() { impl_->resetInMode(false); }
void Board::setMode(BoardMode mode) { impl_->boardMode = mode; }
BoardMode Board::mode() const { return impl_->boardMode; }

bool Board::writeFlash(uint32_t address, const std::vector<uint8_t>& bytes) {
    if (address + bytes.size() > FlashController::kSize) return false;
    std::copy(bytes.begin(), bytes.end(), impl_->chip.flash().mutableCells() + address);
    return true;
}
uint64_t Board::now() const { return impl_->now(); }

void Board::hostByte(uint8_t byte, const LineSettings& host, uint64_t at) {
    at = std::max(at, impl_->now());
    if (impl_->silent) {
        impl_->silentBytes.push_back(at);
        return;
    }
    impl_->chip.lineIn(byte, formatOf(host), at);
}

Board::Run Board::runUntil(uint64_t until) { return impl_->runUntil(until); }

std::vector<std::pair<uint8_t, uint64_t>> Board::takeTransmitted() {
    std::vector<std::pair<uint8_t, uint64_t>> out;
    out.swap(impl_->sent);
    return out;
}

bool Board::programStopped() const { return impl_->stopped; }
const uint8_t* Board::flash() const { return impl_->chip.flash().cells(); }
bool Board::violated() const { return impl_->trace.violated(); }
bool Board::bootRomHalted() const { return impl_->rom.phase() == BootRom::Phase::Halted; }
Chip& Board::chip() { return impl_->chip; }

LineSettings Board::chipLine() const {
    const LineFormat f = impl_->chip.sci().format();
    return {uint32_t(std::lround(double(kStatesPerSecond) / f.statesPerBit)), f.dataBits, f.parity,
            f.stopBits};
}
const Trace& Board::traceLog() const { return impl_->trace; }

} // namespace h8
