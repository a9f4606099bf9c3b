#include "sim/cpu/Cpu.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

namespace h8 {

namespace {

template <unsigned Bits>
struct Width {
    static constexpr uint32_t mask = Bits == 32 ? 0xFFFFFFFFu : (1u << Bits) - 1;
    static constexpr uint32_t sign = 1u << (Bits - 1);
    // The half carry (H) is the carry out of bit 3, 11 or 27: the top nibble's carry-in.
    static constexpr uint32_t half = (1u << (Bits - 4)) - 1;
};

template <unsigned Bits>
int32_t signExtend(uint32_t v) {
    return int32_t(v << (32 - Bits)) >> (32 - Bits);
}

} // namespace

Cpu::Cpu(Bus& bus) : bus_(bus) {}

void Cpu::reset(uint16_t pc) {
    pc_ = pc;
    setCcr(kCcrI);
    sleeping_ = false;
    illegal_.reset();
    pendingIrq_ = 0;
    nonMaskable_ = 0;
}

void Cpu::resetFromVector() {
    reset(0);
    // The reset vector is read by the reset exception itself, not by an instruction.
    pc_ = readPage_[0] ? uint16_t(readPage_[0][0] << 8 | readPage_[0][1]) : bus_.read16(0);
}

uint8_t Cpu::ccr() const {
    return uint8_t(fI_ << 7 | fUI_ << 6 | fH_ << 5 | fU_ << 4 | fN_ << 3 | fZ_ << 2 | fV_ << 1 | fC_);
}

void Cpu::setCcr(uint8_t v) {
    fI_ = v >> 7 & 1;
    fUI_ = v >> 6 & 1;
    fH_ = v >> 5 & 1;
    fU_ = v >> 4 & 1;
    fN_ = v >> 3 & 1;
    fZ_ = v >> 2 & 1;
    fV_ = v >> 1 & 1;
    fC_ = v & 1;
}

std::string Cpu::message() const {
    if (!illegal_) return {};
    char text[80];
    std::snprintf(text, sizeof text, "undefined instruction H'%04X at H'%04X", illegal_->word,
                  illegal_->addr);
    return text;
}

void Cpu::requestInterrupt(unsigned vector, bool nonMaskable) {
    if (vector >= 64) return;
    pendingIrq_ |= uint64_t(1) << vector;
    if (nonMaskable) nonMaskable_ |= uint64_t(1) << vector;
    else nonMaskable_ &= ~(uint64_t(1) << vector);
}

void Cpu::cancelInterrupt(unsigned vector) {
    if (vector >= 64) return;
    pendingIrq_ &= ~(uint64_t(1) << vector);
    nonMaskable_ &= ~(uint64_t(1) << vector);
}

void Cpu::mapRead(uint16_t base, uint32_t size, const uint8_t* mem) {
    for (uint32_t off = 0; off + kPageSize <= size && base + off < 65536; off += kPageSize)
        readPage_[(base + off) >> kPageBits] = mem + off;
}

void Cpu::mapWrite(uint16_t base, uint32_t size, uint8_t* mem) {
    for (uint32_t off = 0; off + kPageSize <= size && base + off < 65536; off += kPageSize)
        writePage_[(base + off) >> kPageBits] = mem + off;
}

void Cpu::unmap(uint16_t base, uint32_t size) {
    for (uint32_t off = 0; off + kPageSize <= size && base + off < 65536; off += kPageSize) {
        readPage_[(base + off) >> kPageBits] = nullptr;
        writePage_[(base + off) >> kPageBits] = nullptr;
    }
}

// ---- Bus access -------------------------------------------------------------------------

inline uint16_t Cpu::fetch() {
    uint16_t a = pc_;
    pc_ = uint16_t(a + 2);
    return read16(a);
}

inline uint8_t Cpu::read8(uint16_t a) {
    states_ += 2;
    if (const uint8_t* p = readPage_[a >> kPageBits]) return p[a & (kPageSize - 1)];
    states_ += bus_.waitStates(a);
    return bus_.read8(a);
}

inline uint16_t Cpu::read16(uint16_t a) {
    a &= 0xFFFE; // word accesses ignore bit 0 of the address, as on the chip
    states_ += 2;
    if (const uint8_t* p = readPage_[a >> kPageBits]) {
        p += a & (kPageSize - 1);
        return uint16_t(p[0] << 8 | p[1]);
    }
    states_ += bus_.waitStates(a);
    return bus_.read16(a);
}

inline uint32_t Cpu::read32(uint16_t a) {
    uint32_t hi = read16(a);
    return hi << 16 | read16(uint16_t(a + 2));
}

inline void Cpu::write8(uint16_t a, uint8_t v) {
    states_ += 2;
    if (uint8_t* p = writePage_[a >> kPageBits]) {
        p[a & (kPageSize - 1)] = v;
        return;
    }
    states_ += bus_.waitStates(a);
    bus_.write8(a, v);
}

inline void Cpu::write16(uint16_t a, uint16_t v) {
    a &= 0xFFFE;
    states_ += 2;
    if (uint8_t* p = writePage_[a >> kPageBits]) {
        p += a & (kPageSize - 1);
        p[0] = uint8_t(v >> 8);
        p[1] = uint8_t(v);
        return;
    }
    states_ += bus_.waitStates(a);
    bus_.write16(a, v);
}

inline void Cpu::write32(uint16_t a, uint32_t v) {
    write16(a, uint16_t(v >> 16));
    write16(uint16_t(a + 2), uint16_t(v));
}

inline void Cpu::push16(uint16_t v) {
    er_[7] -= 2;
    write16(uint16_t(er_[7]), v);
}

inline uint16_t Cpu::pop16() {
    uint16_t v = read16(uint16_t(er_[7]));
    er_[7] += 2;
    return v;
}

inline void Cpu::setR8(unsigned n, uint8_t v) {
    uint32_t& r = er_[n & 7];
    r = n & 8 ? (r & 0xFFFFFF00u) | v : (r & 0xFFFF00FFu) | uint32_t(v) << 8;
}

inline void Cpu::setR16(unsigned n, uint16_t v) {
    uint32_t& r = er_[n & 7];
    r = n & 8 ? (r & 0x0000FFFFu) | uint32_t(v) << 16 : (r & 0xFFFF0000u) | v;
}

// Register and memory access by operand size.
template <unsigned Bits>
inline uint32_t Cpu::reg(unsigned n) const {
    if constexpr (Bits == 8) return r8(n);
    else if constexpr (Bits == 16) return r16(n);
    else return er_[n & 7];
}

template <unsigned Bits>
inline void Cpu::setReg(unsigned n, uint32_t v) {
    if constexpr (Bits == 8) setR8(n, uint8_t(v));
    else if constexpr (Bits == 16) setR16(n, uint16_t(v));
    else er_[n & 7] = v;
}

template <unsigned Bits>
inline uint32_t Cpu::readMem(uint16_t a) {
    if constexpr (Bits == 8) return read8(a);
    else if constexpr (Bits == 16) return read16(a);
    else return read32(a);
}

template <unsigned Bits>
inline void Cpu::writeMem(uint16_t a, uint32_t v) {
    if constexpr (Bits == 8) write8(a, uint8_t(v));
    else if constexpr (Bits == 16) write16(a, uint16_t(v));
    else write32(a, v);
}

// ---- ALU --------------------------------------------------------------------------------

template <unsigned Bits>
inline uint32_t Cpu::add(uint32_t a, uint32_t b, uint32_t carry) {
    using W = Width<Bits>;
    uint64_t wide = uint64_t(a) + b + carry;
    uint32_t r = uint32_t(wide) & W::mask;
    fH_ = ((a & W::half) + (b & W::half) + carry) > W::half;
    fC_ = (wide >> Bits) & 1;
    fV_ = ((a ^ r) & (b ^ r) & W::sign) != 0;
    fN_ = (r & W::sign) != 0;
    fZ_ = r == 0;
    return r;
}

template <unsigned Bits>
inline uint32_t Cpu::sub(uint32_t a, uint32_t b, uint32_t borrow) {
    using W = Width<Bits>;
    uint32_t r = (a - b - borrow) & W::mask;
    fH_ = (b & W::half) + borrow > (a & W::half);
    fC_ = uint64_t(b) + borrow > a;
    fV_ = ((a ^ b) & (a ^ r) & W::sign) != 0;
    fN_ = (r & W::sign) != 0;
    fZ_ = r == 0;
    return r;
}

template <unsigned Bits>
inline void Cpu::logic(uint32_t r) {
    fN_ = (r & Width<Bits>::sign) != 0;
    fZ_ = (r & Width<Bits>::mask) == 0;
    fV_ = 0;
}

// INC and DEC: N, Z, V; H and C stay.
template <unsigned Bits>
inline uint32_t Cpu::incdec(uint32_t a, int by) {
    using W = Width<Bits>;
    uint32_t r = (a + uint32_t(by)) & W::mask;
    fV_ = by > 0 ? (~a & r & W::sign) != 0 : (a & ~r & W::sign) != 0;
    fN_ = (r & W::sign) != 0;
    fZ_ = r == 0;
    return r;
}

// kind: 0 SHLL, 1 SHAL, 2 SHLR, 3 SHAR, 4 ROTXL, 5 ROTL, 6 ROTXR, 7 ROTR.
template <unsigned Bits>
inline uint32_t Cpu::shift(unsigned kind, uint32_t a) {
    using W = Width<Bits>;
    uint32_t msb = (a & W::sign) != 0, lsb = a & 1, r = 0;
    fV_ = 0;
    switch (kind) {
    case 0:
        r = a << 1;
        fC_ = uint8_t(msb);
        break;
    case 1:
        r = a << 1;
        fC_ = uint8_t(msb);
        fV_ = msb != ((a >> (Bits - 2)) & 1);
        break;
    case 2:
        r = a >> 1;
        fC_ = uint8_t(lsb);
        break;
    case 3:
        r = a >> 1 | (a & W::sign);
        fC_ = uint8_t(lsb);
        break;
    case 4:
        r = a << 1 | fC_;
        fC_ = uint8_t(msb);
        break;
    case 5:
        r = a << 1 | msb;
        fC_ = uint8_t(msb);
        break;
    case 6:
        r = a >> 1 | (fC_ ? W::sign : 0);
        fC_ = uint8_t(lsb);
        break;
    default:
        r = a >> 1 | (lsb ? W::sign : 0);
        fC_ = uint8_t(lsb);
        break;
    }
    r &= W::mask;
    fN_ = (r & W::sign) != 0;
    fZ_ = r == 0;
    return r;
}

// For each combination of N, Z, V and C (index N<<3 | Z<<2 | V<<1 | C), a mask of the
// branch conditions (bit cc) that hold: one load instead of a switch on the condition.
constexpr std::array<uint16_t, 16> kConditions = [] {
    std::array<uint16_t, 16> t{};
    for (unsigned f = 0; f < 16; ++f) {
        bool n = f & 8, z = f & 4, v = f & 2, c = f & 1;
        bool holds[16] = {true, false, !(c || z), c || z, !c,     c,      !z,           z,
                          !v,   v,     !n,        n,      n == v, n != v, !z && n == v, z || n != v};
        for (unsigned cc = 0; cc < 16; ++cc) t[f] |= uint16_t(holds[cc] << cc);
    }
    return t;
}();

inline bool Cpu::condition(unsigned cc) const {
    unsigned f = unsigned(fN_) << 3 | unsigned(fZ_) << 2 | unsigned(fV_) << 1 | fC_;
    return kConditions[f] >> (cc & 15) & 1;
}

// The bit instructions on a byte value. opc is the opcode byte (0x60-0x63, 0x67, 0x70-0x77)
// and arg the byte after it (the table has left out the undefined forms). Returns true when
// the instruction writes the byte back, false when it only reads it.
inline bool Cpu::bitOp(unsigned opc, unsigned arg, uint8_t& v) {
    unsigned bit = opc < 0x64 ? (r8(arg >> 4) & 7) : (arg >> 4 & 7);
    bool inv = arg & 0x80;
    uint8_t m = uint8_t(1u << bit);
    uint8_t b = (v & m) != 0;
    switch (opc) {
    case 0x60:
    case 0x70: v |= m; return true; // BSET
    case 0x61:
    case 0x71: v ^= m; return true; // BNOT
    case 0x62:
    case 0x72: v &= uint8_t(~m); return true; // BCLR
    case 0x63:
    case 0x73: fZ_ = !b; return false; // BTST
    case 0x67: {                       // BST / BIST
        bool set = inv ? !fC_ : fC_;
        v = set ? uint8_t(v | m) : uint8_t(v & ~m);
        return true;
    }
    case 0x74: fC_ = fC_ | (inv ? !b : b); return false; // BOR / BIOR
    case 0x75: fC_ = fC_ ^ (inv ? !b : b); return false; // BXOR / BIXOR
    case 0x76: fC_ = fC_ & (inv ? !b : b); return false; // BAND / BIAND
    default: fC_ = inv ? !b : b; return false;           // BLD / BILD
    }
}

// ---- Execution --------------------------------------------------------------------------

bool Cpu::illegalAt(uint16_t addr, uint16_t word) {
    illegal_ = Illegal{addr, word};
    pc_ = addr;
    return false;
}

void Cpu::takeInterrupt() {
    unsigned vector = 0;
    uint64_t eligible = fI_ ? (pendingIrq_ & nonMaskable_) : pendingIrq_;
    while (!(eligible >> vector & 1)) ++vector;
    cancelInterrupt(vector);
    sleeping_ = false;
    // The same sequence as TRAPA without its own fetch: two stack writes, the vector read,
    // the fetch at the handler and the internal states.
    push16(pc_);
    push16(uint16_t(ccr() << 8 | ccr()));
    fI_ = 1;
    pc_ = read16(uint16_t(vector * 2));
    states_ += 2 + 4;
}

StepResult Cpu::step() {
    if (illegal_) return StepResult::Illegal;
    if (pendingIrq_ && (!fI_ || (pendingIrq_ & nonMaskable_))) {
        takeInterrupt();
        return StepResult::Ok;
    }
    if (sleeping_) return StepResult::Sleep;
    if (execute()) return StepResult::Ok;
    return illegal_ ? StepResult::Illegal : StepResult::Sleep;
}

StepResult Cpu::run(uint64_t untilStates) {
    while (states_ < untilStates) {
        if (pendingIrq_ | sleeping_ | illegal_.has_value()) {
            StepResult r = step();
            if (r != StepResult::Ok) return r;
            continue;
        }
        if (!execute()) return illegal_ ? StepResult::Illegal : StepResult::Sleep;
    }
    return StepResult::Limit;
}

// ---- Instructions -----------------------------------------------------------------------
// Each handler serves the rows of the opcode table that name it: by the time it runs the
// dispatcher has fetched (and charged) the words the row's pattern covers, and the words
// are legal. The register fields rd (bits 3-0) and rs (bits 7-4) are the usual ones.
// Returning false stops the core: SLEEP, or an undefined form.

bool Cpu::undefined(Insn i) { return illegalAt(i.addr(), i.w(0)); }

bool Cpu::nop(Insn) { return true; }

bool Cpu::sleep(Insn i) {
    sleeping_ = true;
    bus_.onSleep(i.addr());
    return !sleeping_;
}

// Rd = Rd op src at one operand size. ADDX and SUBX only ever clear Z, so that a chain of
// them tests the whole number.
template <Cpu::Alu A, unsigned Bits>
inline void Cpu::alu(unsigned dst, uint32_t src) {
    const uint32_t d = reg<Bits>(dst);
    if constexpr (A == Alu::Add) setReg<Bits>(dst, add<Bits>(d, src, 0));
    else if constexpr (A == Alu::Sub) setReg<Bits>(dst, sub<Bits>(d, src, 0));
    else if constexpr (A == Alu::Cmp) sub<Bits>(d, src, 0);
    else if constexpr (A == Alu::Addx || A == Alu::Subx) {
        const uint8_t z = fZ_;
        setReg<Bits>(dst, A == Alu::Addx ? add<Bits>(d, src, fC_) : sub<Bits>(d, src, fC_));
        fZ_ &= z;
    } else {
        const uint32_t v = A == Alu::Or ? d | src : A == Alu::Xor ? d ^ src : A == Alu::And ? d & src : src;
        logic<Bits>(v);
        setReg<Bits>(dst, v);
    }
}

template <Cpu::Alu A, unsigned Bits, unsigned Word>
bool Cpu::aluReg(Insn i) {
    alu<A, Bits>(i.w(Word) & 15, reg<Bits>(i.w(Word) >> 4 & 15));
    return true;
}

template <Cpu::Alu A, unsigned Bits>
bool Cpu::aluImm(Insn i) {
    if constexpr (Bits == 8) {
        alu<A, 8>(i.hi() & 15, i.lo());
    } else if constexpr (Bits == 16) {
        alu<A, 16>(i.rd(), fetch());
    } else {
        uint32_t imm = uint32_t(fetch()) << 16;
        imm |= fetch();
        alu<A, 32>(i.rd(), imm);
    }
    return true;
}

template <Cpu::Alu A>
bool Cpu::ccrImm(Insn i) {
    const uint8_t c = ccr(), v = uint8_t(i.lo());
    setCcr(A == Alu::Or ? c | v : A == Alu::Xor ? c ^ v : A == Alu::And ? c & v : v);
    return true;
}

bool Cpu::stcReg(Insn i) {
    setR8(i.rd(), ccr());
    return true;
}

bool Cpu::ldcReg(Insn i) {
    setCcr(r8(i.rd()));
    return true;
}

// ADDS and SUBS: no flags.
template <int By>
bool Cpu::adds(Insn i) {
    er_[i.rd()] += uint32_t(By);
    return true;
}

template <unsigned Bits, int By>
bool Cpu::incDec(Insn i) {
    setReg<Bits>(i.rd(), incdec<Bits>(reg<Bits>(i.rd()), By));
    return true;
}

template <unsigned Bits>
bool Cpu::notOp(Insn i) {
    const uint32_t v = ~reg<Bits>(i.rd()) & Width<Bits>::mask;
    logic<Bits>(v);
    setReg<Bits>(i.rd(), v);
    return true;
}

template <unsigned Bits>
bool Cpu::neg(Insn i) {
    setReg<Bits>(i.rd(), sub<Bits>(0, reg<Bits>(i.rd()), 0));
    return true;
}

// EXTU and EXTS widen the lower half of the register.
template <unsigned Bits>
bool Cpu::extu(Insn i) {
    const uint32_t v = reg<Bits>(i.rd()) & Width<Bits / 2>::mask;
    logic<Bits>(v);
    setReg<Bits>(i.rd(), v);
    return true;
}

template <unsigned Bits>
bool Cpu::exts(Insn i) {
    uint32_t v = reg<Bits>(i.rd()) & Width<Bits / 2>::mask;
    if (v & Width<Bits / 2>::sign) v |= Width<Bits>::mask & ~Width<Bits / 2>::mask;
    logic<Bits>(v);
    setReg<Bits>(i.rd(), v);
    return true;
}

// Byte, word and long forms of the shifts and rotates: 10-13 and bit 7 of the second byte
// choose the kind.
template <unsigned Bits>
bool Cpu::shiftOp(Insn i) {
    const unsigned kind = (i.hi() - 0x10) * 2 + (i.rs() >> 3);
    setReg<Bits>(i.rd(), shift<Bits>(kind, reg<Bits>(i.rd())));
    return true;
}

bool Cpu::daa(Insn i) {
    uint8_t v = r8(i.rd());
    unsigned adj = 0;
    if (fH_ || (v & 15) > 9) adj |= 0x06;
    if (fC_ || v > 0x99) {
        adj |= 0x60;
        fC_ = 1;
    }
    v = uint8_t(v + adj);
    setR8(i.rd(), v);
    fN_ = v >> 7;
    fZ_ = v == 0; // H and V are undetermined; they keep their values
    return true;
}

bool Cpu::das(Insn i) {
    uint8_t v = r8(i.rd());
    unsigned adj = 0;
    if (fH_) adj += 0xFA;
    if (fC_) adj += 0xA0;
    v = uint8_t(v + adj);
    setR8(i.rd(), v);
    fN_ = v >> 7;
    fZ_ = v == 0; // C keeps its value; H and V are undetermined
    return true;
}

// MULXU/MULXS and DIVXU/DIVXS: Rs of Bits bits, Rd of twice as many. The signed forms carry
// their registers in the word after the 01C0/01D0 prefix.
template <unsigned Bits, bool Signed>
bool Cpu::multiply(Insn i) {
    const unsigned a = Signed ? i.w(1) & 0xFF : i.lo(), d = a & 15;
    const uint32_t x = reg<Bits>(a >> 4), y = reg<2 * Bits>(d) & Width<Bits>::mask;
    if constexpr (Signed) {
        const int32_t r = signExtend<Bits>(x) * signExtend<Bits>(y);
        setReg<2 * Bits>(d, uint32_t(r));
        fN_ = r < 0;
        fZ_ = r == 0;
    } else {
        setReg<2 * Bits>(d, x * y); // no flags
    }
    states_ += Bits == 8 ? 12 : 20;
    return true;
}

// By zero the result is undefined: Rd is kept. The signed remainder takes the dividend's
// sign.
template <unsigned Bits, bool Signed>
bool Cpu::divide(Insn i) {
    using W = Width<Bits>;
    const unsigned a = Signed ? i.w(1) & 0xFF : i.lo(), d = a & 15;
    const uint32_t dividend = reg<2 * Bits>(d), divisor = reg<Bits>(a >> 4);
    states_ += Bits == 8 ? 12 : 20;
    fZ_ = divisor == 0;
    if constexpr (Signed) {
        if (divisor == 0) {
            fN_ = 0;
            return true;
        }
        const int64_t x = signExtend<2 * Bits>(dividend), y = signExtend<Bits>(divisor);
        const int64_t q = x / y, r = x % y;
        fN_ = (q & W::sign) != 0;
        setReg<2 * Bits>(d, (uint32_t(r) & W::mask) << Bits | (uint32_t(q) & W::mask));
    } else {
        fN_ = (divisor & W::sign) != 0;
        if (divisor) setReg<2 * Bits>(d, (dividend % divisor) << Bits | ((dividend / divisor) & W::mask));
    }
    return true;
}

// MOV between a register (or, with Ccr, the CCR: LDC/STC) and memory. The mode word (68-6F,
// or 78 for @(d:24,ERn)) is the first word, or the second after the 0100 (MOV.L) and 0140
// (LDC/STC) prefixes; its bits 6-4 name the address register and bits 3-0 the data
// register. For @(d:24,ERn) the data register is in the word after the 78 word.
template <unsigned Bits, bool Ccr, Cpu::Mem M, bool Store>
bool Cpu::move(Insn i) {
    constexpr unsigned k = Bits == 32 || Ccr ? 1 : 0;
    constexpr unsigned step = Bits / 8;
    const unsigned ptr = i.w(k) >> 4 & 7;
    unsigned data = i.w(k) & 15;
    uint16_t addr;
    if constexpr (M == Mem::AtReg) {
        addr = uint16_t(er_[ptr]);
    } else if constexpr (M == Mem::PreDec) {
        // The 2 internal states: the decrement before a store, the increment after a load.
        states_ += 2;
        er_[ptr] -= step;
        addr = uint16_t(er_[ptr]);
    } else if constexpr (M == Mem::PostInc) {
        addr = uint16_t(er_[ptr]);
        er_[ptr] += step;
    } else if constexpr (M == Mem::Disp16) {
        addr = uint16_t(er_[ptr] + fetch());
    } else if constexpr (M == Mem::Abs16) {
        addr = fetch();
    } else if constexpr (M == Mem::Abs24) {
        fetch(); // normal mode uses the lower 16 bits
        addr = fetch();
    } else {
        data = i.w(k + 1) & 15;
        fetch();
        addr = uint16_t(er_[ptr] + fetch());
    }
    if constexpr (Ccr && Store) {
        write16(addr, uint16_t(ccr() << 8 | ccr()));
    } else if constexpr (Ccr) {
        setCcr(uint8_t(read16(addr) >> 8));
    } else if constexpr (Store) {
        const uint32_t v = reg<Bits>(data);
        logic<Bits>(v);
        writeMem<Bits>(addr, v);
    } else {
        const uint32_t v = readMem<Bits>(addr);
        logic<Bits>(v);
        setReg<Bits>(data, v);
    }
    if constexpr (M == Mem::PostInc) states_ += 2;
    return true;
}

// MOV.B with @aa:8, the top page H'FF00-H'FFFF; the register is in bits 11-8.
template <bool Store>
bool Cpu::moveAbs8(Insn i) {
    const uint16_t addr = uint16_t(0xFF00 | i.lo());
    const uint8_t v = Store ? r8(i.hi() & 15) : read8(addr);
    logic<8>(v);
    if (Store) write8(addr, v);
    else setR8(i.hi() & 15, v);
    return true;
}

// Bcc d:8: the second state pair is the fetch at the next address or the target.
bool Cpu::bcc8(Insn i) {
    if (condition(i.hi())) pc_ = uint16_t(pc_ + int8_t(uint8_t(i.lo())));
    states_ += 2;
    return true;
}

bool Cpu::bcc16(Insn i) {
    const int16_t disp = int16_t(fetch());
    if (condition(i.rs())) pc_ = uint16_t(pc_ + disp);
    states_ += 2;
    return true;
}

bool Cpu::bsr8(Insn i) {
    push16(pc_);
    pc_ = uint16_t(pc_ + int8_t(uint8_t(i.lo())));
    states_ += 2;
    return true;
}

bool Cpu::bsr16(Insn) {
    const int16_t disp = int16_t(fetch());
    states_ += 2;
    push16(pc_);
    pc_ = uint16_t(pc_ + disp);
    return true;
}

// JMP (Call false) and JSR.
template <bool Call>
bool Cpu::jumpReg(Insn i) {
    if (Call) push16(pc_);
    pc_ = uint16_t(er_[i.rs() & 7]);
    states_ += 2;
    return true;
}

// @aa:24: normal mode uses the lower 16 bits.
template <bool Call>
bool Cpu::jumpAbs(Insn) {
    const uint16_t target = fetch();
    states_ += 2;
    if (Call) push16(pc_);
    pc_ = target;
    return true;
}

// @@aa:8: a 16-bit branch address in the vector area.
template <bool Call>
bool Cpu::jumpInd(Insn i) {
    const uint16_t target = read16(uint16_t(i.lo()));
    if (Call) push16(pc_);
    pc_ = target;
    states_ += Call ? 2 : 2 + 2;
    return true;
}

bool Cpu::rts(Insn i) {
    bus_.onRts(i.addr());
    pc_ = pop16();
    states_ += 4; // the fetch at the return address and the internal states
    return true;
}

// RTE: the CCR word first, then the PC.
bool Cpu::rte(Insn) {
    setCcr(uint8_t(pop16() >> 8));
    pc_ = pop16();
    states_ += 4;
    return true;
}

// TRAPA #x: vectors 8-11 at H'0010-H'0017.
bool Cpu::trapa(Insn i) {
    push16(pc_);
    push16(uint16_t(ccr() << 8 | ccr()));
    fI_ = 1;
    pc_ = read16(uint16_t(0x10 + (i.lo() >> 4) * 2));
    states_ += 2 + 4;
    return true;
}

bool Cpu::bitReg(Insn i) {
    uint8_t v = r8(i.rd());
    if (bitOp(i.hi(), i.lo(), v)) setR8(i.rd(), v);
    return true;
}

// Bit instructions on memory, @ERd (7C/7D) or @aa:8 (7E/7F), the operation in the second
// word. 7C/7E take the instructions that only read the byte, 7D/7F those that write it back.
template <bool Abs8>
bool Cpu::bitMem(Insn i) {
    const uint16_t addr = Abs8 ? uint16_t(0xFF00 | i.lo()) : uint16_t(er_[i.rs() & 7]);
    uint8_t v = read8(addr);
    if (bitOp(i.w(1) >> 8, i.w(1) & 0xFF, v)) write8(addr, v);
    return true;
}

// EEPMOV.B (count in R4L) and EEPMOV.W (count in R4): @ER5+ -> @ER6+.
template <bool Word>
bool Cpu::eepmov(Insn) {
    states_ += 4;
    uint32_t count = Word ? r16(4) : r8(12);
    while (count) {
        const uint8_t v = read8(uint16_t(er_[5]));
        write8(uint16_t(er_[6]), v);
        er_[5] += 1;
        er_[6] += 1;
        --count;
        if (Word) setR16(4, uint16_t(count));
        else setR8(12, uint8_t(count));
    }
    return true;
}

// Flattened: the handler and the bus accesses in it make one function per row, as small as
// a hand-written case.
template <bool (Cpu::*Exec)(Insn)>
[[gnu::flatten]] bool Cpu::call(Cpu& cpu, Insn i) {
    return (cpu.*Exec)(i);
}

// ---- The opcode table and the dispatcher built from it ----------------------------------

namespace {

// Operand forms for the table, by where their fields sit (see Form).
constexpr Operand none{};
constexpr Operand ccrReg{Form::Ccr};
constexpr Operand r8(uint8_t nibble) { return {Form::R8, nibble}; }
constexpr Operand r16(uint8_t nibble) { return {Form::R16, nibble}; }
constexpr Operand r32(uint8_t nibble) { return {Form::R32, nibble}; }
constexpr Operand count(uint8_t n) { return {Form::Count, n}; }
constexpr Operand imm3(uint8_t nibble) { return {Form::Imm3, nibble}; }
constexpr Operand imm8(uint8_t byte) { return {Form::Imm8, byte}; }
constexpr Operand imm16(uint8_t byte) { return {Form::Imm16, byte}; }
constexpr Operand imm32(uint8_t byte) { return {Form::Imm32, byte}; }
constexpr Operand atReg(uint8_t nibble) { return {Form::AtReg, nibble}; }
constexpr Operand postInc(uint8_t nibble) { return {Form::PostInc, nibble}; }
constexpr Operand preDec(uint8_t nibble) { return {Form::PreDec, nibble}; }
constexpr Operand regDisp16(uint8_t nibble, uint8_t byte) { return {Form::RegDisp16, nibble, byte}; }
constexpr Operand regDisp24(uint8_t nibble, uint8_t byte) { return {Form::RegDisp24, nibble, byte}; }
constexpr Operand abs8(uint8_t byte) { return {Form::Abs8, byte}; }
constexpr Operand abs16(uint8_t byte) { return {Form::Abs16, byte}; }
constexpr Operand abs24(uint8_t byte) { return {Form::Abs24, byte}; }
constexpr Operand abs32(uint8_t byte) { return {Form::Abs32, byte}; }
constexpr Operand absInd8(uint8_t byte) { return {Form::AbsInd8, byte}; }
constexpr Operand disp8(uint8_t byte) { return {Form::Disp8, byte}; }
constexpr Operand disp16(uint8_t byte) { return {Form::Disp16, byte}; }

using Handler = bool (*)(Cpu&, Insn);

} // namespace

// The opcode table itself, and what names the core's private handlers for the dispatcher.
struct Dispatch {
    using A = Cpu::Alu;
    using M = Cpu::Mem;
    template <unsigned Bits, M Mode>
    static constexpr auto load = &Cpu::move<Bits, false, Mode, false>;
    template <unsigned Bits, M Mode>
    static constexpr auto store = &Cpu::move<Bits, false, Mode, true>;
    template <M Mode>
    static constexpr auto ldc = &Cpu::move<16, true, Mode, false>;
    template <M Mode>
    static constexpr auto stc = &Cpu::move<16, true, Mode, true>;

