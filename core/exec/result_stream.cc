#include "core/exec/result_stream.h"

#include <arrow/type.h>

#include "core/column/record_batches.h"

namespace ombra {
namespace {

// Whether the two schemas have the same fields but for nullability. Metadata
// is not compared: the stream writer does not compare it either.
bool SameButNullability(const arrow::Schema& a, const arrow::Schema& b) {
  if (a.num_fields() != b.num_fields()) return false;
  for (int i = 0; i < a.num_fields(); ++i) {
    const arrow::Field& fa = *a.field(i);
    const arrow::Field& fb = *b.field(i);
    if (fa.name() != fb.name() || !fa.type()->Equals(*fb.type())) return false;
  }
  return true;
}

// The first batch's schema with each field made nullable where any batch
// has it nullable; nullptr when the batches differ in more than that, or
// when they do not differ at all.
std::shared_ptr<arrow::Schema> WidenedSchema(const std::vector<BatchPtr>& batches) {
  const std::shared_ptr<arrow::Schema>& first = batches.front()->schema();
  std::vector<bool> nullable(static_cast<size_t>(first->num_fields()));
  for (int i = 0; i < first->num_fields(); ++i) nullable[i] = first->field(i)->nullable();
  bool differs = false;
  for (const BatchPtr& batch : batches) {
    const arrow::Schema& schema = *batch->schema();
    if (&schema == first.get() || schema.Equals(*first, /*check_metadata=*/false)) continue;
    if (!SameButNullability(*first, schema)) return nullptr;
    differs = true;
    for (int i = 0; i < schema.num_fields(); ++i) {
      if (schema.field(i)->nullable()) nullable[i] = true;
    }
  }
  if (!differs) return nullptr;
  arrow::FieldVector fields;
  for (int i = 0; i < first->num_fields(); ++i) {
    fields.push_back(first->field(i)->WithNullable(nullable[i]));
  }
  return arrow::schema(std::move(fields), first->metadata());
}

}  // namespace

Result<std::shared_ptr<arrow::Buffer>> EncodeResultStream(std::vector<BatchPtr> batches) {
  if (std::shared_ptr<arrow::Schema> widened = WidenedSchema(batches)) {
    for (BatchPtr& batch : batches) {
      batch = arrow::RecordBatch::Make(widened, batch->num_rows(), batch->columns());
    }
  }
  return RecordBatchesToIpcStream(batches);
}

}  // namespace ombra
