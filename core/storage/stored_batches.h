// The columns a store adds to appended rows: the identifier first ("nid" /
// "eid", UInt64, not nullable), then the input's fields as given, then
// "_created_lsn" (UInt64, not nullable) and "_deleted_lsn" (UInt64,
// nullable, all null), under a schema without metadata.
#pragma once

#include <arrow/record_batch.h>
#include <arrow/type_fwd.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/column/record_batches.h"
#include "core/error.h"
#include "core/storage/store_kind.h"

namespace ombra {

inline constexpr char kCreatedLsn[] = "_created_lsn";
inline constexpr char kDeletedLsn[] = "_deleted_lsn";

std::shared_ptr<arrow::Schema> StoredSchema(const StoreKind& kind, const arrow::Schema& input);

// One stored batch per input batch, empty ones kept; identifiers count on
// from `first_id` without gaps across the batches, in row order. The input's
// columns are shared, not copied. "OMB-7001" "record batch construction
// failed: ..." when a column cannot be allocated.
Result<std::vector<std::shared_ptr<arrow::RecordBatch>>> StoredBatches(const StoreKind& kind,
                                                                       const IpcBatchInput& input,
                                                                       uint64_t first_id,
                                                                       uint64_t created_lsn);

}  // namespace ombra
