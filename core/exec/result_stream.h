// A run's batches as the one Arrow IPC stream handed back to the caller.
#pragma once

#include <arrow/buffer.h>

#include <memory>
#include <vector>

#include "core/exec/operator.h"

namespace ombra {

// Every batch in order, empty ones included, under the first batch's schema.
// Batches whose schemas differ from it only in the nullability of fields
// (chunks appended with and without nulls allowed) are written under one
// schema in which a field is nullable where any batch has it nullable; the
// data is not touched. Requires at least one batch. Encoding errors are
// those of the store encoder ("OMB-7001").
Result<std::shared_ptr<arrow::Buffer>> EncodeResultStream(std::vector<BatchPtr> batches);

}  // namespace ombra
