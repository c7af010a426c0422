#include "core/storage/store_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace ombra {

Result<StoreLock> StoreLock::Acquire(const std::filesystem::path& store_dir) {
  int fd;
  do {
    fd = ::open(store_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return LastOsError();
  FileDescriptor owned(fd);
  int rc;
  do {
    rc = ::flock(owned.get(), LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return LastOsError();
  return StoreLock(std::move(owned));
}

}  // namespace ombra
