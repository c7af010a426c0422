#include "core/graph/neighborhoods.h"

#include <algorithm>
#include <cstring>

namespace ombra {
namespace fs = std::filesystem;

namespace {

constexpr size_t kWindow = size_t{256} << 10;
constexpr uint64_t kNoBoundary = UINT64_MAX;

// file position + 8 * index, or false when that cannot be a position.
bool PositionOf(uint64_t base, uint64_t index, uint64_t* out) {
  uint64_t bytes;
  return !__builtin_mul_overflow(index, uint64_t{8}, &bytes) &&
         !__builtin_add_overflow(base, bytes, out);
}

// A span of file positions to copy out. Bytes go either to fixed storage
// of the range's size or are appended to a vector as they arrive, so memory
// grows only with bytes the file really holds.
struct Range {
  uint64_t start;
  uint64_t end;
  uint8_t* fixed;
  std::vector<uint64_t>* growing;
};

// Streams the file through one window and copies out the head, the offsets
// around the chosen vertices and, once those are known, their runs.
class Capture final : public ChunkTarget {
 public:
  explicit Capture(std::span<const uint64_t> vertices) : wanted_(vertices.begin(), vertices.end()) {
    std::sort(wanted_.begin(), wanted_.end());
    wanted_.erase(std::unique(wanted_.begin(), wanted_.end()), wanted_.end());
  }

  void Begin(uint64_t) override {
    window_.resize(kWindow);
    ranges_.push_back(Range{0, kCsrOffsetsAt, head_, nullptr});
  }
  std::span<uint8_t> Space(uint64_t) override { return window_; }

  void Take(uint64_t pos, std::span<const uint8_t> bytes) override {
    // Planning happens exactly at the phase boundaries, before any byte
    // past them is fed, so every range starts ahead of the stream.
    while (!bytes.empty()) {
      size_t n = bytes.size();
      if (boundary_ > pos && boundary_ - pos < n) n = static_cast<size_t>(boundary_ - pos);
      Feed(pos, bytes.first(n));
      pos += n;
      bytes = bytes.subspan(n);
      if (pos == boundary_) Advance();
    }
  }

  std::span<const uint8_t> head(uint64_t length) const {
    return {head_, static_cast<size_t>(std::min<uint64_t>(length, kCsrOffsetsAt))};
  }
  // offsets[index] for an index that was planned.
  const uint64_t* Offset(uint64_t index) const {
    auto it = std::lower_bound(offset_index_.begin(), offset_index_.end(), index);
    if (it == offset_index_.end() || *it != index) return nullptr;
    return &offset_value_[static_cast<size_t>(it - offset_index_.begin())];
  }

  // The runs, once the file has passed its checks.
  std::vector<CsrNeighborhoods::Run> TakeRuns() {
    std::vector<CsrNeighborhoods::Run> runs;
    runs.reserve(planned_.size());
    for (Planned& p : planned_) {
      CsrNeighborhoods::Run run{p.vertex, p.begin, p.end, {}, {}};
      if (p.captured) {
        run.neighbors = U64Array(std::move(p.neighbors));
        if (counts_.has_eids()) run.eids = U64Array(std::move(p.eids));
      }
      runs.push_back(std::move(run));
    }
    return runs;
  }

 private:
  struct Planned {
    uint64_t vertex, begin, end;
    bool captured;
    std::vector<uint64_t> neighbors, eids;
  };

  void Feed(uint64_t pos, std::span<const uint8_t> bytes) {
    const uint64_t end = pos + bytes.size();
    while (next_ < ranges_.size() && ranges_[next_].start < end) active_.push_back(next_++);
    size_t kept = 0;
    for (size_t index : active_) {
      const Range& r = ranges_[index];
      const uint64_t lo = std::max(r.start, pos), hi = std::min(r.end, end);
      if (lo < hi) Copy(r, lo - r.start, bytes.subspan(lo - pos, hi - lo));
      if (r.end > end) active_[kept++] = index;
    }
    active_.resize(kept);
  }

  static void Copy(const Range& r, uint64_t at, std::span<const uint8_t> bytes) {
    if (r.fixed != nullptr) {
      std::memcpy(r.fixed + at, bytes.data(), bytes.size());
      return;
    }
    const size_t need = static_cast<size_t>((at + bytes.size() + 7) / 8);
    if (r.growing->size() < need) r.growing->resize(need);
    std::memcpy(reinterpret_cast<uint8_t*>(r.growing->data()) + at, bytes.data(), bytes.size());
  }

  void Advance() {
    if (phase_ == Phase::kHead) {
      PlanOffsets();
    } else {
      PlanRuns();
    }
  }

