// Output space for a writer that does not know the final length for sure (a
// decoder, a file read while it may grow): sized from a hint up front,
// doubled only if the hint fell short.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/util/arrow_bytes.h"

namespace ombra {

class GrowingBuffer {
 public:
  explicit GrowingBuffer(size_t capacity) : buffer_(AllocateBytes(capacity)) {}

  uint8_t* end() { return buffer_->mutable_data() + used_; }
  size_t size() const { return used_; }
  size_t free() const { return capacity() - used_; }
  void Advance(size_t n) { used_ += n; }

  // At least doubles the space; what was written stays.
  void Grow() { SetLength(*buffer_, std::max(capacity() * 2, capacity() + kMinGrowth)); }

  std::shared_ptr<arrow::Buffer> Finish() && {
    SetLength(*buffer_, used_);
    return std::move(buffer_);
  }

 private:
  static constexpr size_t kMinGrowth = size_t{64} << 10;

  size_t capacity() const { return static_cast<size_t>(buffer_->size()); }

  std::unique_ptr<arrow::ResizableBuffer> buffer_;
  size_t used_ = 0;
};

}  // namespace ombra
