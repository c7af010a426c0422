// File services shared by every unit: whole-file reads and the atomic replace.
#pragma once

#include <arrow/buffer.h>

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
// ("OMB-9000").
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

Result<FileDescriptor> OpenForReading(const std::filesystem::path& path);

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
