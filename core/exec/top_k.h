// Orders each input batch on its own by one UInt64 column, ascending, and
// keeps a window of it.
#pragma once

#include <optional>
#include <string>

#include "core/exec/operator.h"

namespace ombra {

class TopKOperator final : public PhysicalOperator {
 public:
  // The window is rows [skip, skip + limit) of the ordered batch, clipped to
  // the batch; without a limit it runs to the batch's end.
  TopKOperator(OperatorPtr input, std::string column, uint64_t skip, std::optional<uint64_t> limit)
      : input_(std::move(input)), column_(std::move(column)), skip_(skip), limit_(limit) {}

  Status Open(const ExecCtx& ctx) override { return input_->Open(ctx); }
  // One batch out per batch in, also when the window is empty; the schema
  // is unchanged and the rows are gathered with one take.
  Result<BatchPtr> NextBatch() override;
  Status Close() override { return input_->Close(); }

 private:
  OperatorPtr input_;
  std::string column_;
  uint64_t skip_;
  std::optional<uint64_t> limit_;
};

}  // namespace ombra
