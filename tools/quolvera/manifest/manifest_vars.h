// Manifest variables: `${name}` in any string of the manifest is replaced,
// before the tables are read, by a `--define NAME=VALUE` of the command line,
// a `[vars]` entry, or `[product]`'s name, version or publisher; `$${` is a
// literal `${`. A `$` followed by anything but `{` (the installer's own
// `$INSTDIR`, `$0`, `$$`) is left as it is.
#pragma once

#include <toml++/toml.h>

#include <map>
#include <string>
#include <vector>

#include "errors.h"

namespace quolvera::tool {

// NAME -> VALUE, from `--define NAME=VALUE`; a value is used as it is.
using Defines = std::map<std::string, std::string>;

// Expands every string value of root in place. text is the manifest as
// parsed, file its name in messages: an unknown or malformed reference is a
// ManifestError at its own line and column. A define of `name`, `version` or
// `publisher` also replaces that [product] key. Returns warnings (a define
// that nothing uses).
std::vector<Warning> ExpandManifestVars(toml::table& root, const std::string& text, const std::string& file,
                                        const Defines& defines);

// Splits "NAME=VALUE" of the command line; throws UserError when NAME is no
// variable name.
std::pair<std::string, std::string> ParseDefine(const std::string& argument);

}  // namespace quolvera::tool
