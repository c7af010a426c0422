// Arrow IPC streams as column segments: describing a stream, writing one as a
// segment, reading the stream back, and decoding a segment's batches.
//
// Streams are read in place and every record batch is fully validated before
// it is trusted, since the bytes may come from a caller or a damaged file.
#pragma once

#include <arrow/buffer.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/column/segment.h"
#include "core/error.h"

namespace ombra {

struct IpcStreamDescription {
  std::string schema;  // Arrow's rendering of the schema, metadata included
  uint64_t batch_count = 0;
  uint64_t row_count = 0;
};

struct BatchShape {
  uint64_t row_count = 0;
  uint64_t column_count = 0;
};

struct ColumnSegmentDecoded {
  ColumnSegmentInfo info;
  std::vector<std::string> field_names;  // top-level fields, in schema order
  std::vector<BatchShape> batches;       // in stream order
};

// The stream ends at its end marker or at the end of the bytes. Failures are
// "OMB-7001": "invalid Arrow IPC stream: ..." for the schema,
// "invalid Arrow IPC batch: ..." for a batch.
Result<IpcStreamDescription> InspectIpcStream(std::span<const uint8_t> stream);

// Checks the codec before looking at the bytes, refuses a stream without
// batches, and writes nothing before the segment is ready. Returns the info
// of the file as it reads back from disk.
Result<ColumnSegmentInfo> WriteColumnSegmentIpcStream(const std::filesystem::path& path,
                                                      std::span<const uint8_t> stream,
                                                      std::string_view codec,
                                                      Durability durability = Durability::kNone);

// The stream exactly as it was written, not parsed. For "none" this is a
// slice of the file as read, with no further copy. Arrow can read it in
// place; its batches then keep it alive.
Result<std::shared_ptr<arrow::Buffer>> ReadColumnSegmentIpcStream(
    const std::filesystem::path& path);

// Reads and decodes every batch; the footer's row count is checked before its
// batch count.
Result<ColumnSegmentDecoded> DecodeColumnSegment(const std::filesystem::path& path);

}  // namespace ombra
