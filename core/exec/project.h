// Selects and orders columns by name.
#pragma once

#include <string>
#include <vector>

#include "core/exec/operator.h"

namespace ombra {

class ProjectOperator final : public PhysicalOperator {
 public:
  // A name may repeat (its column repeats); no names gives batches without
  // columns that keep the input's row count.
  ProjectOperator(OperatorPtr input, std::vector<std::string> columns)
      : input_(std::move(input)), columns_(std::move(columns)) {}

  Status Open(const ExecCtx& ctx) override { return input_->Open(ctx); }
  // Shares the input's column data; nothing is copied.
  Result<BatchPtr> NextBatch() override;
  Status Close() override { return input_->Close(); }

 private:
  OperatorPtr input_;
  std::vector<std::string> columns_;  // output order
};

}  // namespace ombra
