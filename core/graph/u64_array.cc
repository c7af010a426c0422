#include "core/graph/u64_array.h"

#include <cstdint>
#include <cstring>

namespace ombra {

U64Array::U64Array(std::vector<uint64_t> values) {
  auto owned = std::make_shared<const std::vector<uint64_t>>(std::move(values));
  data_ = owned->data();
  size_ = owned->size();
  owner_ = std::move(owned);
}

U64Array U64Array::View(std::shared_ptr<const void> owner, const uint8_t* bytes, size_t count) {
  // Pool buffers are 64-byte aligned and every array of a CSR file starts at
  // a multiple of 8, so this holds for files read whole.
  // Anything else is copied rather than read misaligned.
  if (reinterpret_cast<uintptr_t>(bytes) % alignof(uint64_t) != 0) {
    std::vector<uint64_t> copy(count);
    if (count != 0) std::memcpy(copy.data(), bytes, count * sizeof(uint64_t));
    return U64Array(std::move(copy));
  }
  // The buffer's storage is raw bytes from the pool, which provide storage
  // for the uint64_t objects read here.
  return U64Array(std::move(owner), reinterpret_cast<const uint64_t*>(bytes), count);
}

U64Array U64Array::Slice(size_t start, size_t count) const {
  return U64Array(owner_, data_ + start, count);
}

}  // namespace ombra
