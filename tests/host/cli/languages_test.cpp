// The language table: the translation files the tool carries, the manifest's
// languages and [text.CODE] tables, and the table the builder writes.
#include <gtest/gtest.h>

#include <map>

#include "cli_test_support.h"
#include "inspect.h"
#include "installer_image.h"
#include "languages.h"
#include "own_texts.h"
#include "script_header.h"
#include "translations.h"

namespace quolvera::tool {
namespace {

const char kProduct[] = R"([product]
name = "Polyglot"
)";

const char kBody[] = R"(
[wizard]
license_text = "English license."

[[install_type]]
name = "Full"

[[component]]
name = "Program"
types = ["Full"]
files = [{ source = "a.txt" }]

[uninstaller]
)";

struct ErrorCase {
  const char* name;
  std::string manifest;
  int line, column;
  const char* message;
};

class Languages : public ::testing::Test {
 protected:
  void SetUp() override { dir_.Write("a.txt", "a"); }
  test::ScratchDir dir_;
};

TEST(Translations, EveryCarriedFileHasEveryKeyAndTheIssuesLanguages) {
  const std::vector<std::string> codes = TranslationCodes();
  for (const char* code : {"en", "de", "fr", "es", "it", "pt-BR", "pt-PT", "nl", "pl", "cs", "sv", "da", "nb", "fi",
                           "hu", "tr", "el", "ru", "uk", "ja", "ko", "zh-CN", "zh-TW", "ar", "he"}) {
    const Translation* t = FindTranslation(code);
    ASSERT_NE(t, nullptr) << code;
    EXPECT_EQ(t->texts.size(), TranslationKeys().size()) << code;
    EXPECT_EQ(t->right_to_left, std::string(code) == "ar" || std::string(code) == "he") << code;
  }
  // English is the runtime's own texts, word for word.
  for (const TranslationKey& k : TranslationKeys()) EXPECT_EQ(FindTranslation("en")->texts.at(std::string(k.key)), k.english);
  EXPECT_EQ(FindTranslation("de")->lang_id, 1031);
  EXPECT_EQ(FindTranslation("ja")->lang_id, 1041);
}

