// k-hop expansion: breadth-first per seed over (vertex, depth) pairs.

#include <string>

#include "core/graph/adjacency.h"
#include "core/graph/bfs_entry.h"
#include "core/graph/row_cost.h"
#include "core/graph/traversal.h"
#include "core/graph/vertex_marks.h"
#include "core/util/memory_bound.h"

namespace ombra {
namespace {

// Rows keep their whole path, so a depth over a cycle makes rows without end.
Error KHopTooLarge(uint32_t max_depth) {
  return Error(codes::kTraversal,
               "k-hop expansion does not fit in memory: max_depth " + std::to_string(max_depth));
}

}  // namespace

Result<std::vector<KHopRow>> CsrKHop(const CsrFile& csr, std::span<const uint64_t> seeds,
                                     uint32_t min_depth, uint32_t max_depth) {
  if (min_depth > max_depth) return Error(codes::kTraversal, "min_depth must be <= max_depth");
  const uint64_t n = csr.num_vertices;
  std::vector<KHopRow> rows;
  std::vector<BfsEntry> queue;
  // The set of (vertex, depth) pairs, kept as the latest depth + 1 at which
  // each vertex was discovered (0: not yet). Pairs are added in
  // non-decreasing depth, so (u, d) is in the set exactly when
  // reached(u) == d + 1. Cleared after each seed.
  VertexMarks<uint64_t> reached(n);
  // The rows as Python will hold them, and the queue at its longest.
  MemoryBudget budget;
  const bool has_eids = csr.eids.has_value();
  size_t queue_peak = 0;
  for (uint64_t seed : seeds) {
    if (seed >= n) return VertexOutOfRange(seed, n);
    queue.clear();
    queue.push_back(BfsEntry{seed, 0, 0, 0});
    reached.Set(seed, 1);
    for (size_t head = 0; head < queue.size(); ++head) {
      const BfsEntry entry = queue[head];  // the queue grows below
      if (entry.depth >= min_depth) {
        if (!budget.Add(row_cost::KHopRow(entry.depth, has_eids))) return KHopTooLarge(max_depth);
        rows.push_back(KHopRow{seed, entry.vertex, entry.depth, PathTo(queue, head, csr)});
      }
      if (entry.depth >= max_depth) continue;
      OMBRA_ASSIGN_OR_RETURN(NeighborRun run, OffsetsOf(csr, entry.vertex));
      const uint32_t depth = entry.depth + 1;
      const uint64_t mark = uint64_t{depth} + 1;
      for (size_t p = run.begin; p < run.end; ++p) {
        const uint64_t u = csr.neighbors[p];
        if (u >= n) return NeighborOutOfRange(entry.vertex, u, n);
        if (reached.Get(u) == mark) continue;
        reached.Set(u, mark);
        queue.push_back(BfsEntry{u, head, p, depth});
        if (queue.size() > queue_peak) {
          queue_peak = queue.size();
          if (!budget.Add(row_cost::kQueueEntry)) return KHopTooLarge(max_depth);
        }
      }
    }
    reached.Clear();
  }
  return rows;
}

}  // namespace ombra
