// How much output space a decoder reserves before it knows for sure.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace ombra {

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
