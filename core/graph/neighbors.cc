// Neighbours of one vertex, plain and labelled with an edge type.

#include "core/graph/adjacency.h"
#include "core/graph/traversal.h"

namespace ombra {

Result<CsrNeighbors> CsrNeighborsOf(const CsrFile& csr, uint64_t vertex) {
  OMBRA_ASSIGN_OR_RETURN(NeighborRun run, CheckedRunOf(csr, vertex));
  CsrNeighbors result;
  result.vertex = vertex;
  // Slices share the file's storage, which nobody changes: an immutable copy
  // without copying.
  result.neighbors = csr.neighbors.Slice(run.begin, run.size());
  if (csr.eids) result.eids = csr.eids->Slice(run.begin, run.size());
  return result;
}

TypedAdjacency MakeTypedAdjacency(std::string edge_type, CsrFile csr) {
  return TypedAdjacency{std::move(edge_type), std::move(csr)};
}

Result<std::vector<TypedNeighborRow>> TypedNeighbors(const TypedAdjacency& adjacency,
                                                     uint64_t vertex) {
  OMBRA_ASSIGN_OR_RETURN(CsrNeighbors found, CsrNeighborsOf(adjacency.csr, vertex));
  std::vector<TypedNeighborRow> rows;
  rows.reserve(found.neighbors.size());
  for (size_t i = 0; i < found.neighbors.size(); ++i) {
    std::optional<uint64_t> eid;
    if (found.eids) eid = (*found.eids)[i];
    rows.push_back(TypedNeighborRow{adjacency.edge_type, found.neighbors[i], eid});
  }
  return rows;
}

}  // namespace ombra
