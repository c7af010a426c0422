// The graph unit's functions.

#include "python/registry.h"

namespace ombra::py {

bool RegisterGraphUnit(Registrar&) { return true; }

}  // namespace ombra::py
