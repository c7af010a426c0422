// Refusing requests that no machine run could satisfy.
//
// Allocation failure in general is not an engine error: std::bad_alloc
// surfaces at the binding boundary as MemoryError. But a request whose size
// is known before anything is allocated, and which exceeds what this machine
// could ever hold, is refused up front with a coded error instead: trying it
// would either fail anyway or, under memory overcommit, start filling pages
// until the process is killed.
#pragma once

#include <cstdint>

namespace ombra {

// True when `count` items of `item_size` bytes each fit in the address space
// and in the machine's physical memory.
bool FitsInMemory(uint64_t count, uint64_t item_size);

}  // namespace ombra
