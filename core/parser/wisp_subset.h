// The Wisp query subset: one node pattern with a class label and a list of
// return items,
//
//   MATCH (variable:Label) RETURN item, item, ...
//
// read by a fixed sequence of text checks rather than a tokenizer. The text
// is first trimmed of Unicode white space at both ends (white_space.h); every
// position below is a byte offset into that trimmed text T. Keywords are
// matched on a copy of T whose ASCII letters are upper-cased, so a multi-byte
// character never moves an offset; every kept piece is cut from T itself.
//
// Each failure is a "WP-2001" error whose message ends in " at start..end"
// (start inclusive, end exclusive) and whose hint is always the same:
//
//   "expected MATCH"                    0..5, whatever the length of T
//   "expected RETURN clause"            |T|..|T|, no " RETURN " in T
//   "expected node pattern with class"  6..b, b the offset of the first
//                                       " RETURN "; 5..5 when that is the
//                                       space right after MATCH
//   "RETURN clause must contain at least one expression"   b+8..|T|
//
// "expected MATCH" keeps its fixed span even when T is shorter than 5 bytes:
// tools read the span from the message, which is fixed text. Every other
// span lies inside T. Parsing is linear in the length of the text. Items are
// not validated; anything else of the query language ends up inside the
// label or an item, or fails one of the checks.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace ombra {

inline constexpr const char kWispHint[] =
    "check the token near the highlighted span against the Wisp grammar";

struct ParsedQuery {
  std::string kind = "match_return";      // the subset's only form
  std::string class_label;                // trimmed, letter case as written
  std::vector<std::string> return_items;  // trimmed, in order, none empty, at least one
};

// A parse failure as data. The span is only carried inside `message`, so
// both span fields are always absent.
struct ParseDiagnostic {
  std::string code;
  std::string message;
  std::optional<size_t> span_start;
  std::optional<size_t> span_end;
  std::optional<std::string> hint;
};

// "WP-2001": reason + " at " + start + ".." + end, with the hint.
Error ParserError(std::string_view reason, size_t start, size_t end);

Result<ParsedQuery> ParseWispSubset(std::string_view text);

// No record when the text parses, else the parse error as a record. Never an
// error itself: a query error is data here.
Result<std::optional<ParseDiagnostic>> ParseDiagnosticOf(std::string_view text);

}  // namespace ombra
