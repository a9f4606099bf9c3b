#include "sim/cpu/Cpu.h"

#include <cstdio>

namespace h8 {

namespace {

template <unsigned Bits>
struct Width {
    static constexpr uint32_t mask = Bits == 32 ? 0xFFFFFFFFu : (1u << Bits) - 1;
    static constexpr uint32_t sign = 1u << (Bits - 1);
    // The half carry (H) is the carry out of bit 3, 11 or 27: the top nibble's carry-in.
    static constexpr uint32_t half = (1u << (Bits - 4)) - 1;
};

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
// and arg the byte after it. Returns 0 for an undefined form, 1 when the byte is only read,
// 2 when the instruction writes it back.
inline int Cpu::bitOp(unsigned opc, unsigned arg, uint8_t& v) {
    unsigned bit = opc < 0x64 ? (r8(arg >> 4) & 7) : (arg >> 4 & 7);
    bool inv = arg & 0x80;
    uint8_t m = uint8_t(1u << bit);
    uint8_t b = (v & m) != 0;
    switch (opc) {
    case 0x60: v |= m; return 2;           // BSET Rn
    case 0x61: v ^= m; return 2;           // BNOT Rn
    case 0x62: v &= uint8_t(~m); return 2; // BCLR Rn
    case 0x63: fZ_ = !b; return 1;         // BTST Rn
    case 0x67: {                           // BST / BIST
        bool set = inv ? !fC_ : fC_;
        v = set ? uint8_t(v | m) : uint8_t(v & ~m);
        return 2;
    }
    case 0x70:
        if (inv) return 0;
        v |= m;
        return 2; // BSET #
    case 0x71:
        if (inv) return 0;
        v ^= m;
        return 2; // BNOT #
    case 0x72:
        if (inv) return 0;
        v &= uint8_t(~m);
        return 2; // BCLR #
    case 0x73:
        if (inv) return 0;
        fZ_ = !b;
        return 1;                                    // BTST #
    case 0x74: fC_ = fC_ | (inv ? !b : b); return 1; // BOR / BIOR
    case 0x75: fC_ = fC_ ^ (inv ? !b : b); return 1; // BXOR / BIXOR
    case 0x76: fC_ = fC_ & (inv ? !b : b); return 1; // BAND / BIAND
    case 0x77: fC_ = inv ? !b : b; return 1;         // BLD / BILD
    default: return 0;
    }
}

// ---- Data transfer ----------------------------------------------------------------------

// MOV between a register (or, with Ccr, the CCR: LDC/STC) and memory in every memory mode.
// w is the word with the mode opcode: 68-6F (byte on even, word on odd opcodes) or 78 for
// @(d:24,ERn), whose second word then carries the direction and the register. For MOV.L and
// LDC/STC, w is the word after the 0100/0140 prefix. Data-register fields are 4 bits for
// bytes and words, 3 bits (bit 3 zero) for longwords, and zero for the CCR.
template <unsigned Bits, bool Ccr>
bool Cpu::movMem(uint16_t w, uint16_t opAddr, uint16_t w0, int w2Fetched) {
    constexpr unsigned step = Bits / 8;
    unsigned op = w >> 8, lo = w & 0xFF;
    unsigned dataReg;
    unsigned postStates = 0;
    bool store;
    uint16_t addr;
    auto badReg = [&](unsigned r) { return Ccr ? r != 0 : (Bits == 32 && (r & 8)); };
    // Byte forms have even opcodes, word and longword forms odd ones.
    if (op != 0x78 && (op & 1) != (Bits == 8 ? 0u : 1u)) return illegalAt(opAddr, w0);
    switch (op & 0xFE) {
    case 0x68: // @ERn
        store = lo & 0x80;
        dataReg = lo & 15;
        if (badReg(dataReg)) return illegalAt(opAddr, w0);
        addr = uint16_t(er_[lo >> 4 & 7]);
        break;
    case 0x6A: { // @aa:16, @aa:24
        unsigned mode = lo >> 4;
        dataReg = lo & 15;
        if (badReg(dataReg)) return illegalAt(opAddr, w0);
        if (mode == 0x0 || mode == 0x8) addr = fetch();
        else if (mode == 0x2 || mode == 0xA) {
            fetch();
            addr = fetch();
        } else return illegalAt(opAddr, w0); // MOVFPE/MOVTPE: no E-clock peripherals here
        store = mode & 8;
        break;
    }
    case 0x6C: { // @ERn+ (load), @-ERn (store); 6D 7x/Fx are POP and PUSH
        store = lo & 0x80;
        dataReg = lo & 15;
        if (badReg(dataReg)) return illegalAt(opAddr, w0);
        // The 2 internal states: the decrement before a store, the increment after a load.
        uint32_t& ptr = er_[lo >> 4 & 7];
        if (store) {
            states_ += 2;
            ptr -= step;
            addr = uint16_t(ptr);
        } else {
            addr = uint16_t(ptr);
            ptr += step;
            postStates = 2;
        }
        break;
    }
    case 0x6E: // @(d:16,ERn)
        store = lo & 0x80;
        dataReg = lo & 15;
        if (badReg(dataReg)) return illegalAt(opAddr, w0);
        addr = uint16_t(er_[lo >> 4 & 7] + fetch());
        break;
    case 0x78: { // @(d:24,ERn)
        // The tools set bit 7 of this byte in MOV.L stores; the register is in bits 6-4.
        if (lo & (Bits == 32 ? 0x0F : 0x8F)) return illegalAt(opAddr, w0);
        uint16_t w2 = w2Fetched >= 0 ? uint16_t(w2Fetched) : fetch();
        unsigned mode = w2 >> 4 & 15;
        if ((w2 >> 8) != (Bits == 8 ? 0x6Au : 0x6Bu) || (mode != 0x2 && mode != 0xA))
            return illegalAt(opAddr, w0);
        dataReg = w2 & 15;
        if (badReg(dataReg)) return illegalAt(opAddr, w0);
        store = mode & 8;
        fetch();
        addr = uint16_t(er_[lo >> 4 & 7] + fetch());
        break;
    }
    default: return illegalAt(opAddr, w0);
    }
    if constexpr (Ccr) {
        if (store) write16(addr, uint16_t(ccr() << 8 | ccr()));
        else setCcr(uint8_t(read16(addr) >> 8));
    } else if (store) {
        uint32_t v = reg<Bits>(dataReg);
        logic<Bits>(v);
        writeMem<Bits>(addr, v);
    } else {
        uint32_t v = readMem<Bits>(addr);
        logic<Bits>(v);
        setReg<Bits>(dataReg, v);
    }
    states_ += postStates;
    return true;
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
    runLimit_ = untilStates;
    while (states_ < runLimit_) {
        if (pendingIrq_ | sleeping_ | illegal_.has_value()) {
            StepResult r = step();
            if (r != StepResult::Ok) return r;
            continue;
        }
        if (!execute()) return illegal_ ? StepResult::Illegal : StepResult::Sleep;
    }
    return StepResult::Limit;
}

// ---- Instructions, by the first byte of the opcode --------------------------------------
// Each handler gets the first word (already fetched and charged) and its address; it fetches
// any further words itself. A handler serves every first byte of its group (e.g. op<0x40>
// all sixteen Bcc d:8); the register fields rd (bits 3-0) and rs (bits 7-4) are the usual
// ones. Returning false stops the core: SLEEP, or an undefined word via illegalAt().

bool Cpu::undefinedOp(uint16_t w, uint16_t opAddr) { return illegalAt(opAddr, w); }

template <>
bool Cpu::op<0x00>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    if (lo) return illegalAt(opAddr, w);
    return true; // NOP
}

template <>
bool Cpu::op<0x01>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    switch (lo) {
    case 0x00: return movMem<32, false>(fetch(), opAddr, w); // MOV.L memory forms
    case 0x40: return movMem<16, true>(fetch(), opAddr, w);  // LDC/STC memory forms
    case 0x80:                                               // SLEEP
        sleeping_ = true;
        bus_.onSleep(opAddr);
        return !sleeping_;
    case 0xC0: { // MULXS
        uint16_t w2 = fetch();
        unsigned a = w2 & 0xFF;
        if ((w2 >> 8) == 0x50) {
            int32_t r = int8_t(r8(a >> 4)) * int8_t(uint8_t(r16(a & 15)));
            setR16(a & 15, uint16_t(r));
            fN_ = r < 0;
            fZ_ = r == 0;
            states_ += 12;
            return true;
        }
        if ((w2 >> 8) == 0x52 && !(a & 8)) {
            int32_t r = int32_t(int16_t(r16(a >> 4))) * int16_t(uint16_t(er_[a & 7]));
            er_[a & 7] = uint32_t(r);
            fN_ = r < 0;
            fZ_ = r == 0;
            states_ += 20;
            return true;
        }
        return illegalAt(opAddr, w);
    }
    case 0xD0: { // DIVXS: the remainder takes the dividend's sign
        uint16_t w2 = fetch();
        unsigned a = w2 & 0xFF;
        if ((w2 >> 8) == 0x51) {
            int32_t dividend = int16_t(r16(a & 15));
            int32_t divisor = int8_t(r8(a >> 4));
            states_ += 12;
            fZ_ = divisor == 0;
            if (divisor == 0) {
                fN_ = 0;
                return true;
            } // result undefined: Rd kept
            int32_t q = dividend / divisor, r = dividend % divisor;
            fN_ = (q & 0x80) != 0;
            setR16(a & 15, uint16_t((r & 0xFF) << 8 | (q & 0xFF)));
            return true;
        }
        if ((w2 >> 8) == 0x53 && !(a & 8)) {
            int64_t dividend = int32_t(er_[a & 7]);
            int64_t divisor = int16_t(r16(a >> 4));
            states_ += 20;
            fZ_ = divisor == 0;
            if (divisor == 0) {
                fN_ = 0;
                return true;
            }
            int64_t q = dividend / divisor, r = dividend % divisor;
            fN_ = (q & 0x8000) != 0;
            er_[a & 7] = uint32_t((r & 0xFFFF) << 16 | (q & 0xFFFF));
            return true;
        }
        return illegalAt(opAddr, w);
    }
    case 0xF0: { // AND.L / OR.L / XOR.L ERs,ERd
        uint16_t w2 = fetch();
        unsigned a = w2 & 0xFF;
        if (a & 0x88) return illegalAt(opAddr, w);
        uint32_t& d = er_[a & 7];
        uint32_t s = er_[a >> 4];
        switch (w2 >> 8) {
        case 0x64: d |= s; break;
        case 0x65: d ^= s; break;
        case 0x66: d &= s; break;
        default: return illegalAt(opAddr, w);
        }
        logic<32>(d);
        return true;
    }
    default: return illegalAt(opAddr, w);
    }
}

