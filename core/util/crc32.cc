#include "core/util/crc32.h"

#include <libdeflate.h>

namespace ombra {

uint32_t Crc32(std::span<const uint8_t> bytes) {
  return libdeflate_crc32(0, bytes.data(), bytes.size());
}

uint32_t Crc32Update(uint32_t crc, std::span<const uint8_t> bytes) {
  // libdeflate treats a null buffer as "start a new checksum" and returns 0,
  // which an empty span may well carry.
  if (bytes.empty()) return crc;
  return libdeflate_crc32(crc, bytes.data(), bytes.size());
}

}  // namespace ombra
