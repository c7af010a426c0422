// The "zstd" payload codec over libzstd.
#pragma once

#include <cstdint>
#include <span>

#include "core/error.h"
#include "core/util/bytes.h"

namespace ombra {

// One frame at level 3 with the exact content size in its header and no
// checksum.
Result<ByteBuffer> ZstdCompress(std::span<const uint8_t> bytes);
// Every frame until the input is exhausted; no input is no output.
Result<ByteBuffer> ZstdDecompress(std::span<const uint8_t> bytes);

}  // namespace ombra
