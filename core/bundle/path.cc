#include "core/bundle/path.h"

#include <string>

namespace ombra {
namespace {

// The last name component, ignoring trailing separators; empty when there
// is none.
std::string_view LastName(std::string_view text, size_t* name_start) {
  size_t end = text.size();
  while (end > 0 && text[end - 1] == '/') --end;
  const size_t slash = text.substr(0, end).rfind('/');
  const size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  std::string_view name = text.substr(start, end - start);
  *name_start = start;
  if (name == "." || name == "..") return {};
  return name;
}

}  // namespace

std::filesystem::path NormalizeBundlePath(std::string_view text) {
  size_t name_start = 0;
  std::string_view name = LastName(text, &name_start);
  if (name.empty()) return std::filesystem::path(std::string(text));
  // The extension follows the last dot; a leading dot does not start one.
  size_t dot = name.rfind('.');
  bool has_extension = dot != std::string_view::npos && dot != 0;
  if (has_extension && name.substr(dot + 1) == "ombr")
    return std::filesystem::path(std::string(text));
  std::string_view stem = has_extension ? name.substr(0, dot) : name;
  std::string result(text.substr(0, name_start));
  result += stem;
  result += ".ombr";
  return std::filesystem::path(result);
}

bool HasBundleName(const std::filesystem::path& path) {
  size_t unused;
  return !LastName(path.native(), &unused).empty();
}

}  // namespace ombra
