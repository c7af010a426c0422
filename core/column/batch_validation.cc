#include "core/column/batch_validation.h"

#include <arrow/array/data.h>
#include <arrow/buffer.h>
#include <arrow/type.h>
#include <arrow/util/bitmap_ops.h>
#include <arrow/util/utf8.h>

#include <cstdint>
#include <cstring>

namespace ombra {
namespace {

// Arrow's cheap validation has passed for `data`: its buffers are present
// and long enough for its length and offset.
bool NullCountHolds(const arrow::ArrayData& data) {
  if (data.null_count == arrow::kUnknownNullCount) return true;
  const int64_t nulls = data.buffers[0] == nullptr
                            ? 0
                            : data.length - arrow::internal::CountSetBits(data.buffers[0]->data(),
                                                                          data.offset, data.length);
  return nulls == data.null_count;
}

// True when no byte has its high bit set. Such text is well-formed UTF-8 in
// which every byte starts a character; stores' text mostly is.
bool IsAscii(const uint8_t* bytes, int64_t size) {
  uint64_t seen = 0;
  int64_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + i, sizeof word);
    seen |= word;
  }
  for (; i < size; ++i) seen |= bytes[i];
  return (seen & 0x8080808080808080ull) == 0;
}

// Offsets start at 0 or later, never decrease and end within the values;
// with `utf8`, every value is well-formed UTF-8. Well-formed text decomposes
// into characters one way only, and no character starts with a continuation
// byte (10xxxxxx), so when the whole span is well-formed and each value
// starts on a character, each value is well-formed on its own.
template <typename Offset>
bool OffsetsAndTextHold(const arrow::ArrayData& data, bool utf8) {
  if (data.length == 0) return true;
  const Offset* offsets = data.GetValues<Offset>(1);
  const int64_t n = data.length;
  if (offsets[0] < 0) return false;
  bool ordered = true;
  for (int64_t i = 1; i <= n; ++i) ordered &= offsets[i] >= offsets[i - 1];
  const Offset first = offsets[0], last = offsets[n];
  if (!ordered || last > data.buffers[2]->size()) return false;
  if (!utf8) return true;
  const uint8_t* values = data.buffers[2]->data();
  if (IsAscii(values + first, last - first)) return true;
  if (!arrow::util::ValidateUTF8(values + first, last - first)) return false;
  bool starts = true;
  for (int64_t i = 1; i < n; ++i) {
    const Offset at = offsets[i];
    starts &= at == last || (values[at] & 0xC0) != 0x80;
  }
  return starts;
}

// True when Arrow's full validation of this column would find nothing more
// than its cheap validation did; false when unsure.
bool FullChecksHold(const arrow::ArrayData& data) {
  switch (data.type->id()) {
    case arrow::Type::BOOL:
    case arrow::Type::UINT8:
    case arrow::Type::INT8:
    case arrow::Type::UINT16:
    case arrow::Type::INT16:
    case arrow::Type::UINT32:
    case arrow::Type::INT32:
    case arrow::Type::UINT64:
    case arrow::Type::INT64:
    case arrow::Type::HALF_FLOAT:
    case arrow::Type::FLOAT:
    case arrow::Type::DOUBLE:
      return NullCountHolds(data);
    case arrow::Type::STRING:
      return NullCountHolds(data) && OffsetsAndTextHold<int32_t>(data, /*utf8=*/true);
    case arrow::Type::LARGE_STRING:
      return NullCountHolds(data) && OffsetsAndTextHold<int64_t>(data, /*utf8=*/true);
    case arrow::Type::BINARY:
      return NullCountHolds(data) && OffsetsAndTextHold<int32_t>(data, /*utf8=*/false);
    case arrow::Type::LARGE_BINARY:
      return NullCountHolds(data) && OffsetsAndTextHold<int64_t>(data, /*utf8=*/false);
    default:
      return false;
  }
}

}  // namespace

arrow::Status ValidateBatchFully(const arrow::RecordBatch& batch) {
  if (batch.Validate().ok()) {
    arrow::util::InitializeUTF8();
    bool sure = true;
    for (int i = 0; sure && i < batch.num_columns(); ++i) {
      sure = FullChecksHold(*batch.column_data(i));
    }
    if (sure) return arrow::Status::OK();
  }
  return batch.ValidateFull();
}

}  // namespace ombra
