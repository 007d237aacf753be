// A product in English, German and Japanese, built by the tool and run under
// Wine: /lang= and the display language choose the wizard's language, the
// uninstaller speaks the install's, and every carried language's pages are
// shot for a person to look at.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <future>
#include <regex>

#include "e2e_support.h"

namespace quolvera::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kPageMs = "20000";

// The driver reads and writes texts in UTF-8, whatever the ANSI code page,
// so a page's text is expected as it is written.
std::string Shown(const std::string& utf8) { return utf8; }

std::string Manifest(const std::string& name, const std::string& languages, const std::string& dir,
                     const std::string& wizard) {
  return "[product]\nname = \"" + name + "\"\nlanguages = " + languages +
         "\n\n[wizard]\n" + wizard + "license_text = \"English license.\"\ninstall_dir = '" + dir +
         "'\n\n[[install_type]]\nname = \"Full\"\n\n"
         "[[component]]\nname = \"Program\"\ntypes = [\"Full\"]\nfiles = [{ source = \"readme.txt\" }]\n\n"
         "[[component]]\nname = \"Help\"\nfiles = [{ source = \"readme.txt\", target = '$INSTDIR\\help' }]\n\n"
         "[uninstaller]\n\n"
         "[text.de]\nlicense_text = \"Deutsche Lizenz.\"\n"
         "components = { Program = \"Programm\", Help = \"Hilfe\" }\ninstall_types = { Full = \"Vollständig\" }\n";
}

// Built in build/e2e/languages-TEST, installing into its app folder.
std::string BuildProduct(const std::string& test, const std::string& languages, const std::string& wizard = "") {
  const std::string dir = ScratchDir("languages-" + test);
  {
    std::ofstream(dir + "/readme.txt") << "readme";
    std::ofstream(dir + "/setup.toml") << Manifest("Polyglot " + test, languages, WinPath(dir + "/app"), wizard);
  }
  const std::string setup = dir + "/setup.exe";
  ProcessResult built = RunProcess({BinDir() + "/quolvera", "build", dir + "/setup.toml", "-q", "-o", setup});
  EXPECT_EQ(built.exit_code, 0) << built.output;
  return setup;
}

std::string Control(const std::string& output, int id) { return ControlText(output, id); }

// A text of a language as its translation file has it (the keys read here
// hold no escapes).
std::string FindText(const std::string& code, const std::string& key) {
  std::ifstream in(TopDir() + "/tools/quolvera/languages/" + code + ".toml");
  std::string line;
  std::smatch m;
  const std::regex pattern(key + " = \\[\"[^\"]*\", \"(.*)\"\\]");
  while (std::getline(in, line)) {
    if (std::regex_match(line, m, pattern)) return m[1];
  }
  return "";
}

// The installer's pages in one language, Next pressed on each up to the end:
// what the driver saw of each page.
struct WizardRun {
  std::string license, components, directory, finished;
  int exit_code = -1;
};

WizardRun RunWizard(const std::string& command_line, const std::string& caption,
                    const std::vector<std::string>& titles, const std::string& shots = "",
                    const std::vector<std::string>& before = {}, std::string* before_output = nullptr) {
  std::vector<std::string> steps = {"start", command_line};
  steps.insert(steps.end(), before.begin(), before.end());
  std::vector<std::string> markers;
  const std::string marker_dir = shots.empty() ? "" : ScratchDir("languages-shots-" + shots);
  for (const std::string& title : titles) {
    steps.insert(steps.end(), {"wait", "=" + caption + ": " + title, kPageMs, "dump"});
    if (!shots.empty()) {
      markers.push_back(marker_dir + "/" + std::to_string(markers.size()));
      steps.insert(steps.end(), {"touch", WinPath(markers.back()), "sleep", "1200"});
    }
    steps.insert(steps.end(), {"click", "1"});
  }
  steps.insert(steps.end(), {"exit", kPageMs});
  auto run = std::async(std::launch::async, [&] { return RunDriver(steps); });
  for (size_t i = 0; i < markers.size(); ++i) {
    if (!WaitForMarker(markers[i], run, 30000)) break;
    usleep(400000);
    Screenshot("language-" + shots + "-" + std::to_string(i));
  }
  ProcessResult r = run.get();
  WizardRun w;
  std::vector<std::string*> pages = {&w.license, &w.components, &w.directory, &w.finished};
  // What the steps before the pages saw ends with their last click.
  size_t at = before.empty() ? 0 : r.output.find("\nclicked ");
  if (before_output) *before_output = r.output.substr(0, at);
  for (size_t i = 0; i < pages.size(); ++i) {
    size_t start = r.output.find("\ntitle ", at);
    if (start == std::string::npos) break;
    size_t end = r.output.find("\ntitle ", start + 1);
    *pages[i] = r.output.substr(start, end == std::string::npos ? std::string::npos : end - start);
    at = start + 1;
  }
  w.exit_code = LastExit(r.output);
  EXPECT_EQ(w.exit_code, 0) << r.output;
  return w;
}

