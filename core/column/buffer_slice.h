// Bytes together with the buffer that holds them, so a reader can hand out a
// window into what it read (a payload inside a whole file) without copying.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "core/util/bytes.h"

namespace ombra {

class BufferSlice {
 public:
  BufferSlice() = default;
  // The whole buffer.
  explicit BufferSlice(ByteBuffer buffer) : size_(buffer.size()), buffer_(std::move(buffer)) {}
  // A window; the caller guarantees offset + size <= buffer.size().
  BufferSlice(ByteBuffer buffer, size_t offset, size_t size)
      : offset_(offset), size_(size), buffer_(std::move(buffer)) {}

  std::span<const uint8_t> span() const { return buffer_.span().subspan(offset_, size_); }
  const uint8_t* data() const { return buffer_.data() + offset_; }
  size_t size() const { return size_; }

 private:
  size_t offset_ = 0;
  size_t size_ = 0;
  ByteBuffer buffer_;  // moving it keeps the storage where it is
};

}  // namespace ombra