    // clang-format off
    // value and mask over the opcode words (words of them, the first highest), the length
    // in bytes, the mnemonic and operands as the tools print them, the handler.
    static constexpr std::vector<Opcode> table() {
        std::vector<Opcode> t = {
        {0x0000, 0xFFFF, 2, "nop",     none,     none,       &Cpu::nop},
        {0x0180, 0xFFFF, 2, "sleep",   none,     none,       &Cpu::sleep},
        {0x0200, 0xFFF0, 2, "stc",     ccrReg,   r8(3),      &Cpu::stcReg},
        {0x0300, 0xFFF0, 2, "ldc",     r8(3),    ccrReg,     &Cpu::ldcReg},
        {0x0400, 0xFF00, 2, "orc",     imm8(1),  ccrReg,     &Cpu::ccrImm<A::Or>},
        {0x0500, 0xFF00, 2, "xorc",    imm8(1),  ccrReg,     &Cpu::ccrImm<A::Xor>},
        {0x0600, 0xFF00, 2, "andc",    imm8(1),  ccrReg,     &Cpu::ccrImm<A::And>},
        {0x0700, 0xFF00, 2, "ldc",     imm8(1),  ccrReg,     &Cpu::ccrImm<A::Mov>},
        {0x0800, 0xFF00, 2, "add.b",   r8(2),    r8(3),      &Cpu::aluReg<A::Add, 8>},
        {0x0900, 0xFF00, 2, "add.w",   r16(2),   r16(3),     &Cpu::aluReg<A::Add, 16>},
        {0x0A00, 0xFFF0, 2, "inc.b",   none,     r8(3),      &Cpu::incDec<8, 1>},
        {0x0A80, 0xFF88, 2, "add.l",   r32(2),   r32(3),     &Cpu::aluReg<A::Add, 32>},
        {0x0B00, 0xFFF8, 2, "adds",    count(1), r32(3),     &Cpu::adds<1>},
        {0x0B80, 0xFFF8, 2, "adds",    count(2), r32(3),     &Cpu::adds<2>},
        {0x0B90, 0xFFF8, 2, "adds",    count(4), r32(3),     &Cpu::adds<4>},
        {0x0B50, 0xFFF0, 2, "inc.w",   count(1), r16(3),     &Cpu::incDec<16, 1>},
        {0x0BD0, 0xFFF0, 2, "inc.w",   count(2), r16(3),     &Cpu::incDec<16, 2>},
        {0x0B70, 0xFFF8, 2, "inc.l",   count(1), r32(3),     &Cpu::incDec<32, 1>},
        {0x0BF0, 0xFFF8, 2, "inc.l",   count(2), r32(3),     &Cpu::incDec<32, 2>},
        {0x0C00, 0xFF00, 2, "mov.b",   r8(2),    r8(3),      &Cpu::aluReg<A::Mov, 8>},
        {0x0D00, 0xFF00, 2, "mov.w",   r16(2),   r16(3),     &Cpu::aluReg<A::Mov, 16>},
        {0x0E00, 0xFF00, 2, "addx",    r8(2),    r8(3),      &Cpu::aluReg<A::Addx, 8>},
        {0x0F00, 0xFFF0, 2, "daa",     none,     r8(3),      &Cpu::daa},
        {0x0F80, 0xFF88, 2, "mov.l",   r32(2),   r32(3),     &Cpu::aluReg<A::Mov, 32>},
        {0x1000, 0xFFF0, 2, "shll.b",  none,     r8(3),      &Cpu::shiftOp<8>},
        {0x1010, 0xFFF0, 2, "shll.w",  none,     r16(3),     &Cpu::shiftOp<16>},
        {0x1030, 0xFFF8, 2, "shll.l",  none,     r32(3),     &Cpu::shiftOp<32>},
        {0x1080, 0xFFF0, 2, "shal.b",  none,     r8(3),      &Cpu::shiftOp<8>},
        {0x1090, 0xFFF0, 2, "shal.w",  none,     r16(3),     &Cpu::shiftOp<16>},
        {0x10B0, 0xFFF8, 2, "shal.l",  none,     r32(3),     &Cpu::shiftOp<32>},
        {0x1100, 0xFFF0, 2, "shlr.b",  none,     r8(3),      &Cpu::shiftOp<8>},
        {0x1110, 0xFFF0, 2, "shlr.w",  none,     r16(3),     &Cpu::shiftOp<16>},
        {0x1130, 0xFFF8, 2, "shlr.l",  none,     r32(3),     &Cpu::shiftOp<32>},
        {0x1180, 0xFFF0, 2, "shar.b",  none,     r8(3),      &Cpu::shiftOp<8>},
        {0x1190, 0xFFF0, 2, "shar.w",  none,     r16(3),     &Cpu::shiftOp<16>},
        {0x11B0, 0xFFF8, 2, "shar.l",  none,     r32(3),     &Cpu::shiftOp<32>},
        {0x1200, 0xFFF0, 2, "rotxl.b", none,     r8(3),      &Cpu::shiftOp<8>},
        {0x1210, 0xFFF0, 2, "rotxl.w", none,     r16(3),     &Cpu::shiftOp<16>},
        {0x1230, 0xFFF8, 2, "rotxl.l", none,     r32(3),     &Cpu::shiftOp<32>},
        {0x1280, 0xFFF0, 2, "rotl.b",  none,     r8(3),      &Cpu::shiftOp<8>},
        {0x1290, 0xFFF0, 2, "rotl.w",  none,     r16(3),     &Cpu::shiftOp<16>},
        {0x12B0, 0xFFF8, 2, "rotl.l",  none,     r32(3),     &Cpu::shiftOp<32>},
        {0x1300, 0xFFF0, 2, "rotxr.b", none,     r8(3),      &Cpu::shiftOp<8>},
        {0x1310, 0xFFF0, 2, "rotxr.w", none,     r16(3),     &Cpu::shiftOp<16>},
        {0x1330, 0xFFF8, 2, "rotxr.l", none,     r32(3),     &Cpu::shiftOp<32>},
        {0x1380, 0xFFF0, 2, "rotr.b",  none,     r8(3),      &Cpu::shiftOp<8>},
        {0x1390, 0xFFF0, 2, "rotr.w",  none,     r16(3),     &Cpu::shiftOp<16>},
        {0x13B0, 0xFFF8, 2, "rotr.l",  none,     r32(3),     &Cpu::shiftOp<32>},
        {0x1400, 0xFF00, 2, "or.b",    r8(2),    r8(3),      &Cpu::aluReg<A::Or, 8>},
        {0x1500, 0xFF00, 2, "xor.b",   r8(2),    r8(3),      &Cpu::aluReg<A::Xor, 8>},
        {0x1600, 0xFF00, 2, "and.b",   r8(2),    r8(3),      &Cpu::aluReg<A::And, 8>},
        {0x1700, 0xFFF0, 2, "not.b",   none,     r8(3),      &Cpu::notOp<8>},
        {0x1710, 0xFFF0, 2, "not.w",   none,     r16(3),     &Cpu::notOp<16>},
        {0x1730, 0xFFF8, 2, "not.l",   none,     r32(3),     &Cpu::notOp<32>},
        {0x1750, 0xFFF0, 2, "extu.w",  none,     r16(3),     &Cpu::extu<16>},
        {0x1770, 0xFFF8, 2, "extu.l",  none,     r32(3),     &Cpu::extu<32>},
        {0x1780, 0xFFF0, 2, "neg.b",   none,     r8(3),      &Cpu::neg<8>},
        {0x1790, 0xFFF0, 2, "neg.w",   none,     r16(3),     &Cpu::neg<16>},
        {0x17B0, 0xFFF8, 2, "neg.l",   none,     r32(3),     &Cpu::neg<32>},
        {0x17D0, 0xFFF0, 2, "exts.w",  none,     r16(3),     &Cpu::exts<16>},
        {0x17F0, 0xFFF8, 2, "exts.l",  none,     r32(3),     &Cpu::exts<32>},
        {0x1800, 0xFF00, 2, "sub.b",   r8(2),    r8(3),      &Cpu::aluReg<A::Sub, 8>},
        {0x1900, 0xFF00, 2, "sub.w",   r16(2),   r16(3),     &Cpu::aluReg<A::Sub, 16>},
        {0x1A00, 0xFFF0, 2, "dec.b",   none,     r8(3),      &Cpu::incDec<8, -1>},
        {0x1A80, 0xFF88, 2, "sub.l",   r32(2),   r32(3),     &Cpu::aluReg<A::Sub, 32>},
        {0x1B00, 0xFFF8, 2, "subs",    count(1), r32(3),     &Cpu::adds<-1>},
        {0x1B80, 0xFFF8, 2, "subs",    count(2), r32(3),     &Cpu::adds<-2>},
        {0x1B90, 0xFFF8, 2, "subs",    count(4), r32(3),     &Cpu::adds<-4>},
        {0x1B50, 0xFFF0, 2, "dec.w",   count(1), r16(3),     &Cpu::incDec<16, -1>},
        {0x1BD0, 0xFFF0, 2, "dec.w",   count(2), r16(3),     &Cpu::incDec<16, -2>},
        {0x1B70, 0xFFF8, 2, "dec.l",   count(1), r32(3),     &Cpu::incDec<32, -1>},
        {0x1BF0, 0xFFF8, 2, "dec.l",   count(2), r32(3),     &Cpu::incDec<32, -2>},
        {0x1C00, 0xFF00, 2, "cmp.b",   r8(2),    r8(3),      &Cpu::aluReg<A::Cmp, 8>},
        {0x1D00, 0xFF00, 2, "cmp.w",   r16(2),   r16(3),     &Cpu::aluReg<A::Cmp, 16>},
        {0x1E00, 0xFF00, 2, "subx",    r8(2),    r8(3),      &Cpu::aluReg<A::Subx, 8>},
        {0x1F00, 0xFFF0, 2, "das",     none,     r8(3),      &Cpu::das},
        {0x1F80, 0xFF88, 2, "cmp.l",   r32(2),   r32(3),     &Cpu::aluReg<A::Cmp, 32>},
        {0x2000, 0xF000, 2, "mov.b",   abs8(1),  r8(1),      &Cpu::moveAbs8<false>},
        {0x3000, 0xF000, 2, "mov.b",   r8(1),    abs8(1),    &Cpu::moveAbs8<true>},
        {0x5000, 0xFF00, 2, "mulxu.b", r8(2),    r16(3),     &Cpu::multiply<8, false>},
        {0x5100, 0xFF00, 2, "divxu.b", r8(2),    r16(3),     &Cpu::divide<8, false>},
        {0x5200, 0xFF08, 2, "mulxu.w", r16(2),   r32(3),     &Cpu::multiply<16, false>},
        {0x5300, 0xFF08, 2, "divxu.w", r16(2),   r32(3),     &Cpu::divide<16, false>},
        {0x5470, 0xFFFF, 2, "rts",     none,     none,       &Cpu::rts},
        {0x5500, 0xFF00, 2, "bsr",     none,     disp8(1),   &Cpu::bsr8},
        {0x5670, 0xFFFF, 2, "rte",     none,     none,       &Cpu::rte},
        {0x5700, 0xFFCF, 2, "trapa",   none,     imm3(2),    &Cpu::trapa},
        {0x5900, 0xFF8F, 2, "jmp",     none,     atReg(2),   &Cpu::jumpReg<false>},
        {0x5A00, 0xFF00, 4, "jmp",     none,     abs24(1),   &Cpu::jumpAbs<false>},
        {0x5B00, 0xFF00, 2, "jmp",     none,     absInd8(1), &Cpu::jumpInd<false>},
        {0x5C00, 0xFFFF, 4, "bsr",     none,     disp16(2),  &Cpu::bsr16},
        {0x5D00, 0xFF8F, 2, "jsr",     none,     atReg(2),   &Cpu::jumpReg<true>},
        {0x5E00, 0xFF00, 4, "jsr",     none,     abs24(1),   &Cpu::jumpAbs<true>},
        {0x5F00, 0xFF00, 2, "jsr",     none,     absInd8(1), &Cpu::jumpInd<true>},
        {0x6000, 0xFF00, 2, "bset",    r8(2),    r8(3),      &Cpu::bitReg},
        {0x6100, 0xFF00, 2, "bnot",    r8(2),    r8(3),      &Cpu::bitReg},
        {0x6200, 0xFF00, 2, "bclr",    r8(2),    r8(3),      &Cpu::bitReg},
        {0x6300, 0xFF00, 2, "btst",    r8(2),    r8(3),      &Cpu::bitReg},
        {0x6400, 0xFF00, 2, "or.w",    r16(2),   r16(3),     &Cpu::aluReg<A::Or, 16>},
        {0x6500, 0xFF00, 2, "xor.w",   r16(2),   r16(3),     &Cpu::aluReg<A::Xor, 16>},
        {0x6600, 0xFF00, 2, "and.w",   r16(2),   r16(3),     &Cpu::aluReg<A::And, 16>},
        {0x6700, 0xFF80, 2, "bst",     imm3(2),  r8(3),      &Cpu::bitReg},
        {0x6780, 0xFF80, 2, "bist",    imm3(2),  r8(3),      &Cpu::bitReg},
        {0x6800, 0xFF80, 2, "mov.b",   atReg(2), r8(3),      load<8, M::AtReg>},
        {0x6880, 0xFF80, 2, "mov.b",   r8(3),    atReg(2),   store<8, M::AtReg>},
        {0x6900, 0xFF80, 2, "mov.w",   atReg(2), r16(3),     load<16, M::AtReg>},
        {0x6980, 0xFF80, 2, "mov.w",   r16(3),   atReg(2),   store<16, M::AtReg>},
        {0x6A00, 0xFFF0, 4, "mov.b",   abs16(2), r8(3),      load<8, M::Abs16>},
        {0x6A80, 0xFFF0, 4, "mov.b",   r8(3),    abs16(2),   store<8, M::Abs16>},
        {0x6A20, 0xFFF0, 6, "mov.b",   abs32(2), r8(3),      load<8, M::Abs24>},
        {0x6AA0, 0xFFF0, 6, "mov.b",   r8(3),    abs32(2),   store<8, M::Abs24>},
        // MOVFPE/MOVTPE: the tools know them, but this chip has no E-clock peripherals.
        {0x6A40,     0xFFF0,     4, "movfpe",   abs16(2),        r8(3),           &Cpu::undefined},
        {0x6AC0,     0xFFF0,     4, "movtpe",   r8(3),           abs16(2),        &Cpu::undefined},
        {0x6B00,     0xFFF0,     4, "mov.w",    abs16(2),        r16(3),          load<16, M::Abs16>},
        {0x6B80,     0xFFF0,     4, "mov.w",    r16(3),          abs16(2),        store<16, M::Abs16>},
        {0x6B20,     0xFFF0,     6, "mov.w",    abs32(2),        r16(3),          load<16, M::Abs24>},
        {0x6BA0,     0xFFF0,     6, "mov.w",    r16(3),          abs32(2),        store<16, M::Abs24>},
        {0x6C00,     0xFF80,     2, "mov.b",    postInc(2),      r8(3),           load<8, M::PostInc>},
        {0x6C80,     0xFF80,     2, "mov.b",    r8(3),           preDec(2),       store<8, M::PreDec>},
        {0x6D00,     0xFF80,     2, "mov.w",    postInc(2),      r16(3),          load<16, M::PostInc>},
        {0x6D80,     0xFF80,     2, "mov.w",    r16(3),          preDec(2),       store<16, M::PreDec>},
        {0x6E00,     0xFF80,     4, "mov.b",    regDisp16(2, 2), r8(3),           load<8, M::Disp16>},
        {0x6E80,     0xFF80,     4, "mov.b",    r8(3),           regDisp16(2, 2), store<8, M::Disp16>},
        {0x6F00,     0xFF80,     4, "mov.w",    regDisp16(2, 2), r16(3),          load<16, M::Disp16>},
        {0x6F80,     0xFF80,     4, "mov.w",    r16(3),          regDisp16(2, 2), store<16, M::Disp16>},
        {0x7000,     0xFF80,     2, "bset",     imm3(2),         r8(3),           &Cpu::bitReg},
        {0x7100,     0xFF80,     2, "bnot",     imm3(2),         r8(3),           &Cpu::bitReg},
        {0x7200,     0xFF80,     2, "bclr",     imm3(2),         r8(3),           &Cpu::bitReg},
        {0x7300,     0xFF80,     2, "btst",     imm3(2),         r8(3),           &Cpu::bitReg},
        {0x7400,     0xFF80,     2, "bor",      imm3(2),         r8(3),           &Cpu::bitReg},
        {0x7480,     0xFF80,     2, "bior",     imm3(2),         r8(3),           &Cpu::bitReg},
        {0x7500,     0xFF80,     2, "bxor",     imm3(2),         r8(3),           &Cpu::bitReg},
        {0x7580,     0xFF80,     2, "bixor",    imm3(2),         r8(3),           &Cpu::bitReg},
        {0x7600,     0xFF80,     2, "band",     imm3(2),         r8(3),           &Cpu::bitReg},
        {0x7680,     0xFF80,     2, "biand",    imm3(2),         r8(3),           &Cpu::bitReg},
        {0x7700,     0xFF80,     2, "bld",      imm3(2),         r8(3),           &Cpu::bitReg},
        {0x7780,     0xFF80,     2, "bild",     imm3(2),         r8(3),           &Cpu::bitReg},
        {0x78006A20, 0xFF8FFFF0, 8, "mov.b",    regDisp24(2, 4), r8(7),           load<8, M::Disp24>},
        {0x78006AA0, 0xFF8FFFF0, 8, "mov.b",    r8(7),           regDisp24(2, 4), store<8, M::Disp24>},
        {0x78006B20, 0xFF8FFFF0, 8, "mov.w",    regDisp24(2, 4), r16(7),          load<16, M::Disp24>},
        {0x78006BA0, 0xFF8FFFF0, 8, "mov.w",    r16(7),          regDisp24(2, 4), store<16, M::Disp24>},
        {0x7900,     0xFFF0,     4, "mov.w",    imm16(2),        r16(3),          &Cpu::aluImm<A::Mov, 16>},
        {0x7910,     0xFFF0,     4, "add.w",    imm16(2),        r16(3),          &Cpu::aluImm<A::Add, 16>},
        {0x7920,     0xFFF0,     4, "cmp.w",    imm16(2),        r16(3),          &Cpu::aluImm<A::Cmp, 16>},
        {0x7930,     0xFFF0,     4, "sub.w",    imm16(2),        r16(3),          &Cpu::aluImm<A::Sub, 16>},
        {0x7940,     0xFFF0,     4, "or.w",     imm16(2),        r16(3),          &Cpu::aluImm<A::Or, 16>},
        {0x7950,     0xFFF0,     4, "xor.w",    imm16(2),        r16(3),          &Cpu::aluImm<A::Xor, 16>},
        {0x7960,     0xFFF0,     4, "and.w",    imm16(2),        r16(3),          &Cpu::aluImm<A::And, 16>},
        {0x7A00,     0xFFF8,     6, "mov.l",    imm32(2),        r32(3),          &Cpu::aluImm<A::Mov, 32>},
        {0x7A10,     0xFFF8,     6, "add.l",    imm32(2),        r32(3),          &Cpu::aluImm<A::Add, 32>},
        {0x7A20,     0xFFF8,     6, "cmp.l",    imm32(2),        r32(3),          &Cpu::aluImm<A::Cmp, 32>},
        {0x7A30,     0xFFF8,     6, "sub.l",    imm32(2),        r32(3),          &Cpu::aluImm<A::Sub, 32>},
        {0x7A40,     0xFFF8,     6, "or.l",     imm32(2),        r32(3),          &Cpu::aluImm<A::Or, 32>},
        {0x7A50,     0xFFF8,     6, "xor.l",    imm32(2),        r32(3),          &Cpu::aluImm<A::Xor, 32>},
        {0x7A60,     0xFFF8,     6, "and.l",    imm32(2),        r32(3),          &Cpu::aluImm<A::And, 32>},
        {0x7B5C598F, 0xFFFFFFFF, 4, "eepmov.b", none,            none,            &Cpu::eepmov<false>},
        {0x7BD4598F, 0xFFFFFFFF, 4, "eepmov.w", none,            none,            &Cpu::eepmov<true>},
        {0x8000,     0xF000,     2, "add.b",    imm8(1),         r8(1),           &Cpu::aluImm<A::Add, 8>},
        {0x9000,     0xF000,     2, "addx",     imm8(1),         r8(1),           &Cpu::aluImm<A::Addx, 8>},
        {0xA000,     0xF000,     2, "cmp.b",    imm8(1),         r8(1),           &Cpu::aluImm<A::Cmp, 8>},
        {0xB000,     0xF000,     2, "subx",     imm8(1),         r8(1),           &Cpu::aluImm<A::Subx, 8>},
        {0xC000,     0xF000,     2, "or.b",     imm8(1),         r8(1),           &Cpu::aluImm<A::Or, 8>},
        {0xD000,     0xF000,     2, "xor.b",    imm8(1),         r8(1),           &Cpu::aluImm<A::Xor, 8>},
        {0xE000,     0xF000,     2, "and.b",    imm8(1),         r8(1),           &Cpu::aluImm<A::And, 8>},
        {0xF000,     0xF000,     2, "mov.b",    imm8(1),         r8(1),           &Cpu::aluImm<A::Mov, 8>},
        // After the 0100 prefix: MOV.L with memory.
        {0x01006900, 0xFFFFFF88, 4, "mov.l", atReg(6),        r32(7),          load<32, M::AtReg>},
        {0x01006980, 0xFFFFFF88, 4, "mov.l", r32(7),          atReg(6),        store<32, M::AtReg>},
        {0x01006B00, 0xFFFFFFF8, 6, "mov.l", abs16(4),        r32(7),          load<32, M::Abs16>},
        {0x01006B80, 0xFFFFFFF8, 6, "mov.l", r32(7),          abs16(4),        store<32, M::Abs16>},
        {0x01006B20, 0xFFFFFFF8, 8, "mov.l", abs32(4),        r32(7),          load<32, M::Abs24>},
        {0x01006BA0, 0xFFFFFFF8, 8, "mov.l", r32(7),          abs32(4),        store<32, M::Abs24>},
        {0x01006D00, 0xFFFFFF88, 4, "mov.l", postInc(6),      r32(7),          load<32, M::PostInc>},
        {0x01006D80, 0xFFFFFF88, 4, "mov.l", r32(7),          preDec(6),       store<32, M::PreDec>},
        {0x01006F00, 0xFFFFFF88, 6, "mov.l", regDisp16(6, 4), r32(7),          load<32, M::Disp16>},
        {0x01006F80, 0xFFFFFF88, 6, "mov.l", r32(7),          regDisp16(6, 4), store<32, M::Disp16>},
        // The tools set bit 7 of the 78 word's low byte in stores; the register is in bits 6-4.
        {0x010078006B20, 0xFFFFFF0FFFF8, 10, "mov.l", regDisp24(6, 6), r32(11),         load<32, M::Disp24>},
        {0x010078006BA0, 0xFFFFFF0FFFF8, 10, "mov.l", r32(11),         regDisp24(6, 6), store<32, M::Disp24>},
        // After the 0140 prefix: LDC and STC with memory.
        {0x01406900,     0xFFFFFF8F,     4,  "ldc", atReg(6),        ccrReg,          ldc<M::AtReg>},
        {0x01406980,     0xFFFFFF8F,     4,  "stc", ccrReg,          atReg(6),        stc<M::AtReg>},
        {0x01406B00,     0xFFFFFFFF,     6,  "ldc", abs16(4),        ccrReg,          ldc<M::Abs16>},
        {0x01406B80,     0xFFFFFFFF,     6,  "stc", ccrReg,          abs16(4),        stc<M::Abs16>},
        {0x01406B20,     0xFFFFFFFF,     8,  "ldc", abs32(4),        ccrReg,          ldc<M::Abs24>},
        {0x01406BA0,     0xFFFFFFFF,     8,  "stc", ccrReg,          abs32(4),        stc<M::Abs24>},
        {0x01406D00,     0xFFFFFF8F,     4,  "ldc", postInc(6),      ccrReg,          ldc<M::PostInc>},
        {0x01406D80,     0xFFFFFF8F,     4,  "stc", ccrReg,          preDec(6),       stc<M::PreDec>},
        {0x01406F00,     0xFFFFFF8F,     6,  "ldc", regDisp16(6, 4), ccrReg,          ldc<M::Disp16>},
        {0x01406F80,     0xFFFFFF8F,     6,  "stc", ccrReg,          regDisp16(6, 4), stc<M::Disp16>},
        {0x014078006B20, 0xFFFFFF8FFFFF, 10, "ldc", regDisp24(6, 6), ccrReg,          ldc<M::Disp24>},
        {0x014078006BA0, 0xFFFFFF8FFFFF, 10, "stc", ccrReg,          regDisp24(6, 6), stc<M::Disp24>},
        // After 01C0, 01D0 and 01F0: signed multiply and divide, long logic.
        {0x01C05000, 0xFFFFFF00, 4, "mulxs.b", r8(6),  r16(7), &Cpu::multiply<8, true>},
        {0x01C05200, 0xFFFFFF08, 4, "mulxs.w", r16(6), r32(7), &Cpu::multiply<16, true>},
        {0x01D05100, 0xFFFFFF00, 4, "divxs.b", r8(6),  r16(7), &Cpu::divide<8, true>},
        {0x01D05300, 0xFFFFFF08, 4, "divxs.w", r16(6), r32(7), &Cpu::divide<16, true>},
        {0x01F06400, 0xFFFFFF88, 4, "or.l",    r32(6), r32(7), &Cpu::aluReg<A::Or, 32, 1>},
        {0x01F06500, 0xFFFFFF88, 4, "xor.l",   r32(6), r32(7), &Cpu::aluReg<A::Xor, 32, 1>},
        {0x01F06600, 0xFFFFFF88, 4, "and.l",   r32(6), r32(7), &Cpu::aluReg<A::And, 32, 1>},
        };
        // Bcc d:8 and d:16, one row per condition.
        constexpr std::string_view kBranch[16] = {"bra", "brn", "bhi", "bls", "bcc", "bcs", "bne", "beq",
                                                  "bvc", "bvs", "bpl", "bmi", "bge", "blt", "bgt", "ble"};
        for (unsigned cc = 0; cc < 16; ++cc) {
            t.push_back({0x4000u | cc << 8, 0xFF00, 2, kBranch[cc], none, disp8(1), &Cpu::bcc8});
            t.push_back({0x5800u | cc << 4, 0xFFFF, 4, kBranch[cc], none, disp16(2), &Cpu::bcc16});
        }
        // The bit instructions on memory, @ERd (7C/7D) and @aa:8 (7E/7F), carry the register
        // form's word after their own, its bits 3-0 clear: 7C/7E take those that only read the
        // byte, 7D/7F those that write it back.
        for (size_t n = 0, rows = t.size(); n < rows; ++n) {
            const Opcode r = t[n];
            if (r.exec != &Cpu::bitReg) continue;
            const uint64_t op = r.value >> 8, second = r.value, mask = r.mask | 0x000F;
            const bool writes = op <= 0x62 || op == 0x67 || (op >= 0x70 && op <= 0x72);
            const uint64_t ern = writes ? 0x7D00 : 0x7C00, aa8 = ern | 0x0200;
            const Operand bit{r.src.form, uint8_t(r.src.at + 4)};
            t.push_back({ern << 16 | second, 0xFF8F0000 | mask, 4, r.mnemonic, bit, atReg(2),
                         &Cpu::bitMem<false>});
            t.push_back({aa8 << 16 | second, 0xFF000000 | mask, 4, r.mnemonic, bit, abs8(1),
                         &Cpu::bitMem<true>});
        }
        // The pattern covers as many words as its mask reaches.
        for (Opcode& op : t)
            while (op.mask >> 16 * op.words) ++op.words;
        return t;
    }
    // clang-format on

