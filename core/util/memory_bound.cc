#include "core/util/memory_bound.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace ombra {
namespace {

constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();
// Below this much, nothing is refused and the system is not asked.
constexpr uint64_t kAlwaysFits = uint64_t{64} << 20;

uint64_t PhysicalMemoryBytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return kNoLimit;
  const uint64_t p = static_cast<uint64_t>(pages), s = static_cast<uint64_t>(page_size);
  return p > kNoLimit / s ? kNoLimit : p * s;
}

// The kernel's estimate of what can be allocated without swapping, from the
// "MemAvailable:" line of /proc/meminfo (in kB); 0 when it cannot be read.
uint64_t MemAvailableBytes() {
  int fd;
  do {
    fd = ::open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return 0;
  char text[4096];
  size_t used = 0;
  for (;;) {
    const ssize_t n = ::read(fd, text + used, sizeof(text) - 1 - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    used += static_cast<size_t>(n);
    if (used == sizeof(text) - 1) break;
  }
  ::close(fd);
  text[used] = '\0';
  const char* line = std::strstr(text, "MemAvailable:");
  if (line == nullptr) return 0;
  char* end = nullptr;
  const unsigned long long kb = std::strtoull(line + std::strlen("MemAvailable:"), &end, 10);
  if (end == nullptr || kb == 0 || kb > kNoLimit / 1024) return 0;
  return kb * 1024;
}

uint64_t AvailableMemoryBytes() {
  const uint64_t physical = PhysicalMemoryBytes();
  const uint64_t available = MemAvailableBytes();
  return available == 0 || available > physical ? physical : available;
}

}  // namespace

bool FitsInMemory(uint64_t count, uint64_t item_size) {
  if (item_size == 0 || count == 0) return true;
  const uint64_t limit = std::numeric_limits<ptrdiff_t>::max();
  if (count > limit / item_size) return false;
  return count * item_size <= PhysicalMemoryBytes();
}

bool FitsInAvailableMemory(uint64_t bytes) {
  return bytes <= kAlwaysFits || bytes <= AvailableMemoryBytes();
}

bool MemoryBudget::Add(uint64_t bytes) {
  used_ = bytes > kNoLimit - used_ ? kNoLimit : used_ + bytes;
  if (used_ <= kAlwaysFits) return true;
  if (limit_ == 0) limit_ = AvailableMemoryBytes();
  return used_ <= limit_;
}

}  // namespace ombra
