// Shared text forms: UTF-8 checks, the display text of a path and the quoted
// form of a value used in messages.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace ombra {

bool IsValidUtf8(std::string_view bytes);

// Bytes that are not valid UTF-8 become U+FFFD, one per maximal invalid
// subsequence, so the result is always valid UTF-8.
std::string LossyUtf8(std::string_view bytes);

// How a path is shown in messages and returned to Python.
std::string DisplayPath(const std::filesystem::path& path);

// Double-quoted, with \\ \" \t \r \n \0 escaped and any other control or
// unprintable character as \u{hex}.
std::string Quoted(std::string_view text);

}  // namespace ombra
