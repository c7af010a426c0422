// Drives an operator tree call by call, so that tests can see the lifecycle
// rules that no plan run reaches: a pull before Open or after Close,
// reopening, the count after an input error, and the driver never closing
// after a failure. Not part of the module's public surface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace ombra {

// `steps` is a space-separated list of "open", "next", "close" and "drive".
// Each step adds one line: "ok", "batch N" (N rows), "end", or the rendered
// error. "drive" runs the driver on the tree and reports every call it made
// ("open ok", "next batch 2", "next end", "close ok", or the call with its
// error), then "=> N batches" or "=> failed". Plan errors are returned as
// they are; an unknown step is "OMB-6020".
Result<std::vector<std::string>> RunOperatorSteps(std::string_view bundle_path,
                                                  std::string plan_json, std::string_view steps,
                                                  std::optional<uint64_t> snapshot_lsn);

}  // namespace ombra
