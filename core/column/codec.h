// The payload codecs of a column segment: "none", "zstd" and "lz4".
//
// Names are compared exactly and case-sensitively. Compressed payloads carry
// no checksum of their own; "zstd" is one frame at level 3 that records its
// content size, "lz4" one frame of independent blocks without checksums or
// content size. Decoding runs until the input is exhausted, so concatenated
// frames decode to the concatenation and bytes after a frame must be a frame.
#pragma once

#include <arrow/buffer.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "core/error.h"

namespace ombra {

inline constexpr std::string_view kCodecNone = "none";
inline constexpr std::string_view kCodecZstd = "zstd";
inline constexpr std::string_view kCodecLz4 = "lz4";

// "OMB-7002" "unknown column codec: {codec}" for anything but the three.
Status ValidateCodec(std::string_view codec);

// "none" returns a copy.
Result<std::shared_ptr<arrow::Buffer>> CompressPayload(std::span<const uint8_t> bytes,
                                                       std::string_view codec);
// The expanding codecs decode to at most `uncompressed_size` bytes (the
// footer's): more is "OMB-7001" as soon as it appears, and a size the memory
// available cannot hold is refused before decoding. "none" is never compared
// with it.
Result<std::shared_ptr<arrow::Buffer>> DecompressPayload(std::span<const uint8_t> bytes,
                                                         std::string_view codec,
                                                         uint64_t uncompressed_size);

}  // namespace ombra
