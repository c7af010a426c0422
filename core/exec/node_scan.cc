#include "core/exec/node_scan.h"

#include "core/column/record_batches.h"
#include "core/exec/batch_source.h"
#include "core/storage/scan.h"

namespace ombra {
namespace {

// The column unit's reader words its failures for itself ("invalid Arrow IPC
// batch: <arrow text>"); the scan reports the same Arrow text its own way.
Error Reworded(const Error& error, const char* prefix) {
  const std::string& message = error.message();
  const size_t colon = message.find(": ");
  return OperatorError(prefix + (colon == std::string::npos ? message : message.substr(colon + 2)));
}

// Appends every batch of one chunk stream. The reader validates each batch in
// full, since chunk files may be damaged, and reads in place: the batches
// keep the stream's buffer alive rather than copying from it.
Status DecodeStream(std::shared_ptr<arrow::Buffer> stream, std::vector<BatchPtr>* out) {
  Result<IpcBatchReader> reader = IpcBatchReader::Open(std::move(stream));
  if (!reader.ok()) return Reworded(reader.error(), "invalid NodeScan Arrow stream: ");
  for (;;) {
    Result<BatchPtr> batch = reader->Next();
    if (!batch.ok()) return Reworded(batch.error(), "invalid NodeScan batch: ");
    if (*batch == nullptr) return Status::Ok();
    out->push_back(std::move(*batch));
  }
}

}  // namespace

Status NodeScanOperator::Open(const ExecCtx& ctx) {
  batches_.clear();
  cursor_ = 0;
  // Every chunk is read (and filtered to the snapshot) before any decodes.
  OMBRA_ASSIGN_OR_RETURN(std::vector<std::shared_ptr<arrow::Buffer>> streams,
                         ScanNodeStoreIpcStreams(store_, ctx.snapshot_lsn));
  for (std::shared_ptr<arrow::Buffer>& stream : streams) {
    OMBRA_RETURN_IF_ERROR(DecodeStream(std::move(stream), &batches_));
  }
  opened_ = true;
  return Status::Ok();
}

Result<BatchPtr> NodeScanOperator::NextBatch() {
  return NextHeldBatch(opened_, batches_, &cursor_);
}

Status NodeScanOperator::Close() {
  batches_.clear();
  cursor_ = 0;
  opened_ = false;
  return Status::Ok();
}

}  // namespace ombra
