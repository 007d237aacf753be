// The translation files (tools/quolvera/languages/CODE.toml): for each
// language the runtime's own texts (runtime/data/own_texts.h) and the
// tool's default texts, each as its English text and its translation. The
// tool carries them in itself; an installer gets only those of the languages
// its manifest lists (docs/languages.md).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "errors.h"

namespace quolvera::tool {

struct Translation {
  std::string file;  // where it was read from, for messages
  std::string code;  // "de", "pt-BR"
  int32_t lang_id = 0;
  std::string name;  // the language's name in itself
  bool right_to_left = false;
  std::map<std::string, std::string> texts;  // key -> translation (UTF-8)
};

// A key of the translation files and its English text: the runtime's own
// texts in their table order, then the tool's.
struct TranslationKey {
  std::string_view key;
  std::string_view english;
  bool own;  // one of the runtime's texts (the language table's order)
};
const std::vector<TranslationKey>& TranslationKeys();

// Reads one translation file. Every key of TranslationKeys must be there with
// its English text as given; a missing, extra or changed key is a
// ManifestError at file:line:col.
Translation ParseTranslation(const std::string& file, std::string_view content);

// The translation files the tool carries, read once; nullptr for a code it
// has none for.
const Translation* FindTranslation(std::string_view code);
std::vector<std::string> TranslationCodes();

// A tool text of a translation with {name} replaced.
std::string DefaultText(const Translation& t, std::string_view key, const std::string& name);

struct EmbeddedFile {
  const char* name;
  const char* content;
};
const std::vector<EmbeddedFile>& EmbeddedTranslationFiles();

}  // namespace quolvera::tool
