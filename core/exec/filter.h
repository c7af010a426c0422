// Keeps the rows whose UInt64 column equals a constant.
#pragma once

#include <string>

#include "core/exec/operator.h"

namespace ombra {

class FilterOperator final : public PhysicalOperator {
 public:
  // The filter owns `input` from here on.
  static OperatorPtr EqU64(OperatorPtr input, std::string column, uint64_t value);

  Status Open(const ExecCtx& ctx) override { return input_->Open(ctx); }
  // Each input batch comes out with the matching rows in input order, also
  // when none matches; a null never matches.
  Result<BatchPtr> NextBatch() override;
  Status Close() override { return input_->Close(); }

 private:
  FilterOperator(OperatorPtr input, std::string column, uint64_t value)
      : input_(std::move(input)), column_(std::move(column)), value_(value) {}

  OperatorPtr input_;
  std::string column_;
  uint64_t value_;
};

}  // namespace ombra
