// JSON writing: compact or pretty (two-space) text from an ordered document.
// Keys keep insertion order, so each writer states its key order once.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace ombra::json {

using OrderedJson = nlohmann::ordered_json;

// No whitespace outside strings, no trailing line feed.
std::string DumpCompact(const OrderedJson& doc);
// Two-space indentation, one trailing line feed.
std::string DumpPretty(const OrderedJson& doc);

}  // namespace ombra::json