template <>
bool Cpu::op<0x02>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    // STC CCR,Rd
    if (rs) return illegalAt(opAddr, w);
    setR8(rd, ccr());
    return true;
}

template <>
bool Cpu::op<0x03>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    // LDC Rs,CCR
    if (rs) return illegalAt(opAddr, w);
    setCcr(r8(rd));
    return true;
}

template <>
bool Cpu::op<0x04>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    setCcr(uint8_t(ccr() | lo));
    return true; // ORC
}

template <>
bool Cpu::op<0x05>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    setCcr(uint8_t(ccr() ^ lo));
    return true; // XORC
}

template <>
bool Cpu::op<0x06>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    setCcr(uint8_t(ccr() & lo));
    return true; // ANDC
}

template <>
bool Cpu::op<0x07>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    setCcr(uint8_t(lo));
    return true; // LDC #xx:8
}

template <>
bool Cpu::op<0x08>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    setR8(rd, uint8_t(add<8>(r8(rd), r8(rs), 0)));
    return true;
}

template <>
bool Cpu::op<0x09>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    setR16(rd, uint16_t(add<16>(r16(rd), r16(rs), 0)));
    return true;
}

template <>
bool Cpu::op<0x0A>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    if (rs == 0) {
        setR8(rd, uint8_t(incdec<8>(r8(rd), 1)));
        return true;
    } // INC.B
    if (!(rs & 8) || (rd & 8)) return illegalAt(opAddr, w);
    er_[rd] = add<32>(er_[rd], er_[rs & 7], 0);
    return true;
}

