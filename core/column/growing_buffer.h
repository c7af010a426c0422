// Output space for a decoder that does not know the decoded length for sure:
// sized from a hint up front, doubled only if the hint fell short.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "core/util/bytes.h"

namespace ombra {

class GrowingBuffer {
 public:
  explicit GrowingBuffer(size_t capacity) : buffer_(capacity) {}

  uint8_t* end() { return buffer_.data() + used_; }
  size_t free() const { return buffer_.size() - used_; }
  void Advance(size_t n) { used_ += n; }

  // At least doubles the space; what was written moves along.
  void Grow() {
    ByteBuffer bigger(std::max(buffer_.size() * 2, buffer_.size() + kMinGrowth));
    if (used_ > 0) std::memcpy(bigger.data(), buffer_.data(), used_);
    buffer_ = std::move(bigger);
  }

  ByteBuffer Finish() && {
    buffer_.truncate(used_);
    return std::move(buffer_);
  }

 private:
  static constexpr size_t kMinGrowth = size_t{64} << 10;

  ByteBuffer buffer_;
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
