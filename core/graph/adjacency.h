// Checked access to one vertex's run of neighbours, shared by the traversals.
#pragma once

#include <cstddef>
#include <cstdint>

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

// "OMB-7080" for a listed neighbour not below num_vertices.
Error NeighborOutOfRange(uint64_t vertex, uint64_t neighbor, uint64_t num_vertices);

// The run of `vertex`, which the caller knows to be in range. Fails with
// "OMB-7080" when its offsets decrease or pass the end of the neighbours.
// The neighbours themselves are not examined.
Result<NeighborRun> OffsetsOf(const CsrFile& csr, uint64_t vertex);

// As OffsetsOf for a vertex argument ("OMB-7083" when out of range), and
// every neighbour in the run is checked to be in range as well.
Result<NeighborRun> CheckedRunOf(const CsrFile& csr, uint64_t vertex);

}  // namespace ombra
