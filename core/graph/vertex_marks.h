// Per-vertex marks of one breadth-first search, sized by what it touches.
//
// A search from one vertex often reaches a few hundred vertices of a graph of
// millions; an array of num_vertices marks would cost more to allocate and
// zero than the search itself. Marks start in a small open-addressing table
// and move to a dense array only once the search has touched a sixteenth of
// the graph, when the array's cost is in proportion to the work done.
// Every vertex not set reads as 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ombra {

template <typename Mark>
class VertexMarks {
 public:
  explicit VertexMarks(uint64_t num_vertices) : num_vertices_(num_vertices) { ResetTable(); }

  Mark Get(uint64_t vertex) const {
    if (dense_) return values_[static_cast<size_t>(vertex)];
    const size_t slot = Find(vertex);
    return keys_[slot] == vertex ? values_[slot] : Mark{0};
  }

  // `mark` is not 0.
  void Set(uint64_t vertex, Mark mark) {
    if (dense_) {
      Mark& m = values_[static_cast<size_t>(vertex)];
      if (m == Mark{0}) touched_.push_back(vertex);
      m = mark;
      return;
    }
    size_t slot = Find(vertex);
    if (keys_[slot] != vertex) {
      if (2 * (used_ + 1) > keys_.size()) {
        Grow();
        if (dense_) return Set(vertex, mark);
        slot = Find(vertex);
      }
      keys_[slot] = vertex;
      ++used_;
    }
    values_[slot] = mark;
  }

  // Every vertex back to 0, in time proportional to what was touched.
  void Clear() {
    if (!dense_) {
      if (used_ != 0) ResetTable();
      return;
    }
    for (uint64_t v : touched_) values_[static_cast<size_t>(v)] = Mark{0};
    touched_.clear();
  }

 private:
  static constexpr uint64_t kEmpty = UINT64_MAX;  // never a vertex id: ids are below num_vertices
  static constexpr size_t kInitialSlots = 64;

  size_t Find(uint64_t vertex) const {
    const size_t mask = keys_.size() - 1;
    // Fibonacci hashing spreads runs of consecutive ids over the table.
    size_t slot = static_cast<size_t>((vertex * 0x9E3779B97F4A7C15ull) >> 32) & mask;
    while (keys_[slot] != kEmpty && keys_[slot] != vertex) slot = (slot + 1) & mask;
    return slot;
  }

  void ResetTable() {
    keys_.assign(kInitialSlots, kEmpty);
    values_.assign(kInitialSlots, Mark{0});
    used_ = 0;
  }

  void Grow() {
    std::vector<uint64_t> keys = std::move(keys_);
    std::vector<Mark> values = std::move(values_);
    if (16 * (used_ + 1) > num_vertices_) {
      dense_ = true;
      values_.assign(static_cast<size_t>(num_vertices_), Mark{0});
      touched_.reserve(2 * used_);
      for (size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == kEmpty) continue;
        values_[static_cast<size_t>(keys[i])] = values[i];
        touched_.push_back(keys[i]);
      }
      return;
    }
    keys_.assign(2 * keys.size(), kEmpty);
    values_.assign(2 * keys.size(), Mark{0});
    for (size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] == kEmpty) continue;
      const size_t slot = Find(keys[i]);
      keys_[slot] = keys[i];
      values_[slot] = values[i];
    }
  }

  uint64_t num_vertices_;
  bool dense_ = false;
  // Table: keys_ and values_ side by side, a power of two long, at most half
  // full. Dense: values_ indexed by vertex, touched_ the vertices set.
  std::vector<uint64_t> keys_;
  std::vector<Mark> values_;
  size_t used_ = 0;
  std::vector<uint64_t> touched_;
};

}  // namespace ombra
