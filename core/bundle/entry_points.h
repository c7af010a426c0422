// The bundle unit as the module offers it, where a module function is more
// than one call of bundle.h: open_database and native_engine_version.
// create_bundle and open_bundle are CreateBundle and OpenBundle themselves.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace ombra {

// What an EngineHandle holds: two texts, no open file and no lock.
struct DatabaseHandle {
  std::string path;  // the bundle's display path
  std::string mode;  // "r" or "rw"
};

// The mode when the caller names none.
inline constexpr std::string_view kDefaultDatabaseMode = "rw";

// Checks the mode ("OMB-9007" unless "r" or "rw") before anything looks at
// the disk, then opens the bundle with every check of OpenBundle. The disk
// is never changed, whatever the mode.
Result<DatabaseHandle> OpenDatabase(std::string_view path_text,
                                    const std::optional<std::string>& mode);

// The engine's version, the package version the build was made from.
Result<std::string> NativeEngineVersion();

}  // namespace ombra