template <>
bool Cpu::op<0x0B>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    switch (rs) {
    case 0x0:
        if (rd & 8) return illegalAt(opAddr, w);
        er_[rd] += 1;
        return true; // ADDS
    case 0x8:
        if (rd & 8) return illegalAt(opAddr, w);
        er_[rd] += 2;
        return true;
    case 0x9:
        if (rd & 8) return illegalAt(opAddr, w);
        er_[rd] += 4;
        return true;
    case 0x5: setR16(rd, uint16_t(incdec<16>(r16(rd), 1))); return true;
    case 0xD: setR16(rd, uint16_t(incdec<16>(r16(rd), 2))); return true;
    case 0x7:
        if (rd & 8) return illegalAt(opAddr, w);
        er_[rd] = incdec<32>(er_[rd], 1);
        return true;
    case 0xF:
        if (rd & 8) return illegalAt(opAddr, w);
        er_[rd] = incdec<32>(er_[rd], 2);
        return true;
    default: return illegalAt(opAddr, w);
    }
}

template <>
bool Cpu::op<0x0C>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    {
        uint8_t v = r8(rs);
        logic<8>(v);
        setR8(rd, v);
        return true;
    }
}

template <>
bool Cpu::op<0x0D>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    {
        uint16_t v = r16(rs);
        logic<16>(v);
        setR16(rd, v);
        return true;
    }
}

template <>
bool Cpu::op<0x0E>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    { // ADDX: Z only ever cleared, so a chain of ADDX tests the whole number
        uint8_t z = fZ_;
        setR8(rd, uint8_t(add<8>(r8(rd), r8(rs), fC_)));
        fZ_ &= z;
        return true;
    }
}

