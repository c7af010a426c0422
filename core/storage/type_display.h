// The display form of an Arrow data type used in store manifests and in the
// messages of append: a primitive type by its name ("UInt64", "Int64",
// "Float64", "Utf8", "Boolean"), a parameterised one by its name and its
// parameters in parentheses ("Timestamp(Microsecond, Some(\"UTC\"))",
// "List(Int64)", "Dictionary(Int32, Utf8)").
#pragma once

#include <arrow/type_fwd.h>

#include <string>

namespace ombra {

std::string ArrowTypeDisplay(const arrow::DataType& type);

}  // namespace ombra
