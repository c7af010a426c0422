#include "core/error.h"

#include <cerrno>
#include <cstring>

namespace ombra {

std::string Error::Render() const {
  std::string text = code_;
  text += ": ";
  text += message_;
  if (hint_) {
    text += "\nHint: ";
    text += *hint_;
  }
  return text;
}

Error OsError(int errnum) {
  char buf[256];
  // GNU strerror_r returns a pointer that may or may not be buf.
  const char* text = strerror_r(errnum, buf, sizeof buf);
  return Error(codes::kPlatform, std::string(text) + " (os error " + std::to_string(errnum) + ")");
}

Error LastOsError() {
  return OsError(errno);
}

}  // namespace ombra
