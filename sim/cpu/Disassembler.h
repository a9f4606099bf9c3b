#pragma once
// Instruction decoder and disassembler for traces and tests: the mnemonic (as the GNU H8/300
// tools spell it, with its operand size, e.g. "mov.b", "bne", "adds") and the length of the
// instruction at the start of a byte string, read from the opcode table (Opcodes.h) that the
// core's dispatcher is built from. It accepts what the core executes, plus MOVFPE/MOVTPE,
// which the core reports as undefined (the H8/3664 has no E-clock peripherals).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace h8 {

struct Decoded {
    std::string_view mnemonic; // empty when undefined
    unsigned length = 0;       // bytes: 2, 4, 6, 8 or 10; 0 when undefined or cut short
};

Decoded decode(const uint8_t* code, size_t size);

// The instruction at pc as text, mnemonic and operands in the GNU tools' notation (for
// example "mov.w\t@(0x10:16,er1),r0" or "bne\t.-4 (0xf780)"); "" when undefined.
std::string disassemble(const uint8_t* code, size_t size, uint16_t pc);

} // namespace h8
