// The output of a decoder that must not pass a declared length.
//
// A payload's footer states its uncompressed size; a correct writer makes it
// exact. The decoders write into this buffer, which never grows past that
// size: once it is full, the decoder is handed a one-byte probe instead, and
// any byte written there means the payload decodes to more than declared.
// So a small payload that expands without end (a decompression bomb) costs
// at most its declared size, and is refused as soon as it passes it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "core/column/output_hint.h"
#include "core/util/arrow_bytes.h"

namespace ombra {

// The texts of the two refusals, after the codec's "... decompression failed: ".
inline std::string OutputPassesLimit(uint64_t limit) {
  return "the payload decodes to more than its uncompressed_size of " + std::to_string(limit) +
         " bytes";
}
inline std::string LimitDoesNotFit(uint64_t limit) {
  return "an uncompressed_size of " + std::to_string(limit) + " bytes does not fit in memory";
}

class BoundedOutput {
 public:
  // `claimed` is what the input says it decodes to (trusted only as far as
  // CappedOutputHint allows); `limit` the most it may decode to.
  BoundedOutput(uint64_t claimed, size_t input_size, uint64_t limit)
      : limit_(static_cast<size_t>(std::min<uint64_t>(limit, SIZE_MAX))),
        buffer_(AllocateBytes(CappedOutputHint(
            static_cast<size_t>(std::min<uint64_t>({claimed, limit, SIZE_MAX})), input_size))) {}

  // Where the decoder writes next; never empty. Grows the buffer when it is
  // full, up to the limit; at the limit, the probe.
  std::span<uint8_t> Room() {
    if (used_ == capacity() && capacity() < limit_) {
      const size_t doubled = capacity() > limit_ / 2 ? limit_ : capacity() * 2;
      SetLength(*buffer_, std::max(doubled, std::min(limit_, capacity() + kMinGrowth)));
    }
    probing_ = used_ == capacity();
    if (probing_) return {&probe_, 1};
    return {buffer_->mutable_data() + used_, capacity() - used_};
  }

  // Records `n` bytes written into the last Room(); false when they passed
  // the limit.
  bool Advance(size_t n) {
    if (probing_) return n == 0;
    used_ += n;
    return true;
  }

  std::shared_ptr<arrow::Buffer> Finish() && {
    SetLength(*buffer_, used_);
    return std::move(buffer_);
  }

 private:
  static constexpr size_t kMinGrowth = size_t{64} << 10;

  size_t capacity() const { return static_cast<size_t>(buffer_->size()); }

  size_t limit_;
  std::unique_ptr<arrow::ResizableBuffer> buffer_;
  size_t used_ = 0;
  bool probing_ = false;
  uint8_t probe_ = 0;
};

}  // namespace ombra
