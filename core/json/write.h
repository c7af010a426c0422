// JSON writing: compact or pretty (two-space) text from an ordered document.
// Keys keep insertion order, so each writer states its key order once.
//
// AppendString is for writers that lay out a hot document by hand (the store
// manifests): the same string form the dumps use, without a document tree.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace ombra::json {

using OrderedJson = nlohmann::ordered_json;

// No whitespace outside strings, no trailing line feed.
std::string DumpCompact(const OrderedJson& doc);
// Two-space indentation, one trailing line feed.
std::string DumpPretty(const OrderedJson& doc);

// Appends `text` as a JSON string, byte for byte what the dumps above write
// for it: '"' and '\\' escaped, \b \t \n \f \r, other controls below U+0020
// as \u00xx (lower-case hex), everything else as itself in UTF-8.
void AppendString(std::string& out, std::string_view text);

}  // namespace ombra::json
