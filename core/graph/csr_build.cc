#include "core/graph/csr_build.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/util/memory_bound.h"

namespace ombra {
namespace {

Error BuildError(std::string message) {
  return Error(codes::kCsrArrays, std::move(message));
}

// Index of the first edge with an endpoint outside the vertex range, or the
// number of edges when there is none.
size_t FirstEdgeOutside(std::span<const uint64_t> from, std::span<const uint64_t> to,
                        uint64_t num_vertices) {
  for (size_t i = 0; i < from.size(); ++i) {
    if ((from[i] >= num_vertices) | (to[i] >= num_vertices)) return i;
  }
  return from.size();
}

// Edges are grouped by two stable counting-sort passes. The first scatters
// them into blocks of 2^kBlockShift consecutive vertices, appending to a few
// hundred sequential streams; the second walks those blocks in order and
// scatters each edge to its place, which now lies within the current block's
// share of the output and so stays in cache. One direct pass would instead
// send every edge to a random place of the whole output. O(E + V) overall.
//
// The first pass stages the edges in the output arrays themselves, each
// with its source's place within the block (2 bytes); the second copies one
// block at a time aside and scatters it back. Working memory is 2 bytes per
// edge plus the largest block, not a staged copy of every edge.
constexpr unsigned kBlockShift = 12;
using InBlock = uint16_t;
static_assert((size_t{1} << kBlockShift) - 1 <= UINT16_MAX);

template <bool kWithEids>
struct Staged {
  uint64_t to;
  InBlock low;
};
template <>
struct Staged<true> {
  uint64_t to, eid;
  InBlock low;
};

template <bool kWithEids>
void Scatter(std::span<const uint64_t> from, std::span<const uint64_t> to,
             std::span<const uint64_t> eids, std::vector<uint64_t>& offsets,
             std::vector<uint64_t>& neighbors, std::vector<uint64_t>& sorted_eids) {
  const size_t n = offsets.size() - 1, num_edges = from.size();
  const size_t blocks = (n >> kBlockShift) + 1;
  const auto block_start = [&](size_t b) { return offsets[std::min(n, b << kBlockShift)]; };
  std::vector<uint64_t> block_cursor(blocks);
  for (size_t b = 0; b < blocks; ++b) block_cursor[b] = block_start(b);
  auto low = std::make_unique_for_overwrite<InBlock[]>(num_edges);
  for (size_t i = 0; i < num_edges; ++i) {
    const uint64_t p = block_cursor[from[i] >> kBlockShift]++;
    neighbors[p] = to[i];
    if constexpr (kWithEids) sorted_eids[p] = eids[i];
    low[p] = static_cast<InBlock>(from[i] & ((uint64_t{1} << kBlockShift) - 1));
  }
  // offsets[v] is where v's run starts; used as a cursor it ends at where
  // v's run ends, so one shift afterwards restores the starts.
  std::vector<Staged<kWithEids>> aside;
  for (size_t b = 0; b < blocks; ++b) {
    const size_t begin = block_start(b), end = block_cursor[b];
    aside.resize(end - begin);
    for (size_t p = begin; p < end; ++p) {
      if constexpr (kWithEids) {
        aside[p - begin] = {neighbors[p], sorted_eids[p], low[p]};
      } else {
        aside[p - begin] = {neighbors[p], low[p]};
      }
    }
    uint64_t* cursor = offsets.data() + (b << kBlockShift);
    for (const Staged<kWithEids>& e : aside) {
      const uint64_t q = cursor[e.low]++;
      neighbors[q] = e.to;
      if constexpr (kWithEids) sorted_eids[q] = e.eid;
    }
  }
  std::memmove(offsets.data() + 1, offsets.data(), n * sizeof(uint64_t));
  offsets[0] = 0;
}

CsrFile GroupBy(std::span<const uint64_t> from, std::span<const uint64_t> to, uint64_t num_vertices,
                std::optional<std::span<const uint64_t>> eids) {
  const size_t n = static_cast<size_t>(num_vertices);
  const size_t num_edges = from.size();
  std::vector<uint64_t> offsets(n + 1, 0);
  for (uint64_t v : from) ++offsets[v + 1];
  for (size_t v = 1; v <= n; ++v) offsets[v] += offsets[v - 1];
  std::vector<uint64_t> neighbors(num_edges);
  std::vector<uint64_t> sorted_eids(eids ? num_edges : 0);
  if (eids) {
    Scatter<true>(from, to, *eids, offsets, neighbors, sorted_eids);
  } else {
    Scatter<false>(from, to, {}, offsets, neighbors, sorted_eids);
  }
  CsrFile csr;
  csr.num_vertices = num_vertices;
  csr.num_edges = num_edges;
  csr.flags = eids ? kCsrHasEids : 0;
  csr.offsets = U64Array(std::move(offsets));
  csr.neighbors = U64Array(std::move(neighbors));
  if (eids) csr.eids = U64Array(std::move(sorted_eids));
  return csr;
}

}  // namespace

Result<CsrFile> BuildCsrArrays(std::span<const uint64_t> src, std::span<const uint64_t> dst,
                               uint64_t num_vertices,
                               std::optional<std::span<const uint64_t>> eids) {
  if (src.size() != dst.size()) {
    return BuildError("CSR src and dst arrays must have the same length");
  }
  if (eids && eids->size() != src.size()) {
    return BuildError("CSR eids must have the same length as neighbors");
  }
  if (FirstEdgeOutside(src, dst, num_vertices) != src.size()) {
    return BuildError("CSR edge endpoint is outside num_vertices");
  }
  // num_vertices + 1 offsets of 8 bytes each must be allocatable at all;
  // 2^64 - 1 vertices do not even have a count of offsets.
  if (num_vertices == UINT64_MAX || !FitsInMemory(num_vertices + 1, sizeof(uint64_t))) {
    return BuildError("CSR num_vertices is too large to hold its offsets: " +
                      std::to_string(num_vertices));
  }
  return GroupBy(src, dst, num_vertices, eids);
}

Result<CsrFile> BuildCscArrays(std::span<const uint64_t> src, std::span<const uint64_t> dst,
                               uint64_t num_vertices,
                               std::optional<std::span<const uint64_t>> eids) {
  return BuildCsrArrays(dst, src, num_vertices, eids);
}

}  // namespace ombra
