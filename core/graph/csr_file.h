// Compressed-sparse-row adjacency files, used for CSR and CSC alike.
//
// File layout behind the common 24-byte header, all little-endian:
//   24  u64 num_vertices
//   32  u64 num_edges
//   40  u32 flags (bit 0: eids follow the neighbors)
//   44  u32 reserved, written as 0 and never read
//   48  u64 offsets[num_vertices + 1], then u64 neighbors[num_edges], then,
//       only when bit 0 of flags is set, u64 eids[num_edges]
//   L-4 u32 CRC-32 of bytes 24 .. L-4
// The header is not covered by the checksum (it has its own check value,
// which readers ignore). Bytes between the last array and the checksum are
// covered but otherwise ignored.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/error.h"
#include "core/graph/u64_array.h"

namespace ombra {

inline constexpr uint32_t kCsrHasEids = 1;

// An adjacency held in memory. Once read it refers to no file; its arrays
// may share the one buffer the file was read into.
struct CsrFile {
  uint64_t num_vertices = 0;
  uint64_t num_edges = 0;
  uint32_t flags = 0;
  // Vertex v's neighbours are neighbors[offsets[v] .. offsets[v+1]).
  U64Array offsets;
  U64Array neighbors;
  // Edge identifiers at the same positions as `neighbors`, when present.
  std::optional<U64Array> eids;
};

// Checks the array lengths and the last offset ("OMB-7080"). Deliberately
// not checked: a first offset of 0, non-decreasing offsets, neighbours below
// num_vertices, flags agreeing with the presence of eids. Traversals guard
// against files that break those themselves.
Status ValidateCsr(const CsrFile& csr);

// Validates, then replaces `path` atomically (temporary sibling
// "<name>.tmp", or "csr.tmp" when the last component is missing or not
// UTF-8). Nothing is created when validation fails. Returns `path`.
Result<std::filesystem::path> WriteCsr(const std::filesystem::path& path, const CsrFile& csr);

// Reads the whole file into one owned buffer, checks it in the order size,
// magic, checksum, array extents, validation, and returns the adjacency with
// its arrays in place in that buffer. Only a regular file is read, and its
// magic is checked before the rest (see OpenCsrFile in csr_layout.h).
Result<CsrFile> ReadCsr(const std::filesystem::path& path);

// What the Python reader adds: non-zero flags without an eid array are
// refused ("OMB-7081"). The traversals accept such files.
Status CheckEidsMatchFlags(const CsrFile& csr);

}  // namespace ombra
