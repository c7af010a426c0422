// The rule for store names: [A-Za-z_][A-Za-z0-9_-]*, ASCII only, no length
// limit. A store directory is named by its local name alone, so the rule is
// also what keeps a name from stepping out of "nodes" or "edges".
#pragma once

#include <string_view>

#include "core/error.h"

namespace ombra {

// Fails with `code`, "invalid {kind} local name: {quoted name}" and the hint
// that states the rule. `kind` is "class" or "property".
Status AssertLocalName(std::string_view name, const char* code, std::string_view kind);

}  // namespace ombra