const std::vector<std::string> kGermanTitles = {"Lizenzvereinbarung", "Installationsoptionen", "Zielordner", "Fertig"};

void ExpectGerman(const WizardRun& w, const std::string& test = "de") {
  EXPECT_EQ(Control(w.license, 1), "Weiter >") << w.license;
  EXPECT_EQ(Control(w.license, 2), "Abbrechen");
  EXPECT_EQ(Control(w.license, 3), Shown("< Zurück"));
  EXPECT_EQ(Control(w.license, 1000), "Deutsche Lizenz.");
  EXPECT_EQ(Control(w.license, 1006), Shown("Bitte lesen Sie die folgende Lizenzvereinbarung. Klicken Sie auf „Weiter“, "
                                           "um sie anzunehmen und fortzufahren."));
  EXPECT_EQ(Control(w.components, 1021), Shown("Installationsart auswählen:")) << w.components;
  EXPECT_EQ(Control(w.components, 1023).rfind(Shown("Benötigter Speicher: "), 0), 0u);
  EXPECT_NE(w.components.find("item 0 \"Programm\""), std::string::npos) << w.components;
  EXPECT_NE(w.components.find("item 1 \"Hilfe\""), std::string::npos);
  EXPECT_NE(w.components.find(Shown("\"Vollständig\"")), std::string::npos);
  EXPECT_NE(w.components.find("\"Benutzerdefiniert\""), std::string::npos);
  EXPECT_EQ(Control(w.directory, 1001), "Durchsuchen...") << w.directory;
  EXPECT_EQ(Control(w.directory, 1020), Shown("Wählen Sie den Ordner, in den Polyglot ") + test + " installiert werden soll:")
      << w.directory;
  EXPECT_EQ(Control(w.directory, 1024).rfind(Shown("Verfügbarer Speicher: "), 0), 0u);
  EXPECT_EQ(Control(w.finished, 1), Shown("Schließen")) << w.finished;
  EXPECT_EQ(Control(w.finished, 1027), "Details");
}

TEST(Languages, SwitchChoosesTheWizardsLanguageAndTheUninstallerFollowsTheInstall) {
  const std::string setup = BuildProduct("de", "[\"en\", \"de\", \"ja\"]");
  WizardRun w = RunWizard(WinPath(setup) + " /lang=de", "Polyglot de Setup", kGermanTitles, "de");
  ExpectGerman(w);
  // Started by hand, without a switch, the uninstaller speaks German too.
  const std::string uninstaller = TopDir() + "/build/e2e/languages-de/app/uninstall.exe";
  ASSERT_TRUE(fs::exists(uninstaller));
  ProcessResult r = RunDriver({"start", WinPath(uninstaller), "follow", "=Polyglot de deinstallieren: Bestätigung",
                               kPageMs, "dump", "click", "1", "wait", "=Polyglot de deinstallieren: Fertig", kPageMs,
                               "dump", "click", "1", "exit", kPageMs});
  EXPECT_EQ(ControlText(r.output, 1029), "Deinstallieren aus:") << r.output;
  EXPECT_EQ(ControlText(r.output, 1006), "Polyglot de wird von Ihrem Computer entfernt.");
  EXPECT_EQ(LastExit(r.output), 0) << r.output;
  EXPECT_FALSE(fs::exists(uninstaller));
}

