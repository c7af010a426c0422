// CRC-32 (IEEE, as in zlib), hardware accelerated where the CPU allows.
#pragma once

#include <cstdint>
#include <span>

namespace ombra {

uint32_t Crc32(std::span<const uint8_t> bytes);

// Continues `crc` (the CRC-32 of the bytes before) over `bytes`, so a checksum
// can cover several separate pieces in one pass: Crc32Update(Crc32(a), b) is
// the CRC-32 of a followed by b.
uint32_t Crc32Update(uint32_t crc, std::span<const uint8_t> bytes);

}  // namespace ombra