template <>
bool Cpu::op<0x0F>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    if (rs == 0) { // DAA
        uint8_t v = r8(rd);
        unsigned adj = 0;
        if (fH_ || (v & 15) > 9) adj |= 0x06;
        if (fC_ || v > 0x99) {
            adj |= 0x60;
            fC_ = 1;
        }
        v = uint8_t(v + adj);
        setR8(rd, v);
        fN_ = v >> 7;
        fZ_ = v == 0; // H and V are undetermined; they keep their values
        return true;
    }
    if (!(rs & 8) || (rd & 8)) return illegalAt(opAddr, w);
    er_[rd] = er_[rs & 7]; // MOV.L ERs,ERd
    logic<32>(er_[rd]);
    return true;
}

template <>
bool Cpu::op<0x10>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    {
        // Byte, word and long forms of the shifts and rotates; the 2-bit forms are H8S only.
        unsigned kind = (hi - 0x10) * 2 + (rs >> 3);
        switch (rs & 7) {
        case 0: setR8(rd, uint8_t(shift<8>(kind, r8(rd)))); return true;
        case 1: setR16(rd, uint16_t(shift<16>(kind, r16(rd)))); return true;
        case 3:
            if (rd & 8) return illegalAt(opAddr, w);
            er_[rd] = shift<32>(kind, er_[rd]);
            return true;
        default: return illegalAt(opAddr, w);
        }
    }
}

template <>
bool Cpu::op<0x14>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    {
        uint8_t v = r8(rd) | r8(rs);
        logic<8>(v);
        setR8(rd, v);
        return true;
    }
}

template <>
bool Cpu::op<0x15>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    {
        uint8_t v = r8(rd) ^ r8(rs);
        logic<8>(v);
        setR8(rd, v);
        return true;
    }
}

template <>
bool Cpu::op<0x16>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    {
        uint8_t v = r8(rd) & r8(rs);
        logic<8>(v);
        setR8(rd, v);
        return true;
    }
}

template <>
bool Cpu::op<0x17>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    switch (rs) {
    case 0x0: {
        uint8_t v = uint8_t(~r8(rd));
        logic<8>(v);
        setR8(rd, v);
        return true;
    }
    case 0x1: {
        uint16_t v = uint16_t(~r16(rd));
        logic<16>(v);
        setR16(rd, v);
        return true;
    }
    case 0x3:
        if (rd & 8) return illegalAt(opAddr, w);
        er_[rd] = ~er_[rd];
        logic<32>(er_[rd]);
        return true;
    case 0x5: {
        uint16_t v = uint8_t(r16(rd));
        logic<16>(v);
        setR16(rd, v);
        return true;
    }
    case 0x7:
        if (rd & 8) return illegalAt(opAddr, w);
        er_[rd] &= 0xFFFF;
        logic<32>(er_[rd]);
        return true;
    case 0x8: setR8(rd, uint8_t(sub<8>(0, r8(rd), 0))); return true;
    case 0x9: setR16(rd, uint16_t(sub<16>(0, r16(rd), 0))); return true;
    case 0xB:
        if (rd & 8) return illegalAt(opAddr, w);
        er_[rd] = sub<32>(0, er_[rd], 0);
        return true;
    case 0xD: {
        uint16_t v = uint16_t(int16_t(int8_t(uint8_t(r16(rd)))));
        logic<16>(v);
        setR16(rd, v);
        return true;
    }
    case 0xF:
        if (rd & 8) return illegalAt(opAddr, w);
        er_[rd] = uint32_t(int32_t(int16_t(uint16_t(er_[rd]))));
        logic<32>(er_[rd]);
        return true;
    default: return illegalAt(opAddr, w);
    }
}

template <>
bool Cpu::op<0x18>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    setR8(rd, uint8_t(sub<8>(r8(rd), r8(rs), 0)));
    return true;
}

template <>
bool Cpu::op<0x19>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    setR16(rd, uint16_t(sub<16>(r16(rd), r16(rs), 0)));
    return true;
}

template <>
bool Cpu::op<0x1A>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    if (rs == 0) {
        setR8(rd, uint8_t(incdec<8>(r8(rd), -1)));
        return true;
    } // DEC.B
    if (!(rs & 8) || (rd & 8)) return illegalAt(opAddr, w);
    er_[rd] = sub<32>(er_[rd], er_[rs & 7], 0);
    return true;
}

template <>
bool Cpu::op<0x1B>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    switch (rs) {
    case 0x0:
        if (rd & 8) return illegalAt(opAddr, w);
        er_[rd] -= 1;
        return true; // SUBS
    case 0x8:
        if (rd & 8) return illegalAt(opAddr, w);
        er_[rd] -= 2;
        return true;
    case 0x9:
        if (rd & 8) return illegalAt(opAddr, w);
        er_[rd] -= 4;
        return true;
    case 0x5: setR16(rd, uint16_t(incdec<16>(r16(rd), -1))); return true;
    case 0xD: setR16(rd, uint16_t(incdec<16>(r16(rd), -2))); return true;
    case 0x7:
        if (rd & 8) return illegalAt(opAddr, w);
        er_[rd] = incdec<32>(er_[rd], -1);
        return true;
    case 0xF:
        if (rd & 8) return illegalAt(opAddr, w);
        er_[rd] = incdec<32>(er_[rd], -2);
        return true;
    default: return illegalAt(opAddr, w);
    }
}