// [wizard] ask_language: a dialog before the wizard lists the languages,
// each named in itself, with the automatic choice selected and its own
// texts in that language. German chosen from an English default: the
// wizard, its details list and the uninstaller speak German, while the run
// log keeps its lines in English.
TEST(Languages, TheLanguageDialogChoosesTheWizardsLanguage) {
  const std::string setup = BuildProduct("ask", "[\"en\", \"de\", \"ja\"]", "ask_language = true\n");
  const std::string log = TopDir() + "/build/e2e/languages-ask/run.log";
  setenv("LC_ALL", "en_US.UTF-8", 1);
  std::string dialog;
  WizardRun w = RunWizard(WinPath(setup) + " /log=" + WinPath(log), "Polyglot ask Setup", kGermanTitles, "",
                          {"wait", "=Polyglot ask", kPageMs, "dump", "select", "1035", "1", "click", "1"}, &dialog);
  unsetenv("LC_ALL");
  RunProcess({TopDir() + "/scripts/wine-fonts"});  // after another locale (scripts/wine-fonts)
  EXPECT_EQ(ControlText(dialog, 4), "Select a language:") << dialog;
  EXPECT_EQ(ControlText(dialog, 1), "OK");
  EXPECT_EQ(ControlText(dialog, 2), "Cancel");
  EXPECT_NE(dialog.find("\n  item 0 \"English\"\n  item 1 \"Deutsch\"\n  item 2 \"日本語\"\n  selected 0\n"),
            std::string::npos)
      << dialog;
  ExpectGerman(w, "ask");
  EXPECT_NE(w.finished.find("\"Entpacken: readme.txt\""), std::string::npos) << w.finished;
  EXPECT_NE(w.finished.find("\"Deinstallationsprogramm erstellt: uninstall.exe\""), std::string::npos) << w.finished;
  const std::string logged = Slurp(log);
  EXPECT_NE(logged.find("Extract: readme.txt"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("Entpacken"), std::string::npos) << logged;
  // The uninstaller speaks the language chosen, and asks nothing.
  const std::string uninstaller = TopDir() + "/build/e2e/languages-ask/app/uninstall.exe";
  ProcessResult r = RunDriver({"start", WinPath(uninstaller), "follow", "=Polyglot ask deinstallieren: Bestätigung",
                               kPageMs, "click", "1", "wait", "=Polyglot ask deinstallieren: Fertig", kPageMs, "dump",
                               "click", "1", "exit", kPageMs});
  EXPECT_NE(r.output.find("\"Datei löschen: "), std::string::npos) << r.output;
  EXPECT_EQ(LastExit(r.output), 0) << r.output;
}

// The dialog's texts follow the automatic choice (here the display
// language); Cancel ends the run as a cancelled install, with nothing
// installed. /lang= and /silent ask nothing.
TEST(Languages, TheLanguageDialogSpeaksTheAutomaticChoiceAndCancelEndsTheRun) {
  const std::string setup = BuildProduct("askcancel", "[\"en\", \"de\", \"ja\"]", "ask_language = true\n");
  const std::string marker = ScratchDir("languages-shots-dialog") + "/0";
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  auto run = std::async(std::launch::async, [&] {
    return RunDriver({"start", WinPath(setup), "wait", "=Polyglot askcancel", kPageMs, "dump", "touch",
                      WinPath(marker), "sleep", "1200", "click", "2", "exit", kPageMs});
  });
  if (WaitForMarker(marker, run, 30000)) {
    usleep(400000);
    Screenshot("language-dialog");
  }
  ProcessResult r = run.get();
  unsetenv("LC_ALL");
  RunProcess({TopDir() + "/scripts/wine-fonts"});  // after another locale (scripts/wine-fonts)
  EXPECT_EQ(ControlText(r.output, 4), "Bitte wählen Sie eine Sprache:") << r.output;
  EXPECT_EQ(ControlText(r.output, 1), "OK");
  EXPECT_EQ(ControlText(r.output, 2), "Abbrechen");
  EXPECT_NE(r.output.find("\n  selected 1\n"), std::string::npos) << r.output;
  EXPECT_EQ(LastExit(r.output), 1) << r.output;
  EXPECT_FALSE(fs::exists(TopDir() + "/build/e2e/languages-askcancel/app"));

  // A /lang= code: straight to the wizard.
  r = RunDriver({"start", WinPath(setup) + " /lang=de", "wait", "=Polyglot askcancel Setup: Lizenzvereinbarung", kPageMs,
                 "dump", "click", "2", "exit", kPageMs});
  EXPECT_NE(r.output.find("title \"Polyglot askcancel Setup: Lizenzvereinbarung\""), std::string::npos) << r.output;
  // A silent run: installed, with no window at all.
  ProcessResult silent = RunWine({WinPath(setup), "/silent"});
  EXPECT_EQ(silent.exit_code, 0) << silent.output;
  EXPECT_TRUE(fs::exists(TopDir() + "/build/e2e/languages-askcancel/app/readme.txt"));
}

// With Arabic the automatic choice, the dialog is mirrored and speaks
// Arabic; English chosen there, the wizard reads left to right again.
TEST(Languages, TheLanguageDialogInArabicAndEnglishChosenThere) {
  const std::string setup = BuildProduct("askar", "[\"en\", \"de\", \"ar\"]", "ask_language = true\n");
  const std::string marker = ScratchDir("languages-shots-dialog-ar") + "/0";
  setenv("LC_ALL", "ar_EG.UTF-8", 1);
  auto run = std::async(std::launch::async, [&] {
    return RunDriver({"start", WinPath(setup), "wait", "=Polyglot askar", kPageMs, "dump", "touch", WinPath(marker),
                      "sleep", "1200", "select", "1035", "0", "click", "1", "wait",
                      "=Polyglot askar Setup: License Agreement", kPageMs, "dump", "click", "2", "exit", kPageMs});
  });
  if (WaitForMarker(marker, run, 30000)) {
    usleep(400000);
    Screenshot("language-dialog-ar");
  }
  ProcessResult r = run.get();
  unsetenv("LC_ALL");
  RunProcess({TopDir() + "/scripts/wine-fonts"});  // after another locale (scripts/wine-fonts)
  const size_t wizard = r.output.find("\nclicked 1");
  ASSERT_NE(wizard, std::string::npos) << r.output;
  const std::string dialog = r.output.substr(0, wizard), pages = r.output.substr(wizard);
  EXPECT_NE(dialog.find("\nlayout rtl"), std::string::npos) << dialog;
  EXPECT_EQ(ControlText(dialog, 1), "موافق") << dialog;
  EXPECT_EQ(ControlText(dialog, 2), "إلغاء الأمر");
  EXPECT_NE(dialog.find("\n  item 0 \"English\"\n  item 1 \"Deutsch\"\n  item 2 \"العربية\"\n  selected 2\n"), std::string::npos) << dialog;
  EXPECT_EQ(pages.find("\nlayout rtl"), std::string::npos) << pages;
  EXPECT_EQ(ControlText(pages, 1), "Next >") << pages;
}

// A signed build installs the signed uninstaller it carries over the one
// the stub wrote; nothing may follow that one's data, so the language the
// install ran in is recorded beside it (FILE.ini), where the uninstaller
// reads it, and goes with it.
TEST(Languages, TheSignedUninstallerSpeaksTheInstallsLanguage) {
  const std::string dir = ScratchDir("languages-signed");
  const std::string cert = dir + "/cert.pem", key = dir + "/key.pem", password = "throwaway-test-password";
  ProcessResult made =
      RunProcess({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-sha256", "-days", "2", "-subj",
                  "/CN=Quolvera Test Publisher", "-keyout", key, "-out", cert, "-passout", "pass:" + password});
  ASSERT_EQ(made.exit_code, 0) << made.output;
  std::ofstream(dir + "/readme.txt") << "readme";
  std::ofstream(dir + "/setup.toml") << Manifest("Polyglot signed", "[\"en\", \"de\"]", WinPath(dir + "/app"), "");
  const std::string setup = dir + "/setup.exe";
  setenv("QUOLVERA_TEST_KEY_PASSWORD", password.c_str(), 1);
  ProcessResult built = RunProcess({BinDir() + "/quolvera", "build", dir + "/setup.toml", "-q", "-o", setup,
                                    "--certificate", cert, "--key", key, "--password-env", "QUOLVERA_TEST_KEY_PASSWORD"});
  unsetenv("QUOLVERA_TEST_KEY_PASSWORD");
  ASSERT_EQ(built.exit_code, 0) << built.output;
  ProcessResult installed = RunWine({WinPath(setup), "/lang=de", "/silent"});
  EXPECT_EQ(installed.exit_code, 0) << installed.output;
  const std::string uninstaller = dir + "/app/uninstall.exe";
  ProcessResult checked = RunProcess({"osslsigncode", "verify", "-CAfile", cert, "-in", uninstaller});
  EXPECT_EQ(checked.exit_code, 0) << "the installed uninstaller is not the signed one: " << checked.output;
  EXPECT_NE(Slurp(uninstaller + ".ini").find("[Language]\r\nLanguage=1031"), std::string::npos) << Slurp(uninstaller + ".ini");
  ProcessResult r = RunDriver({"start", WinPath(uninstaller), "follow", "=Polyglot signed deinstallieren: Bestätigung",
                               kPageMs, "dump", "click", "1", "wait", "=Polyglot signed deinstallieren: Fertig", kPageMs,
                               "click", "1", "exit", kPageMs});
  EXPECT_EQ(ControlText(r.output, 1029), "Deinstallieren aus:") << r.output;
  EXPECT_EQ(LastExit(r.output), 0) << r.output;
  EXPECT_FALSE(fs::exists(dir + "/app")) << "the language record stayed";
}

// Japanese, read back exactly; an unknown code with its log line.
TEST(Languages, JapaneseAndAnUnknownCodeWithItsLogLine) {
  const std::string setup = BuildProduct("ja", "[\"en\", \"de\", \"ja\"]");
  WizardRun w = RunWizard(WinPath(setup) + " /lang=ja", Shown("Polyglot ja セットアップ"),
                          {Shown("使用許諾契約"), Shown("インストール オプション"), Shown("インストール先フォルダー"), Shown("完了")}, "ja");
  EXPECT_EQ(Control(w.license, 1), Shown("次へ >")) << w.license;
  EXPECT_EQ(Control(w.license, 2), Shown("キャンセル"));
  EXPECT_EQ(Control(w.license, 1000), "English license.");  // no [text.ja]: the first language's
  EXPECT_NE(w.components.find("item 0 \"Program\""), std::string::npos) << w.components;
  EXPECT_EQ(Control(w.finished, 1), Shown("閉じる"));

  // An unknown code is passed over, with a line in the log.
  const std::string log = TopDir() + "/build/e2e/languages-ja/run.log";
  ProcessResult r = RunDriver({"start", WinPath(setup) + " /lang=xx /log=" + WinPath(log), "wait",
                               "=Polyglot ja Setup: License Agreement", kPageMs, "dump", "click", "2", "exit", kPageMs});
  EXPECT_EQ(ControlText(r.output, 1), "Next >") << r.output;
  EXPECT_NE(Slurp(log).find("Unknown language, ignored: /lang=xx"), std::string::npos) << Slurp(log);
}

// The display language: Wine takes it from the locale of the environment.
TEST(Languages, TheDisplayLanguageChoosesWithoutASwitch) {
  const std::string setup = BuildProduct("ui", "[\"en\", \"de\", \"ja\"]");
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  ProcessResult r = RunDriver({"start", WinPath(setup), "wait", "=Polyglot ui Setup: Lizenzvereinbarung", kPageMs, "dump",
                               "click", "2", "exit", kPageMs});
  unsetenv("LC_ALL");
  EXPECT_EQ(ControlText(r.output, 1), "Weiter >") << r.output;
  // Swiss German is not listed: its primary language is.
  setenv("LC_ALL", "de_CH.UTF-8", 1);
  r = RunDriver({"start", WinPath(setup), "wait", "=Polyglot ui Setup: Lizenzvereinbarung", kPageMs, "dump", "click", "2",
                 "exit", kPageMs});
  unsetenv("LC_ALL");
  EXPECT_EQ(ControlText(r.output, 1), "Weiter >") << r.output;
  // Neither French nor its primary language: the first listed.
  setenv("LC_ALL", "fr_FR.UTF-8", 1);
  r = RunDriver({"start", WinPath(setup), "wait", "=Polyglot ui Setup: License Agreement", kPageMs, "dump", "click", "2",
                 "exit", kPageMs});
  unsetenv("LC_ALL");
  // Wine put back its own dialog fonts for the other code pages.
  RunProcess({TopDir() + "/scripts/wine-fonts"});
  EXPECT_EQ(ControlText(r.output, 1), "Next >") << r.output;
}

const char* const kAllLanguages[] = {"en", "de", "fr", "es", "it", "pt-BR", "pt-PT", "nl", "pl", "cs", "sv", "da", "nb",
                                     "fi", "hu", "tr", "el", "ru", "uk", "ja", "ko", "zh-CN", "zh-TW", "ar", "he"};

// One installer that carries all of them, built once.
const std::string& EveryLanguageInstaller() {
  static const std::string setup = [] {
    std::string list = "[";
    for (const char* code : kAllLanguages) list += std::string(list.size() > 1 ? ", " : "") + "\"" + code + "\"";
    return BuildProduct("all", list + "]");
  }();
  return setup;
}

// Each language's pages, shot as build/screenshots/language-CODE-N.png for a
// person to look at (nothing cut, no missing letters); the buttons are the
// language's own.
class EveryLanguage : public ::testing::TestWithParam<const char*> {};

TEST_P(EveryLanguage, ItsPagesAreShownAndShot) {
  const std::string code = GetParam();
  const std::string setup = EveryLanguageInstaller();
  ASSERT_TRUE(fs::exists(setup));
  // The page titles are the language's; the driver waits for each new title.
  std::vector<std::string> steps = {"start", WinPath(setup) + " /lang=" + code, "follow", "Polyglot all", kPageMs};
  const std::string markers = ScratchDir("languages-shots-" + code);
  for (int page = 0; page < 4; ++page) {
    if (page > 0) steps.insert(steps.end(), {"sleep", "700"});
    steps.insert(steps.end(), {"dump", "touch", WinPath(markers + "/" + std::to_string(page)), "sleep", "600"});
    steps.insert(steps.end(), {"click", "1"});
  }
  steps.insert(steps.end(), {"exit", kPageMs});
  auto run = std::async(std::launch::async, [&] { return RunDriver(steps); });
  for (int page = 0; page < 4; ++page) {
    if (!WaitForMarker(markers + "/" + std::to_string(page), run, 30000)) break;
    usleep(300000);
    Screenshot("language-" + code + "-" + std::to_string(page));
  }
  ProcessResult r = run.get();
  EXPECT_EQ(LastExit(r.output), 0) << r.output;
  // The first page exactly, as its language's file has it: the driver reads
  // texts in UTF-8 whatever the script.
  const std::string first = r.output.substr(0, r.output.find("\ntouched"));
  for (const char* key : {"next", "back", "cancel"}) {
    const int id = std::string(key) == "next" ? 1 : std::string(key) == "back" ? 3 : 2;
    EXPECT_EQ(ControlText(first, id), FindText(code, key)) << key << "\n" << first;
  }
  std::string caption = FindText(code, "default_caption");
  caption.replace(caption.find("{name}"), 6, "Polyglot all");
  EXPECT_NE(first.find("title \"" + caption + ": " + FindText(code, "license_title") + "\""), std::string::npos)
      << first;
  // And, written out here, a few scripts' texts.
  const std::map<std::string, std::string> kTitles = {
      {"en", "Polyglot all Setup: License Agreement"},
      {"el", "Εγκατάσταση του Polyglot all: Άδεια χρήσης"},
      {"ru", "Установка Polyglot all: Лицензионное соглашение"},
      {"ar", "إعداد Polyglot all: اتفاقية الترخيص"},
      {"he", "התקנת Polyglot all: הסכם רישיון"},
      {"ja", "Polyglot all セットアップ: 使用許諾契約"},
      {"ko", "Polyglot all 설치: 사용권 계약"},
      {"zh-CN", "Polyglot all 安装程序: 许可协议"},
      {"zh-TW", "Polyglot all 安裝程式: 授權合約"},
  };
  if (auto title = kTitles.find(code); title != kTitles.end()) {
    EXPECT_NE(first.find("title \"" + title->second + "\""), std::string::npos) << first;
  }
  EXPECT_TRUE(fs::exists(TopDir() + "/build/e2e/languages-all/app/readme.txt"));
}

INSTANTIATE_TEST_SUITE_P(Languages, EveryLanguage, ::testing::ValuesIn(kAllLanguages),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           for (char& c : name) c = c == '-' ? '_' : c;
                           return name;
                         });

