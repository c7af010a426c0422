// The row indices that a stable ascending sort of a UInt64 column would put
// at positions [start, end), without sorting more than that needs.
//
// A null sorts as the largest value (2^64 - 1), so nulls follow every smaller
// value and keep their input order among themselves and among the rows that
// hold the largest value. Ties keep input order throughout.
#pragma once

#include <arrow/array.h>
#include <arrow/buffer.h>

#include <cstdint>
#include <memory>

namespace ombra {

// Windows ending at most this far in are selected with a bounded heap in one
// pass over the column; longer ones sort every row.
inline constexpr uint64_t kBoundedSelectionLimit = 4096;

// Requires start <= end <= column.length(). The result holds end - start
// little-endian UInt64 indices.
std::shared_ptr<arrow::Buffer> SortedWindow(const arrow::UInt64Array& column, uint64_t start,
                                            uint64_t end);

}  // namespace ombra
