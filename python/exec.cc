// The exec unit's functions.

#include "python/registry.h"

namespace ombra::py {

bool RegisterExecUnit(Registrar&) {
  return true;
}

}  // namespace ombra::py
