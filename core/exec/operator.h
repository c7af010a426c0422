// The pull-based operator model: every operator hands out Arrow record
// batches on demand and owns the one input it pulls from.
//
// Calling order: Open, then NextBatch until it reports the end of the stream,
// then Close; an operator may be opened again after Close. Batches are shared
// references (schema and buffers reference-counted), so a caller may keep a
// batch after its operator is closed or released. Release needs no Close.
//
// One thread: an operator tree is used by one call at a time and shares no
// state with any other tree; nothing is locked.
#pragma once

#include <arrow/record_batch.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace ombra {

// What a run is asked to see. Operators read it only during Open; it outlives
// the run.
struct ExecCtx {
  // Node scans return the rows visible at this LSN, or every stored row.
  std::optional<uint64_t> snapshot_lsn;
};

using BatchPtr = std::shared_ptr<arrow::RecordBatch>;

class PhysicalOperator {
 public:
  virtual ~PhysicalOperator() = default;

  virtual Status Open(const ExecCtx& ctx) = 0;
  // The next batch, or nullptr at the end of the stream.
  virtual Result<BatchPtr> NextBatch() = 0;
  virtual Status Close() = 0;
};

using OperatorPtr = std::unique_ptr<PhysicalOperator>;

// An execution fault: "OMB-6001", no hint.
inline Error OperatorError(std::string message) {
  return Error(codes::kOperator, std::move(message));
}

// The index of the first field named exactly `name`, or -1. (Arrow's own
// lookup answers -1 when a name occurs twice; here the first one counts.)
int FirstFieldIndex(const arrow::Schema& schema, std::string_view name);

}  // namespace ombra
