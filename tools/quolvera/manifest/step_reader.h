// Raw steps of the manifest: a table { op = "...", label = "...", <named
// parameters> } becomes a Step through the instruction set's table.
#pragma once

#include <toml++/toml.h>

#include <filesystem>
#include <string>
#include <vector>

#include "errors.h"
#include "step.h"
#include "toml_table.h"

namespace quolvera::tool {

struct StepContext {
  std::string file;                // the manifest's name, for positions
  std::filesystem::path base_dir;  // relative source paths start here
  std::vector<Warning>* warnings;
};

// The pseudo-op that writes any opcode and parameter words as given, for
// tests of the stub's handling of invalid instructions.
constexpr std::string_view kRawOpName = "raw";

script::Step ReadStep(const toml::table& table, const StepContext& context, const std::string& where);

// node must be an array of step tables; where names it in messages ("hooks.init").
script::StepList ReadSteps(const toml::node& node, const StepContext& context, const std::string& where);

// Seconds since 1970 of a TOML date-time with an offset; throws a ManifestError otherwise.
int64_t UnixSecondsOf(const toml::node& node, const std::string& file, const std::string& what);

// The last write time of a file, as a FILETIME.
uint64_t FiletimeOfFile(const std::filesystem::path& path);

// Hex digits ("01 ff 7a"; blanks, ':' and '-' between bytes) as bytes; at most 1024.
std::vector<uint8_t> ParseHexBytes(const TomlTable& table, const toml::node& node);

// Warns at pos when text uses a $-name the stub does not know, or is longer
// than the stub's text buffers hold.
void CheckExpansion(const std::string& text, const SourcePos& pos, std::vector<Warning>* warnings);

}  // namespace quolvera::tool
