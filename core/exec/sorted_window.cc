#include "core/exec/sorted_window.h"

#include <algorithm>
#include <array>
#include <vector>

#include "core/util/arrow_bytes.h"

namespace ombra {
namespace {

// A row's key paired with its index: ordering pairs by (key, index) is the
// stable order by key, since no two rows share an index.
struct Keyed {
  uint64_t key;
  uint64_t index;
  bool operator<(const Keyed& other) const {
    return key < other.key || (key == other.key && index < other.index);
  }
};

// Calls fn(index, key) for every row in order.
template <typename Fn>
void ForEachKey(const arrow::UInt64Array& column, Fn&& fn) {
  const uint64_t* values = column.raw_values();
  const auto n = static_cast<uint64_t>(column.length());
  if (column.null_count() == 0) {
    for (uint64_t i = 0; i < n; ++i) fn(i, values[i]);
    return;
  }
  for (uint64_t i = 0; i < n; ++i) {
    fn(i, column.IsValid(static_cast<int64_t>(i)) ? values[i] : UINT64_MAX);
  }
}

// The `count` smallest pairs in order. A max-heap holds the best seen so
// far; a later row enters only with a strictly smaller key, because its
// index is larger than every index already held.
std::vector<Keyed> SmallestInOrder(const arrow::UInt64Array& column, uint64_t count) {
  std::vector<Keyed> heap;
  heap.reserve(count);
  ForEachKey(column, [&](uint64_t i, uint64_t key) {
    if (heap.size() < count) {
      heap.push_back({key, i});
      std::push_heap(heap.begin(), heap.end());
    } else if (key < heap.front().key) {
      std::pop_heap(heap.begin(), heap.end());
      heap.back() = {key, i};
      std::push_heap(heap.begin(), heap.end());
    }
  });
  std::sort_heap(heap.begin(), heap.end());
  return heap;
}

// Every pair in stable key order: a least-significant-digit radix sort, one
// byte per pass, skipping the passes in which every key has the same byte.
std::vector<Keyed> AllInOrder(const arrow::UInt64Array& column) {
  const auto n = static_cast<size_t>(column.length());
  std::vector<Keyed> rows;
  rows.reserve(n);
  std::vector<std::array<uint64_t, 256>> counts(8);
  for (auto& c : counts) c.fill(0);
  ForEachKey(column, [&](uint64_t i, uint64_t key) {
    rows.push_back({key, i});
    for (size_t d = 0; d < 8; ++d) ++counts[d][(key >> (8 * d)) & 0xFF];
  });
  if (n < 256) {  // the counting passes cost more than they save
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  std::vector<Keyed> scratch(n);
  for (size_t d = 0; d < 8; ++d) {
    const std::array<uint64_t, 256>& count = counts[d];
    if (count[(rows[0].key >> (8 * d)) & 0xFF] == n) continue;
    std::array<uint64_t, 256> next;
    uint64_t sum = 0;
    for (size_t b = 0; b < 256; ++b) {
      next[b] = sum;
      sum += count[b];
    }
    for (const Keyed& row : rows) scratch[next[(row.key >> (8 * d)) & 0xFF]++] = row;
    rows.swap(scratch);
  }
  return rows;
}

}  // namespace

std::shared_ptr<arrow::Buffer> SortedWindow(const arrow::UInt64Array& column, uint64_t start,
                                            uint64_t end) {
  const auto n = static_cast<uint64_t>(column.length());
  const std::vector<Keyed> ordered =
      end <= kBoundedSelectionLimit && end < n ? SmallestInOrder(column, end) : AllInOrder(column);
  std::shared_ptr<arrow::ResizableBuffer> out = AllocateBytes((end - start) * sizeof(uint64_t));
  auto* indices = reinterpret_cast<uint64_t*>(out->mutable_data());
  for (uint64_t i = start; i < end; ++i) indices[i - start] = ordered[i].index;
  return out;
}

}  // namespace ombra
