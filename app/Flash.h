// The H8/3664's flash as the host writes it: 32 KB at 0x0000-0x7FFF, one 128-byte block per
// frame of the write phase.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t FlashEnd = 0x7FFF; // its last address
inline constexpr std::uint32_t BlockSize = 128;
// The last block the write phase may send: nothing from 0x8000 up goes out even when
// ImageEnd lies there.
inline constexpr std::uint32_t LastFlashBlock = FlashEnd + 1 - BlockSize;
static_assert((FlashEnd + 1) % BlockSize == 0, "the flash is a whole number of blocks");