    template <const auto& Table>
    static constexpr auto handlers() {
        return []<size_t... R>(std::index_sequence<R...>) {
            return std::array<Handler, sizeof...(R)>{&Cpu::call<Table[R].exec>...};
        }
        (std::make_index_sequence<Table.size()>{});
    }
    template <size_t Count>
    static constexpr auto nextHandlers() {
        return []<size_t... N>(std::index_sequence<N...>) {
            return std::array<Handler, Count>{&Cpu::next<N>...};
        }
        (std::make_index_sequence<Count>{});
    }
    static constexpr Handler kUndefined = &Cpu::call<&Cpu::undefined>;
};

namespace {

// The table as an array, so that each row's handler can be named at compile time.
constexpr size_t kRows = Dispatch::table().size();
constexpr std::array<Opcode, kRows> kTable = [] {
    std::array<Opcode, kRows> a{};
    const std::vector<Opcode> t = Dispatch::table();
    std::copy(t.begin(), t.end(), a.begin());
    return a;
}();
constexpr std::array<Handler, kRows> kHandlers = Dispatch::handlers<kTable>();

// A lookup on one opcode word: a code for each value of the word, and the handler for each
// code. Node 0 looks up the first word; a word that begins an instruction of more opcode
// words leads to a node on the next word, shared by the first words with the same rows
// (7C00-7C70, ...). Codes of one byte keep the first word's lookup in 64 KB.
constexpr unsigned kMaxNodes = 20;
constexpr std::array<Handler, kMaxNodes> kNext = Dispatch::nextHandlers<kMaxNodes>();

// No initialisers: the one Decoder is a static object, zero before it is built, and the
// pages of nodes it leaves unused are then never touched.
struct Node {
    unsigned word; // the opcode word it looks up
    std::array<uint8_t, 65536> code;
    std::array<Handler, 256> handlers;
};

// The lookups built from the table at start-up. Each row writes the entries of the words it
// matches, so that two rows that match the same words are caught.
class Decoder {
public:
    std::array<Node, kMaxNodes> nodes;