template <>
bool Cpu::op<0x1C>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    sub<8>(r8(rd), r8(rs), 0);
    return true; // CMP.B
}

template <>
bool Cpu::op<0x1D>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    sub<16>(r16(rd), r16(rs), 0);
    return true; // CMP.W
}

template <>
bool Cpu::op<0x1E>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    { // SUBX
        uint8_t z = fZ_;
        setR8(rd, uint8_t(sub<8>(r8(rd), r8(rs), fC_)));
        fZ_ &= z;
        return true;
    }
}

template <>
bool Cpu::op<0x1F>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    if (rs == 0) { // DAS
        uint8_t v = r8(rd);
        unsigned adj = 0;
        if (fH_) adj += 0xFA;
        if (fC_) adj += 0xA0;
        v = uint8_t(v + adj);
        setR8(rd, v);
        fN_ = v >> 7;
        fZ_ = v == 0; // C keeps its value; H and V are undetermined
        return true;
    }
    if (!(rs & 8) || (rd & 8)) return illegalAt(opAddr, w);
    sub<32>(er_[rd], er_[rs & 7], 0); // CMP.L
    return true;
}

template <>
bool Cpu::op<0x20>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    {
        uint8_t v = read8(uint16_t(0xFF00 | lo)); // @aa:8 is the top page, H'FF00-H'FFFF
        logic<8>(v);
        setR8(hi & 15, v);
        return true;
    }
}

template <>
bool Cpu::op<0x30>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    {
        uint8_t v = r8(hi & 15);
        logic<8>(v);
        write8(uint16_t(0xFF00 | lo), v);
        return true;
    }
}

template <>
bool Cpu::op<0x40>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    // Bcc d:8: the second state pair is the fetch at the next address or the target.
    if (condition(hi)) pc_ = uint16_t(pc_ + int8_t(uint8_t(lo)));
    states_ += 2;
    return true;
}

template <>
bool Cpu::op<0x50>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    { // MULXU.B Rs,Rd
        setR16(rd, uint16_t(uint8_t(r16(rd)) * r8(rs)));
        states_ += 12;
        return true;
    }
}

template <>
bool Cpu::op<0x51>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    { // DIVXU.B Rs,Rd
        uint16_t dividend = r16(rd);
        uint8_t divisor = r8(rs);
        states_ += 12;
        fN_ = divisor >> 7;
        fZ_ = divisor == 0;
        if (divisor) setR16(rd, uint16_t((dividend % divisor) << 8 | ((dividend / divisor) & 0xFF)));
        return true;
    }
}

template <>
bool Cpu::op<0x52>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    // MULXU.W Rs,ERd
    if (rd & 8) return illegalAt(opAddr, w);
    er_[rd] = uint32_t(uint16_t(er_[rd])) * r16(rs);
    states_ += 20;
    return true;
}

template <>
bool Cpu::op<0x53>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    { // DIVXU.W Rs,ERd
        if (rd & 8) return illegalAt(opAddr, w);
        uint32_t dividend = er_[rd];
        uint16_t divisor = r16(rs);
        states_ += 20;
        fN_ = divisor >> 15;
        fZ_ = divisor == 0;
        if (divisor) er_[rd] = (dividend % divisor) << 16 | ((dividend / divisor) & 0xFFFF);
        return true;
    }
}

template <>
bool Cpu::op<0x54>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    // RTS
    if (lo != 0x70) return illegalAt(opAddr, w);
    bus_.onRts(opAddr);
    pc_ = pop16();
    states_ += 4; // the fetch at the return address and the internal states
    return true;
}

template <>
bool Cpu::op<0x55>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    // BSR d:8
    push16(pc_);
    pc_ = uint16_t(pc_ + int8_t(uint8_t(lo)));
    states_ += 2;
    return true;
}

template <>
bool Cpu::op<0x56>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    // RTE: the CCR word first, then the PC
    if (lo != 0x70) return illegalAt(opAddr, w);
    setCcr(uint8_t(pop16() >> 8));
    pc_ = pop16();
    states_ += 4;
    return true;
}

template <>
bool Cpu::op<0x57>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    // TRAPA #x: vectors 8-11 at H'0010-H'0017
    if (lo & 0xCF) return illegalAt(opAddr, w);
    push16(pc_);
    push16(uint16_t(ccr() << 8 | ccr()));
    fI_ = 1;
    pc_ = read16(uint16_t(0x10 + (lo >> 4) * 2));
    states_ += 2 + 4;
    return true;
}

