// Reading the translation files.
#include "translations.h"

#include <toml++/toml.h>

#include <mutex>

#include "own_texts.h"

namespace quolvera::tool {
namespace {

SourcePos PosOf(const std::string& file, const toml::source_region& region) {
  return SourcePos{file, static_cast<int>(region.begin.line), static_cast<int>(region.begin.column)};
}

const std::map<std::string, Translation>& Carried() {
  static std::map<std::string, Translation> translations;
  static std::once_flag once;
  std::call_once(once, [] {
    for (const EmbeddedFile& f : EmbeddedTranslationFiles()) {
      Translation t = ParseTranslation(f.name, f.content);
      translations.emplace(t.code, std::move(t));
    }
  });
  return translations;
}

}  // namespace

const std::vector<TranslationKey>& TranslationKeys() {
  static const std::vector<TranslationKey> keys = [] {
    std::vector<TranslationKey> k = {
#define QUOLVERA_OWN_TEXT_KEY(id, key, english) {key, english, true},
        QUOLVERA_OWN_TEXTS(QUOLVERA_OWN_TEXT_KEY)
#undef QUOLVERA_OWN_TEXT_KEY
    };
    // The tool's own defaults for texts the manifest leaves out.
    k.push_back({"default_caption", "{name} Setup", false});
    k.push_back({"default_license_heading",
                 "Please read the license agreement below. Press Next to accept it and go on.", false});
    k.push_back({"default_components_text",
                 "Tick the components you want to install and clear the ones you do not want.", false});
    k.push_back({"default_directory_text",
                 "Setup installs {name} in the folder below. To install it elsewhere, type another folder or press "
                 "Browse.",
                 false});
    k.push_back({"default_confirm_text", "This will remove {name} from your computer.", false});
    return k;
  }();
  return keys;
}

Translation ParseTranslation(const std::string& file, std::string_view content) {
  toml::table root;
  try {
    root = toml::parse(content, file);
  } catch (const toml::parse_error& e) {
    throw ManifestError(PosOf(file, e.source()), std::string(e.description()));
  }
  Translation t;
  t.file = file;
  const toml::table* language = root["language"].as_table();
  if (!language) throw ManifestError(SourcePos{file, 1, 1}, "a translation file needs a [language] table");
  auto text_of = [&](const toml::table& table, std::string_view key) {
    const toml::node* node = table.get(key);
    if (!node || !node->is_string()) {
      throw ManifestError(PosOf(file, node ? node->source() : table.source()),
                          "[language] needs '" + std::string(key) + "' as a string");
    }
    return node->value<std::string>().value();
  };
  t.code = text_of(*language, "code");
  t.name = text_of(*language, "name");
  const toml::node* id = language->get("id");
  if (!id || !id->is_integer() || id->value<int64_t>().value() <= 0 || id->value<int64_t>().value() > 0xFFFF) {
    throw ManifestError(PosOf(file, id ? id->source() : language->source()),
                        "[language] needs 'id', the Windows language identifier (1 to 65535)");
  }
  t.lang_id = static_cast<int32_t>(id->value<int64_t>().value());
  std::string direction = text_of(*language, "direction");
  if (direction != "ltr" && direction != "rtl") {
    throw ManifestError(PosOf(file, language->get("direction")->source()), "'direction' is \"ltr\" or \"rtl\"");
  }
  t.right_to_left = direction == "rtl";

  const toml::table* texts = root["texts"].as_table();
  if (!texts) throw ManifestError(SourcePos{file, 1, 1}, "a translation file needs a [texts] table");
  std::map<std::string_view, const TranslationKey*> wanted;
  for (const TranslationKey& k : TranslationKeys()) wanted[k.key] = &k;
  for (const auto& [key, node] : *texts) {
    auto found = wanted.find(key.str());
    if (found == wanted.end()) {
      throw ManifestError(PosOf(file, key.source()), "'" + std::string(key.str()) + "' is not a text of the runtime or the tool");
    }
    const toml::array* pair = node.as_array();
    if (!pair || pair->size() != 2 || !pair->get(0)->is_string() || !pair->get(1)->is_string()) {
      throw ManifestError(PosOf(file, node.source()),
                          "'" + std::string(key.str()) + "' is [\"English text\", \"translation\"]");
    }
    const std::string english = pair->get(0)->value<std::string>().value();
    const std::string translated = pair->get(1)->value<std::string>().value();
    if (english != found->second->english) {
      throw ManifestError(PosOf(file, pair->get(0)->source()),
                          "the English text of '" + std::string(key.str()) + "' is \"" +
                              std::string(found->second->english) + "\": the translation was made for another one");
    }
    if ((english.find("{name}") != std::string::npos) != (translated.find("{name}") != std::string::npos)) {
      throw ManifestError(PosOf(file, pair->get(1)->source()),
                          "the translation of '" + std::string(key.str()) + "' must hold {name} as the English does");
    }
    t.texts[std::string(key.str())] = translated;
    wanted.erase(found);
  }
  if (!wanted.empty()) {
    throw ManifestError(PosOf(file, texts->source()),
                        "[texts] lacks '" + std::string(wanted.begin()->first) + "'" +
                            (wanted.size() > 1 ? " and " + std::to_string(wanted.size() - 1) + " more" : ""));
  }
  return t;
}

const Translation* FindTranslation(std::string_view code) {
  const auto& carried = Carried();
  auto found = carried.find(std::string(code));
  return found == carried.end() ? nullptr : &found->second;
}

std::vector<std::string> TranslationCodes() {
  std::vector<std::string> codes;
  for (const auto& [code, t] : Carried()) codes.push_back(code);
  return codes;
}

std::string DefaultText(const Translation& t, std::string_view key, const std::string& name) {
  std::string text = t.texts.at(std::string(key));
  if (size_t at = text.find("{name}"); at != std::string::npos) text.replace(at, 6, name);
  return text;
}

}  // namespace quolvera::tool