// A translation file with a key too few, one too many or another English
// text is refused at its place.
TEST(Translations, AMissingExtraOrChangedKeyIsAnErrorAtItsPlace) {
  // \r\n and the quote in two English texts are written as TOML escapes.
  auto escape = [](std::string text) {
    std::string out;
    for (char c : text) out += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : c == '"' ? std::string("\\\"") : std::string(1, c);
    return out;
  };
  std::string good = "[language]\ncode = \"xx\"\nid = 1031\nname = \"X\"\ndirection = \"ltr\"\n\n[texts]\n";
  for (const TranslationKey& k : TranslationKeys()) {
    good += std::string(k.key) + " = [\"" + escape(std::string(k.english)) + "\", \"" + escape(std::string(k.english)) + "\"]\n";
  }
  EXPECT_NO_THROW(ParseTranslation("xx.toml", good));
  const size_t next = good.find("next = ");
  const std::string missing = good.substr(0, next) + good.substr(good.find('\n', next) + 1);
  const std::string extra = good + "nonsense = [\"a\", \"b\"]\n";
  std::string changed = good;
  changed.replace(changed.find("\"Next >\""), 8, "\"Next>>\"");
  struct Case {
    const char* name;
    std::string text;
    int line, column;
    const char* message;
  } cases[] = {
      {"missing", missing, 7, 1, "[texts] lacks 'next'"},
      {"extra", extra, 8 + static_cast<int>(TranslationKeys().size()), 1, "'nonsense' is not a text"},
      {"changed English", changed, 8, 9, "the English text of 'next' is \"Next >\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      ParseTranslation("xx.toml", c.text);
      ADD_FAILURE() << "no error";
    } catch (const ManifestError& e) {
      EXPECT_EQ(e.pos().file, "xx.toml");
      EXPECT_EQ(e.pos().line, c.line) << e.what();
      EXPECT_EQ(e.pos().column, c.column) << e.what();
      EXPECT_NE(e.message().find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST_F(Languages, ManifestErrorsNameTheirPlace) {
  const ErrorCase cases[] = {
      {"unknown code", std::string(kProduct) + "languages = [\"en\", \"xx\"]\n" + kBody, 3, 20, "unknown language \"xx\""},
      {"duplicate", std::string(kProduct) + "languages = [\"en\", \"de\", \"en\"]\n" + kBody, 3, 26,
       "language \"en\" is listed twice"},
      {"text for an unlisted language",
       std::string(kProduct) + "languages = [\"en\", \"de\"]\n" + kBody + "[text.fr]\ncaption = \"x\"\n", 17, 7,
       "[text.fr] is for a language that [product] languages does not list"},
      {"text without languages", std::string(kProduct) + kBody + "[text.de]\ncaption = \"x\"\n", 16, 7,
       "[text.de] is for a language"},
      {"text for the first language",
       std::string(kProduct) + "languages = [\"en\", \"de\"]\n" + kBody + "[text.en]\ncaption = \"x\"\n", 17, 7,
       "is the first language"},
      {"unknown component", std::string(kProduct) + "languages = [\"en\", \"de\"]\n" + kBody +
                                "[text.de]\ncomponents = { Programm = \"x\" }\n",
       18, 16, "no component is named \"Programm\""},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      test::BuildIn(dir_, c.manifest);
      ADD_FAILURE() << "no error";
    } catch (const ManifestError& e) {
      EXPECT_EQ(e.pos().line, c.line) << e.what();
      EXPECT_EQ(e.pos().column, c.column) << e.what();
      EXPECT_NE(e.message().find(c.message), std::string::npos) << e.what();
    }
  }
}

// ["en"] written out is the same product as no list at all: no table, the
// same bytes.
TEST_F(Languages, AnEnglishOnlyProductHasNoTableAndTheSameBytes) {
  const BuildResult plain = test::BuildIn(dir_, std::string(kProduct) + kBody);
  const BuildResult listed = test::BuildIn(dir_, std::string(kProduct) + "languages = [\"en\"]\n" + kBody);
  EXPECT_EQ(plain.installer, listed.installer);
  std::unique_ptr<InstallerImage> image = InstallerImage::Load(plain.installer);
  EXPECT_EQ(image->view().language_count, 0);
  EXPECT_EQ(image->view().install->platform & PLATFORM_LANGUAGE_TABLE, 0);
}

TEST_F(Languages, TheTableCarriesEachLanguageAndWarnsOfEachFallback) {
  const BuildResult built = test::BuildIn(dir_, std::string(kProduct) + "languages = [\"en\", \"de\", \"ja\"]\n" + kBody +
                                                    "[text.de]\nlicense_text = \"Deutsche Lizenz.\"\n"
                                                    "components = { Program = \"Programm\" }\n"
                                                    "install_types = { Full = \"Vollständig\" }\n");
  std::unique_ptr<InstallerImage> image = InstallerImage::Load(built.installer);
  const ScriptView& view = image->view();
  ASSERT_EQ(view.language_count, 3);
  EXPECT_EQ(view.own_text_count, quolvera::kOwnTextCount);
  // ja has none of the three publisher texts: one warning each.
  std::vector<std::string> warned;
  for (const Warning& w : built.warnings) warned.push_back(w.message);
  EXPECT_EQ(warned, (std::vector<std::string>{
                        "language \"ja\" has no license text: the first language's is shown",
                        "language \"ja\" has no name for install type \"Full\": the first language's is shown",
                        "language \"ja\" has no name for component \"Program\": the first language's is shown"}));
  // Walk the entries: English keeps the built-in texts, German has its own
  // and puts its license text over the first language's.
  const uint8_t* at = view.language_entries;
  std::vector<int32_t> ids;
  for (int32_t i = 0; i < view.language_count; ++i) {
    const auto* entry = reinterpret_cast<const LanguageEntry*>(at);
    const auto* texts = reinterpret_cast<const StringRef*>(entry + 1);
    ids.push_back(entry->lang_id);
    if (i == 0) {
      for (int32_t k = 0; k < quolvera::kOwnTextCount; ++k) EXPECT_EQ(texts[k], -1);
    }
    if (i == 1) {
      EXPECT_STREQ(StringAt(view, texts[quolvera::kTextNext]), "Weiter >");
      const auto* patches = reinterpret_cast<const LanguagePatch*>(texts + view.own_text_count);
      bool license = false;
      for (int32_t p = 0; p < entry->patch_count; ++p) {
        if (patches[p].slot == 5) license = std::string(StringAt(view, patches[p].text)) == "Deutsche Lizenz.";
      }
      EXPECT_TRUE(license);
    }
    at += LanguageEntrySize(*entry, view.own_text_count);
  }
  EXPECT_EQ(ids, (std::vector<int32_t>{1033, 1031, 1041}));
}

// [wizard] ask_language: the flag, shown by inspect; since the dialog puts
// one language in place after another, every language patches the same
// slots, the first with the header's own texts. With one language there is
// nothing to ask: a warning, and no flag.
TEST_F(Languages, AskLanguageSetsTheFlagAndEveryLanguagePatchesTheSameSlots) {
  std::string body = kBody;
  body.replace(body.find("[wizard]\n"), 9, "[wizard]\nask_language = true\n");
  const BuildResult built = test::BuildIn(dir_, std::string(kProduct) + "languages = [\"en\", \"de\", \"ja\"]\n" + body +
                                                    "[text.de]\nlicense_text = \"Deutsche Lizenz.\"\n");
  std::unique_ptr<InstallerImage> image = InstallerImage::Load(built.installer);
  const ScriptView& view = image->view();
  EXPECT_NE(view.install->platform & PLATFORM_ASK_LANGUAGE, 0);
  EXPECT_NE(InspectText(*image, "setup.exe").find("\n  ask language        yes\n"), std::string::npos)
      << InspectText(*image, "setup.exe");
  const uint8_t* at = view.language_entries;
  std::vector<std::map<int32_t, std::string>> patched;
  for (int32_t i = 0; i < view.language_count; ++i) {
    const auto* entry = reinterpret_cast<const LanguageEntry*>(at);
    const auto* patches = reinterpret_cast<const LanguagePatch*>(reinterpret_cast<const StringRef*>(entry + 1) +
                                                                 view.own_text_count);
    std::map<int32_t, std::string> slots;
    for (int32_t p = 0; p < entry->patch_count; ++p) slots[patches[p].slot] = StringAt(view, patches[p].text);
    patched.push_back(slots);
    at += LanguageEntrySize(*entry, view.own_text_count);
  }
  ASSERT_EQ(patched.size(), 3u);
  EXPECT_EQ(patched[0].at(5), "English license.");
  EXPECT_EQ(patched[1].at(5), "Deutsche Lizenz.");
  EXPECT_EQ(patched[2].at(5), "English license.");  // ja falls back on the first language's
  EXPECT_EQ(patched[0].at(1), "Polyglot Setup");
  for (const auto& slots : patched) {
    std::vector<int32_t> keys, first;
    for (const auto& [slot, text] : slots) keys.push_back(slot);
    for (const auto& [slot, text] : patched[1]) first.push_back(slot);
    EXPECT_EQ(keys, first);
  }

  // Without it the first language patches nothing.
  const BuildResult plain = test::BuildIn(dir_, std::string(kProduct) + "languages = [\"en\", \"de\"]\n" + kBody);
  std::unique_ptr<InstallerImage> plain_image = InstallerImage::Load(plain.installer);
  EXPECT_EQ(plain_image->view().install->platform & PLATFORM_ASK_LANGUAGE, 0);
  EXPECT_EQ(reinterpret_cast<const LanguageEntry*>(plain_image->view().language_entries)->patch_count, 0);

  const Manifest one_language = test::ReadManifestIn(dir_, std::string(kProduct) + body);
  std::vector<std::string> warned;
  for (const Warning& w : one_language.warnings) warned.push_back(w.message);
  const BuildResult one = test::BuildIn(dir_, std::string(kProduct) + body);
  EXPECT_EQ(warned, std::vector<std::string>{"ask_language with one language: there is nothing to ask"});
  EXPECT_EQ(InstallerImage::Load(one.installer)->view().install->platform & PLATFORM_ASK_LANGUAGE, 0);
}

// inspect lists them; extract --texts writes each one's texts, the
// built-in English where a language has none of its own.
TEST_F(Languages, InspectListsThemAndTheirTextsReadBack) {
  const BuildResult built = test::BuildIn(dir_, std::string(kProduct) + "languages = [\"en\", \"de\", \"ar\"]\n" + kBody +
                                                    "[text.de]\ncomponents = { Program = \"Programm\" }\n");
  std::unique_ptr<InstallerImage> image = InstallerImage::Load(built.installer);
  EXPECT_NE(InspectText(*image, "setup.exe")
                .find("languages           en (1033, English), de (1031, Deutsch), ar (1025, \u0627\u0644\u0639\u0631\u0628\u064a\u0629, rtl)"),
            std::string::npos)
      << InspectText(*image, "setup.exe");
  const std::vector<LanguageFacts> languages = LanguagesOf(*image);
  ASSERT_EQ(languages.size(), 3u);
  const std::string english = LanguageTextFile(languages[0]), german = LanguageTextFile(languages[1]);
  EXPECT_NE(english.find("\nnext = Next >\n"), std::string::npos) << english;
  EXPECT_NE(german.find("\nnext = Weiter >\n"), std::string::npos) << german;
  EXPECT_NE(german.find("\ncannot_write_before = Fehler beim \u00d6ffnen der Datei zum Schreiben:\\r\\n  \"\n"),
            std::string::npos)
      << german;
  // Section 0 is the hidden one that always installs; Program is section 1.
  EXPECT_NE(german.find("\ncomponent 1 = Programm\n"), std::string::npos) << german;
  EXPECT_TRUE(languages[2].right_to_left);
  EXPECT_FALSE(languages[1].right_to_left);
}

}  // namespace
}  // namespace quolvera::tool
