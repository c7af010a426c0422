// Building an adjacency from an edge list given as parallel arrays: edge i
// runs from src[i] to dst[i] and carries eids[i] when identifiers are given.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/error.h"
#include "core/graph/csr_file.h"

namespace ombra {

// Grouped by source: offsets index sources, neighbors hold destinations.
// Within a vertex, edges keep their input order; parallel edges and
// self-loops are kept. flags is 1 when eids are given (even empty), else 0.
// Checks, in order, all "OMB-7080": src/dst lengths, eids length, the first
// edge (in input order) with an endpoint outside num_vertices, and a
// num_vertices whose offsets could not be held in memory. The inputs are
// not changed.
Result<CsrFile> BuildCsrArrays(std::span<const uint64_t> src, std::span<const uint64_t> dst,
                               uint64_t num_vertices,
                               std::optional<std::span<const uint64_t>> eids);

// BuildCsrArrays with the endpoints exchanged: grouped by destination,
// offsets index destinations and neighbors hold sources.
Result<CsrFile> BuildCscArrays(std::span<const uint64_t> src, std::span<const uint64_t> dst,
                               uint64_t num_vertices,
                               std::optional<std::span<const uint64_t>> eids);

}  // namespace ombra
