// Running a plan document against a bundle.
#pragma once

#include <arrow/buffer.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace ombra {

// Parses the plan, builds its operator tree, runs it at the snapshot and
// returns nothing when no batch came out, otherwise one Arrow IPC stream of
// every batch in production order. Everything is released before returning;
// nothing on disk changes.
Result<std::vector<std::shared_ptr<arrow::Buffer>>> ExecutePlan(
    std::string_view bundle_path, std::string plan_json, std::optional<uint64_t> snapshot_lsn);

}  // namespace ombra
