#include "core/exec/node_scan.h"

#include <arrow/io/memory.h>
#include <arrow/ipc/reader.h>

#include "core/exec/batch_source.h"

namespace ombra {
namespace {

Error InvalidBatch(const arrow::Status& status) {
  return OperatorError("invalid NodeScan batch: " + status.ToString());
}

// Appends every batch of one chunk stream, read in place: the batches keep
// the stream's buffer alive rather than copying from it.
Status DecodeStream(std::shared_ptr<arrow::Buffer> stream, std::vector<BatchPtr>* out) {
  auto input = std::make_shared<arrow::io::BufferReader>(std::move(stream));
  arrow::ipc::IpcReadOptions options = arrow::ipc::IpcReadOptions::Defaults();
  options.use_threads = false;  // a run stays on the calling thread
  auto reader = arrow::ipc::RecordBatchStreamReader::Open(std::move(input), options);
  if (!reader.ok()) {
    return OperatorError("invalid NodeScan Arrow stream: " + reader.status().ToString());
  }
  for (;;) {
    BatchPtr batch;
    if (arrow::Status st = (*reader)->ReadNext(&batch); !st.ok()) return InvalidBatch(st);
    if (batch == nullptr) return Status::Ok();
    if (batch->num_rows() < 0) {
      return InvalidBatch(arrow::Status::Invalid("negative row count ", batch->num_rows()));
    }
    if (arrow::Status st = batch->ValidateFull(); !st.ok()) return InvalidBatch(st);
    out->push_back(std::move(batch));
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
