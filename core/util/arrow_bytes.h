// Owned bytes of the column unit: Arrow buffers from Arrow's memory pool.
//
// Payloads and decoded streams run to many megabytes. The pool keeps freed
// memory warm for the next read, where a fresh allocation would fault in
// every page again; and a stream held in an Arrow buffer can be read by Arrow
// in place, its batches keeping it alive.
#pragma once

#include <arrow/buffer.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace ombra {

// Uninitialised; runs out of memory as operator new does, with std::bad_alloc.
std::unique_ptr<arrow::ResizableBuffer> AllocateBytes(size_t size);

std::shared_ptr<arrow::Buffer> CopyBytes(std::span<const uint8_t> bytes);

inline std::span<const uint8_t> AsSpan(const arrow::Buffer& buffer) {
  return {buffer.data(), static_cast<size_t>(buffer.size())};
}

// Sets the length. Shrinking keeps the storage where it is; growing keeps
// the contents.
void SetLength(arrow::ResizableBuffer& buffer, size_t length);

}  // namespace ombra
