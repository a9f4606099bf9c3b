#pragma once
// The H8/300H CPU core in normal mode: 16-bit addresses, 64 KB, 2-byte return addresses and
// 16-bit vector table entries. It executes one instruction per step() and counts execution
// states as the H8/300H programming manual does for on-chip memory (2 states for each
// instruction fetch, branch-address read, stack or data access, plus the internal states of
// the instruction), each charged where the access happens.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "sim/cpu/Bus.h"
#include "sim/cpu/Opcodes.h"

namespace h8 {

// CCR bits.
enum : uint8_t {
    kCcrC = 0x01,
    kCcrV = 0x02,
    kCcrZ = 0x04,
    kCcrN = 0x08,
    kCcrU = 0x10,
    kCcrH = 0x20,
    kCcrUI = 0x40,
    kCcrI = 0x80,
};

// An undefined instruction: the address of its first word and that word.
struct Illegal {
    uint16_t addr = 0;
    uint16_t word = 0;
    bool operator==(const Illegal&) const = default;
};

enum class StepResult {
    Ok,      // one instruction (or one interrupt entry) done
    Sleep,   // SLEEP executed, or still asleep: the chip decides when to wake()
    Illegal, // undefined instruction: the core stays halted until reset
    Limit,   // run(): the state count reached its limit
};

class Cpu {
public:
    explicit Cpu(Bus& bus);

    // Start at pc with I = 1 (interrupts masked), as after the reset exception; clears the
    // halted and sleeping states and pending interrupts. Registers and the state count keep
    // their values (on the chip the registers are undefined after reset).
    void reset(uint16_t pc);
    // The same, with the start address from the reset vector: the word at 0x0000.
    void resetFromVector();

    // Registers. Byte registers: 0-7 are R0H-R7H, 8-15 are R0L-R7L; word registers: 0-7
    // are R0-R7, 8-15 are E0-E7 (the encodings the instructions use).
    uint32_t er(unsigned n) const { return er_[n & 7]; }
    void setEr(unsigned n, uint32_t v) { er_[n & 7] = v; }
    uint16_t r16(unsigned n) const { return n & 8 ? uint16_t(er_[n & 7] >> 16) : uint16_t(er_[n & 7]); }
    uint8_t r8(unsigned n) const { return n & 8 ? uint8_t(er_[n & 7]) : uint8_t(er_[n & 7] >> 8); }
    uint16_t pc() const { return pc_; }
    void setPc(uint16_t pc) { pc_ = pc; }
    uint8_t ccr() const;
    void setCcr(uint8_t v);

    // Emulated time in states.
    uint64_t states() const { return states_; }
    void addStates(uint64_t n) { states_ += n; }
    void setStates(uint64_t n) { states_ = n; }

    // Executes one instruction, or enters a pending interrupt.
    StepResult step();
    // Steps until states() >= untilStates (Limit), or until SLEEP or an undefined instruction
    // stops the core. Can overshoot the limit by the last instruction's states.
    StepResult run(uint64_t untilStates);

    std::optional<Illegal> illegal() const { return illegal_; }
    std::string message() const; // "" unless halted on an undefined instruction

    bool sleeping() const { return sleeping_; }
    void wake() { sleeping_ = false; }

    // Interrupts. The H8/3664's write-control program uses none; this is where they enter.
    // A request is taken between instructions when CCR.I is 0 (or always if nonMaskable),
    // lowest vector number first, and is then cleared: the chip re-requests a level that
    // stays active. Entry pushes PC and CCR (2 + 2 bytes), sets I and jumps through the
    // 16-bit vector at vector * 2. A pending request also ends SLEEP.
    void requestInterrupt(unsigned vector, bool nonMaskable = false);
    void cancelInterrupt(unsigned vector);

    // Fast paths for plain memory. The chip may hand the core pointers to 128-byte pages
    // of its RAM and flash (base and size multiples of 128): mapped read pages serve
    // instruction fetches and data reads without a bus call, mapped write pages take data
    // writes without one. Accesses to mapped pages cost 2 states (no wait states). Anything
    // the chip must observe (flash writes, I/O, watched reads) stays unmapped and goes
    // through the Bus. The memory must outlive the mapping; unmap before changing roles.
    static constexpr unsigned kPageBits = 7;
    static constexpr unsigned kPageSize = 1u << kPageBits;
    void mapRead(uint16_t base, uint32_t size, const uint8_t* mem);
    void mapWrite(uint16_t base, uint32_t size, uint8_t* mem);
    void unmap(uint16_t base, uint32_t size); // both read and write

private:
    // Builds the dispatcher from the opcode table (Opcodes.h) and names the handlers in it.
    friend struct Dispatch;

    // Executes one instruction; false if it stopped the core (SLEEP, undefined).
    bool execute();
    // Plain function pointers: a call through one is cheaper than through a member pointer.
    template <bool (Cpu::*Exec)(Insn)>
    static bool call(Cpu& cpu, Insn i);
    // The instruction goes on in a further opcode word: fetches it and dispatches on it.
    template <unsigned Node>
    static bool next(Cpu& cpu, Insn i);
    bool illegalAt(uint16_t addr, uint16_t word);
    void takeInterrupt();

