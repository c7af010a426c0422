// The column unit's functions.

#include "python/registry.h"

namespace ombra::py {

bool RegisterColumnUnit(Registrar&) { return true; }

}  // namespace ombra::py
