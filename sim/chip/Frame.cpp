#include "sim/chip/Frame.h"

#include <cmath>
#include <vector>

namespace h8 {

namespace {

std::vector<uint8_t> bitsOf(uint8_t byte, const LineFormat& f) {
    std::vector<uint8_t> bits;
    bits.push_back(0);
    unsigned ones = 0;
    for (unsigned i = 0; i < f.dataBits; ++i) {
        const uint8_t b = (byte >> i) & 1;
        ones += b;
        bits.push_back(b);
    }
    if (f.parity == 'E') bits.push_back(ones & 1);
    if (f.parity == 'O') bits.push_back(!(ones & 1));
    for (unsigned i = 0; i < f.stopBits; ++i) bits.push_back(1);
    return bits;
}

unsigned receiverBits(const LineFormat& r) { return 1u + r.dataBits + (r.parity == 'N' ? 0u : 1u) + 1u; }

} // namespace

Sampled sampleFrame(uint8_t byte, const LineFormat& sender, const LineFormat& receiver) {
    const auto wire = bitsOf(byte, sender);
    auto level = [&](double t) -> uint8_t {
        const auto i = static_cast<size_t>(std::floor(t / sender.statesPerBit));
        return i < wire.size() ? wire[i] : 1;
    };
    auto sample = [&](unsigned cell) { return level((cell + 0.5) * receiver.statesPerBit); };
    Sampled s;
    unsigned cell = 1, ones = 0;
    for (unsigned i = 0; i < receiver.dataBits; ++i, ++cell) {
        const uint8_t b = sample(cell);
        ones += b;
        s.data |= uint8_t(b << i);
    }
    if (receiver.parity != 'N') {
        const uint8_t p = sample(cell++);
        const unsigned total = ones + p;
        s.parityError = receiver.parity == 'E' ? (total & 1) : !(total & 1);
    }
    s.framingError = sample(cell) == 0;
    return s;
}

double rateTolerance(const LineFormat& receiver) {
    const double n = 16;
    return (0.5 - 1 / (2 * n)) / (receiverBits(receiver) - 0.5);
}

bool formatsMatch(const LineFormat& sender, const LineFormat& receiver) {
    if (sender.dataBits != receiver.dataBits || sender.parity != receiver.parity) return false;
    if (sender.statesPerBit <= 0 || receiver.statesPerBit <= 0) return false;
    const double deviation = std::abs(receiver.statesPerBit / sender.statesPerBit - 1);
    return deviation <= rateTolerance(receiver);
}

} // namespace h8
