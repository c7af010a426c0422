#include "core/util/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/util/growing_buffer.h"
#include "core/util/memory_bound.h"
#include "core/util/text.h"

namespace ombra {
namespace fs = std::filesystem;

namespace {

Error FromErrorCode(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return OsError(ec.value());
  }
  return Error(codes::kPlatform, ec.message());
}

int WriteAll(int fd, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;  // no progress
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return 0;
}

}  // namespace

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

Result<FileDescriptor> OpenForReading(const fs::path& path) {
  int fd;
  do {
    // Non-blocking only matters to FIFOs and devices, which are refused
    // once open; reads of regular files ignore it.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return LastOsError();
  return FileDescriptor(fd);
}

Result<uint64_t> RegularFileSize(const FileDescriptor& fd, const fs::path& path) {
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return LastOsError();
  if (S_ISDIR(st.st_mode)) return OsError(EISDIR);
  if (!S_ISREG(st.st_mode)) {
    return Error(codes::kPlatform, "not a regular file: " + DisplayPath(path));
  }
  return static_cast<uint64_t>(st.st_size);
}

Status CheckFitsInMemory(uint64_t size, const fs::path& path) {
  if (size < SIZE_MAX && FitsInAvailableMemory(size + 1)) return Status::Ok();
  return Error(codes::kPlatform, "file does not fit in memory: " + DisplayPath(path));
}

int ReadAt(const FileDescriptor& fd, uint64_t offset, std::span<uint8_t> out) {
  while (!out.empty()) {
    const ssize_t n = ::pread(fd.get(), out.data(), out.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return -1;
    out = out.subspan(static_cast<size_t>(n));
    offset += static_cast<uint64_t>(n);
  }
  return 0;
}

Result<std::shared_ptr<arrow::Buffer>> ReadWholeFile(const fs::path& path) {
  OMBRA_ASSIGN_OR_RETURN(FileDescriptor fd, OpenForReading(path));
  OMBRA_ASSIGN_OR_RETURN(uint64_t size, RegularFileSize(fd, path));
  return ReadOpenFile(fd, size, path);
}

Result<std::shared_ptr<arrow::Buffer>> ReadOpenFile(const FileDescriptor& fd, uint64_t size,
                                                    const fs::path& path) {
  OMBRA_RETURN_IF_ERROR(CheckFitsInMemory(size, path));
  // One byte more than the size, so that the read that finds the end needs no
  // growth. A regular file yields no more than it holds, so growth happens
  // only when it grows meanwhile, and is measured like the first size.
  GrowingBuffer file(static_cast<size_t>(size) + 1);
  for (;;) {
    if (file.free() == 0) {
      OMBRA_RETURN_IF_ERROR(CheckFitsInMemory(uint64_t{file.size()} * 2, path));
      file.Grow();
    }
    const ssize_t n = ::read(fd.get(), file.end(), file.free());
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastOsError();
    }
    if (n == 0) break;
    file.Advance(static_cast<size_t>(n));
  }
  return std::move(file).Finish();
}

Status CreateParentDirectories(const fs::path& path) {
  fs::path parent = path.parent_path();
  if (parent.empty()) return Status::Ok();
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return FromErrorCode(ec);
  return Status::Ok();
}

fs::path TemporarySibling(const fs::path& path, std::string_view fallback) {
  fs::path name = path.filename();
  std::string tmp_name;
  if (name.empty() || name == "." || name == ".." || !IsValidUtf8(name.native())) {
    tmp_name = std::string(fallback);
  } else {
    tmp_name = name.native() + ".tmp";
  }
  return path.parent_path() / tmp_name;
}

Status SyncDirectory(const fs::path& dir) {
  int fd;
  do {
    fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return LastOsError();
  FileDescriptor owned(fd);
  if (::fsync(owned.get()) != 0) return LastOsError();
  return Status::Ok();
}

Status ReplaceFileAtomically(const fs::path& path,
                             std::initializer_list<std::span<const uint8_t>> pieces,
                             std::string_view fallback_tmp_name, Durability durability) {
  OMBRA_RETURN_IF_ERROR(CreateParentDirectories(path));
  const fs::path tmp = TemporarySibling(path, fallback_tmp_name);
  int fd;
  do {
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return LastOsError();
  for (std::span<const uint8_t> piece : pieces) {
    if (int err = WriteAll(fd, piece); err != 0) {
      ::close(fd);
      return OsError(err);
    }
  }
  // The bytes reach the device before any name points at them.
  if (durability == Durability::kSynced && ::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return OsError(err);
  }
  if (::close(fd) != 0 && errno != EINTR) return LastOsError();
  if (::rename(tmp.c_str(), path.c_str()) != 0) return LastOsError();
  // The rename itself is a change of the directory, made durable by its sync.
  if (durability == Durability::kSynced) return SyncDirectory(path.parent_path());
  return Status::Ok();
}

}  // namespace ombra
