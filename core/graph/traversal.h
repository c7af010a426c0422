// Read-only computations over an adjacency: neighbours, typed neighbours,
// k-hop expansion, shortest path and neighbour sampling.
//
// They follow edges in the direction the file was built: forwards over a CSR
// file, backwards over a CSC one. All are deterministic; neighbours are
// always visited in file order. The operations about single vertices work on
// the neighbourhoods read for them (see neighborhoods.h); the expansions on a
// whole CsrFile.
//
// Vertex arguments out of range are "OMB-7083". Files built here have
// non-decreasing offsets and neighbours in range, but a file written
// elsewhere may pass validation without them. No operation reads outside the
// arrays: each checks the adjacency it reads, and a vertex whose offsets are
// out of order or past the neighbours, or which lists a neighbour outside
// num_vertices, fails the operation with "OMB-7080" (nothing is skipped, so a
// result is never silently incomplete).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/graph/csr_file.h"
#include "core/graph/neighborhoods.h"

namespace ombra {

struct CsrNeighbors {
  uint64_t vertex = 0;
  U64Array neighbors;            // in file order
  std::optional<U64Array> eids;  // matching identifiers; absent when the file has none
};

// `vertex` must be one the neighbourhoods were read for, or out of range.
Result<CsrNeighbors> CsrNeighborsOf(const CsrNeighborhoods& csr, uint64_t vertex);

// An edge-type label travelling with an adjacency it owns. The label is not
// stored anywhere nor checked; it only labels the rows of TypedNeighbors.
struct TypedAdjacency {
  std::string edge_type;
  CsrNeighborhoods csr;
};

TypedAdjacency MakeTypedAdjacency(std::string edge_type, CsrNeighborhoods csr);

struct TypedNeighborRow {
  std::string edge_type;
  uint64_t dst = 0;
  std::optional<uint64_t> eid;
};

Result<std::vector<TypedNeighborRow>> TypedNeighbors(const TypedAdjacency& adjacency,
                                                     uint64_t vertex);

struct GraphPath {
  std::vector<uint64_t> nodes;  // starts with the start vertex
  std::vector<uint64_t> eids;   // one per edge taken; empty when the file has no eids
};

struct KHopRow {
  uint64_t seed = 0;
  uint64_t node = 0;
  uint32_t depth = 0;
  GraphPath path;  // the first path that reached `node` at `depth`, breadth-first
};

// Breadth-first expansion per seed in which a vertex may be reached once at
// each depth. Rows come grouped by seed in seed order, then in the order they
// left the queue: non-decreasing depth, and discovery order within a depth.
// Rows at max_depth are reported but not expanded. Rows keep their whole path,
// so their size grows with max_depth; once the rows (as Python objects) and
// the queue would pass the memory available, the expansion stops with
// "OMB-7083" "k-hop expansion does not fit in memory: max_depth {max_depth}".
Result<std::vector<KHopRow>> CsrKHop(const CsrFile& csr, std::span<const uint64_t> seeds,
                                     uint32_t min_depth, uint32_t max_depth);

// Unweighted breadth-first search that marks vertices when discovered: a path
// with the fewest edges (at most max_depth), the first discovered among equals.
// No path is std::nullopt; source == target is the path [source].
Result<std::optional<GraphPath>> CsrShortestPath(const CsrFile& csr, uint64_t source,
                                                 uint64_t target, uint32_t max_depth);

struct SampleRow {
  uint64_t src = 0;  // the seed
  uint64_t dst = 0;
  std::optional<uint64_t> eid;
};

// Deterministic: without replacement each seed gives its first min(n, k)
// neighbours; with replacement exactly k rows cycling through its neighbour
// list (none when it has no neighbours). k is the fanout, or n when absent.
// The seeds must be the vertices the neighbourhoods were read for. Rows that,
// as Python objects, would pass the memory available are refused before any
// is made: "OMB-7083" "neighbor sample does not fit in memory: fanout {k}".
Result<std::vector<SampleRow>> CsrNeighborSample(const CsrNeighborhoods& csr,
                                                 std::span<const uint64_t> seeds,
                                                 std::optional<uint64_t> fanout, bool replace);

}  // namespace ombra
