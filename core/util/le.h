// Little-endian integer encoding used by every binary file of the engine.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

namespace ombra {

// The engine runs on little-endian hosts only; the file formats are too.
static_assert(std::endian::native == std::endian::little);

template <typename T>
inline T LoadLe(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename T>
inline void StoreLe(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

template <typename T>
inline void AppendLe(std::string& out, T v) {
  uint8_t b[sizeof(T)];
  StoreLe(b, v);
  out.append(reinterpret_cast<const char*>(b), sizeof b);
}

}  // namespace ombra
