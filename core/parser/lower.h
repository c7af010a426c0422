// Lowering a Wisp subset query to a plan document: always a "project" over a
// "node_scan", written compact with the members of each object in ascending
// byte order of their names:
//
//   {"columns":[...],"input":{"class_iri":...,"local_name":...,
//    "op":"node_scan","snapshot_lsn":null},"op":"project"}
//
// "class_iri" is the prefix followed directly by the class label,
// "local_name" the label. A return item's column is its text after the last
// "." ("n.name" gives "name", "n" gives "n", "n." the empty name). Strings
// are escaped by the shared JSON writer: \" \\ \b \t \n \f \r, other control
// characters as \u00xx, everything else (non-ASCII and "/" included) as it
// is. Neither the class nor the columns are checked here; running the plan
// finds a missing store or column.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/parser/wisp_subset.h"

namespace ombra {

// The class IRI prefix used when the caller gives none: the engine's default
// vocabulary namespace.
inline constexpr const char kDefaultClassIriPrefix[] = "https://ombradb.io/";

// The plan document of an already parsed query.
std::string PlanDocument(const ParsedQuery& query, std::string_view class_iri_prefix);

// Parses `text` and writes its plan document; the parse error otherwise. An
// absent prefix selects kDefaultClassIriPrefix; an empty one is used as is.
Result<std::string> LowerWispPlan(std::string_view text,
                                  const std::optional<std::string>& class_iri_prefix);

}  // namespace ombra
