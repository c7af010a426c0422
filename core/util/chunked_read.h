// Reading a file front to back in chunks while checksumming it.
//
// The files it serves (CSR files) carry a CRC-32 of bytes 24 .. L-4 in their
// last four bytes, and L is only known at the end. The reader checksums each
// chunk right after it arrives, while it is still in cache, holding back the
// last four bytes seen: at the end they are the stored checksum and
// everything before them has been covered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/error.h"

namespace ombra {

// Where the chunks go. Space is asked before each read, Take told after.
class ChunkTarget {
 public:
  virtual ~ChunkTarget() = default;
  // The file's size when measured; it may still change while it is read.
  virtual void Begin(uint64_t size_hint) = 0;
  // Room for the bytes from file position `pos` on; never empty.
  virtual std::span<uint8_t> Space(uint64_t pos) = 0;
  // The bytes just read into that room.
  virtual void Take(uint64_t pos, std::span<const uint8_t> bytes) = 0;
};

struct StreamedFile {
  uint64_t length = 0;
  uint32_t crc = 0;      // CRC-32 of bytes 24 .. length-4, when length >= 28
  uint32_t trailer = 0;  // the last four bytes, little-endian, when length >= 4
};

// Reads `fd`, a regular file of about `size_hint` bytes, from its current
// position to the end. A failed read is the OS error ("OMB-9000").
Result<StreamedFile> StreamFile(int fd, uint64_t size_hint, ChunkTarget& target);

}  // namespace ombra
