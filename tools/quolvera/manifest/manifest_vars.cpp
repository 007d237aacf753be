// Manifest variables, expanded in the parsed TOML tree before any table is
// read, so that every reader sees the final texts and every check (paths,
// versions, code page) applies to them.
//
// All new values are worked out before the first is stored: a variable's own
// text is read as written, and an escaped `$${` is never looked at twice.
#include "manifest_vars.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "toml_table.h"

namespace quolvera::tool {
namespace {

// The [product] keys that are variables of their own.
constexpr const char* kProductVars[] = {"name", "version", "publisher"};

bool IsProductVar(std::string_view name) {
  return std::find(std::begin(kProductVars), std::end(kProductVars), name) != std::end(kProductVars);
}

bool IsVarName(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '-'; });
}

// One piece of a text: a run of literal text, a reference, or a malformed one.
struct Piece {
  enum class Kind { kLiteral, kReference, kMalformed } kind;
  std::string text;   // the literal text, the variable's name, or what is wrong
  size_t offset = 0;  // where the piece starts in the scanned text
};

std::vector<Piece> Scan(std::string_view s) {
  std::vector<Piece> pieces;
  auto literal = [&](std::string_view text, size_t at) {
    if (pieces.empty() || pieces.back().kind != Piece::Kind::kLiteral) {
      pieces.push_back({Piece::Kind::kLiteral, "", at});
    }
    pieces.back().text += text;
  };
  for (size_t i = 0; i < s.size();) {
    if (s.compare(i, 3, "$${") == 0) {
      literal("${", i);
      i += 3;
    } else if (s.compare(i, 2, "${") == 0) {
      size_t close = s.find('}', i + 2);
      if (close == std::string_view::npos) {
        pieces.push_back({Piece::Kind::kMalformed, "'${' without a closing '}'", i});
        return pieces;
      }
      std::string name(s.substr(i + 2, close - i - 2));
      if (IsVarName(name)) {
        pieces.push_back({Piece::Kind::kReference, name, i});
      } else {
        pieces.push_back({Piece::Kind::kMalformed, "'${" + name + "}' names no variable", i});
      }
      i = close + 1;
    } else {
      literal(s.substr(i, 1), i);
      ++i;
    }
  }
  return pieces;
}

class Expander {
 public:
  Expander(toml::table& root, const std::string& text, const std::string& file, const Defines& defines)
      : root_(root), text_(text), file_(file), defines_(defines) {
    if (text_.rfind("\xEF\xBB\xBF", 0) == 0) line_starts_[0] = 3;  // the parser reads past a byte-order mark
    for (size_t i = 0; i < text_.size(); ++i) {
      if (text_[i] == '\n') line_starts_.push_back(i + 1);
    }
  }

  std::vector<Warning> Run() {
    ReadVarsTable();
    product_ = root_["product"].as_table();
    std::vector<std::pair<toml::value<std::string>*, std::string>> changes;
    CollectChanges(root_, changes);
    for (auto& [value, text] : changes) value->get() = std::move(text);
    ApplyProductDefines();
    std::vector<Warning> warnings;
    for (const auto& [name, value] : defines_) {
      if (!used_.count(name)) {
        warnings.push_back(
            {SourcePos{file_, 0, 0}, "--define " + name + " is used nowhere: no ${" + name + "} in the manifest"});
      }
    }
    return warnings;
  }

 private:
  void ReadVarsTable() {
    toml::node* node = root_.get("vars");
    if (!node) return;
    if (!node->is_table()) Fail(*node, "'vars' must be a table of texts, not " + TypeName(*node));
    vars_ = node->as_table();
    for (auto&& [key, value] : *vars_) {
      SourcePos at{file_, static_cast<int>(key.source().begin.line), static_cast<int>(key.source().begin.column)};
      if (!IsVarName(key.str())) {
        throw ManifestError(at, "'" + std::string(key.str()) + "' is no variable name (letters, digits, '_' and '-')");
      }
      if (IsProductVar(key.str())) {
        throw ManifestError(at, "'" + std::string(key.str()) + "' is [product]'s own: set it there, or with --define " +
                                    std::string(key.str()) + "=VALUE");
      }
      if (!value.is_string())
        Fail(value, "[vars] " + std::string(key.str()) + " must be a string, not " + TypeName(value));
    }
  }

  void CollectChanges(toml::node& node, std::vector<std::pair<toml::value<std::string>*, std::string>>& changes) {
    if (toml::table* table = node.as_table()) {
      for (auto&& [key, value] : *table) CollectChanges(value, changes);
    } else if (toml::array* array = node.as_array()) {
      for (toml::node& element : *array) CollectChanges(element, changes);
    } else if (toml::value<std::string>* text = node.as_string()) {
      if (text->get().find("${") != std::string::npos) changes.emplace_back(text, Expand(*text));
    }
  }

  std::string Expand(const toml::value<std::string>& node) {
    std::string out;
    std::vector<Piece> pieces = Scan(node.get());
    for (size_t i = 0; i < pieces.size(); ++i) {
      const Piece& p = pieces[i];
      if (p.kind == Piece::Kind::kLiteral) {
        out += p.text;
      } else if (p.kind == Piece::Kind::kMalformed) {
        throw ManifestError(PieceAt(node, i), p.text + "; write $${ for a '${' of its own");
      } else {
        out += Resolve(p.text, node, i);
      }
    }
    return out;
  }

