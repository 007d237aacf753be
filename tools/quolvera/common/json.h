// A small JSON value for `inspect --json`: objects keep the order their keys
// were added in, so the output is stable and reads in the same order as the
// text report.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quolvera::tool {

class Json {
 public:
  enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };

  Json() = default;
  Json(std::nullptr_t) {}
  Json(bool value) : type_(Type::kBool), number_(value) {}
  Json(int value) : type_(Type::kNumber), number_(value) {}
  Json(int64_t value) : type_(Type::kNumber), number_(value) {}
  Json(uint64_t value) : type_(Type::kNumber), number_(static_cast<int64_t>(value)) {}
  Json(uint32_t value) : type_(Type::kNumber), number_(value) {}
  Json(const char* value) : type_(Type::kString), string_(value) {}
  Json(std::string value) : type_(Type::kString), string_(std::move(value)) {}

  static Json Array() {
    Json j;
    j.type_ = Type::kArray;
    return j;
  }
  static Json Object() {
    Json j;
    j.type_ = Type::kObject;
    return j;
  }

  Type type() const { return type_; }
  Json& Push(Json value);                         // arrays
  Json& Set(const std::string& key, Json value);  // objects; returns *this
  const Json* Find(const std::string& key) const;
  const std::vector<Json>& items() const { return items_; }
  const std::string& str() const { return string_; }
  int64_t number() const { return number_; }

  // Two-space indentation, one member per line, UTF-8 passed through.
  std::string Dump() const;

 private:
  void DumpTo(std::string& out, int indent) const;
  Type type_ = Type::kNull;
  int64_t number_ = 0;
  std::string string_;
  std::vector<Json> items_;
  std::vector<std::string> keys_;  // objects: the key of each item
};

// A string with JSON's escapes, in quotes.
std::string JsonQuote(const std::string& text);

}  // namespace quolvera::tool
