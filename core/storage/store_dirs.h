// Listing the store directories under "nodes" or "edges".
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"

namespace ombra {

// The names of the directory's own subdirectories, as UTF-8 text (invalid
// bytes as U+FFFD), sorted bytewise. An entry's type is taken without
// following symbolic links, so a link to a directory is not listed. A path
// that is not a directory lists as empty. Names are not checked against the
// local name rule and need not hold a manifest.
Result<std::vector<std::string>> ListStoreDirs(const std::filesystem::path& dir);

}  // namespace ombra
