// The run log and the interpreter's message boxes: every details line and
// message written as it happens, a box answered by the user or, under
// /silent, by its default button without being shown.
#include "run_log.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "installer_file.h"
#include "own_texts.h"
#include "reporting.h"
#include "switches.h"
#include "test_support.h"

namespace quolvera {
namespace {

using test::PutText;
using test::Utf8;
using test::Wide;

// Reads a file as a reader of a log that is still written does: sharing
// reading and writing with the writer.
std::string ReadShared(const std::string& path) {
  HANDLE file =
      CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "<cannot open>";
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
  CloseHandle(file);
  return text;
}

// The switches of one test; the log closed and the switches cleared after it.
class RunLogTest : public ::testing::Test {
 protected:
  RunLogTest() : dir_("run_log") {}
  void TearDown() override {
    CloseRunLog();
    CommandLineSwitches = RunSwitches{};
  }
  std::string UseLog(const std::string& name) {
    std::string path = dir_ / name;
    PutText(CommandLineSwitches.log_path, path.c_str());
    return path;
  }
  test::ScratchDirectory dir_;
};

TEST_F(RunLogTest, DetailLinesAndMessagesAreWrittenAsTheyHappen) {
  std::string path = UseLog("run.log");
  ASSERT_TRUE(OpenRunLog());
  AddDetailLine(kTextExtract, L"a.txt");
  // Readable at once, by another reader, while the run goes on.
  EXPECT_EQ(ReadShared(path), "Extract: a.txt\r\n");
  CommandLineSwitches.silent = true;
  EXPECT_EQ(ReportMessageBox(L"Overwrite?", MB_YESNO | MB_DEFBUTTON2), IDNO);
  EXPECT_EQ(ReportMessageBox(L"Can't write", MB_ABORTRETRYIGNORE | MB_ICONERROR), IDABORT);
  EXPECT_EQ(ReadShared(path),
            "Extract: a.txt\r\nMessage: Overwrite?\r\nAnswered without showing it: No\r\n"
            "Message: Can't write\r\nAnswered without showing it: Abort\r\n");
}

TEST_F(RunLogTest, WithoutSilentTheBoxIsShownAndItsAnswerLogged) {
  std::string path = UseLog("shown.log");
  ASSERT_TRUE(OpenRunLog());
  test::MessageBoxAnswerer answerer({IDRETRY});
  EXPECT_EQ(ReportMessageBox(L"Try again?", MB_RETRYCANCEL), IDRETRY);
  std::vector<test::SeenBox> seen = answerer.Seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].text, "Try again?");
  EXPECT_EQ(ReadShared(path), "Message: Try again?\r\nAnswered: Retry\r\n");
}

TEST_F(RunLogTest, SilentWithoutALogShowsNothingAndAnswersTheDefault) {
  CommandLineSwitches.silent = true;
  test::MessageBoxAnswerer answerer;
  EXPECT_EQ(ReportMessageBox(L"Continue?", MB_OKCANCEL | MB_DEFBUTTON2), IDCANCEL);
  EXPECT_TRUE(answerer.Seen().empty());
}

