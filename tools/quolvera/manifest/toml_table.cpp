// Strict, typed access to the manifest's TOML tables.
#include "toml_table.h"

#include <algorithm>
#include <stdexcept>

#include "codepage.h"

namespace quolvera::tool {
namespace {

SourcePos MakePos(const std::string& file, const toml::source_region& region) {
  return SourcePos{file, static_cast<int>(region.begin.line), static_cast<int>(region.begin.column)};
}

}  // namespace

// Gives typed access to one TOML table whose permitted keys are listed up front, and reports what
// is wrong in the manifest as a ManifestError with a position. The typed getters go through Get,
// which first checks the key against keys_ and then looks it up: an absent key gives an empty
// optional or a null pointer, while a value of the wrong type throws through Fail. Strings pass
// through Utf8Of, and those meant for the installer through TextOf as well. Neither the
// constructors nor the getters call RejectUnknownKeys, so the owner of the object has to. table_
// is a reference, so the toml::table must outlive this object.
size_t EditDistance(std::string_view a, std::string_view b) {
  // Only one row of the edit distance table is kept: row[j] is the number of edits that turn the
  // first i characters of a into the first j of b. For i = 0 that takes j insertions.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // diagonal carries the previous row's value at j - 1, which is already overwritten in row by
    // the time it is needed; this is why above is saved before row[j] changes.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t above = row[j];
      // The three candidates are a deletion, an insertion and a substitution, which is free when
      // the characters match. Swapped letters count twice: "nmae" against "name" gives 2.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string TypeName(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string:
      return "a string";
    case toml::node_type::integer:
      return "an integer";
    case toml::node_type::floating_point:
      return "a floating-point number";
    case toml::node_type::boolean:
      return "a boolean";
    case toml::node_type::array:
      return "an array";
    case toml::node_type::table:
      return "a table";
    case toml::node_type::date:
      return "a date";
    case toml::node_type::time:
      return "a time";
    case toml::node_type::date_time:
      return "a date-time";
    default:
      return "nothing";
  }
}

// The key views are copied into strings, so they need not live longer than this call; the table is
// not copied.
TomlTable::TomlTable(const toml::table& table, std::string what, const std::string& file,
                     std::initializer_list<std::string_view> keys)
    : table_(table), what_(std::move(what)), file_(file) {
  for (std::string_view k : keys) keys_.emplace_back(k);
}

TomlTable::TomlTable(const toml::table& table, std::string what, const std::string& file, std::vector<std::string> keys)
    : table_(table), what_(std::move(what)), file_(file), keys_(std::move(keys)) {}

SourcePos TomlTable::PosOf(const toml::node& node) const { return MakePos(file_, node.source()); }

// Searches by iteration because the position wanted is that of the key itself, not of its value. A
// key the table lacks yields the position of the table.
SourcePos TomlTable::KeyPos(std::string_view key) const {
  for (auto&& [k, v] : table_) {
    if (k.str() == key) return MakePos(file_, k.source());
  }
  return Pos();
}

void TomlTable::Fail(const toml::node& node, const std::string& message) const {
  throw ManifestError(PosOf(node), message);
}

void TomlTable::FailAtKey(std::string_view key, const std::string& message) const {
  throw ManifestError(KeyPos(key), message);
}

void TomlTable::RejectUnknownKeys() const {
  const toml::key* first = nullptr;
  for (auto&& [k, v] : table_) {
    if (std::find(keys_.begin(), keys_.end(), k.str()) != keys_.end()) continue;
    const toml::source_position at = k.source().begin;
    if (!first || at.line < first->source().begin.line ||
        (at.line == first->source().begin.line && at.column < first->source().begin.column)) {
      first = &k;
    }
  }
  if (!first) return;
  std::string message = "unknown key '" + std::string(first->str()) + "' in " + what_;
  if (keys_.empty()) {
    message += ", which takes no keys";
  } else {
    const std::string* closest = nullptr;
    size_t best = 3;  // suggest only near misses
    for (const std::string& k : keys_) {
      size_t d = EditDistance(first->str(), k);
      // With best starting at 3, a suggestion needs a distance of 2 or less; the strict comparison
      // keeps the key declared first when two are equally close.
      if (d < best) {
        best = d;
        closest = &k;
      }
    }
    if (closest) message += " (did you mean '" + *closest + "'?)";
    message += "; it takes:";
    for (size_t i = 0; i < keys_.size(); ++i) message += (i ? ", " : " ") + keys_[i];
  }
  throw ManifestError(MakePos(file_, first->source()), message);
}

// Throws a logic_error, not a ManifestError, because asking for an undeclared key is a mistake in
// the calling code and not in the manifest. It does so even when the table lacks the key, so the
// mistake shows with any input.
void TomlTable::CheckDeclared(std::string_view key) const {
  if (std::find(keys_.begin(), keys_.end(), key) == keys_.end()) {
    throw std::logic_error("key '" + std::string(key) + "' not declared for " + what_);
  }
}

const toml::node* TomlTable::Get(std::string_view key) const {
  CheckDeclared(key);
  return table_.get(key);
}

