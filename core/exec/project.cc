#include "core/exec/project.h"

#include <arrow/type.h>

namespace ombra {
namespace {

// Worded like Arrow's own schema error, but built here so that the text stays
// the same whatever Arrow version is linked.
Error MissingField(const arrow::Schema& schema, const std::string& name) {
  std::string message =
      "Project failed: Schema error: Unable to get field named \"" + name + "\". Valid fields: [";
  for (int i = 0; i < schema.num_fields(); ++i) {
    if (i > 0) message += ", ";
    message += "\"" + schema.field(i)->name() + "\"";
  }
  return OperatorError(message + "]");
}

}  // namespace

Result<BatchPtr> ProjectOperator::NextBatch() {
  OMBRA_ASSIGN_OR_RETURN(BatchPtr batch, input_->NextBatch());
  if (batch == nullptr) return batch;
  const arrow::Schema& schema = *batch->schema();
  arrow::FieldVector fields;
  arrow::ArrayVector arrays;
  fields.reserve(columns_.size());
  arrays.reserve(columns_.size());
  for (const std::string& name : columns_) {
    const int index = FirstFieldIndex(schema, name);
    if (index < 0) return MissingField(schema, name);
    fields.push_back(schema.field(index));
    arrays.push_back(batch->column(index));
  }
  auto projected = arrow::schema(std::move(fields), schema.metadata());
  return arrow::RecordBatch::Make(std::move(projected), batch->num_rows(), std::move(arrays));
}

}  // namespace ombra
