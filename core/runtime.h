// Process-wide set-up of the libraries the engine uses, run once at import.
#pragma once

#include "core/error.h"

namespace ombra {

// Registers Arrow's compute kernels (needed since Arrow 21 before any kernel
// is looked up). Safe to call more than once.
Status InitializeRuntime();

}  // namespace ombra
