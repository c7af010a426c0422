// CRC-32 (IEEE, as in zlib), hardware accelerated where the CPU allows.
#pragma once

#include <cstdint>
#include <span>

namespace ombra {

uint32_t Crc32(std::span<const uint8_t> bytes);

}  // namespace ombra