template <>
bool Cpu::op<0x58>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    { // Bcc d:16
        if (rd) return illegalAt(opAddr, w);
        int16_t disp = int16_t(fetch());
        if (condition(rs)) pc_ = uint16_t(pc_ + disp);
        states_ += 2;
        return true;
    }
}

template <>
bool Cpu::op<0x59>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    // JMP @ERn
    if (lo & 0x8F) return illegalAt(opAddr, w);
    pc_ = uint16_t(er_[rs]);
    states_ += 2;
    return true;
}

template <>
bool Cpu::op<0x5A>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    // JMP @aa:24: normal mode uses the lower 16 bits
    pc_ = fetch();
    states_ += 2;
    return true;
}

template <>
bool Cpu::op<0x5B>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    // JMP @@aa:8: a 16-bit branch address in the vector area
    pc_ = read16(uint16_t(lo));
    states_ += 2 + 2;
    return true;
}

template <>
bool Cpu::op<0x5C>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    { // BSR d:16
        if (lo) return illegalAt(opAddr, w);
        int16_t disp = int16_t(fetch());
        states_ += 2;
        push16(pc_);
        pc_ = uint16_t(pc_ + disp);
        return true;
    }
}

template <>
bool Cpu::op<0x5D>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    // JSR @ERn
    if (lo & 0x8F) return illegalAt(opAddr, w);
    push16(pc_);
    pc_ = uint16_t(er_[rs]);
    states_ += 2;
    return true;
}

template <>
bool Cpu::op<0x5E>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    { // JSR @aa:24
        uint16_t target = fetch();
        states_ += 2;
        push16(pc_);
        pc_ = target;
        return true;
    }
}

template <>
bool Cpu::op<0x5F>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    { // JSR @@aa:8
        uint16_t target = read16(uint16_t(lo));
        push16(pc_);
        pc_ = target;
        states_ += 2;
        return true;
    }
}

template <>
bool Cpu::op<0x60>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    {
        uint8_t v = r8(rd);
        int kind = bitOp(hi, lo, v);
        if (!kind) return illegalAt(opAddr, w);
        if (kind == 2) setR8(rd, v);
        return true;
    }
}

template <>
bool Cpu::op<0x64>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    {
        uint16_t v = r16(rd) | r16(rs);
        logic<16>(v);
        setR16(rd, v);
        return true;
    }
}

template <>
bool Cpu::op<0x65>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    {
        uint16_t v = r16(rd) ^ r16(rs);
        logic<16>(v);
        setR16(rd, v);
        return true;
    }
}

template <>
bool Cpu::op<0x66>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    {
        uint16_t v = r16(rd) & r16(rs);
        logic<16>(v);
        setR16(rd, v);
        return true;
    }
}

template <>
bool Cpu::op<0x68>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    return movMem<8, false>(w, opAddr, w);
}

template <>
bool Cpu::op<0x69>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    return movMem<16, false>(w, opAddr, w);
}

template <>
bool Cpu::op<0x78>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    { // @(d:24,ERn): the size is in the second word (6A byte, 6B word)
        uint16_t w2 = fetch();
        if ((w2 >> 8) == 0x6A) return movMem<8, false>(w, opAddr, w, w2);
        return movMem<16, false>(w, opAddr, w, w2);
    }
}

template <>
bool Cpu::op<0x79>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    { // word immediates
        uint16_t imm = fetch();
        switch (rs) {
        case 0:
            logic<16>(imm);
            setR16(rd, imm);
            return true;
        case 1: setR16(rd, uint16_t(add<16>(r16(rd), imm, 0))); return true;
        case 2: sub<16>(r16(rd), imm, 0); return true;
        case 3: setR16(rd, uint16_t(sub<16>(r16(rd), imm, 0))); return true;
        case 4: {
            uint16_t v = r16(rd) | imm;
            logic<16>(v);
            setR16(rd, v);
            return true;
        }
        case 5: {
            uint16_t v = r16(rd) ^ imm;
            logic<16>(v);
            setR16(rd, v);
            return true;
        }
        case 6: {
            uint16_t v = r16(rd) & imm;
            logic<16>(v);
            setR16(rd, v);
            return true;
        }
        default: return illegalAt(opAddr, w);
        }
    }
}

template <>
bool Cpu::op<0x7A>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    { // longword immediates
        if (rs > 6 || (rd & 8)) return illegalAt(opAddr, w);
        uint32_t imm = uint32_t(fetch()) << 16;
        imm |= fetch();
        uint32_t& d = er_[rd];
        switch (rs) {
        case 0:
            d = imm;
            logic<32>(d);
            return true;
        case 1: d = add<32>(d, imm, 0); return true;
        case 2: sub<32>(d, imm, 0); return true;
        case 3: d = sub<32>(d, imm, 0); return true;
        case 4:
            d |= imm;
            logic<32>(d);
            return true;
        case 5:
            d ^= imm;
            logic<32>(d);
            return true;
        default:
            d &= imm;
            logic<32>(d);
            return true;
        }
    }
}

