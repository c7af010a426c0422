// The "lz4" payload codec over liblz4's frame format.
#pragma once

#include <arrow/buffer.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "core/error.h"

namespace ombra {

// One frame of independent blocks, no checksums, no content size.
Result<std::shared_ptr<arrow::Buffer>> Lz4Compress(std::span<const uint8_t> bytes);
// Every frame until the input is exhausted; no input is no output. Output
// past `limit` bytes is refused as soon as it appears, and a limit larger
// than the memory available is refused before decoding.
Result<std::shared_ptr<arrow::Buffer>> Lz4Decompress(std::span<const uint8_t> bytes,
                                                     uint64_t limit);

// An upper bound on what the frames in `bytes` decode to, read from their
// block headers alone; nullopt when the framing is not understood (the
// decoder then says why).
std::optional<uint64_t> Lz4DecodedBound(std::span<const uint8_t> bytes);

}  // namespace ombra
