// Full validation of a record batch read from an untrusted stream.
//
// Arrow's full validation checks string columns one value at a time, at a
// cost near that of writing the stream to a file. For the column types that
// stores hold (integers, floats, booleans, strings and binaries) the same
// facts are established here in bulk: the buffers' structure by Arrow's cheap
// validation, then the null counts, the offsets in one pass, and UTF-8 over
// each column's whole text at once with every value starting on a character
// boundary. Whatever this cannot vouch for (another type, a failed check, or
// invalid bytes that only null values hold) goes to Arrow's full validation,
// whose verdict and message are then the result. So a batch is accepted or
// refused, with the same words, exactly as Arrow's full validation would.
#pragma once

#include <arrow/record_batch.h>
#include <arrow/status.h>

namespace ombra {

arrow::Status ValidateBatchFully(const arrow::RecordBatch& batch);

}  // namespace ombra
