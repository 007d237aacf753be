// Reading the language table back.
#include "languages.h"

#include "own_texts.h"

namespace quolvera::tool {
namespace {

const char* const kInstallSlotNames[kInstallTextSlots] = {
    "name",         "caption",     "directory_text", "components_text", "license_heading", "license_text",
    "install_dir",  "install_dir_root", "install_dir_key", "install_dir_value", "install_type 1", "install_type 2",
    "install_type 3", "install_type 4", "install_type 5", "install_type 6", "install_type 7", "install_type 8"};

std::string SlotName(const InstallerImage& image, int32_t slot) {
  if (image.is_uninstaller()) return slot == 0 ? "name" : "confirm_text";
  if (slot < kInstallTextSlots) return kInstallSlotNames[slot];
  return "component " + std::to_string(slot - kInstallTextSlots);
}

std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : c == '\\' ? std::string("\\\\") : std::string(1, c);
  return out;
}

}  // namespace

std::vector<LanguageFacts> LanguagesOf(const InstallerImage& image) {
  static const char* const kKeys[] = {
#define QUOLVERA_OWN_TEXT_KEY(id, key, english) key,
      QUOLVERA_OWN_TEXTS(QUOLVERA_OWN_TEXT_KEY)
#undef QUOLVERA_OWN_TEXT_KEY
  };
  static const char* const kEnglish[] = {
#define QUOLVERA_OWN_TEXT_ENGLISH(id, key, english) english,
      QUOLVERA_OWN_TEXTS(QUOLVERA_OWN_TEXT_ENGLISH)
#undef QUOLVERA_OWN_TEXT_ENGLISH
  };
  std::vector<LanguageFacts> languages;
  const ScriptView& v = image.view();
  const uint8_t* at = v.language_entries;
  for (int32_t i = 0; i < v.language_count; ++i) {
    const auto* entry = reinterpret_cast<const LanguageEntry*>(at);
    const auto* texts = reinterpret_cast<const StringRef*>(entry + 1);
    const auto* patches = reinterpret_cast<const LanguagePatch*>(texts + v.own_text_count);
    LanguageFacts f;
    f.code = image.Utf8Text(entry->code);
    f.name = image.Utf8Text(entry->own_name);
    f.lang_id = entry->lang_id;
    f.right_to_left = (entry->flags & LANGUAGE_RTL) != 0;
    for (int32_t k = 0; k < v.own_text_count && k < kOwnTextCount; ++k) {
      f.own_texts.emplace_back(kKeys[k], texts[k] < 0 ? std::string(kEnglish[k]) : image.Utf8Text(texts[k]));
    }
    for (int32_t p = 0; p < entry->patch_count; ++p) {
      f.publisher_texts.emplace_back(SlotName(image, patches[p].slot), image.Utf8Text(patches[p].text));
    }
    languages.push_back(std::move(f));
    at += LanguageEntrySize(*entry, v.own_text_count);
  }
  return languages;
}

std::string LanguageTextFile(const LanguageFacts& language) {
  std::string out = "# " + language.code + " (" + std::to_string(language.lang_id) + ", " + language.name +
                    (language.right_to_left ? ", right to left" : "") + ")\n";
  for (const auto& [key, text] : language.own_texts) out += key + " = " + Escaped(text) + "\n";
  for (const auto& [slot, text] : language.publisher_texts) out += slot + " = " + Escaped(text) + "\n";
  return out;
}

}  // namespace quolvera::tool
