// Output space for a decoder that does not know the decoded length for sure:
// sized from a hint up front, doubled only if the hint fell short.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/column/arrow_bytes.h"

namespace ombra {

class GrowingBuffer {
 public:
  explicit GrowingBuffer(size_t capacity) : buffer_(AllocateBytes(capacity)) {}

  uint8_t* end() { return buffer_->mutable_data() + used_; }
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

// Decoders size their output from what the input claims, but a claim is only
// trusted up to this many times the input's length (plus a little), so a
// hostile header cannot make them reserve memory out of all proportion.
inline size_t CappedOutputHint(size_t claimed, size_t input_size) {
  constexpr size_t kMaxTrustedRatio = 32;
  constexpr size_t kSlack = size_t{1} << 20;
  const size_t cap = input_size > (SIZE_MAX - kSlack) / kMaxTrustedRatio
                         ? SIZE_MAX
                         : input_size * kMaxTrustedRatio + kSlack;
  return std::min(claimed, cap);
}

}  // namespace ombra
