// JSON output.
#include "json.h"

#include <cstdio>

namespace quolvera::tool {

// Builds a tree of JSON values and writes it out as indented text. An object keeps its keys and
// values in two parallel vectors, so Set appends to both, or replaces the value in place and
// leaves the key where it first stood. Push touches only the values and is therefore for arrays;
// the reference it returns can be invalidated by the next Push. Dump walks the tree recursively
// through DumpTo, which leaves every string and key to JsonQuote.
Json& Json::Push(Json value) {
  items_.push_back(std::move(value));
  return items_.back();
}

Json& Json::Set(const std::string& key, Json value) {
  for (size_t i = 0; i < keys_.size(); ++i) {
    if (keys_[i] == key) {
      items_[i] = std::move(value);
      return *this;
    }
  }
  keys_.push_back(key);
  items_.push_back(std::move(value));
  return *this;
}

const Json* Json::Find(const std::string& key) const {
  for (size_t i = 0; i < keys_.size(); ++i) {
    if (keys_[i] == key) return &items_[i];
  }
  return nullptr;
}

std::string JsonQuote(const std::string& text) {
  std::string out = "\"";
  // Iterating as unsigned char keeps UTF-8 bytes of 0x80 and above from looking like control
  // characters, so they pass through unescaped.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string Json::Dump() const {
  std::string out;
  DumpTo(out, 0);
  return out + "\n";
}

void Json::DumpTo(std::string& out, int indent) const {
  const std::string pad(static_cast<size_t>(indent + 2), ' ');
  switch (type_) {
    case Type::kNull:
      out += "null";
      return;
    case Type::kBool:
      // Booleans have no field of their own; the constructor stores them in number_ as 0 or 1.
      out += number_ ? "true" : "false";
      return;
    case Type::kNumber:
      out += std::to_string(number_);
      return;
    case Type::kString:
      out += JsonQuote(string_);
      return;
    case Type::kArray:
    case Type::kObject:
      break;
  }
  const bool object = type_ == Type::kObject;
  if (items_.empty()) {
    out += object ? "{}" : "[]";
    return;
  }
  // Arrays of plain values stay on one line.
  bool flat = !object;
  // Any nested array or object counts, even an empty one: [1, 2] stays on one line, while [1, []]
  // is spread over several.
  for (const Json& item : items_) flat = flat && item.type_ != Type::kArray && item.type_ != Type::kObject;
  if (flat) {
    out += "[";
    for (size_t i = 0; i < items_.size(); ++i) {
      if (i) out += ", ";
      items_[i].DumpTo(out, indent);
    }
    out += "]";
    return;
  }
  out += object ? "{\n" : "[\n";
  for (size_t i = 0; i < items_.size(); ++i) {
    out += pad;
    if (object) out += JsonQuote(keys_[i]) + ": ";
    items_[i].DumpTo(out, indent + 2);
    out += i + 1 < items_.size() ? ",\n" : "\n";
  }
  // The closing bracket goes back to the caller's indent, two spaces less than the members.
  out += std::string(static_cast<size_t>(indent), ' ') + (object ? "}" : "]");
}

}  // namespace quolvera::tool
