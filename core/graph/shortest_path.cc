// Unweighted shortest path: breadth-first, vertices marked when discovered.

#include "core/graph/adjacency.h"
#include "core/graph/bfs_entry.h"
#include "core/graph/traversal.h"
#include "core/graph/vertex_marks.h"

namespace ombra {

Result<std::optional<GraphPath>> CsrShortestPath(const CsrFile& csr, uint64_t source,
                                                 uint64_t target, uint32_t max_depth) {
  const uint64_t n = csr.num_vertices;
  if (source >= n || target >= n) return Error(codes::kTraversal, "vertex id out of range");
  if (source == target) return std::optional<GraphPath>(GraphPath{{source}, {}});
  VertexMarks<uint8_t> discovered(n);
  std::vector<BfsEntry> queue;
  queue.push_back(BfsEntry{source, 0, 0, 0});
  discovered.Set(source, 1);
  for (size_t head = 0; head < queue.size(); ++head) {
    const BfsEntry entry = queue[head];  // the queue grows below
    // Depths leave the queue in non-decreasing order: nothing after this
    // entry may be expanded either.
    if (entry.depth >= max_depth) break;
    OMBRA_ASSIGN_OR_RETURN(NeighborRun run, OffsetsOf(csr, entry.vertex));
    for (size_t p = run.begin; p < run.end; ++p) {
      const uint64_t u = csr.neighbors[p];
      if (u >= n) return NeighborOutOfRange(entry.vertex, u, n);
      if (discovered.Get(u) != 0) continue;
      discovered.Set(u, 1);
      queue.push_back(BfsEntry{u, head, p, entry.depth + 1});
      // The target is discovered once; the path it would leave the queue
      // with is this one, so there is no need to wait for it.
      if (u == target) return std::optional<GraphPath>(PathTo(queue, queue.size() - 1, csr));
    }
  }
  return std::optional<GraphPath>();
}

}  // namespace ombra
