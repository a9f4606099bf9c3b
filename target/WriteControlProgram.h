#pragma once
// The write-control program's 480-byte image, as the host downloads it into the H8/3664's
// RAM in boot mode. Generated at build time from target/WriteControlProgram.bin, the checked-in
// build of target/WriteControlProgram.s.

#include <cstddef>
#include <cstdint>
#include <optional>

extern const unsigned char WriteControlProgram[480];

// The image's bit-rate byte (symbol BitRateByte in the source): the value the program writes
// to SCI3's BRR before the write phase. The checked-in image holds 12, 38400 bit/s; a host
// that runs the write phase at another rate downloads a copy with this byte changed.
inline constexpr std::size_t WriteControlProgramBitRateOffset = 11;
inline constexpr std::uint32_t WriteControlProgramDefaultRate = 38400;

// SCI3's BRR value for `bps` at the chip's 16 MHz with the undivided clock (SMR3 CKS = 0):
// the rate is 16 MHz / (32 x (BRR + 1)). Empty when no BRR value makes the rate within 1 %.
constexpr std::optional<std::uint8_t> WriteRateBrr(std::uint32_t bps) {
    constexpr std::uint64_t clock = 16'000'000;
    if (bps == 0) return std::nullopt;
    // The nearest divisor, then the error of the rate it makes.
    const std::uint64_t divisor = (clock + 16 * std::uint64_t{bps}) / (32 * std::uint64_t{bps});
    if (divisor < 1 || divisor > 256) return std::nullopt;
    const std::uint64_t made = clock / 32; // made rate x divisor
    const std::uint64_t want = std::uint64_t{bps} * divisor;
    const std::uint64_t error = made > want ? made - want : want - made;
    if (error * 100 > want) return std::nullopt; // more than 1 % off
    return static_cast<std::uint8_t>(divisor - 1);
}
