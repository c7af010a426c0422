#include "core/storage/store_dirs.h"

#include <algorithm>
#include <system_error>

#include "core/util/text.h"

namespace ombra {
namespace fs = std::filesystem;

Result<std::vector<std::string>> ListStoreDirs(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return names;
  fs::directory_iterator it(dir, ec);
  if (ec) return OsError(ec.value());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::file_status own = it->symlink_status(ec);
    if (ec) return OsError(ec.value());
    if (fs::is_directory(own)) names.push_back(LossyUtf8(it->path().filename().native()));
  }
  if (ec) return OsError(ec.value());
  std::sort(names.begin(), names.end());  // std::string compares bytewise
  return names;
}

}  // namespace ombra
