// An immutable sequence of unsigned 64-bit values that owns its storage.
//
// The storage is either a vector handed over by a builder or a share of the
// buffer a CSR file was read into; in the second case the values are used in
// place, so reading a file copies each array zero times. Copies of a U64Array
// share the storage, which nobody changes once it is shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace ombra {

class U64Array {
 public:
  U64Array() = default;
  explicit U64Array(std::vector<uint64_t> values);

  // `count` little-endian values at `bytes`, which lies inside `owner`.
  static U64Array View(std::shared_ptr<const void> owner, const uint8_t* bytes, size_t count);

  // Values [start, start + count) sharing this storage; the range must lie
  // inside the array.
  U64Array Slice(size_t start, size_t count) const;

  const uint64_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  uint64_t operator[](size_t i) const { return data_[i]; }
  const uint64_t* begin() const { return data_; }
  const uint64_t* end() const { return data_ + size_; }
  std::span<const uint64_t> span() const { return {data_, size_}; }
  // The values as they lie in memory, which is their little-endian form.
  std::span<const uint8_t> bytes() const {
    return {reinterpret_cast<const uint8_t*>(data_), size_ * sizeof(uint64_t)};
  }

 private:
  U64Array(std::shared_ptr<const void> owner, const uint64_t* data, size_t size)
      : owner_(std::move(owner)), data_(data), size_(size) {}

  std::shared_ptr<const void> owner_;
  const uint64_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace ombra
