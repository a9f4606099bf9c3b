#pragma once
// The H8/3664's I/O ports: port 1 (P10-P12, P14-P17), port 2 (P20-P22), port 5 (P50-P57),
// port 7 (P74-P76), port 8 (P80-P87) with their data (PDR) and control (PCR, 1 = output)
// registers, the input-only port B (PDRB), the pull-up controls PUCR1 and PUCR5 and the port
// mode registers PMR1 and PMR5. Every change of an output pin's level is a trace line
// `pin PORT.BIT 0|1` (a pin that starts to drive counts as a change).
//
// Nothing outside drives the pins: an input reads 1 (as the pull-up, or a board's own
// pull-up resistor, would make it), and a bit of a pin the chip does not have reads 1.
#include <cstdint>

#include "sim/chip/Trace.h"

namespace h8 {

class Ports {
public:
    static constexpr uint16_t kPucr1 = 0xFFD0, kPucr5 = 0xFFD1, kPdr1 = 0xFFD4, kPdr2 = 0xFFD5,
                              kPdr5 = 0xFFD8, kPdr7 = 0xFFDA, kPdr8 = 0xFFDB, kPdrb = 0xFFDD, kPmr1 = 0xFFE0,
                              kPmr5 = 0xFFE1, kPcr1 = 0xFFE4, kPcr2 = 0xFFE5, kPcr5 = 0xFFE8, kPcr7 = 0xFFEA,
                              kPcr8 = 0xFFEB;
    static constexpr uint8_t kPmr1Txd = 0x02; // P22 is SCI3's TXD

    explicit Ports(Trace& trace) : trace_(trace) {}

    void reset();
    static bool owns(uint16_t addr);
    uint8_t read(uint16_t addr) const;
    // False when the value asks for what the board does not model (the IRQ, wake-up and
    // TMOW pin functions of PMR1 and PMR5).
    bool write(uint16_t addr, uint8_t value, uint64_t now);

    // SCI3's transmitter reaches the line only when PMR1 gives P22 to TXD.
    bool txdSelected() const { return pmr1_ & kPmr1Txd; }
    // The level an output pin drives (bit set) and which pins are outputs, by port index.
    uint8_t outputs(unsigned port) const;
    uint8_t levels(unsigned port) const { return pdr_[port]; }

private:
    struct Port {
        char name;
        uint16_t pdr, pcr; // pcr 0: no control register (input only)
        uint8_t pins;      // the pins the chip has
    };
    static constexpr Port kPorts[] = {{'1', kPdr1, kPcr1, 0xF7}, {'2', kPdr2, kPcr2, 0x07},
                                      {'5', kPdr5, kPcr5, 0xFF}, {'7', kPdr7, kPcr7, 0x70},
                                      {'8', kPdr8, kPcr8, 0xFF}, {'B', kPdrb, 0, 0xFF}};
    static constexpr unsigned kCount = sizeof kPorts / sizeof kPorts[0];
    static int indexOfPdr(uint16_t addr);
    static int indexOfPcr(uint16_t addr);
    // Traces the pins whose driven level changed from (oldOut, oldLevel) to the present.
    void tracePins(unsigned port, uint8_t oldOut, uint8_t oldLevel, uint64_t now);

    Trace& trace_;
    uint8_t pdr_[kCount] = {};
    uint8_t pcr_[kCount] = {};
    uint8_t pucr1_ = 0, pucr5_ = 0, pmr1_ = 0, pmr5_ = 0;
};

} // namespace h8
