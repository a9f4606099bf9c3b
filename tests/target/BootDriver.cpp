#include "BootDriver.h"

#include <algorithm>

namespace h8test {

namespace {

h8::BoardOptions optionsWith(std::vector<h8::Fault> faults, std::ostream* trace) {
    h8::BoardOptions options;
    options.faults = std::move(faults);
    options.trace = trace;
    return options;
}

// A byte on an asynchronous line is start bit, 8 data bits, stop bit.
uint64_t byteStates(const h8::LineSettings& line) {
    const unsigned bits = 1 + line.dataBits + (line.parity == 'N' ? 0 : 1) + line.stopBits;
    return bits * h8::kStatesPerSecond / line.bps;
}

} // namespace

BootDriver::BootDriver(std::vector<h8::Fault> faults)
    : board_(optionsWith(std::move(faults), &traceText_)) {}

void BootDriver::runTo(uint64_t until) {
    while (board_.now() < until) {
        const auto run = board_.runUntil(until);
        for (const auto& sent : board_.takeTransmitted()) received_.push_back(sent);
        if (run == h8::Board::Run::WaitingForHost || run == h8::Board::Run::Stopped) return;
    }
}

void BootDriver::send(uint8_t byte, const h8::LineSettings& line) {
    // The host starts the byte when its previous one has left; the chip's stop bit time is
    // then one byte time later. Run the chip up to the start so that `at` never lies behind it.
    const uint64_t start = std::max(lineFree_, board_.now());
    runTo(start);
    lineFree_ = std::max(start, board_.now()) + byteStates(line);
    board_.hostByte(byte, line, lineFree_);
}

void BootDriver::send(std::span<const uint8_t> bytes, const h8::LineSettings& line) {
    for (const uint8_t b : bytes) send(b, line);
}

std::optional<uint8_t> BootDriver::answer(double limitUs) {
    const uint64_t deadline = std::max(lineFree_, board_.now()) + statesFromUs(limitUs);
    while (received_.empty() && board_.now() < deadline) {
        const uint64_t before = board_.now();
        const auto run = board_.runUntil(deadline);
        for (const auto& sent : board_.takeTransmitted()) received_.push_back(sent);
        if (!received_.empty()) break;
        // Waiting with the host's bytes all delivered: nothing will come.
        if (run == h8::Board::Run::WaitingForHost &&
            (board_.now() >= lineFree_ || board_.now() == before))
            break;
        if (run == h8::Board::Run::Stopped) {
            // A byte written just before the stop may still be leaving SCI3.
            board_.runUntil(board_.now() + statesFromUs(1000));
            for (const auto& sent : board_.takeTransmitted()) received_.push_back(sent);
            break;
        }
    }
    if (received_.empty()) return std::nullopt;
    const auto [first, at] = received_.front();
    received_.erase(received_.begin());
    answerAt_ = at;
    return first;
}

std::vector<uint8_t> BootDriver::listen(double us) {
    runTo(std::max(lineFree_, board_.now()) + statesFromUs(us));
    std::vector<uint8_t> bytes;
    for (const auto& [byte, at] : received_) bytes.push_back(byte);
    received_.clear();
    return bytes;
}

std::optional<uint8_t> BootDriver::boot(std::span<const unsigned char> program, std::string* why) {
    auto fail = [&](const std::string& text) -> std::optional<uint8_t> {
        *why = text;
        return std::nullopt;
    };
    // Bit-rate synchronisation: 0x00 every 10 ms until the boot ROM answers.
    std::optional<uint8_t> reply;
    for (int tries = 0; tries < 100 && !reply; ++tries) {
        send(0x00, kBootLine);
        reply = answer(10'000);
    }
    if (reply != 0x00) return fail("no 0x00 answer to the synchronisation");
    listen(2'000); // answers to 0x00 bytes still on the line
    send(0x55, kBootLine);
    if (answer() != 0xAA) return fail("no 0xAA answer to 0x55");
    const uint8_t size[] = {uint8_t(program.size() >> 8), uint8_t(program.size() & 0xFF)};
    for (const uint8_t b : size) {
        send(b, kBootLine);
        if (answer() != b) return fail("size byte not echoed");
    }
    for (size_t i = 0; i < program.size(); ++i) {
        send(program[i], kBootLine);
        if (answer() != program[i]) return fail("program byte " + std::to_string(i) + " not echoed");
    }
    // Erasing the whole flash takes the boot ROM a while.
    const auto erased = answer(10'000'000);
    if (!erased) return fail("no erase result");
    return erased;
}

std::vector<TraceEvent> BootDriver::trace() const {
    std::vector<TraceEvent> events;
    std::istringstream lines(traceText_.str());
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        TraceEvent event;
        if (!(words >> event.states >> event.kind)) continue;
        for (std::string field; words >> field;) event.fields.push_back(field);
        events.push_back(std::move(event));
    }
    return events;
}

std::vector<uint8_t> writeFrame(uint16_t address, std::span<const uint8_t> block) {
    std::vector<uint8_t> frame(2 + block.size());
    frame[0] = uint8_t(address >> 8);
    frame[1] = uint8_t(address & 0xFF);
    std::copy(block.begin(), block.end(), frame.begin() + 2);
    return frame;
}

} // namespace h8test
