#include "Host.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace h8test {

namespace {
h8::BoardOptions options(std::vector<h8::Fault> faults, double eraseTimeMs, std::ostream* trace) {
    h8::BoardOptions o;
    o.faults = std::move(faults);
    o.eraseTimeMs = eraseTimeMs;
    o.trace = trace;
    return o;
}
uint64_t frameStates(const h8::LineSettings& l) {
    return (1u + l.dataBits + (l.parity == 'N' ? 0u : 1u) + l.stopBits) * h8::kStatesPerSecond / l.bps;
}
} // namespace

Host::Host(std::vector<h8::Fault> faults, double eraseTimeMs)
    : board_(options(std::move(faults), eraseTimeMs, &text_)) {}

void Host::send(uint8_t byte, const h8::LineSettings& line) {
    const uint64_t start = std::max(lineFree_, board_.now());
    lineFree_ = start + frameStates(line);
    board_.hostByte(byte, line, lineFree_);
}

void Host::send(std::span<const uint8_t> bytes, const h8::LineSettings& line) {
    for (const uint8_t b : bytes) send(b, line);
}

std::optional<uint8_t> Host::answer(double limitUs) {
    const uint64_t deadline = std::max(lineFree_, board_.now()) + uint64_t(limitUs * kStatesPerUs);
    while (received_.empty() && board_.now() < deadline) {
        lastRun_ = board_.runUntil(deadline);
        for (const auto& s : board_.takeTransmitted()) received_.push_back(s);
        if (!received_.empty()) break;
        if (lastRun_ == h8::Board::Run::WaitingForHost) break; // everything sent was taken
        if (lastRun_ == h8::Board::Run::Stopped) {
            board_.runUntil(board_.now() + 2000 * kStatesPerUs); // a byte may still be leaving
            for (const auto& s : board_.takeTransmitted()) received_.push_back(s);
            break;
        }
    }
    if (received_.empty()) return std::nullopt;
    const auto [b, at] = received_.front();
    received_.pop_front();
    answerAt_ = at;
    return b;
}

std::vector<uint8_t> Host::listen(double us) {
    const uint64_t until = std::max(lineFree_, board_.now()) + uint64_t(us * kStatesPerUs);
    while (board_.now() < until) {
        lastRun_ = board_.runUntil(until);
        for (const auto& s : board_.takeTransmitted()) received_.push_back(s);
        if (lastRun_ == h8::Board::Run::WaitingForHost || lastRun_ == h8::Board::Run::Stopped) break;
    }
    std::vector<uint8_t> bytes;
    for (const auto& [byte, at] : received_) bytes.push_back(byte);
    received_.clear();
    return bytes;
}

std::optional<uint8_t> Host::sync(const h8::LineSettings& line, int tries) {
    for (int i = 0; i < tries; ++i) {
        send(0x00, line);
        if (const auto a = answer(10'000)) return a;
    }
    return std::nullopt;
}

std::optional<uint8_t> Host::download(std::span<const uint8_t> program, std::string* why) {
    auto fail = [&](const std::string& w) -> std::optional<uint8_t> {
        *why = w;
        return std::nullopt;
    };
    send(0x55, k19200);
    if (const auto a = answer(); a != 0xAA) return fail("no AA for 55");
    const uint8_t size[] = {uint8_t(program.size() >> 8), uint8_t(program.size())};
    for (const uint8_t b : size) {
        send(b, k19200);
        if (answer() != b) return fail("size not echoed");
    }
    for (size_t i = 0; i < program.size(); ++i) {
        send(program[i], k19200);
        if (answer() != program[i]) return fail("byte " + std::to_string(i) + " not echoed");
    }
    const auto erased = answer(20'000'000);
    if (!erased) return fail("no erase result");
    return erased;
}

bool Host::boot(std::span<const uint8_t> program, std::string* why) {
    if (sync() != 0x00) {
        *why = "no sync";
        return false;
    }
    const auto erased = download(program, why);
    if (erased != 0xAA) {
        if (erased) *why = "erase answer " + std::to_string(*erased);
        return false;
    }
    // Let the boot ROM hand over and the program set up SCI3.
    board_.runUntil(board_.now() + 200 * kStatesPerUs);
    for (const auto& s : board_.takeTransmitted()) received_.push_back(s);
    lineFree_ = std::max(lineFree_, board_.now());
    return true;
}

std::vector<uint8_t> writeFrame(uint16_t address, std::span<const uint8_t> block) {
    std::vector<uint8_t> frame(2 + block.size());
    frame[0] = uint8_t(address >> 8);
    frame[1] = uint8_t(address & 0xFF);
    std::copy(block.begin(), block.end(), frame.begin() + 2);
    return frame;
}

std::vector<uint8_t> readProgram(const std::string& name) {
    const std::string dir = H8_BOARD_PROGRAMS;
    if (dir.empty()) return {};
    std::ifstream in(dir + "/" + name + ".bin", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace h8test
