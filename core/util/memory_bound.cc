#include "core/util/memory_bound.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace ombra {
namespace {

constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();

// A small system file's text (at most 4 KiB), or nothing.
std::optional<std::string> ReadSmallFile(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::nullopt;
  std::string text(4096, '\0');
  size_t used = 0;
  while (used < text.size()) {
    const ssize_t n = ::read(fd, text.data() + used, text.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    used += static_cast<size_t>(n);
  }
  ::close(fd);
  text.resize(used);
  return text;
}

// The decimal number after `key` in the system file at `path` (its first
// number when `key` is empty); false when there is none, as for "max".
bool NumberIn(const std::string& path, std::string_view key, uint64_t* out) {
  const std::optional<std::string> text = ReadSmallFile(path);
  if (!text) return false;
  const size_t at = text->find(key);
  if (at == std::string::npos) return false;
  const char* start = text->c_str() + at + key.size();
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(start, &end, 10);
  if (end == start || errno != 0) return false;
  *out = value;
  return true;
}

uint64_t PhysicalMemoryBytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return kNoLimit;
  const uint64_t p = static_cast<uint64_t>(pages), s = static_cast<uint64_t>(page_size);
  return p > kNoLimit / s ? kNoLimit : p * s;
}

// What the kernel could still hand out without swapping.
uint64_t MemAvailableBytes() {
  uint64_t kb;
  if (!NumberIn("/proc/meminfo", "MemAvailable:", &kb) || kb > kNoLimit / 1024) return kNoLimit;
  return kb * 1024;
}

// The room under the address-space limit: past it allocations fail.
uint64_t AddressSpaceRoom() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kNoLimit;
  uint64_t pages = 0;
  if (!NumberIn("/proc/self/statm", "", &pages)) pages = 0;
  const uint64_t used = pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  return limit.rlim_cur > used ? limit.rlim_cur - used : 0;
}

// The names of a control group's memory files.
struct GroupFiles {
  const char* limit;
  const char* usage;
  const char* reclaimable;  // the key in memory.stat of file pages the kernel drops first
};

// The least room under the memory limits of `group` and its ancestors, below
// `base`: each directory's limit less its usage, not counting the file pages
// the kernel would reclaim before it killed anything.
uint64_t GroupRoom(const std::string& base, std::string group, const GroupFiles& files) {
  uint64_t room = kNoLimit;
  for (;;) {
    const std::string dir = base + (group == "/" ? std::string() : group) + "/";
    uint64_t limit, usage, cache;
    if (NumberIn(dir + files.limit, "", &limit) && NumberIn(dir + files.usage, "", &usage)) {
      if (NumberIn(dir + "memory.stat", files.reclaimable, &cache)) usage -= std::min(usage, cache);
      room = std::min(room, limit > usage ? limit - usage : 0);
    }
    if (group.size() <= 1) return room;
    group.erase(std::max<size_t>(group.rfind('/'), 1));
  }
}

// The room under this process's control group memory limits, version 2
// ("0::/path") or version 1 ("N:memory:/path"): past it the group's
// processes are killed.
uint64_t ControlGroupRoom() {
  const std::optional<std::string> self = ReadSmallFile("/proc/self/cgroup");
  if (!self) return kNoLimit;
  uint64_t room = kNoLimit;
  std::string_view lines = *self;
  while (!lines.empty()) {
    const size_t end = std::min(lines.find('\n'), lines.size());
    const std::string_view line = lines.substr(0, end);
    lines.remove_prefix(std::min(end + 1, lines.size()));
    const size_t colon = line.find(':');
    const size_t second = colon == std::string_view::npos ? colon : line.find(':', colon + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(colon + 1, second - colon - 1);
    const std::string group(line.substr(second + 1));
    if (group.empty() || group[0] != '/') continue;
    if (line.substr(0, colon) == "0" && controllers.empty()) {
      room = std::min(room, GroupRoom("/sys/fs/cgroup", group,
                                      {"memory.max", "memory.current", "inactive_file "}));
    } else if (controllers == "memory") {
      room = std::min(room, GroupRoom("/sys/fs/cgroup/memory", group,
                                      {"memory.limit_in_bytes", "memory.usage_in_bytes",
                                       "total_inactive_file "}));
    }
  }
  return room;
}

uint64_t AvailableMemoryBytes() {
  return std::min(
      {PhysicalMemoryBytes(), MemAvailableBytes(), AddressSpaceRoom(), ControlGroupRoom()});
}

}  // namespace

bool FitsInMemory(uint64_t count, uint64_t item_size) {
  if (item_size == 0 || count == 0) return true;
  const uint64_t limit = std::numeric_limits<ptrdiff_t>::max();
  if (count > limit / item_size) return false;
  return count * item_size <= PhysicalMemoryBytes();
}

bool FitsInAvailableMemory(uint64_t bytes) {
  return bytes <= kAlwaysFitsInMemory || bytes <= AvailableMemoryBytes();
}

bool MemoryBudget::WithinLimit() {
  // Asked once: what this budget adds is not yet allocated, so the answer
  // stays the room for it.
  if (limit_ == 0) limit_ = std::max<uint64_t>(AvailableMemoryBytes(), 1);
  return used_ <= limit_;
}

}  // namespace ombra
