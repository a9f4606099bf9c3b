#pragma once
#include <cstdint>

namespace h8 {

// What the CPU core sees of the chip around it. The core runs in normal mode: 16-bit
// addresses, 64 KB. The chip owns memory and peripherals; the core only reads and writes.
//
// Time: the core charges each access where it happens (Cpu::states() already includes the
// access being made when the bus is called), so a peripheral can stamp a register write
// with the state at which it occurs.
//
// Fast path: the chip may also hand the core direct pointers to plain RAM and flash pages
// (Cpu::mapRead / Cpu::mapWrite); accesses to mapped pages then skip this interface, so
// anything the chip must observe stays unmapped.
class Bus {
public:
    virtual ~Bus() = default;

    virtual uint8_t read8(uint16_t addr) = 0;
    virtual void write8(uint16_t addr, uint8_t value) = 0;
    // Word accesses are made at even addresses (the core clears bit 0, as the chip does).
    virtual uint16_t read16(uint16_t addr) = 0;
    virtual void write16(uint16_t addr, uint16_t value) = 0;

    // Extra states an access to addr takes beyond the 2 of on-chip memory (internal I/O
    // registers may be slower). The core adds them to its count.
    virtual unsigned waitStates(uint16_t /*addr*/) { return 0; }

    // Hooks for instructions the chip must see: RTS (the flash procedure forbids it in
    // certain windows) and SLEEP.
    virtual void onRts(uint16_t /*pcOfRts*/) {}
    virtual void onSleep(uint16_t /*pc*/) {}
};

} // namespace h8
