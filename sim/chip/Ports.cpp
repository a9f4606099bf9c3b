#include "sim/chip/Ports.h"

#include <string>

namespace h8 {

void Ports::reset() {
    for (unsigned i = 0; i < kCount; ++i) pdr_[i] = pcr_[i] = 0;
    pucr1_ = pucr5_ = pmr1_ = pmr5_ = 0;
}

int Ports::indexOfPdr(uint16_t addr) {
    for (unsigned i = 0; i < kCount; ++i)
        if (kPorts[i].pdr == addr) return int(i);
    return -1;
}

int Ports::indexOfPcr(uint16_t addr) {
    for (unsigned i = 0; i < kCount; ++i)
        if (kPorts[i].pcr && kPorts[i].pcr == addr) return int(i);
    return -1;
}

bool Ports::owns(uint16_t addr) {
    return indexOfPdr(addr) >= 0 || indexOfPcr(addr) >= 0 || addr == kPucr1 || addr == kPucr5 ||
           addr == kPmr1 || addr == kPmr5;
}

uint8_t Ports::outputs(unsigned port) const {
    uint8_t out = uint8_t(pcr_[port] & kPorts[port].pins);
    // With TXD selected, P22 is SCI3's pin, whatever PCR2 says.
    if (kPorts[port].name == '2' && txdSelected()) out &= uint8_t(~0x04);
    return out;
}

uint8_t Ports::read(uint16_t addr) const {
    if (const int i = indexOfPdr(addr); i >= 0) {
        // An output reads its data register, an input the pin: 1, as nothing drives it low.
        const uint8_t out = outputs(unsigned(i));
        return uint8_t((pdr_[i] & out) | ~out);
    }
    // The control registers are write-only; reading them gives 1s.
    if (indexOfPcr(addr) >= 0) return 0xFF;
    switch (addr) {
    case kPucr1: return uint8_t(pucr1_ | 0x08);
    case kPucr5: return uint8_t(pucr5_ | 0xC0);
    case kPmr1: return pmr1_;
    case kPmr5: return pmr5_;
    default: return 0xFF;
    }
}

void Ports::tracePins(unsigned port, uint8_t oldOut, uint8_t oldLevel, uint64_t now) {
    if (!trace_.on()) return;
    const uint8_t out = outputs(port);
    for (unsigned bit = 0; bit < 8; ++bit) {
        const uint8_t m = uint8_t(1u << bit);
        if (!(out & m)) continue;
        const bool level = pdr_[port] & m;
        if ((oldOut & m) && bool(oldLevel & m) == level) continue;
        trace_.event(now, "pin",
                     std::string(1, kPorts[port].name) + "." + std::to_string(bit) + (level ? " 1" : " 0"));
    }
}

bool Ports::write(uint16_t addr, uint8_t value, uint64_t now) {
    if (const int i = indexOfPdr(addr); i >= 0) {
        if (!kPorts[i].pcr) return true; // port B is input only
        const uint8_t out = outputs(unsigned(i)), level = pdr_[i];
        pdr_[i] = uint8_t(value & kPorts[i].pins);
        tracePins(unsigned(i), out, level, now);
        return true;
    }
    if (const int i = indexOfPcr(addr); i >= 0) {
        const uint8_t out = outputs(unsigned(i)), level = pdr_[i];
        pcr_[i] = value;
        tracePins(unsigned(i), out, level, now);
        return true;
    }
    switch (addr) {
    case kPucr1: pucr1_ = uint8_t(value & 0xF7); break;
    case kPucr5: pucr5_ = uint8_t(value & 0x3F); break;
    case kPmr1: {
        const uint8_t out = outputs(1), level = pdr_[1];
        pmr1_ = value;
        tracePins(1, out, level, now);
        return !(value & ~kPmr1Txd);
    }
    case kPmr5: pmr5_ = value; return value == 0;
    default: break;
    }
    return true;
}

} // namespace h8
