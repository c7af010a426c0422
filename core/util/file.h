// File services shared by every unit: whole-file reads and the atomic replace.
//
// Readers take regular files only. A device, a pipe or a socket may block on
// open or read, or never end (/dev/zero); its size says nothing. So reads open
// without blocking, refuse what is not a regular file, and hold at most what
// the file holds; a file the memory available cannot hold is refused before
// it is read.
#pragma once

#include <arrow/buffer.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <span>
#include <string_view>

#include "core/error.h"
#include "core/util/arrow_bytes.h"

namespace ombra {

// Reads the whole file with one read into pool memory (see arrow_bytes.h),
// on to its end even if it grew since it was opened. Failures are OS errors
// ("OMB-9000"), and so are the refusals of RegularFileSize and
// CheckFitsInMemory.
Result<std::shared_ptr<arrow::Buffer>> ReadWholeFile(const std::filesystem::path& path);

// Owns an open file descriptor.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileDescriptor& operator=(FileDescriptor&&) = delete;
  ~FileDescriptor();
  int get() const { return fd_; }

 private:
  int fd_;
};

// Opens read-only without waiting: a FIFO with no writer opens at once (and
// is then refused by RegularFileSize) instead of blocking.
Result<FileDescriptor> OpenForReading(const std::filesystem::path& path);

// The size of an open regular file. A directory is the OS error EISDIR, the
// same text reading it gives; anything else that is not a regular file is
// "OMB-9000" "not a regular file: {path}".
Result<uint64_t> RegularFileSize(const FileDescriptor& fd, const std::filesystem::path& path);

// "OMB-9000" "file does not fit in memory: {path}" when `size` bytes are more
// than the memory available (see memory_bound.h).
Status CheckFitsInMemory(uint64_t size, const std::filesystem::path& path);

// Reads the open regular file `fd` of `size` bytes from its current position
// to its end, as ReadWholeFile does once it has opened and measured it.
Result<std::shared_ptr<arrow::Buffer>> ReadOpenFile(const FileDescriptor& fd, uint64_t size,
                                                    const std::filesystem::path& path);

// Reads exactly out.size() bytes at `offset`. Returns 0, an errno value, or
// -1 when the file ended first.
int ReadAt(const FileDescriptor& fd, uint64_t offset, std::span<uint8_t> out);

// Creates the parent directory of `path` and its missing ancestors (0777
// before the umask). A path without a parent needs nothing.
Status CreateParentDirectories(const std::filesystem::path& path);

// The sibling temporary name used by the atomic replace: the last component
// with ".tmp" appended, or `fallback` when the path has no last component or
// it is not valid UTF-8.
std::filesystem::path TemporarySibling(const std::filesystem::path& path,
                                       std::string_view fallback);

// Whether a replace must survive a power cut once it returns.
enum class Durability {
  // No flush to stable storage: a crash may lose the new file, or leave the
  // target naming bytes that never reached the disk.
  kNone,
  // The temporary file's bytes are synced before the rename that publishes
  // them, and the directory after it, so the new file is on the device when
  // the replace returns and a crash leaves the old or the new file, whole.
  kSynced,
};

// Replaces `path` atomically: creates missing parent directories, writes the
// pieces in order to the temporary sibling (created 0666 before the umask, or
// truncated), closes it and renames it over `path`. With Durability::kSynced
// the temporary file is fsynced before its close and rename, and the parent
// directory after the rename. After a failure the temporary file may remain;
// the target is unchanged.
Status ReplaceFileAtomically(const std::filesystem::path& path,
                             std::initializer_list<std::span<const uint8_t>> pieces,
                             std::string_view fallback_tmp_name,
                             Durability durability = Durability::kNone);

// Flushes a directory's entries (names created, renamed or removed in it) to
// stable storage.
Status SyncDirectory(const std::filesystem::path& dir);

}  // namespace ombra
