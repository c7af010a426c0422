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

// Replaces `path` atomically: creates missing parent directories, writes the
// pieces in order to the temporary sibling (created 0666 before the umask, or
// truncated), closes it and renames it over `path`. No flush to stable
// storage is requested. After a failure the temporary file may remain; the
// target is unchanged.
Status ReplaceFileAtomically(const std::filesystem::path& path,
                             std::initializer_list<std::span<const uint8_t>> pieces,
                             std::string_view fallback_tmp_name);

}  // namespace ombra
