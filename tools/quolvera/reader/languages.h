// An installer's (or uninstaller's) language table as the reader shows it:
// gathered once, printed by inspect and written by extract --texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "installer_image.h"

namespace quolvera::tool {

struct LanguageFacts {
  std::string code, name;  // UTF-8
  int32_t lang_id = 0;
  bool right_to_left = false;
  // The runtime's own texts: key and text, the built-in English where the
  // table has none.
  std::vector<std::pair<std::string, std::string>> own_texts;
  // What the language puts in the header's text slots: what the slot is and the text.
  std::vector<std::pair<std::string, std::string>> publisher_texts;
};

// Empty without a table.
std::vector<LanguageFacts> LanguagesOf(const InstallerImage& image);

// One language's texts as a file: "key = text" lines, C escapes for line ends.
std::string LanguageTextFile(const LanguageFacts& language);

}  // namespace quolvera::tool
