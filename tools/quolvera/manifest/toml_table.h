// Strict reading of one TOML table of the manifest: every key it may hold is
// declared up front, a key that is not is an error, and every value is
// checked for its type. Errors carry the manifest's name, line and column.
#pragma once

#include <toml++/toml.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codepage.h"
#include "errors.h"

namespace quolvera::tool {

// "a string", "an integer", ... for messages.
std::string TypeName(const toml::node& node);

// The number of one-character edits from a to b, to suggest near misses.
size_t EditDistance(std::string_view a, std::string_view b);

// The text form of the installer whose manifest this thread is reading: how
// Text() and StoredText() store texts. The manifest reader sets it from
// [build] text for the whole reading (ScopedTextForm); ANSI otherwise.
TextForm ManifestTextForm();
class ScopedTextForm {
 public:
  explicit ScopedTextForm(TextForm form);
  ~ScopedTextForm();
  ScopedTextForm(const ScopedTextForm&) = delete;
  ScopedTextForm& operator=(const ScopedTextForm&) = delete;

 private:
  TextForm previous_;
};
// A manifest text (UTF-8) as the installer being read stores it, and back.
AnsiText StoredText(std::string_view utf8);
std::string ShownText(std::string_view stored);

class TomlTable {
 public:
  // what names the table in messages, e.g. "[[component.files]]".
  TomlTable(const toml::table& table, std::string what, const std::string& file,
            std::initializer_list<std::string_view> keys);
  TomlTable(const toml::table& table, std::string what, const std::string& file, std::vector<std::string> keys);

  const toml::table& table() const { return table_; }
  const std::string& what() const { return what_; }
  const std::string& file() const { return file_; }
  SourcePos Pos() const { return PosOf(table_); }
  SourcePos PosOf(const toml::node& node) const;
  SourcePos KeyPos(std::string_view key) const;
  [[noreturn]] void Fail(const toml::node& node, const std::string& message) const;
  [[noreturn]] void FailAtKey(std::string_view key, const std::string& message) const;

  // Throws at the first key (in file order) that was not declared, naming the
  // declared ones and the closest of them.
  void RejectUnknownKeys() const;

  const toml::node* Get(std::string_view key) const;
  bool Has(std::string_view key) const { return Get(key) != nullptr; }
  const toml::node& Require(std::string_view key) const;  // "missing key" when absent

  // A text stored in the installer: UTF-8 in the manifest, in ManifestTextForm() here.
  std::optional<std::string> Text(std::string_view key) const;
  std::string Text(std::string_view key, std::string fallback) const;
  std::string RequiredText(std::string_view key) const;
  // A string used as it is (file paths on the build machine).
  std::optional<std::string> Utf8(std::string_view key) const;
  std::optional<bool> Bool(std::string_view key) const;
  bool Bool(std::string_view key, bool fallback) const;
  std::optional<int64_t> Integer(std::string_view key, int64_t min, int64_t max) const;
  const toml::array* Array(std::string_view key) const;
  const toml::table* Table(std::string_view key) const;
  // A string that must be one of choices.
  std::optional<std::string> Choice(std::string_view key, std::initializer_list<std::string_view> choices) const;

  // The same checks for a node that is not a direct value of this table (an
  // array element): `what` names it in messages.
  std::string TextOf(const toml::node& node, std::string_view what) const;
  std::string Utf8Of(const toml::node& node, std::string_view what) const;

 private:
  void CheckDeclared(std::string_view key) const;
  const toml::table& table_;
  std::string what_;
  std::string file_;
  std::vector<std::string> keys_;
};

}  // namespace quolvera::tool
