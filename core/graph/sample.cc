// Deterministic neighbour sampling.

#include <algorithm>
#include <string>

#include "core/graph/adjacency.h"
#include "core/graph/row_cost.h"
#include "core/graph/traversal.h"
#include "core/util/memory_bound.h"

namespace ombra {
namespace {

uint64_t RowsOf(uint64_t n, std::optional<uint64_t> fanout, bool replace) {
  const uint64_t k = fanout.value_or(n);
  if (n == 0 || k == 0) return 0;
  return replace ? k : std::min(n, k);
}

Error SampleTooLarge(std::optional<uint64_t> fanout) {
  return Error(codes::kTraversal, "neighbor sample does not fit in memory: fanout " +
                                      (fanout ? std::to_string(*fanout) : std::string("None")));
}

}  // namespace

Result<std::vector<SampleRow>> CsrNeighborSample(const CsrNeighborhoods& csr,
                                                 std::span<const uint64_t> seeds,
                                                 std::optional<uint64_t> fanout, bool replace) {
  // First pass: check every seed in order and count the rows, so a fanout
  // whose rows, as Python will hold them, pass the memory available is
  // refused before anything is reserved.
  std::vector<CsrNeighbors> found;
  found.reserve(seeds.size());
  MemoryBudget budget;
  uint64_t total = 0;
  for (uint64_t seed : seeds) {
    OMBRA_ASSIGN_OR_RETURN(CsrNeighbors run, CsrNeighborsOf(csr, seed));
    const uint64_t rows = RowsOf(run.neighbors.size(), fanout, replace);
    // Within the budget, the total is far from wrapping around.
    if (!budget.Add(rows, row_cost::kSampleRow)) return SampleTooLarge(fanout);
    total += rows;
    found.push_back(std::move(run));
  }
  std::vector<SampleRow> out;
  out.reserve(static_cast<size_t>(total));
  for (const CsrNeighbors& run : found) {
    const size_t n = run.neighbors.size();
    const uint64_t rows = RowsOf(n, fanout, replace);
    for (uint64_t j = 0; j < rows; ++j) {
      // Without replacement rows <= n, so the modulo only cycles with it.
      const size_t p = static_cast<size_t>(j % n);
      std::optional<uint64_t> eid;
      if (run.eids) eid = (*run.eids)[p];
      out.push_back(SampleRow{run.vertex, run.neighbors[p], eid});
    }
  }
  return out;
}

}  // namespace ombra
