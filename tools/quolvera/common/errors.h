// The errors the publisher's tool reports. Each module throws its own kind;
// the command line catches them by type and turns them into exit code 1.
#pragma once

#include <stdexcept>
#include <string>

namespace quolvera::tool {

// A place in a manifest (lines and columns count from 1).
struct SourcePos {
  std::string file;
  int line = 0;
  int column = 0;
  std::string ToString() const;  // "file:line:column", or "file" when the place is unknown
};

// Something wrong in the manifest or in what it names: the message says what,
// pos where.
class ManifestError : public std::runtime_error {
 public:
  ManifestError(SourcePos pos, const std::string& message);
  const SourcePos& pos() const { return pos_; }
  const std::string& message() const { return message_; }

 private:
  SourcePos pos_;
  std::string message_;
};

// A user error without a manifest place: an unreadable stub, a file that is
// no installer, an extraction that would leave its directory.
class UserError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A warning about a manifest: the build goes on.
struct Warning {
  SourcePos pos;
  std::string message;
};

}  // namespace quolvera::tool