    // Bus access, charging 2 states (+ wait states) before the bus sees the access.
    uint16_t fetch();
    uint8_t read8(uint16_t a);
    uint16_t read16(uint16_t a);
    uint32_t read32(uint16_t a);
    void write8(uint16_t a, uint8_t v);
    void write16(uint16_t a, uint16_t v);
    void write32(uint16_t a, uint32_t v);
    void push16(uint16_t v);
    uint16_t pop16();

    void setR8(unsigned n, uint8_t v);
    void setR16(unsigned n, uint16_t v);

    // The ALU, one body for all three operand sizes (Bits = 8, 16, 32).
    template <unsigned Bits>
    uint32_t add(uint32_t a, uint32_t b, uint32_t carry);
    template <unsigned Bits>
    uint32_t sub(uint32_t a, uint32_t b, uint32_t borrow);
    template <unsigned Bits>
    void logic(uint32_t r); // N, Z; V = 0
    template <unsigned Bits>
    uint32_t incdec(uint32_t a, int by);
    template <unsigned Bits>
    uint32_t shift(unsigned kind, uint32_t a);
    template <unsigned Bits>
    uint32_t reg(unsigned n) const;
    template <unsigned Bits>
    void setReg(unsigned n, uint32_t v);
    template <unsigned Bits>
    uint32_t readMem(uint16_t a);
    template <unsigned Bits>
    void writeMem(uint16_t a, uint32_t v);
    bool bitOp(unsigned opc, unsigned arg, uint8_t& value);

    // The instruction handlers, by family; the opcode table names the form each one serves.
    // Each gets the opcode words its row covers (legal by then) and returns false when it
    // stops the core (SLEEP, or an undefined form).
    enum class Alu { Add, Addx, Sub, Subx, Cmp, Or, Xor, And, Mov };
    enum class Mem { AtReg, PostInc, PreDec, Disp16, Abs16, Abs24, Disp24 };
    template <Alu A, unsigned Bits>
    void alu(unsigned dst, uint32_t src);
    template <Alu A, unsigned Bits, unsigned Word = 0>
    bool aluReg(Insn i); // Rs (bits 7-4 of the word) op Rd (bits 3-0)
    template <Alu A, unsigned Bits>
    bool aluImm(Insn i); // #xx:8 in the first word, #xx:16 or #xx:32 after it
    template <Alu A>
    bool ccrImm(Insn i);
    bool stcReg(Insn i);
    bool ldcReg(Insn i);
    template <int By>
    bool adds(Insn i);
    template <unsigned Bits, int By>
    bool incDec(Insn i);
    template <unsigned Bits>
    bool notOp(Insn i);
    template <unsigned Bits>
    bool neg(Insn i);
    template <unsigned Bits>
    bool extu(Insn i);
    template <unsigned Bits>
    bool exts(Insn i);
    template <unsigned Bits>
    bool shiftOp(Insn i);
    bool daa(Insn i);
    bool das(Insn i);
    template <unsigned Bits, bool Signed>
    bool multiply(Insn i);
    template <unsigned Bits, bool Signed>
    bool divide(Insn i);
    template <unsigned Bits, bool Ccr, Mem M, bool Store>
    bool move(Insn i); // MOV, LDC and STC with memory
    template <bool Store>
    bool moveAbs8(Insn i);
    bool bcc8(Insn i);
    bool bcc16(Insn i);
    bool bsr8(Insn i);
    bool bsr16(Insn i);
    template <bool Call>
    bool jumpReg(Insn i);
    template <bool Call>
    bool jumpAbs(Insn i);
    template <bool Call>
    bool jumpInd(Insn i);
    bool rts(Insn i);
    bool rte(Insn i);
    bool trapa(Insn i);
    bool bitReg(Insn i);
    template <bool Abs8>
    bool bitMem(Insn i);
    template <bool Word>
    bool eepmov(Insn i);
    bool nop(Insn i);
    bool sleep(Insn i);
    bool undefined(Insn i);
    bool condition(unsigned cc) const;

    Bus& bus_;
    std::array<uint32_t, 8> er_{};
    uint16_t pc_ = 0;
    // CCR kept as separate flags (0 or 1) so the ALU and branches do not mask and shift.
    uint8_t fI_ = 1, fUI_ = 0, fH_ = 0, fU_ = 0, fN_ = 0, fZ_ = 0, fV_ = 0, fC_ = 0;
    uint64_t states_ = 0;
    bool sleeping_ = false;
    std::optional<Illegal> illegal_;
    uint64_t pendingIrq_ = 0;  // bit n: vector n requested
    uint64_t nonMaskable_ = 0; // bit n: vector n ignores CCR.I
    std::array<const uint8_t*, 65536 / kPageSize> readPage_{};
    std::array<uint8_t*, 65536 / kPageSize> writePage_{};
};

} // namespace h8
