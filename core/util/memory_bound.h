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
// could satisfy; and the memory available now, for work about to be done:
// the least of the kernel's MemAvailable, the room left under the process's
// address-space limit and the room left under its control group's memory
// limit. Neither is exact; both only stop what would otherwise end in the
// process being killed.
#pragma once

#include <cstdint>

namespace ombra {

// True when `count` items of `item_size` bytes each fit in the address space
// and in the machine's physical memory.
bool FitsInMemory(uint64_t count, uint64_t item_size);

// Sizes up to this are always accepted without asking the system.
inline constexpr uint64_t kAlwaysFitsInMemory = uint64_t{64} << 20;

// True when `bytes` more can be taken now.
bool FitsInAvailableMemory(uint64_t bytes);

// The running size of a result that grows step by step: Add what each step
// will hold, and stop when it says no. The system is asked once, when the
// total first passes kAlwaysFitsInMemory.
class MemoryBudget {
 public:
  // False once the total passes the memory available.
  bool Add(uint64_t bytes) {
    used_ = bytes > UINT64_MAX - used_ ? UINT64_MAX : used_ + bytes;
    return used_ <= kAlwaysFitsInMemory || WithinLimit();
  }
  // `count` items of `item_size` bytes each.
  bool Add(uint64_t count, uint64_t item_size) {
    uint64_t bytes;
    return Add(__builtin_mul_overflow(count, item_size, &bytes) ? UINT64_MAX : bytes);
  }

 private:
  bool WithinLimit();

  uint64_t used_ = 0;
  uint64_t limit_ = 0;  // 0 until the system has been asked
};

}  // namespace ombra