// Arabic reads right to left: the frame and its pages are mirrored (Next on
// the left, Cancel on the right), and the check list, the folder field and
// the progress bar still work to the end of the installation.
TEST(Languages, ArabicPagesAreMirroredAndStillWork) {
  const std::string setup = BuildProduct("ar", "[\"en\", \"de\", \"ar\"]");
  ProcessResult r = RunDriver({"start", WinPath(setup) + " /lang=ar", "follow", "Polyglot ar", kPageMs, "dump", "click",
                               "1", "sleep", "700", "dump", "select", "1016", "1", "sleep", "300", "dump", "click", "1",
                               "sleep", "700", "dump", "click", "1", "sleep", "3000", "dump", "click", "1", "exit",
                               kPageMs});
  ASSERT_NE(r.output.find("\nlayout rtl"), std::string::npos) << r.output;
  std::smatch next, cancel;
  ASSERT_TRUE(std::regex_search(r.output, next, std::regex("control id=1 class=Button [^\n]* left=([0-9]+) right=([0-9]+)")))
      << r.output;
  ASSERT_TRUE(std::regex_search(r.output, cancel, std::regex("control id=2 class=Button [^\n]* left=([0-9]+) right=([0-9]+)")));
  // In the template Next is at the right and Cancel at the left edge.
  EXPECT_LT(std::stoi(next[2]), std::stoi(cancel[1])) << r.output;
  // The folder field keeps its mirrored place, but a path reads left to
  // right: its own layout is not mirrored, while the other controls' are.
  EXPECT_TRUE(std::regex_search(r.output, std::regex("control id=1019 class=Edit [^\n]* rtl=0 ")))
      << r.output;
  EXPECT_TRUE(std::regex_search(r.output, std::regex("control id=1001 class=Button [^\n]* rtl=1 ")));
  // The install ran to its end.
  // The folder field holds the directory (the driver doubles backslashes).
  EXPECT_NE(r.output.find("id=1019 class=Edit text=\"Z:\\\\"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("languages-ar\\\\app\""), std::string::npos) << r.output;
  EXPECT_EQ(LastExit(r.output), 0) << r.output;
  // Help was ticked on the mirrored check list: it was installed.
  EXPECT_TRUE(fs::exists(TopDir() + "/build/e2e/languages-ar/app/help/readme.txt"));
  EXPECT_TRUE(fs::exists(TopDir() + "/build/e2e/languages-ar/app/readme.txt"));
}

}  // namespace
}  // namespace quolvera::e2e
