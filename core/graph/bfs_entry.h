// The queue entry of the breadth-first traversals and the path it stands for.
//
// Entries are kept in one vector that serves as the queue; each names the
// entry it was discovered from and the neighbour position of the edge taken,
// so its path is read back along the parents instead of being copied into
// every entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/graph/csr_file.h"
#include "core/graph/traversal.h"

namespace ombra {

struct BfsEntry {
  uint64_t vertex;
  size_t parent;    // index of the entry it was discovered from; unused at depth 0
  size_t position;  // position in `neighbors` of the edge that led here
  uint32_t depth;
};

// The path from the root of `entries` to entry `index`; its edge identifiers
// come from the positions when the file has eids.
GraphPath PathTo(const std::vector<BfsEntry>& entries, size_t index, const CsrFile& csr);

}  // namespace ombra
