// The 24-byte header that starts every binary file of the engine.
//
// Layout: magic "OMBR" 00 00 00 01, then the little-endian words 1, 16384, 0
// and a CRC-32 of the 20 bytes before it. The check value covers the header
// only; each format protects its own body. Readers compare the magic and
// nothing else, so damaged header words or check value go unnoticed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace ombra {

inline constexpr size_t kHeaderSize = 24;
inline constexpr std::array<uint8_t, 8> kMagic = {'O', 'M', 'B', 'R', 0, 0, 0, 1};

std::array<uint8_t, kHeaderSize> PackHeader();

// True when the first eight bytes are the magic; the caller has already
// checked that the file is long enough for its own format.
bool HasMagic(std::span<const uint8_t> file);

}  // namespace ombra
