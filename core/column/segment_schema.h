// The schema of the stream a column segment holds, read without its batches.
#pragma once

#include <arrow/type_fwd.h>

#include <filesystem>
#include <memory>

#include "core/error.h"

namespace ombra {

// Runs every check of reading the segment (length, magic, footer offset,
// footer checksum, footer, payload size, codec) on the header, trailer and
// footer alone. For a "none" payload, which is the stream itself and carries
// no checksum, only the stream's first message is then read and decoded, so
// the cost does not grow with the segment's rows and the faults found are
// those a whole read finds. Compressed payloads are read whole and decoded.
// An unreadable schema is "OMB-7001" "invalid Arrow IPC stream: ...".
Result<std::shared_ptr<arrow::Schema>> ReadColumnSegmentSchema(const std::filesystem::path& path);

}  // namespace ombra
