#pragma once
// One asynchronous frame on the wire, as the sender shaped it and as a receiver samples it.
// The chip knows nothing of the host: a byte arrives with the sender's bit time and frame
// format, and the receiver (SCI3, or the boot ROM's rate measurement) makes of it what its
// own settings make of it.
#include <cstdint>

namespace h8 {

struct LineFormat {
    double statesPerBit = 0; // bit time in states at 16 MHz
    uint8_t dataBits = 8;    // 7 or 8
    char parity = 'N';       // 'N', 'E', 'O'
    uint8_t stopBits = 1;
    unsigned frameBits() const { return 1u + dataBits + (parity == 'N' ? 0u : 1u) + stopBits; }
};

struct Sampled {
    uint8_t data = 0;
    bool framingError = false; // stop bit sampled low
    bool parityError = false;
};

// The receiver's view of `byte` sent in `sender` format: it finds the start edge, then
// samples the line in the middle of each of its own bit cells (start, data, parity, first
// stop bit). Past the sender's frame the line is idle (high).
Sampled sampleFrame(uint8_t byte, const LineFormat& sender, const LineFormat& receiver);

// The largest relative deviation of the sender's bit rate from the receiver's at which an
// SCI with 16-fold oversampling still takes every bit right: the receive margin of the
// hardware manual, M = (0.5 - 1/2N) - (L - 0.5) F - |D - 0.5| / N (1 + F), with N = 16,
// duty D = 0.5 and M = 0 solved for F; L is the receiver's frame length in bits up to its
// first stop bit. 4.9 % for 8N1, 4.5 % for 8E1.
double rateTolerance(const LineFormat& receiver);

// True when the receiver takes the sender's frames exactly: same data bits and parity
// (the SCI checks only the first stop bit, so stop bits may differ) and a bit rate within
// rateTolerance().
bool formatsMatch(const LineFormat& sender, const LineFormat& receiver);

} // namespace h8