  // At byte 48: the offsets on either side of each chosen vertex, and the
  // last offset for validation.
  void PlanOffsets() {
    counts_ = ParseCsrCounts(std::span<const uint8_t, kCsrOffsetsAt>(head_, kCsrOffsetsAt));
    phase_ = Phase::kOffsets;
    boundary_ = kNoBoundary;
    const uint64_t n = counts_.num_vertices, count = counts_.offset_count();
    // A file with more offsets than positions fails its checks anyway.
    if (count == 0 || !PositionOf(kCsrOffsetsAt, count, &neighbors_at_)) return;
    for (uint64_t v : wanted_) {
      if (v >= n) break;
      offset_index_.push_back(v);
      offset_index_.push_back(v + 1);
    }
    offset_index_.push_back(n);
    std::sort(offset_index_.begin(), offset_index_.end());
    offset_index_.erase(std::unique(offset_index_.begin(), offset_index_.end()),
                        offset_index_.end());
    offset_value_.assign(offset_index_.size(), 0);
    for (size_t k = 0; k < offset_index_.size(); ++k) {
      const uint64_t at = kCsrOffsetsAt + 8 * offset_index_[k];
      ranges_.push_back(Range{at, at + 8, reinterpret_cast<uint8_t*>(&offset_value_[k]), nullptr});
    }
    boundary_ = neighbors_at_;
  }

  // Where the neighbours begin: every planned offset has arrived.
  void PlanRuns() {
    phase_ = Phase::kRuns;
    boundary_ = kNoBoundary;
    const uint64_t num_edges = counts_.num_edges;
    // A file whose arrays would end past any position fails its checks
    // anyway; nothing of it is captured.
    uint64_t eids_at = 0, eids_end = 0;
    const bool positions_ok = PositionOf(neighbors_at_, num_edges, &eids_at) &&
                              (!counts_.has_eids() || PositionOf(eids_at, num_edges, &eids_end));
    planned_.reserve(wanted_.size());
    for (uint64_t v : wanted_) {
      if (v >= counts_.num_vertices) break;
      const uint64_t begin = *Offset(v), end = *Offset(v + 1);
      const bool sound = positions_ok && begin <= end && end <= num_edges;
      planned_.push_back(Planned{v, begin, end, sound, {}, {}});
    }
    std::vector<Range> runs;
    for (Planned& p : planned_) {
      if (!p.captured || p.begin == p.end) continue;
      runs.push_back(
          Range{neighbors_at_ + 8 * p.begin, neighbors_at_ + 8 * p.end, nullptr, &p.neighbors});
      if (counts_.has_eids()) {
        runs.push_back(Range{eids_at + 8 * p.begin, eids_at + 8 * p.end, nullptr, &p.eids});
      }
    }
    std::sort(runs.begin(), runs.end(),
              [](const Range& a, const Range& b) { return a.start < b.start; });
    ranges_.insert(ranges_.end(), runs.begin(), runs.end());
  }

  enum class Phase { kHead, kOffsets, kRuns };

  std::vector<uint64_t> wanted_;  // ascending, distinct
  std::vector<uint8_t> window_;
  uint8_t head_[kCsrOffsetsAt] = {};
  Phase phase_ = Phase::kHead;
  uint64_t boundary_ = kCsrOffsetsAt;
  CsrCounts counts_;
  uint64_t neighbors_at_ = 0;
  std::vector<uint64_t> offset_index_, offset_value_;
  std::vector<Planned> planned_;  // not resized once ranges point into it
  std::vector<Range> ranges_;     // ascending by start
  size_t next_ = 0;               // first range not yet reached
  std::vector<size_t> active_;    // ranges reached but not finished
};

}  // namespace

const CsrNeighborhoods::Run* CsrNeighborhoods::Find(uint64_t vertex) const {
  auto it = std::lower_bound(runs_.begin(), runs_.end(), vertex,
                             [](const Run& r, uint64_t v) { return r.vertex < v; });
  return it != runs_.end() && it->vertex == vertex ? &*it : nullptr;
}

Result<CsrNeighborhoods> ReadCsrNeighborhoods(const fs::path& path,
                                              std::span<const uint64_t> vertices) {
  OMBRA_ASSIGN_OR_RETURN(OpenedCsr opened, OpenCsrFile(path, /*whole=*/false));
  Capture capture(vertices);
  OMBRA_ASSIGN_OR_RETURN(StreamedFile streamed, StreamCsrFile(opened, capture));
  OMBRA_ASSIGN_OR_RETURN(CsrLayout layout,
                         LocateCsrArrays(capture.head(streamed.length), streamed, path));
  // Located arrays lie inside the file, so every planned byte has arrived.
  const uint64_t* last =
      layout.counts.offset_count() == 0 ? nullptr : capture.Offset(layout.counts.num_vertices);
  OMBRA_RETURN_IF_ERROR(ValidateLastOffset(layout.counts, last));
  return CsrNeighborhoods(layout.counts, capture.TakeRuns());
}

}  // namespace ombra
