// Plan documents: one JSON value describing a chain of operators, from the
// root down to one leaf, each operator holding its input in "input".
//
//   {"op":"node_scan","class_iri":S,"local_name":S}
//   {"op":"filter_eq_u64","input":OP,"column":S,"value":U64}
//   {"op":"project","columns":[S...],"input":OP}
//   {"op":"top_k","input":OP,"order_by":S | [{"expr":{"kind":"column","name":S}}...],
//    "skip":U64|null,"limit":U64|null}
//   {"op":"hash_aggregate_count","input":OP}
//   {"op":"batch_source_empty"}
//
// Other members are ignored. Each kind reads its members in a fixed order
// and the first failure is the one reported; an input subtree is built as
// soon as "input" is read, so its errors come before those of its parent's
// later members.
#pragma once

#include <string>
#include <string_view>

#include "core/exec/operator.h"
#include "core/json/value.h"

namespace ombra {

// Parses with the plan options; a text that is not one JSON value is
// "OMB-6020": "invalid native execution plan JSON: " and the reader's
// description, which ends with the line and column.
Result<json::Document> ParsePlan(std::string text);

// Only "node_scan" uses the bundle path: it opens the bundle, then the node
// store without creating it, and their errors pass through unchanged. A plan
// without a node scan never touches the disk.
Result<OperatorPtr> BuildOperator(std::string_view bundle_path, const json::Value& op);

}  // namespace ombra