template <>
bool Cpu::op<0x7B>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    { // EEPMOV.B (count in R4L) and EEPMOV.W (count in R4): @ER5+ -> @ER6+
        uint16_t w2 = fetch();
        bool word;
        if (lo == 0x5C && w2 == 0x598F) word = false;
        else if (lo == 0xD4 && w2 == 0x598F) word = true;
        else return illegalAt(opAddr, w);
        states_ += 4;
        uint32_t count = word ? r16(4) : r8(12);
        while (count) {
            uint8_t v = read8(uint16_t(er_[5]));
            write8(uint16_t(er_[6]), v);
            er_[5] += 1;
            er_[6] += 1;
            --count;
            if (word) setR16(4, uint16_t(count));
            else setR8(12, uint8_t(count));
        }
        return true;
    }
}

template <>
bool Cpu::op<0x7C>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    {
        // Bit instructions on memory: @ERd (7C/7D) or @aa:8 (7E/7F). 7C/7E take the
        // instructions that only read the byte, 7D/7F those that write it back.
        if (hi <= 0x7D && (lo & 0x8F)) return illegalAt(opAddr, w);
        uint16_t addr = hi <= 0x7D ? uint16_t(er_[lo >> 4]) : uint16_t(0xFF00 | lo);
        uint16_t w2 = fetch();
        unsigned opc = w2 >> 8, arg = w2 & 0xFF;
        bool writes = hi & 1;
        bool allowed = writes ? (opc == 0x60 || opc == 0x61 || opc == 0x62 || opc == 0x67 || opc == 0x70 ||
                                 opc == 0x71 || opc == 0x72)
                              : (opc == 0x63 || (opc >= 0x73 && opc <= 0x77));
        if (!allowed || (arg & 0x0F)) return illegalAt(opAddr, w);
        uint8_t v = read8(addr);
        if (!bitOp(opc, arg, v)) return illegalAt(opAddr, w);
        if (writes) write8(addr, v);
        return true;
    }
}

template <>
bool Cpu::op<0x80>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    setR8(hi & 15, uint8_t(add<8>(r8(hi & 15), lo, 0)));
    return true;
}

template <>
bool Cpu::op<0x90>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    {
        uint8_t z = fZ_;
        setR8(hi & 15, uint8_t(add<8>(r8(hi & 15), lo, fC_)));
        fZ_ &= z;
        return true;
    }
}

template <>
bool Cpu::op<0xA0>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    sub<8>(r8(hi & 15), lo, 0);
    return true;
}

template <>
bool Cpu::op<0xB0>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    {
        uint8_t z = fZ_;
        setR8(hi & 15, uint8_t(sub<8>(r8(hi & 15), lo, fC_)));
        fZ_ &= z;
        return true;
    }
}

template <>
bool Cpu::op<0xC0>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    {
        uint8_t v = r8(hi & 15) | uint8_t(lo);
        logic<8>(v);
        setR8(hi & 15, v);
        return true;
    }
}

template <>
bool Cpu::op<0xD0>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    {
        uint8_t v = r8(hi & 15) ^ uint8_t(lo);
        logic<8>(v);
        setR8(hi & 15, v);
        return true;
    }
}

template <>
bool Cpu::op<0xE0>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    {
        uint8_t v = r8(hi & 15) & uint8_t(lo);
        logic<8>(v);
        setR8(hi & 15, v);
        return true;
    }
}

template <>
bool Cpu::op<0xF0>(uint16_t w, [[maybe_unused]] uint16_t opAddr) {
    [[maybe_unused]] const unsigned hi = w >> 8, lo = w & 0xFF;
    [[maybe_unused]] const unsigned rd = lo & 15, rs = lo >> 4;
    logic<8>(lo);
    setR8(hi & 15, uint8_t(lo));
    return true;
}

