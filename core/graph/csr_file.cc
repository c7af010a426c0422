#include "core/graph/csr_file.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "core/graph/csr_layout.h"
#include "core/header.h"
#include "core/util/crc32.h"
#include "core/util/file.h"
#include "core/util/growing_buffer.h"
#include "core/util/le.h"

namespace ombra {
namespace fs = std::filesystem;

namespace {

constexpr size_t kCountsSize = 24;  // num_vertices, num_edges, flags, reserved
// Read a chunk at a time, so each is checksummed while still in cache.
constexpr size_t kChunk = size_t{1} << 20;

Error ArraysError(const char* message) {
  return Error(codes::kCsrArrays, message);
}

// Reads the whole file into one owned buffer, sized from fstat and grown if
// the file grows meanwhile. The buffer comes from Arrow's pool (see
// arrow_bytes.h): a file of many megabytes read into fresh memory would fault
// in every page of it again on each call, which costs more than the read.
class WholeFile final : public ChunkTarget {
 public:
  void Begin(uint64_t size_hint) override {
    // One spare byte, so a file of the expected size ends without regrowing.
    buffer_.emplace(static_cast<size_t>(size_hint) + 1);
  }
  std::span<uint8_t> Space(uint64_t) override {
    if (buffer_->free() == 0) buffer_->Grow();
    return {buffer_->end(), std::min(kChunk, buffer_->free())};
  }
  void Take(uint64_t, std::span<const uint8_t> bytes) override { buffer_->Advance(bytes.size()); }
  std::shared_ptr<arrow::Buffer> Finish() { return std::move(*buffer_).Finish(); }

 private:
  std::optional<GrowingBuffer> buffer_;
};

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
  std::array<uint8_t, kCsrChecksumSize> trailer{};
  StoreLe<uint32_t>(trailer.data(), crc);
  const std::array<uint8_t, kHeaderSize> header = PackHeader();
  OMBRA_RETURN_IF_ERROR(ReplaceFileAtomically(
      path, {header, counts, csr.offsets.bytes(), csr.neighbors.bytes(), eids, trailer},
      "csr.tmp"));
  return path;
}

Result<CsrFile> ReadCsr(const fs::path& path) {
  // Read into an owned buffer rather than mapped: another process may
  // truncate the file while it is read, and a mapping would then fault
  // (SIGBUS) and take the host process down. A short read instead just
  // yields a file that fails its checks.
  OMBRA_ASSIGN_OR_RETURN(OpenedCsr opened, OpenCsrFile(path, /*whole=*/true));
  WholeFile target;
  OMBRA_ASSIGN_OR_RETURN(StreamedFile streamed, StreamCsrFile(opened, target));
  const std::shared_ptr<arrow::Buffer> file = target.Finish();
  const std::span<const uint8_t> bytes = AsSpan(*file);
  OMBRA_ASSIGN_OR_RETURN(
      CsrLayout layout,
      LocateCsrArrays(bytes.first(std::min(bytes.size(), kCsrOffsetsAt)), streamed, path));
  // The arrays stay where they were read: no copy.
  CsrFile csr;
  csr.num_vertices = layout.counts.num_vertices;
  csr.num_edges = layout.counts.num_edges;
  csr.flags = layout.counts.flags;
  const auto array_at = [&](size_t at, uint64_t count) {
    return U64Array::View(file, file->data() + at, static_cast<size_t>(count));
  };
  csr.offsets = array_at(layout.offsets_at, layout.counts.offset_count());
  csr.neighbors = array_at(layout.neighbors_at, layout.counts.num_edges);
  if (layout.counts.has_eids()) csr.eids = array_at(layout.eids_at, layout.counts.num_edges);
  OMBRA_RETURN_IF_ERROR(ValidateCsr(csr));
  return csr;
}

Status CheckEidsMatchFlags(const CsrFile& csr) {
  if (csr.flags != 0 && !csr.eids) {
    return Error(codes::kCsrFile, "CSR flags indicate eids but no eid array was decoded");
  }
  return Status::Ok();
}

}  // namespace ombra
