#include "core/graph/csr_file.h"

#include <array>
#include <memory>
#include <string>

#include "core/header.h"
#include "core/util/crc32.h"
#include "core/util/file.h"
#include "core/util/le.h"
#include "core/util/text.h"

namespace ombra {
namespace fs = std::filesystem;

namespace {

constexpr size_t kCountsSize = 24;  // num_vertices, num_edges, flags, reserved
constexpr size_t kArraysStart = kHeaderSize + kCountsSize;
constexpr size_t kChecksumSize = 4;
// A file this long cannot even hold the counts and the checksum.
constexpr size_t kTooSmall = 51;

Error ArraysError(const char* message) {
  return Error(codes::kCsrArrays, message);
}

Error FileError(const char* what, const fs::path& path) {
  return Error(codes::kCsrFile, std::string(what) + ": " + DisplayPath(path));
}

// Decodes `count` values at *cursor, within the bytes before the checksum.
Result<U64Array> ReadU64Vec(const std::shared_ptr<const ByteBuffer>& file, size_t* cursor,
                            uint64_t count, const fs::path& path) {
  // 8 * count must fit in 64 bits before it can be compared.
  if (count >= (uint64_t{1} << 61)) return Error(codes::kCsrFile, "CSR array is too large");
  // The cursor never passes the checksum, so this compares exact values
  // without an overflowing sum.
  const size_t limit = file->size() - kChecksumSize;
  if (8 * count > limit - *cursor) return FileError("CSR file truncated", path);
  U64Array values = U64Array::View(file, file->data() + *cursor, static_cast<size_t>(count));
  *cursor += static_cast<size_t>(8 * count);
  return values;
}

Result<CsrFile> DecodeCsr(std::shared_ptr<const ByteBuffer> file, const fs::path& path) {
  const std::span<const uint8_t> bytes = file->span();
  const size_t length = bytes.size();
  if (length <= kTooSmall) return FileError("CSR file too small", path);
  if (!HasMagic(bytes)) return FileError("invalid CSR magic", path);
  const uint32_t stored = LoadLe<uint32_t>(&bytes[length - kChecksumSize]);
  const std::span<const uint8_t> covered =
      bytes.subspan(kHeaderSize, length - kChecksumSize - kHeaderSize);
  if (Crc32(covered) != stored) return FileError("CSR checksum mismatch", path);

  CsrFile csr;
  csr.num_vertices = LoadLe<uint64_t>(&bytes[24]);
  csr.num_edges = LoadLe<uint64_t>(&bytes[32]);
  csr.flags = LoadLe<uint32_t>(&bytes[40]);
  size_t cursor = kArraysStart;
  // num_vertices + 1 wraps to 0 for 2^64 - 1; validation then refuses the
  // empty offsets.
  OMBRA_ASSIGN_OR_RETURN(csr.offsets, ReadU64Vec(file, &cursor, csr.num_vertices + 1, path));
  OMBRA_ASSIGN_OR_RETURN(csr.neighbors, ReadU64Vec(file, &cursor, csr.num_edges, path));
  if ((csr.flags & kCsrHasEids) != 0) {
    OMBRA_ASSIGN_OR_RETURN(csr.eids, ReadU64Vec(file, &cursor, csr.num_edges, path));
  }
  OMBRA_RETURN_IF_ERROR(ValidateCsr(csr));
  return csr;
}

}  // namespace

Status ValidateCsr(const CsrFile& csr) {
  if (csr.offsets.size() != csr.num_vertices + 1) {
    return ArraysError("CSR offsets length must equal num_vertices + 1");
  }
  if (csr.neighbors.size() != csr.num_edges) {
    return ArraysError("CSR neighbors length must equal num_edges");
  }
  if (csr.offsets.empty() || csr.offsets[csr.offsets.size() - 1] != csr.neighbors.size()) {
    return ArraysError("CSR offsets[-1] must equal num_edges");
  }
  if (csr.eids && csr.eids->size() != csr.neighbors.size()) {
    return ArraysError("CSR eids must be the same length as neighbors");
  }
  return Status::Ok();
}

Result<fs::path> WriteCsr(const fs::path& path, const CsrFile& csr) {
  OMBRA_RETURN_IF_ERROR(ValidateCsr(csr));
  // The arrays already lie in memory in their little-endian file form, so the
  // body is written straight from them: the checksum is one pass over the
  // pieces and no copy of the body is made.
  std::array<uint8_t, kCountsSize> counts{};
  StoreLe<uint64_t>(&counts[0], csr.num_vertices);
  StoreLe<uint64_t>(&counts[8], csr.num_edges);
  StoreLe<uint32_t>(&counts[16], csr.flags);
  const std::span<const uint8_t> eids = csr.eids ? csr.eids->bytes() : std::span<const uint8_t>();
  uint32_t crc = Crc32(counts);
  crc = Crc32Update(crc, csr.offsets.bytes());
  crc = Crc32Update(crc, csr.neighbors.bytes());
  crc = Crc32Update(crc, eids);
  std::array<uint8_t, kChecksumSize> trailer{};
  StoreLe<uint32_t>(trailer.data(), crc);
  const std::array<uint8_t, kHeaderSize> header = PackHeader();
  OMBRA_RETURN_IF_ERROR(ReplaceFileAtomically(
      path, {header, counts, csr.offsets.bytes(), csr.neighbors.bytes(), eids, trailer},
      "csr.tmp"));
  return path;
}

Result<CsrFile> ReadCsr(const fs::path& path) {
  OMBRA_ASSIGN_OR_RETURN(FileDescriptor fd, OpenForReading(path));
  // Read into an owned buffer rather than mapped: another process may
  // truncate the file while it is read, and a mapping would then fault
  // (SIGBUS) and take the host process down. A short read instead just
  // yields a file that fails its checks.
  auto buffer = std::make_shared<ByteBuffer>();
  if (int err = ReadToEnd(fd.get(), buffer.get()); err != 0) {
    return Error(codes::kCsrFile, "CSR mmap failed: " + OsError(err).message());
  }
  return DecodeCsr(std::move(buffer), path);
}

Status CheckEidsMatchFlags(const CsrFile& csr) {
  if (csr.flags != 0 && !csr.eids) {
    return Error(codes::kCsrFile, "CSR flags indicate eids but no eid array was decoded");
  }
  return Status::Ok();
}

}  // namespace ombra
