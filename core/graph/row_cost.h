// What the rows of a traversal cost in memory, in the engine and once the
// binding has made them Python objects.
//
// Traversal results grow with their arguments (a fanout, a depth), not with
// the file, so the traversals count these costs as rows are made and refuse
// a result the memory available cannot hold (see memory_bound.h). The Python
// sizes are sys.getsizeof on 64-bit CPython 3.11: an int beyond the cached
// small ones 32 bytes (up to 2^60), a list 56 plus 8 per item, a row dict of
// three to five keys 184 (the keys themselves are shared). Items of growing
// engine vectors are counted three times over: a vector that doubles holds
// its old and its new storage at once.
#pragma once

#include <cstdint>

#include "core/graph/bfs_entry.h"
#include "core/graph/traversal.h"

namespace ombra::row_cost {

inline constexpr uint64_t kPyInt = 32;
inline constexpr uint64_t kPyList = 56;
inline constexpr uint64_t kPySlot = 8;  // one item of a list
inline constexpr uint64_t kPyRowDict = 184;

// A k-hop row at `depth`: its seed, node and depth, and its path of depth + 1
// nodes (and depth edge identifiers when the file has them).
inline uint64_t KHopRow(uint32_t depth, bool eids) {
  const uint64_t nodes = uint64_t{depth} + 1, edges = eids ? depth : 0;
  const uint64_t engine = 3 * sizeof(ombra::KHopRow) + 8 * (nodes + edges);
  const uint64_t python =
      kPySlot + kPyRowDict + 3 * kPyInt + 2 * kPyList + (nodes + edges) * (kPySlot + kPyInt);
  return engine + python;
}

// One entry of the breadth-first queue, which is not returned.
inline constexpr uint64_t kQueueEntry = 3 * sizeof(BfsEntry);

// A sample row: source, destination and edge identifier (the engine's rows
// are reserved at once).
inline constexpr uint64_t kSampleRow = sizeof(ombra::SampleRow) + kPySlot + kPyRowDict + 3 * kPyInt;

}  // namespace ombra::row_cost
