// A leaf that reads one node store: Open loads every chunk at the run's
// snapshot and NextBatch hands the batches out in store order.
#pragma once

#include <vector>

#include "core/exec/operator.h"
#include "core/storage/node_store.h"

namespace ombra {

class NodeScanOperator final : public PhysicalOperator {
 public:
  explicit NodeScanOperator(NodeStore store) : store_(std::move(store)) {}

  // Reloads from disk on every call, dropping what an earlier Open loaded.
  // Store errors pass through unchanged. A stream that does not decode is
  // "OMB-6001"; every batch is validated in full before anything reads it,
  // since chunk files may be damaged. A failure leaves `opened` as it was
  // and keeps the batches decoded before it.
  Status Open(const ExecCtx& ctx) override;
  Result<BatchPtr> NextBatch() override;
  // Drops the batches; never fails.
  Status Close() override;

 private:
  NodeStore store_;
  std::vector<BatchPtr> batches_;  // as decoded, chunk by chunk
  size_t cursor_ = 0;
  bool opened_ = false;
};

}  // namespace ombra
