// Memory for reading untrusted Arrow IPC streams.
//
// Arrow's stream reader allocates what a compressed buffer's length prefix
// claims before it decompresses anything, so a few hundred bytes can ask for
// gigabytes. What a stream can decode to is bounded by its own size: buffers
// that are not compressed are read in place, and neither codec the format
// allows expands a byte into more than 32768 (LZ4 frames about 255; a 4-byte
// Zstandard RLE block yields 128 KiB). So readers allocate from IpcReadPool,
// which refuses, while a read is under way on the thread, what passes the
// stream's budget: 2^17 bytes per input byte (room for the dictionaries a
// delta concatenates, old and new at once) plus 16 MiB. Frees during a read
// return to its budget. The refusal is Arrow's "Out of memory" status, which
// the reader reports as an invalid batch.
#pragma once

#include <arrow/memory_pool.h>

#include <cstddef>
#include <cstdint>

namespace ombra {

// What one stream's reads may hold at once.
class IpcReadBudget {
 public:
  explicit IpcReadBudget(size_t input_size);

  bool Take(int64_t bytes);
  void Give(int64_t bytes);
  int64_t limit() const { return limit_; }

 private:
  int64_t limit_;
  int64_t left_;
};

// Charges IpcReadPool's allocations on this thread to `budget` while it
// lives. Scopes nest.
class IpcReadScope {
 public:
  explicit IpcReadScope(IpcReadBudget* budget);
  ~IpcReadScope();
  IpcReadScope(const IpcReadScope&) = delete;
  IpcReadScope& operator=(const IpcReadScope&) = delete;

 private:
  IpcReadBudget* outer_;
};

// Process-wide and never destroyed, so buffers may outlive any read; it
// forwards to Arrow's default pool.
arrow::MemoryPool* IpcReadPool();

}  // namespace ombra
