// The "zstd" payload codec over libzstd.
#pragma once

#include <arrow/buffer.h>

#include <cstdint>
#include <memory>
#include <span>

#include "core/error.h"

namespace ombra {

// One frame at level 3 with the exact content size in its header and no
// checksum.
Result<std::shared_ptr<arrow::Buffer>> ZstdCompress(std::span<const uint8_t> bytes);
// Every frame until the input is exhausted; no input is no output. Output
// past `limit` bytes is refused as soon as it appears, and a limit larger
// than the memory available is refused before decoding.
Result<std::shared_ptr<arrow::Buffer>> ZstdDecompress(std::span<const uint8_t> bytes,
                                                      uint64_t limit);

}  // namespace ombra
