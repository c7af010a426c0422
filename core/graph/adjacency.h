// Checked access to vertex runs, and the errors of the traversals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/error.h"
#include "core/graph/csr_file.h"

namespace ombra {

// Positions [begin, end) of a vertex's neighbours.
struct NeighborRun {
  size_t begin = 0;
  size_t end = 0;
  size_t size() const { return end - begin; }
};

// "OMB-7083" for a vertex argument not below num_vertices.
Error VertexOutOfRange(uint64_t vertex, uint64_t num_vertices);

// "OMB-7080": the offsets of `vertex` decrease or pass the neighbours.
Error OffsetsOutOfOrder(uint64_t vertex, uint64_t begin, uint64_t end, uint64_t num_edges);

// "OMB-7080" for a listed neighbour not below num_vertices.
Error NeighborOutOfRange(uint64_t vertex, uint64_t neighbor, uint64_t num_vertices);

// The first neighbour of `vertex` not below num_vertices, as an error.
Status CheckNeighborsInRange(uint64_t vertex, std::span<const uint64_t> neighbors,
                             uint64_t num_vertices);

// The run of `vertex`, which the caller knows to be in range; the
// neighbours themselves are not examined.
Result<NeighborRun> OffsetsOf(const CsrFile& csr, uint64_t vertex);

}  // namespace ombra