    Decoder() {
        std::vector<unsigned> all(kRows);
        for (unsigned r = 0; r < kRows; ++r) all[r] = r;
        node(all, 0);
    }

private:
    std::vector<std::vector<unsigned>> nodeRows_; // the rows each node was built for

    // Calls f(w) for every value w of opcode word n that row r matches.
    template <class F>
    static void forEachWord(unsigned r, unsigned n, F f) {
        const uint16_t value = kTable[r].valueWord(n), free = uint16_t(~kTable[r].maskWord(n));
        for (uint16_t s = free;; s = uint16_t((s - 1) & free)) {
            f(uint16_t(value | s));
            if (s == 0) break;
        }
    }

    // The handler that looks up opcode word n for the rows whose words before it match.
    Handler node(const std::vector<unsigned>& rows, unsigned n) {
        for (unsigned i = 0; i < nodeRows_.size(); ++i)
            if (nodeRows_[i] == rows) return kNext[i];
        const unsigned index = unsigned(nodeRows_.size());
        if (index == kMaxNodes) fail("too many nodes");
        nodeRows_.push_back(rows);
        Node& to = nodes[index];
        to.word = n;
        to.handlers[0] = Dispatch::kUndefined;
        unsigned used = 1;
        auto codeOf = [&](Handler h) {
            unsigned c = 0;
            while (c < used && to.handlers[c] != h) ++c;
            if (c == used) {
                if (used == to.handlers.size()) fail("too many handlers in a node");
                to.handlers[used++] = h;
            }
            return uint8_t(c);
        };
        std::map<uint16_t, std::vector<unsigned>> longer; // words that begin longer opcodes
        for (unsigned r : rows) {
            const bool last = kTable[r].words == n + 1;
            const uint8_t code = last ? codeOf(kHandlers[r]) : 0;
            forEachWord(r, n, [&](uint16_t w) {
                if (!last) longer[w].push_back(r);
                else if (to.code[w] != 0) fail("two rows match the same words");
                else to.code[w] = code;
            });
        }
        for (const auto& [w, more] : longer) {
            if (to.code[w] != 0) fail("a row matches the start of a longer one");
            to.code[w] = codeOf(node(more, n + 1));
        }
        return kNext[index];
    }

    [[noreturn]] static void fail(const char* what) {
        std::fprintf(stderr, "h8 cpu: opcode table: %s\n", what);
        std::abort();
    }
};

const Decoder kDecoder;

} // namespace

std::span<const Opcode> opcodes() { return kTable; }

template <unsigned N>
bool Cpu::next(Cpu& cpu, Insn i) {
    const Node& node = kDecoder.nodes[N];
    const uint16_t w = cpu.fetch();
    i.add(node.word, w);
    return node.handlers[node.code[w]](cpu, i);
}

inline bool Cpu::execute() {
    const uint16_t addr = pc_;
    const uint16_t w = fetch();
    const Node& first = kDecoder.nodes[0];
    return first.handlers[first.code[w]](*this, Insn::first(addr, w));
}

} // namespace h8