  std::string Resolve(const std::string& name, const toml::node& where, size_t piece) {
    if (auto define = defines_.find(name); define != defines_.end()) {
      used_.insert(name);
      return define->second;
    }
    if (auto known = resolved_.find(name); known != resolved_.end()) return known->second;
    if (std::find(resolving_.begin(), resolving_.end(), name) != resolving_.end()) {
      std::string chain;
      for (const std::string& n : resolving_) chain += n + " -> ";
      throw ManifestError(PieceAt(where, piece), "${" + name + "} refers to itself: " + chain + name);
    }
    toml::node* node = vars_ ? vars_->get(name) : nullptr;
    if (!node && product_ && IsProductVar(name)) node = product_->get(name);
    if (!node) throw ManifestError(PieceAt(where, piece), UnknownMessage(name));
    if (!node->is_string()) Fail(*node, "'" + name + "' must be a string, not " + TypeName(*node));
    resolving_.push_back(name);
    std::string value = Expand(*node->as_string());
    resolving_.pop_back();
    resolved_.emplace(name, value);
    return value;
  }

  std::string UnknownMessage(const std::string& name) const {
    std::vector<std::string> known;
    for (const auto& [n, v] : defines_) known.push_back(n);
    if (vars_) {
      for (auto&& [key, value] : *vars_) known.emplace_back(key.str());
    }
    if (product_) {
      for (const char* n : kProductVars) {
        if (product_->contains(n)) known.emplace_back(n);
      }
    }
    std::sort(known.begin(), known.end());
    known.erase(std::unique(known.begin(), known.end()), known.end());
    std::string message = "unknown variable ${" + name + "}";
    const std::string* closest = nullptr;
    size_t best = 3;  // suggest only near misses
    for (const std::string& k : known) {
      if (size_t d = EditDistance(name, k); d < best) {
        best = d;
        closest = &k;
      }
    }
    if (closest) message += " (did you mean ${" + *closest + "}?)";
    message += "; define it in [vars] or with --define " + name + "=VALUE";
    if (!known.empty()) {
      message += "; known:";
      for (size_t i = 0; i < known.size(); ++i) message += (i ? ", " : " ") + known[i];
    }
    return message;
  }

  // A define of one of [product]'s own variables is that key's value.
  void ApplyProductDefines() {
    if (!product_) return;
    for (const char* name : kProductVars) {
      auto define = defines_.find(name);
      if (define == defines_.end()) continue;
      used_.insert(name);
      if (toml::node* node = product_->get(name); node && node->is_string()) {
        node->as_string()->get() = define->second;  // errors about it still point at the manifest's key
      } else {
        product_->insert_or_assign(name, define->second);
      }
    }
  }

  [[noreturn]] void Fail(const toml::node& node, const std::string& message) const {
    throw ManifestError(
        SourcePos{file_, static_cast<int>(node.source().begin.line), static_cast<int>(node.source().begin.column)},
        message);
  }

  // Where the piece-th piece of a string value is written: the same scan of
  // the value as written in the file finds it there (escapes of TOML's
  // basic strings do not touch '$', '{' or '}'); a value written with
  // \u escapes for them is reported at its start.
  SourcePos PieceAt(const toml::node& node, size_t piece) const {
    const toml::source_region& region = node.source();
    SourcePos start{file_, static_cast<int>(region.begin.line), static_cast<int>(region.begin.column)};
    size_t begin = OffsetOf(region.begin), end = OffsetOf(region.end);
    if (begin >= end || end > text_.size()) return start;
    std::vector<Piece> raw = Scan(std::string_view(text_).substr(begin, end - begin));
    std::vector<Piece> value = Scan(node.as_string()->get());
    // Count the references before the wanted one, then find as many in the raw text.
    size_t wanted = 0;
    for (size_t i = 0; i < piece; ++i) wanted += value[i].kind != Piece::Kind::kLiteral;
    for (const Piece& p : raw) {
      if (p.kind == Piece::Kind::kLiteral) continue;
      if (wanted-- == 0) return PosAt(begin + p.offset);
    }
    return start;
  }

  // Lines and columns count from 1; columns count characters, as the TOML parser's do.
  size_t OffsetOf(const toml::source_position& pos) const {
    if (pos.line == 0 || pos.line > line_starts_.size()) return text_.size();
    size_t at = line_starts_[pos.line - 1];
    for (size_t column = 1; column < pos.column && at < text_.size(); ++column) {
      do ++at;
      while (at < text_.size() && (static_cast<unsigned char>(text_[at]) & 0xC0) == 0x80);
    }
    return at;
  }

  SourcePos PosAt(size_t offset) const {
    size_t line = std::upper_bound(line_starts_.begin(), line_starts_.end(), offset) - line_starts_.begin();
    int column = 1;
    for (size_t i = line_starts_[line - 1]; i < offset; ++i) {
      column += (static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80;
    }
    return SourcePos{file_, static_cast<int>(line), column};
  }

  toml::table& root_;
  const std::string& text_;
  const std::string& file_;
  const Defines& defines_;
  std::vector<size_t> line_starts_{0};
  toml::table* vars_ = nullptr;
  toml::table* product_ = nullptr;
  std::map<std::string, std::string> resolved_;
  std::vector<std::string> resolving_;
  std::set<std::string> used_;
};

}  // namespace

std::vector<Warning> ExpandManifestVars(toml::table& root, const std::string& text, const std::string& file,
                                        const Defines& defines) {
  return Expander(root, text, file, defines).Run();
}

std::pair<std::string, std::string> ParseDefine(const std::string& argument) {
  size_t equals = argument.find('=');
  std::string name = argument.substr(0, equals);
  if (equals == std::string::npos || !IsVarName(name)) {
    throw UserError("--define " + argument + ": write NAME=VALUE, NAME of letters, digits, '_' and '-'");
  }
  return {name, argument.substr(equals + 1)};
}

}  // namespace quolvera::tool