const toml::node& TomlTable::Require(std::string_view key) const {
  const toml::node* node = Get(key);
  // A missing key has no position of its own, so the error points at the table.
  if (!node) throw ManifestError(Pos(), what_ + " needs the key '" + std::string(key) + "'");
  return *node;
}

std::string TomlTable::Utf8Of(const toml::node& node, std::string_view what) const {
  // Fail does not return, so as_string() on the next line cannot be null. The other getters rely
  // on the same order of check and access.
  if (!node.is_string()) Fail(node, std::string(what) + " must be a string, not " + TypeName(node));
  std::string text(node.as_string()->get());
  // Texts are stored zero-terminated and paths are handed to the system as
  // C strings: a NUL would silently cut either short.
  if (text.find('\0') != std::string::npos) Fail(node, std::string(what) + " must not hold a NUL character");
  return text;
}

namespace {
thread_local TextForm manifest_text_form = TextForm::kAnsi;
}  // namespace

TextForm ManifestTextForm() { return manifest_text_form; }
ScopedTextForm::ScopedTextForm(TextForm form) : previous_(manifest_text_form) { manifest_text_form = form; }
ScopedTextForm::~ScopedTextForm() { manifest_text_form = previous_; }
AnsiText StoredText(std::string_view utf8) { return Utf8ToStored(utf8, manifest_text_form); }
std::string ShownText(std::string_view stored) { return StoredToUtf8(stored, manifest_text_form); }

std::string TomlTable::TextOf(const toml::node& node, std::string_view what) const {
  AnsiText ansi = StoredText(Utf8Of(node, what));
  if (!ansi.ok()) Fail(node, std::string(what) + ": " + ansi.problem);
  return ansi.text;
}

std::optional<std::string> TomlTable::Text(std::string_view key) const {
  const toml::node* node = Get(key);
  if (!node) return std::nullopt;
  return TextOf(*node, "'" + std::string(key) + "'");
}

std::string TomlTable::Text(std::string_view key, std::string fallback) const {
  std::optional<std::string> text = Text(key);
  // The fallback stands in only for an absent key: an empty string in the manifest stays empty,
  // and a value of the wrong type still throws. The fallback itself is not converted.
  return text ? *text : fallback;
}

std::string TomlTable::RequiredText(std::string_view key) const {
  Require(key);
  // Require has thrown if the key is absent, so the optional holds a value here.
  return *Text(key);
}

std::optional<std::string> TomlTable::Utf8(std::string_view key) const {
  const toml::node* node = Get(key);
  if (!node) return std::nullopt;
  return Utf8Of(*node, "'" + std::string(key) + "'");
}

std::optional<bool> TomlTable::Bool(std::string_view key) const {
  const toml::node* node = Get(key);
  if (!node) return std::nullopt;
  if (!node->is_boolean()) {
    Fail(*node, "'" + std::string(key) + "' must be a boolean (true or false), not " + TypeName(*node));
  }
  return node->as_boolean()->get();
}

bool TomlTable::Bool(std::string_view key, bool fallback) const {
  std::optional<bool> value = Bool(key);
  // Tests whether a value is present, not what it is: an explicit false wins over a fallback of
  // true.
  return value ? *value : fallback;
}

std::optional<int64_t> TomlTable::Integer(std::string_view key, int64_t min, int64_t max) const {
  const toml::node* node = Get(key);
  if (!node) return std::nullopt;
  if (!node->is_integer()) Fail(*node, "'" + std::string(key) + "' must be an integer, not " + TypeName(*node));
  int64_t value = node->as_integer()->get();
  // Both bounds are themselves allowed: with min 0 and max 10, the values 0 and 10 pass and 11
  // fails.
  if (value < min || value > max) {
    Fail(*node, "'" + std::string(key) + "' must lie between " + std::to_string(min) + " and " + std::to_string(max));
  }
  return value;
}

const toml::array* TomlTable::Array(std::string_view key) const {
  const toml::node* node = Get(key);
  if (!node) return nullptr;
  if (!node->is_array()) Fail(*node, "'" + std::string(key) + "' must be an array, not " + TypeName(*node));
  return node->as_array();
}

const toml::table* TomlTable::Table(std::string_view key) const {
  const toml::node* node = Get(key);
  if (!node) return nullptr;
  if (!node->is_table()) Fail(*node, "'" + std::string(key) + "' must be a table, not " + TypeName(*node));
  return node->as_table();
}

std::optional<std::string> TomlTable::Choice(std::string_view key,
                                             std::initializer_list<std::string_view> choices) const {
  const toml::node* node = Get(key);
  if (!node) return std::nullopt;
  std::string value = Utf8Of(*node, "'" + std::string(key) + "'");
  for (std::string_view c : choices) {
    if (value == c) return value;
  }
  std::string message = "'" + std::string(key) + "' must be one of";
  size_t i = 0;
  for (std::string_view c : choices) message += (i++ ? ", \"" : " \"") + std::string(c) + "\"";
  // Fail never returns, which is why the function can end without a return statement.
  Fail(*node, message + ", not \"" + value + "\"");
}

}  // namespace quolvera::tool
