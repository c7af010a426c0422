#include "core/column/segment_schema.h"

#include <arrow/io/file.h>
#include <arrow/io/interfaces.h>
#include <arrow/ipc/dictionary.h>
#include <arrow/ipc/reader.h>
#include <arrow/type.h>

#include "core/column/codec.h"
#include "core/column/ipc.h"
#include "core/column/record_batches.h"
#include "core/column/segment.h"

namespace ombra {

Result<std::shared_ptr<arrow::Schema>> ReadColumnSegmentSchema(const std::filesystem::path& path) {
  OMBRA_ASSIGN_OR_RETURN(ColumnSegmentInfo info, ReadColumnSegmentInfo(path));
  if (info.footer.codec != kCodecNone) {
    OMBRA_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> stream, ReadColumnSegmentIpcStream(path));
    OMBRA_ASSIGN_OR_RETURN(IpcBatchReader reader, IpcBatchReader::Open(std::move(stream)));
    return reader.schema();
  }
  auto file = arrow::io::ReadableFile::Open(path.native());
  if (!file.ok()) return Error(codes::kPlatform, file.status().ToString());
  // Reads are confined to the payload: a length field that claims more than
  // the payload holds ends the message short instead of reaching the footer
  // or allocating what it claims.
  auto payload = arrow::io::RandomAccessFile::GetStream(
      *file, static_cast<int64_t>(info.payload_offset), static_cast<int64_t>(info.payload_length));
  if (!payload.ok()) return Error(codes::kPlatform, payload.status().ToString());
  arrow::ipc::DictionaryMemo memo;
  auto schema = arrow::ipc::ReadSchema(payload->get(), &memo);
  if (!schema.ok()) {
    return Error(codes::kColumn, "invalid Arrow IPC stream: " + schema.status().ToString());
  }
  return std::move(schema).ValueUnsafe();
}

}  // namespace ombra
