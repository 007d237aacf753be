// The wizard's pages with texts in the scripts of Japanese, Korean, Chinese
// (simplified and traditional), Russian, Greek, Arabic and Hebrew: the texts
// reach the controls exactly, the components list draws every letter of
// them (none as the box of a missing one), and a screenshot of each page
// shows them with the fonts install-deps adds (DejaVu Sans Condensed as the
// dialogs' font, WenQuanYi Micro Hei linked to it: scripts/wine-env).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "e2e_support.h"

namespace quolvera::e2e {
namespace {

namespace fs = std::filesystem;

// One text per script, as component names.
const std::vector<std::string> kScriptTexts = {
    "日本語 ひらがな カタカナ", "한국어 설치", "简体中文 安装程序", "繁體中文 安裝程式",
    "Русский язык",          "Ελληνικά",   "العربية",          "עברית",
};
const std::string kProduct = "Тестовый продукт 試験";

void WriteText(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(Scripts, TheWizardShowsTextsOfEightScripts) {
  const std::string dir = ScratchDir("scripts");
  std::string license = "Лицензия · 许可协议 · 使用許諾 · 사용권 · Άδεια · רישיון · ترخيص\n";
  for (const std::string& text : kScriptTexts) license += text + "\n";
  WriteText(dir + "/license.txt", license);
  WriteText(dir + "/app/readme.txt", "readme");
  std::string manifest = "[product]\nname = \"" + kProduct +
                         "\"\n[wizard]\nlicense_file = \"license.txt\"\n"
                         "components_text = \"Выберите компоненты · 选择组件 · コンポーネント · 구성 요소 · "
                         "Επιλογή · בחירה · اختيار\"\n"
                         "directory_text = \"" + kProduct + " · 安装文件夹 · フォルダー · 폴더 · φάκελος · תיקייה · مجلد\"\n"
                         "install_dir = '" + WinPath(dir + "/target") + "'\n";
  for (size_t i = 0; i < kScriptTexts.size(); ++i) {
    manifest += "[[component]]\nname = \"" + kScriptTexts[i] + "\"\n";
    if (i == 0) manifest += "  [[component.files]]\n  source = \"app/readme.txt\"\n";
  }
  WriteText(dir + "/product.toml", manifest);
  const std::string setup = dir + "/setup.exe";
  ProcessResult built = RunProcess({BinDir() + "/quolvera", "build", dir + "/product.toml", "-q", "-o", setup});
  ASSERT_EQ(built.exit_code, 0) << built.output;

  const std::string caption = "=" + kProduct + " Setup: ";
  const std::vector<std::string> names = {"scripts_license", "scripts_components", "scripts_directory"};
  PageShots pages(dir, {"start", Quoted(setup), "wait", caption + "License Agreement", "20000"});
  pages.Shot(names[0]);
  pages.Add({"click", "1", "wait", caption + "Installation Options"});
  pages.Shot(names[1]);
  // The list's font draws the letters of every name (the list draws them as
  // controls do, so right-to-left names shaped by that font alone).
  constexpr int kComponentList = 1016;
  for (const std::string& text : kScriptTexts) pages.Add({"missing", std::to_string(kComponentList), text});
  pages.Add({"click", "1", "wait", caption + "Destination Directory"});
  pages.Shot(names[2]);
  pages.Add({"click", "2", "sleep", "500", "kill"});
  ProcessResult r = pages.Run();
  for (const std::string& name : names) {
    EXPECT_TRUE(pages.Taken(name)) << name << "\n" << r.output;
  }
  // The texts reach the controls exactly (the driver reads them wide).
  for (const std::string& text : kScriptTexts) {
    EXPECT_NE(r.output.find(text), std::string::npos) << text << "\n" << r.output;
  }
  EXPECT_NE(r.output.find("title \"" + kProduct + " Setup: License Agreement\""), std::string::npos) << r.output;
  std::regex missing("\nmissing 1016 ([0-9]+)");
  std::vector<int> counts;
  for (auto it = std::sregex_iterator(r.output.begin(), r.output.end(), missing); it != std::sregex_iterator(); ++it) {
    counts.push_back(std::stoi((*it)[1]));
  }
  EXPECT_EQ(counts, std::vector<int>(kScriptTexts.size(), 0)) << r.output;
  // The prefix links the dialogs' font to the one with the CJK glyphs.
  ProcessResult linked =
      RunWine({"reg", "query", "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontLink\\SystemLink", "/v",
               "DejaVu Sans Condensed"});
  EXPECT_NE(linked.output.find("WenQuanYi Micro Hei"), std::string::npos) << linked.output;
}

}  // namespace
}  // namespace quolvera::e2e
