// The extension rule that turns a caller's text into a bundle path.
#pragma once

#include <filesystem>
#include <string_view>

namespace ombra {

// "g" -> "g.ombr", "g.db" -> "g.ombr", "g.OMBR" -> "g.ombr", "g.ombr" stays.
// A text without a last name component ("", ".", "..", "/", "a/..") is
// returned unchanged; BundleNameOf tells such paths apart.
std::filesystem::path NormalizeBundlePath(std::string_view text);

// False when the path has no last name component of its own, so that using
// it would turn the current, parent or root directory into a bundle.
bool HasBundleName(const std::filesystem::path& path);

}  // namespace ombra
