// Refusing work whose memory the machine cannot give.
//
// Allocation failure in general is not an engine error: std::bad_alloc
// surfaces at the binding boundary as MemoryError. But under memory
// overcommit a large allocation succeeds and the process is killed later,
// while the pages fill. So work whose size the input decides (a count in a
// file or an argument, a size in a footer) is measured before or while it
// grows and refused with a coded error once it would pass what the machine
// can give.
//
// Two yardsticks: physical memory, for requests no run on this machine
// could satisfy; and the memory available now (the kernel's MemAvailable),
// for work about to be done. Neither is exact; both only stop what would
// otherwise end in the process being killed.
#pragma once

#include <cstdint>

namespace ombra {

// True when `count` items of `item_size` bytes each fit in the address space
// and in the machine's physical memory.
bool FitsInMemory(uint64_t count, uint64_t item_size);

// True when `bytes` more can be taken now. Sizes up to a few tens of
// megabytes are always accepted without asking the system.
bool FitsInAvailableMemory(uint64_t bytes);

// The running size of a result that grows step by step: Add what each step
// will hold, and stop when it says no. The system is asked once, when the
// total first passes the size FitsInAvailableMemory always accepts.
class MemoryBudget {
 public:
  // False once the total passes the memory available.
  bool Add(uint64_t bytes);
  uint64_t used() const { return used_; }

 private:
  uint64_t used_ = 0;
  uint64_t limit_ = 0;  // 0 until the system has been asked
};

}  // namespace ombra
