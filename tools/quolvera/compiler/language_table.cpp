// The language tables of an installer and its uninstaller.
#include "language_table.h"

#include <set>

#include "codepage.h"
#include "own_texts.h"
#include "step_making.h"
#include "translations.h"

namespace quolvera::tool {
namespace {

const Translation& TranslationOf(const std::string& code) {
  const Translation* t = FindTranslation(code);
  if (!t) throw UserError("the tool has no translation for language \"" + code + "\"");
  return *t;
}

// A translated text in the installer's form, {name} replaced by the stored name.
std::string StoredTranslation(const Manifest& m, const Translation& t, const std::string& key) {
  AnsiText stored = Utf8ToStored(t.texts.at(key), m.text_form);
  if (!stored.ok()) {
    throw ManifestError(m.languages_pos, "language \"" + t.code + "\" cannot be stored in the ANSI text form ('" +
                                             key + "': " + stored.problem + "); use [build] text = \"utf8\"");
  }
  std::string text = stored.text;
  if (size_t at = text.find("{name}"); at != std::string::npos) text.replace(at, 6, m.name);
  return text;
}

writer::LanguageRecord Record(const Manifest& m, const Translation& t, writer::StringTable& strings) {
  writer::LanguageRecord r;
  r.lang_id = t.lang_id;
  r.flags = t.right_to_left ? LANGUAGE_RTL : 0;
  r.code = strings.Add(t.code);
  AnsiText name = Utf8ToStored(t.name, m.text_form);
  r.own_name = strings.Add(name.ok() ? name.text : t.code);
  // English is the runtime's own: every text -1, the built-in one.
  const StringRef empty = r.code + static_cast<StringRef>(t.code.size());  // the NUL after the code
  for (const TranslationKey& k : TranslationKeys()) {
    if (!k.own) continue;
    if (t.code == "en") {
      r.own_texts.push_back(-1);
      continue;
    }
    std::string text = StoredTranslation(m, t, std::string(k.key));
    r.own_texts.push_back(text.empty() ? empty : strings.Add(text));
  }
  return r;
}

// What a language puts in a text slot: its own text, the tool's default in
// it, or nothing (the first language's, with a warning for a given text).
struct SlotText {
  std::optional<std::string> own;
  bool defaulted;           // the first language's is the tool's default
  std::string default_key;  // then translated from this key
  std::string what;         // for the warning
};

void AddPatch(const Manifest& m, const Translation& t, const LanguageTexts& texts, writer::StringTable& strings,
              writer::LanguageRecord& r, int32_t slot, const SlotText& s, std::vector<Warning>* warnings) {
  std::string text;
  if (s.own) {
    text = *s.own;
  } else if (s.defaulted) {
    text = StoredTranslation(m, t, s.default_key);
  } else {
    if (warnings) {
      warnings->push_back({texts.pos.line ? texts.pos : m.languages_pos,
                           "language \"" + t.code + "\" has no " + s.what + ": the first language's is shown"});
    }
    return;
  }
  r.patches.push_back({slot, strings.Add(text)});
}

// The language dialog puts one language's texts in place after another's:
// each language then patches every slot that any language patches, the
// first language with the header's own texts.
void CompletePatches(const writer::InstallScript& script, std::vector<writer::LanguageRecord>& records) {
  std::set<int32_t> slots;
  for (const writer::LanguageRecord& r : records) {
    for (const LanguagePatch& p : r.patches) slots.insert(p.slot);
  }
  const StringRef* header = reinterpret_cast<const StringRef*>(&script.header);
  for (writer::LanguageRecord& r : records) {
    std::set<int32_t> own;
    for (const LanguagePatch& p : r.patches) own.insert(p.slot);
    for (int32_t slot : slots) {
      if (own.count(slot)) continue;
      r.patches.push_back(
          {slot, slot < kInstallTextSlots ? header[slot] : script.sections[static_cast<size_t>(slot - kInstallTextSlots)].name});
    }
  }
}

}  // namespace

std::string LanguageRecordFile(const std::string& uninstaller_file) { return "$INSTDIR\\" + uninstaller_file + ".ini"; }

script::Step LanguageRecordStep(const std::string& uninstaller_file) {
  using namespace steps;
  return Make(OP_WRITE_INI, {Text("Language"), KeptText("Language"), KeptText("$LANGID"), Text(LanguageRecordFile(uninstaller_file))});
}

bool HasLanguageTable(const Manifest& m) { return m.languages != std::vector<std::string>{"en"}; }

std::string FirstLanguageDefault(const Manifest& m, const std::string& key) {
  return StoredTranslation(m, TranslationOf(m.languages.front()), key);
}

std::vector<writer::LanguageRecord> InstallLanguages(const Manifest& m, writer::InstallScript& script,
                                                     const std::vector<std::string>& section_names,
                                                     std::vector<Warning>* warnings) {
  std::vector<writer::LanguageRecord> records;
  const InstallHeader& h = script.header;
  const bool license = !m.wizard.license_text.empty();
  const bool components = h.components_text >= 0;
  for (size_t i = 0; i < m.languages.size(); ++i) {
    const Translation& t = TranslationOf(m.languages[i]);
    writer::LanguageRecord r = Record(m, t, script.strings);
    if (i > 0) {
      const LanguageTexts& x = m.texts[i - 1];
      auto slot = [&](int32_t s, const SlotText& text) { AddPatch(m, t, x, script.strings, r, s, text, warnings); };
      slot(1, {x.caption, !m.caption_given, "default_caption", "caption"});
      if (h.directory_text >= 0) slot(2, {x.directory_text, !m.wizard.directory_text, "default_directory_text", "directory_text"});
      if (components) slot(3, {x.components_text, !m.wizard.components_text, "default_components_text", "components_text"});
      if (license) {
        slot(4, {x.license_heading, !m.license_heading_given, "default_license_heading", "license_heading"});
        slot(5, {x.license_text, false, "", "license text"});
      }
      for (size_t k = 0; k < m.install_types.size(); ++k) {
        auto found = x.install_types.find(m.install_types[k]);
        slot(10 + static_cast<int32_t>(k),
             {found == x.install_types.end() ? std::nullopt : std::optional(found->second), false, "",
              "name for install type \"" + StoredToUtf8(m.install_types[k], m.text_form) + "\""});
      }
      for (size_t k = 0; k < section_names.size(); ++k) {
        if (section_names[k].empty()) continue;
        auto found = x.components.find(section_names[k]);
        slot(kInstallTextSlots + static_cast<int32_t>(k),
             {found == x.components.end() ? std::nullopt : std::optional(found->second), false, "",
              "name for component \"" + StoredToUtf8(section_names[k], m.text_form) + "\""});
      }
    }
    records.push_back(std::move(r));
  }
  if (m.wizard.ask_language) CompletePatches(script, records);
  return records;
}

std::vector<writer::LanguageRecord> UninstallLanguages(const Manifest& m, writer::UninstallScript& script) {
  std::vector<writer::LanguageRecord> records;
  for (size_t i = 0; i < m.languages.size(); ++i) {
    const Translation& t = TranslationOf(m.languages[i]);
    writer::LanguageRecord r = Record(m, t, script.strings);
    if (i > 0) {
      const LanguageTexts& x = m.texts[i - 1];
      // The installer's table has warned of what falls back already.
      AddPatch(m, t, x, script.strings, r, 1, {x.confirm_text, !m.confirm_text_given, "default_confirm_text", ""},
               nullptr);
    }
    records.push_back(std::move(r));
  }
  return records;
}

}  // namespace quolvera::tool