// One handler per first byte of the opcode; the table is built once, at compile time.
const std::array<Cpu::Handler, 256> Cpu::ops_ = [] {
    std::array<Handler, 256> t{};
    for (auto& h : t) h = [](Cpu& cpu, uint16_t w, uint16_t opAddr) { return cpu.undefinedOp(w, opAddr); };
    t[0x00] = &Cpu::call<0x00>;
    t[0x01] = &Cpu::call<0x01>;
    t[0x02] = &Cpu::call<0x02>;
    t[0x03] = &Cpu::call<0x03>;
    t[0x04] = &Cpu::call<0x04>;
    t[0x05] = &Cpu::call<0x05>;
    t[0x06] = &Cpu::call<0x06>;
    t[0x07] = &Cpu::call<0x07>;
    t[0x08] = &Cpu::call<0x08>;
    t[0x09] = &Cpu::call<0x09>;
    t[0x0A] = &Cpu::call<0x0A>;
    t[0x0B] = &Cpu::call<0x0B>;
    t[0x0C] = &Cpu::call<0x0C>;
    t[0x0D] = &Cpu::call<0x0D>;
    t[0x0E] = &Cpu::call<0x0E>;
    t[0x0F] = &Cpu::call<0x0F>;
    for (unsigned i = 0x10; i <= 0x13; ++i) t[i] = &Cpu::call<0x10>;
    t[0x14] = &Cpu::call<0x14>;
    t[0x15] = &Cpu::call<0x15>;
    t[0x16] = &Cpu::call<0x16>;
    t[0x17] = &Cpu::call<0x17>;
    t[0x18] = &Cpu::call<0x18>;
    t[0x19] = &Cpu::call<0x19>;
    t[0x1A] = &Cpu::call<0x1A>;
    t[0x1B] = &Cpu::call<0x1B>;
    t[0x1C] = &Cpu::call<0x1C>;
    t[0x1D] = &Cpu::call<0x1D>;
    t[0x1E] = &Cpu::call<0x1E>;
    t[0x1F] = &Cpu::call<0x1F>;
    for (unsigned i = 0x20; i <= 0x2F; ++i) t[i] = &Cpu::call<0x20>;
    for (unsigned i = 0x30; i <= 0x3F; ++i) t[i] = &Cpu::call<0x30>;
    for (unsigned i = 0x40; i <= 0x4F; ++i) t[i] = &Cpu::call<0x40>;
    t[0x50] = &Cpu::call<0x50>;
    t[0x51] = &Cpu::call<0x51>;
    t[0x52] = &Cpu::call<0x52>;
    t[0x53] = &Cpu::call<0x53>;
    t[0x54] = &Cpu::call<0x54>;
    t[0x55] = &Cpu::call<0x55>;
    t[0x56] = &Cpu::call<0x56>;
    t[0x57] = &Cpu::call<0x57>;
    t[0x58] = &Cpu::call<0x58>;
    t[0x59] = &Cpu::call<0x59>;
    t[0x5A] = &Cpu::call<0x5A>;
    t[0x5B] = &Cpu::call<0x5B>;
    t[0x5C] = &Cpu::call<0x5C>;
    t[0x5D] = &Cpu::call<0x5D>;
    t[0x5E] = &Cpu::call<0x5E>;
    t[0x5F] = &Cpu::call<0x5F>;
    for (unsigned i : {0x60, 0x61, 0x62, 0x63, 0x67, 0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77})
        t[i] = &Cpu::call<0x60>;
    t[0x64] = &Cpu::call<0x64>;
    t[0x65] = &Cpu::call<0x65>;
    t[0x66] = &Cpu::call<0x66>;
    for (unsigned i : {0x68, 0x6A, 0x6C, 0x6E}) t[i] = &Cpu::call<0x68>;
    for (unsigned i : {0x69, 0x6B, 0x6D, 0x6F}) t[i] = &Cpu::call<0x69>;
    t[0x78] = &Cpu::call<0x78>;
    t[0x79] = &Cpu::call<0x79>;
    t[0x7A] = &Cpu::call<0x7A>;
    t[0x7B] = &Cpu::call<0x7B>;
    for (unsigned i = 0x7C; i <= 0x7F; ++i) t[i] = &Cpu::call<0x7C>;
    for (unsigned i = 0x80; i <= 0x8F; ++i) t[i] = &Cpu::call<0x80>;
    for (unsigned i = 0x90; i <= 0x9F; ++i) t[i] = &Cpu::call<0x90>;
    for (unsigned i = 0xA0; i <= 0xAF; ++i) t[i] = &Cpu::call<0xA0>;
    for (unsigned i = 0xB0; i <= 0xBF; ++i) t[i] = &Cpu::call<0xB0>;
    for (unsigned i = 0xC0; i <= 0xCF; ++i) t[i] = &Cpu::call<0xC0>;
    for (unsigned i = 0xD0; i <= 0xDF; ++i) t[i] = &Cpu::call<0xD0>;
    for (unsigned i = 0xE0; i <= 0xEF; ++i) t[i] = &Cpu::call<0xE0>;
    for (unsigned i = 0xF0; i <= 0xFF; ++i) t[i] = &Cpu::call<0xF0>;
    return t;
}();

inline bool Cpu::execute() {
    const uint16_t opAddr = pc_;
    const uint16_t w = fetch();
    return ops_[w >> 8](*this, w, opAddr);
}

} // namespace h8