TEST_F(RunLogTest, AHandedOverLogIsWrittenOnAndAFreshLogStartsEmpty) {
  // An uninstaller's copy writes on the log its launcher opened: the log that
  // CommandLineSwitches names is then neither created nor emptied.
  std::string handed = UseLog("handed.log");
  ASSERT_TRUE(test::WriteWholeFile(handed, "earlier\r\n"));
  RunLog = CreateFileA(handed.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(RunLog, INVALID_HANDLE_VALUE);
  SetFilePointer(RunLog, 0, nullptr, FILE_END);
  std::string named = UseLog("named.log");
  ASSERT_TRUE(OpenRunLog());
  WriteLogLine("Error: ", L"Error launching uninstaller");
  CloseRunLog();
  EXPECT_EQ(ReadShared(handed), "earlier\r\nError: Error launching uninstaller\r\n");
  EXPECT_FALSE(test::FileExists(named));
  UseLog("handed.log");
  ASSERT_TRUE(OpenRunLog());
  WriteLogLine("", L"new");
  EXPECT_EQ(ReadShared(handed), "new\r\n");
}

TEST_F(RunLogTest, AnOverlongLineIsCutAndALogThatCannotBeOpenedIsReported) {
  std::string path = UseLog("long.log");
  ASSERT_TRUE(OpenRunLog());
  WriteLogLine(std::string(3000, 'p').c_str(), Wide(std::string(3000, 't')).c_str());
  std::string written = ReadShared(path);
  EXPECT_EQ(written.size(), 4096u + 2);
  EXPECT_EQ(written.substr(4090), "tttttt\r\n");
  CloseRunLog();
  UseLog("no such dir\\x.log");
  EXPECT_FALSE(OpenRunLog());
  CommandLineSwitches.log_path[0] = 0;
  EXPECT_TRUE(OpenRunLog());  // no log asked for
}

// With a language chosen the details list shows its prefix, while the log
// keeps the English one; a line without a prefix is the text alone.
TEST_F(RunLogTest, TheDetailsListSpeaksTheLanguageAndTheLogEnglish) {
  std::string path = UseLog("translated.log");
  ASSERT_TRUE(OpenRunLog());
  static const char kStrings[] = "\0Entpacken: \0Ordner wird erstellt: ";
  StringBlockBase = kStrings;
  StringBlockLength = sizeof kStrings;
  TextCodePage = CP_UTF8;
  StringRef refs[kOwnTextCount];
  for (StringRef& ref : refs) ref = -1;  // the built-in English
  refs[kTextExtract] = 1;
  refs[kTextCreatingDirectory] = 13;
  OwnTextRefs = refs;
  OwnTextRefCount = kOwnTextCount;
  {
    test::CapturedDetails details;
    AddDetailLine(kTextExtract, L"a.txt");
    AddDetailLine(kTextCreatingDirectory, L"C:\\App");
    AddDetailLine(kTextDeleteFile, L"b.txt");  // no translation: English
    AddDetailLine(kNoPrefix, L"plain");
    EXPECT_EQ(details.Lines(), (std::vector<std::string>{"Entpacken: a.txt", "Ordner wird erstellt: C:\\App",
                                                          "Delete file: b.txt", "plain"}));
  }
  OwnTextRefs = nullptr;
  OwnTextRefCount = 0;
  StringBlockBase = nullptr;
  StringBlockLength = 0;
  TextCodePage = CP_ACP;
  EXPECT_EQ(ReadShared(path), "Extract: a.txt\r\nCreating directory: C:\\App\r\nDelete file: b.txt\r\nplain\r\n");
}

// The type a box was shown with, in place of MessageBoxW.
UINT ShownType;
int WINAPI RecordingMessageBox(HWND, LPCWSTR, LPCWSTR, UINT type) {
  ShownType = type;
  return IDOK;
}

// In a right-to-left language a box reads right to left and is
// right-aligned; in any other it is shown as asked.
TEST_F(RunLogTest, InARightToLeftLanguageTheBoxReadsRightToLeft) {
  test::ImportPatch patch("user32.dll", "MessageBoxW", reinterpret_cast<const void*>(&RecordingMessageBox));
  const struct {
    int32_t right_to_left;
    UINT asked, shown;
  } kCases[] = {
      {0, MB_OK | MB_ICONERROR, MB_OK | MB_ICONERROR},
      {1, MB_OK | MB_ICONERROR, MB_OK | MB_ICONERROR | MB_RTLREADING | MB_RIGHT},
      {1, MB_YESNOCANCEL | MB_DEFBUTTON2, MB_YESNOCANCEL | MB_DEFBUTTON2 | MB_RTLREADING | MB_RIGHT},
  };
  for (const auto& c : kCases) {
    RightToLeft = c.right_to_left;
    ShownType = 0;
    EXPECT_EQ(ReportMessageBox(L"Text", c.asked), IDOK);
    EXPECT_EQ(ShownType, c.shown) << c.right_to_left;
  }
  RightToLeft = 0;
}

}  // namespace
}  // namespace quolvera
