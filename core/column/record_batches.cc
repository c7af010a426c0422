#include "core/column/record_batches.h"

#include <arrow/io/memory.h>
#include <arrow/ipc/reader.h>
#include <arrow/ipc/writer.h>

#include <utility>

namespace ombra {
namespace {

Error Failed(const char* what, const arrow::Status& status) {
  return Error(codes::kColumn, std::string(what) + status.ToString());
}

}  // namespace

Result<IpcBatchReader> IpcBatchReader::Open(std::shared_ptr<arrow::Buffer> stream) {
  auto input = std::make_shared<arrow::io::BufferReader>(std::move(stream));
  arrow::ipc::IpcReadOptions options = arrow::ipc::IpcReadOptions::Defaults();
  options.use_threads = false;  // the engine runs on the calling thread only
  auto reader = arrow::ipc::RecordBatchStreamReader::Open(std::move(input), options);
  if (!reader.ok()) return Failed("invalid Arrow IPC stream: ", reader.status());
  return IpcBatchReader(std::move(reader).ValueUnsafe());
}

std::shared_ptr<arrow::Schema> IpcBatchReader::schema() const {
  return reader_->schema();
}

Result<std::shared_ptr<arrow::RecordBatch>> IpcBatchReader::Next() {
  std::shared_ptr<arrow::RecordBatch> batch;
  if (arrow::Status st = reader_->ReadNext(&batch); !st.ok()) {
    return Failed("invalid Arrow IPC batch: ", st);
  }
  if (batch == nullptr) return batch;
  if (batch->num_rows() < 0) {
    return Failed("invalid Arrow IPC batch: ",
                  arrow::Status::Invalid("negative row count ", batch->num_rows()));
  }
  if (arrow::Status st = batch->ValidateFull(); !st.ok()) {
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

Result<std::shared_ptr<arrow::Buffer>> RecordBatchesToIpcStream(
    std::span<const std::shared_ptr<arrow::RecordBatch>> batches) {
  if (batches.empty()) return Error(codes::kColumn, "cannot write an empty Arrow IPC stream");
  auto sink = arrow::io::BufferOutputStream::Create();
  if (!sink.ok()) return Failed("Arrow IPC write failed: ", sink.status());
  arrow::ipc::IpcWriteOptions options = arrow::ipc::IpcWriteOptions::Defaults();
  options.use_threads = false;
  auto writer = arrow::ipc::MakeStreamWriter(*sink, batches.front()->schema(), options);
  if (!writer.ok()) return Failed("invalid Arrow IPC schema: ", writer.status());
  for (const std::shared_ptr<arrow::RecordBatch>& batch : batches) {
    if (arrow::Status st = (*writer)->WriteRecordBatch(*batch); !st.ok()) {
      return Failed("Arrow IPC write failed: ", st);
    }
  }
  if (arrow::Status st = (*writer)->Close(); !st.ok())
    return Failed("Arrow IPC write failed: ", st);
  auto bytes = (*sink)->Finish();
  if (!bytes.ok()) return Failed("Arrow IPC write failed: ", bytes.status());
  return std::move(bytes).ValueUnsafe();
}

}  // namespace ombra
