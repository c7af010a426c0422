// A leaf that replays a fixed list of batches.
#pragma once

#include <vector>

#include "core/exec/operator.h"

namespace ombra {

// Open rewinds; Close rewinds and keeps the batches, so a reopened source
// replays them from the first. Neither fails.
class BatchSourceOperator final : public PhysicalOperator {
 public:
  explicit BatchSourceOperator(std::vector<BatchPtr> batches) : batches_(std::move(batches)) {}

  Status Open(const ExecCtx& ctx) override;
  Result<BatchPtr> NextBatch() override;
  Status Close() override;

 private:
  std::vector<BatchPtr> batches_;
  size_t cursor_ = 0;  // index of the next batch to hand out
  bool opened_ = false;
};

// The next_batch of a leaf holding its batches: refused unless opened, then
// each batch once, then the end of the stream on every later call.
Result<BatchPtr> NextHeldBatch(bool opened, const std::vector<BatchPtr>& batches, size_t* cursor);

}  // namespace ombra
