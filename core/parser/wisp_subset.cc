#include "core/parser/wisp_subset.h"

#include <algorithm>
#include <string>

#include "core/parser/white_space.h"

namespace ombra {
namespace {

constexpr std::string_view kMatch = "MATCH ";
constexpr std::string_view kReturn = " RETURN ";

char AsciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Whether `keyword` (upper case) stands at text[at], ASCII letters compared
// upper-cased and every other byte as it is. Working in place is the same as
// searching an upper-cased copy of the text, without the copy.
bool KeywordAt(std::string_view text, size_t at, std::string_view keyword) {
  if (text.size() - at < keyword.size()) return false;
  for (size_t i = 0; i < keyword.size(); ++i) {
    if (AsciiUpper(text[at + i]) != keyword[i]) return false;
  }
  return true;
}

// The first offset of `keyword`, which starts with a space; npos if none.
// Each candidate space is looked at once, so the search is linear.
size_t FindKeyword(std::string_view text, std::string_view keyword) {
  for (size_t at = text.find(' '); at != std::string_view::npos; at = text.find(' ', at + 1)) {
    if (KeywordAt(text, at, keyword)) return at;
  }
  return std::string_view::npos;
}

// "(" variable ":" label [":" ...] ")", white space around it already gone.
std::optional<std::string> ClassLabel(std::string_view pattern) {
  if (pattern.size() < 2 || pattern.front() != '(' || pattern.back() != ')') return std::nullopt;
  std::string_view inside = pattern.substr(1, pattern.size() - 2);
  const size_t first = inside.find(':');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view rest = inside.substr(first + 1);
  std::string_view label = TrimWhiteSpace(rest.substr(0, rest.find(':')));
  if (label.empty()) return std::nullopt;
  return std::string(label);
}

// Splits at every ","; trimmed, empty pieces dropped.
std::vector<std::string> ReturnItems(std::string_view list) {
  std::vector<std::string> items;
  items.reserve(static_cast<size_t>(std::count(list.begin(), list.end(), ',')) + 1);
  while (true) {
    const size_t comma = list.find(',');
    std::string_view item = TrimWhiteSpace(list.substr(0, comma));
    if (!item.empty()) items.emplace_back(item);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return items;
}

}  // namespace

Error ParserError(std::string_view reason, size_t start, size_t end) {
  std::string message(reason);
  message += " at " + std::to_string(start) + ".." + std::to_string(end);
  return Error(codes::kWispSyntax, std::move(message), kWispHint);
}

Result<ParsedQuery> ParseWispSubset(std::string_view text) {
  const std::string_view t = TrimWhiteSpace(text);
  if (!KeywordAt(t, 0, kMatch)) return ParserError("expected MATCH", 0, 5);
  const size_t b = FindKeyword(t, kReturn);
  if (b == std::string_view::npos) return ParserError("expected RETURN clause", t.size(), t.size());
  // b is 5 when RETURN follows MATCH's own space: no pattern at all, shown as
  // the empty span right after MATCH.
  const size_t pattern_start = std::min(kMatch.size(), b);
  std::optional<std::string> label;
  if (b > pattern_start)
    label = ClassLabel(TrimWhiteSpace(t.substr(pattern_start, b - pattern_start)));
  if (!label) return ParserError("expected node pattern with class", pattern_start, b);
  const size_t list_start = b + kReturn.size();
  ParsedQuery query;
  query.class_label = std::move(*label);
  query.return_items = ReturnItems(t.substr(list_start));
  if (query.return_items.empty()) {
    return ParserError("RETURN clause must contain at least one expression", list_start, t.size());
  }
  return query;
}

Result<std::optional<ParseDiagnostic>> ParseDiagnosticOf(std::string_view text) {
  Result<ParsedQuery> parsed = ParseWispSubset(text);
  if (parsed.ok()) return std::optional<ParseDiagnostic>();
  const Error& error = parsed.error();
  return std::optional<ParseDiagnostic>(
      ParseDiagnostic{error.code(), error.message(), std::nullopt, std::nullopt, error.hint()});
}

}  // namespace ombra
