// The tool's error types.
#include "errors.h"

namespace quolvera::tool {

// Builds the text that places a manifest error; a line of 0 or less means only the file is known.
std::string SourcePos::ToString() const {
  if (line <= 0) return file;
  return file + ":" + std::to_string(line) + ":" + std::to_string(column);
}

// The base class is initialised first, so pos is still intact when ToString reads it.
ManifestError::ManifestError(SourcePos pos, const std::string& message)
    : std::runtime_error(pos.ToString() + ": " + message), pos_(std::move(pos)), message_(message) {}

}  // namespace quolvera::tool
