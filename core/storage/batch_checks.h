// The checks a batch passes before it is appended, and the comparison of its
// public columns with those the store's first chunk fixed.
#pragma once

#include <arrow/type_fwd.h>

#include <memory>
#include <string_view>

#include "core/column/record_batches.h"
#include "core/error.h"
#include "core/storage/store_kind.h"

namespace ombra {

// The checks that need the input alone, in order, each with the kind's
// refusal code: no rows; the identifier column given; "_created_lsn", then
// "_deleted_lsn" given; for edges "src" then "dst" missing or not UInt64.
Status CheckBatchInput(const StoreKind& kind, const IpcBatchInput& input);

// Every field of that name removed, the others in order; no schema metadata.
std::shared_ptr<arrow::Schema> SchemaWithoutField(const arrow::Schema& schema,
                                                  std::string_view name);

// Ignoring "_created_lsn" and "_deleted_lsn": the same names in the same
// order ("{kind} column drift: expected [...], got [...]"), then the same
// types ("{kind} column {name} type mismatch: {stored} vs {input}").
// Nullability and metadata are not compared. `kind` is "node batch" or
// "edge batch".
Status EnsurePublicSchemaCompatible(const arrow::Schema& stored, const arrow::Schema& input,
                                    const char* code, std::string_view kind);

}  // namespace ombra
