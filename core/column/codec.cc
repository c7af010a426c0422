#include "core/column/codec.h"

#include <cstring>
#include <string>

#include "core/column/lz4_codec.h"
#include "core/column/zstd_codec.h"

namespace ombra {
namespace {

Error UnknownCodec(std::string_view codec) {
  return Error(codes::kCodec, "unknown column codec: " + std::string(codec));
}

ByteBuffer Copy(std::span<const uint8_t> bytes) {
  ByteBuffer out(bytes.size());
  if (!bytes.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
  return out;
}

}  // namespace

Status ValidateCodec(std::string_view codec) {
  if (codec == kCodecNone || codec == kCodecZstd || codec == kCodecLz4) return Status::Ok();
  return UnknownCodec(codec);
}

Result<ByteBuffer> CompressPayload(std::span<const uint8_t> bytes, std::string_view codec) {
  if (codec == kCodecLz4) return Lz4Compress(bytes);
  if (codec == kCodecNone) return Copy(bytes);
  if (codec == kCodecZstd) return ZstdCompress(bytes);
  return UnknownCodec(codec);
}

Result<ByteBuffer> DecompressPayload(std::span<const uint8_t> bytes, std::string_view codec) {
  if (codec == kCodecLz4) return Lz4Decompress(bytes);
  if (codec == kCodecNone) return Copy(bytes);
  if (codec == kCodecZstd) return ZstdDecompress(bytes);
  return UnknownCodec(codec);
}

}  // namespace ombra
