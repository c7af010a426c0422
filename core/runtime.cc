#include "core/runtime.h"

#include <arrow/compute/initialize.h>

namespace ombra {

Status InitializeRuntime() {
  arrow::Status st = arrow::compute::Initialize();
  if (!st.ok()) return Error(codes::kOperator, "cannot initialise Arrow compute: " + st.ToString());
  return Status::Ok();
}

}  // namespace ombra
