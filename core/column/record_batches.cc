#include "core/column/record_batches.h"

#include <arrow/io/memory.h>
#include <arrow/ipc/reader.h>

#include <utility>

#include "core/column/batch_validation.h"

namespace ombra {
namespace {

Error Failed(const char* what, const arrow::Status& status) {
  return Error(codes::kColumn, std::string(what) + status.ToString());
}

}  // namespace

Result<IpcBatchReader> IpcBatchReader::Open(std::shared_ptr<arrow::Buffer> stream) {
  auto budget = std::make_unique<IpcReadBudget>(static_cast<size_t>(stream->size()));
  IpcReadScope scope(budget.get());
  auto input = std::make_shared<arrow::io::BufferReader>(std::move(stream));
  arrow::ipc::IpcReadOptions options = arrow::ipc::IpcReadOptions::Defaults();
  options.use_threads = false;  // the engine runs on the calling thread only
  options.memory_pool = IpcReadPool();
  auto reader = arrow::ipc::RecordBatchStreamReader::Open(std::move(input), options);
  if (!reader.ok()) return Failed("invalid Arrow IPC stream: ", reader.status());
  return IpcBatchReader(std::move(reader).ValueUnsafe(), std::move(budget));
}

std::shared_ptr<arrow::Schema> IpcBatchReader::schema() const {
  return reader_->schema();
}

Result<std::shared_ptr<arrow::RecordBatch>> IpcBatchReader::Next() {
  IpcReadScope scope(budget_.get());
  std::shared_ptr<arrow::RecordBatch> batch;
  if (arrow::Status st = reader_->ReadNext(&batch); !st.ok()) {
    return Failed("invalid Arrow IPC batch: ", st);
  }
  if (batch == nullptr) return batch;
  if (batch->num_rows() < 0) {
    return Failed("invalid Arrow IPC batch: ",
                  arrow::Status::Invalid("negative row count ", batch->num_rows()));
  }
  if (arrow::Status st = ValidateBatchFully(*batch); !st.ok()) {
    return Failed("invalid Arrow IPC batch: ", st);
  }
  return batch;
}

Result<IpcBatchInput> ReadIpcBatches(std::span<const uint8_t> stream) {
  // Borrowed, not copied: the caller's bytes outlive the batches.
  OMBRA_ASSIGN_OR_RETURN(IpcBatchReader reader,
                         IpcBatchReader::Open(std::make_shared<arrow::Buffer>(
                             stream.data(), static_cast<int64_t>(stream.size()))));
  IpcBatchInput input;
  input.schema = reader.schema();
  for (;;) {
    OMBRA_ASSIGN_OR_RETURN(std::shared_ptr<arrow::RecordBatch> batch, reader.Next());
    if (batch == nullptr) break;
    // A batch without columns may claim any length, so the sum is guarded.
    const auto rows = static_cast<uint64_t>(batch->num_rows());
    if (rows > UINT64_MAX - input.row_count) {
      return Failed("invalid Arrow IPC batch: ",
                    arrow::Status::Invalid("the total row count exceeds 2^64 - 1"));
    }
    input.row_count += rows;
    input.batches.push_back(std::move(batch));
  }
  return input;
}

Result<IpcStreamBuilder> IpcStreamBuilder::Open(const std::shared_ptr<arrow::Schema>& schema) {
  auto buffer = arrow::AllocateResizableBuffer(0);
  if (!buffer.ok()) return Failed("Arrow IPC write failed: ", buffer.status());
  std::shared_ptr<arrow::ResizableBuffer> owned = std::move(buffer).ValueUnsafe();
  auto sink = std::make_shared<arrow::io::BufferOutputStream>(owned);
  arrow::ipc::IpcWriteOptions options = arrow::ipc::IpcWriteOptions::Defaults();
  options.use_threads = false;  // the engine runs on the calling thread only
  auto writer = arrow::ipc::MakeStreamWriter(sink, schema, options);
  if (!writer.ok()) return Failed("invalid Arrow IPC schema: ", writer.status());
  return IpcStreamBuilder(std::move(owned), std::move(sink), std::move(writer).ValueUnsafe());
}

Status IpcStreamBuilder::Write(const arrow::RecordBatch& batch) {
  if (arrow::Status st = writer_->WriteRecordBatch(batch); !st.ok()) {
    return Failed("Arrow IPC write failed: ", st);
  }
  return Status::Ok();
}

Result<std::shared_ptr<arrow::Buffer>> IpcStreamBuilder::Finish() && {
  if (arrow::Status st = writer_->Close(); !st.ok()) return Failed("Arrow IPC write failed: ", st);
  auto length = sink_->Tell();
  if (!length.ok()) return Failed("Arrow IPC write failed: ", length.status());
  if (arrow::Status st = sink_->Close(); !st.ok()) return Failed("Arrow IPC write failed: ", st);
  // The stream grew by doubling; its spare room goes back to the pool.
  if (arrow::Status st = buffer_->Resize(*length, /*shrink_to_fit=*/true); !st.ok()) {
    return Failed("Arrow IPC write failed: ", st);
  }
  return std::shared_ptr<arrow::Buffer>(std::move(buffer_));
}

Result<std::shared_ptr<arrow::Buffer>> RecordBatchesToIpcStream(
    std::span<const std::shared_ptr<arrow::RecordBatch>> batches) {
  if (batches.empty()) return Error(codes::kColumn, "cannot write an empty Arrow IPC stream");
  OMBRA_ASSIGN_OR_RETURN(IpcStreamBuilder builder,
                         IpcStreamBuilder::Open(batches.front()->schema()));
  for (const std::shared_ptr<arrow::RecordBatch>& batch : batches) {
    OMBRA_RETURN_IF_ERROR(builder.Write(*batch));
  }
  return std::move(builder).Finish();
}

}  // namespace ombra
