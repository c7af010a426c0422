// The storage unit's functions.

#include "python/registry.h"

namespace ombra::py {

bool RegisterStorageUnit(Registrar&) {
  return true;
}

}  // namespace ombra::py
