// Runs an operator tree to completion.
#pragma once

#include <vector>

#include "core/exec/operator.h"

namespace ombra {

// Opens the root, pulls every batch (empty ones included) in production
// order, then closes it. The first error is returned as it is and ends the
// run at once: the batches pulled so far are dropped and, after a failed
// Open or NextBatch, Close is not called.
Result<std::vector<BatchPtr>> ExecuteToBatches(PhysicalOperator& root, const ExecCtx& ctx);

}  // namespace ombra
