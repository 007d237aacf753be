// The run log and the interpreter's message boxes.
#include "run_log.h"

#include <windows.h>

#include "default_button.h"
#include "file_io.h"
#include "format.h"
#include "installer_file.h"
#include "interpreter_state.h"
#include "reporting.h"
#include "switches.h"

namespace quolvera {

HANDLE RunLog = INVALID_HANDLE_VALUE;

namespace {
// One line goes out in a single write, so that a reader never sees half of it.
wchar_t LogLineBuffer[kDetailLineSize + 2];
// The line in the installer's text code page: the ANSI code page for an
// installer in the ANSI form, as the log was always written, UTF-8 for one in
// the UTF-8 form (up to three bytes for a UTF-16 unit).
char LogLineBytes[3 * (kDetailLineSize + 2)];

}  // namespace

bool OpenRunLog() {
  const wchar_t* path = CommandLineSwitches.log_path;
  // A /log= whose value is empty or was too long fails here like any other
  // file that cannot be created.
  if ((!path[0] && !CommandLineSwitches.log_given) || RunLog != INVALID_HANDLE_VALUE) return true;
  RunLog = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  return RunLog != INVALID_HANDLE_VALUE;
}

void CloseRunLog() {
  if (RunLog == INVALID_HANDLE_VALUE) return;
  CloseHandle(RunLog);
  RunLog = INVALID_HANDLE_VALUE;
}

void WriteLogLine(const char* prefix, const wchar_t* text) {
  if (RunLog == INVALID_HANDLE_VALUE) return;
  // The prefix is one of the stub's own words, far shorter than a line.
  WidenAscii(LogLineBuffer, prefix);
  AppendWide(LogLineBuffer, kDetailLineSize + 1, text);
  int length = lstrlenW(LogLineBuffer);
  LogLineBuffer[length++] = '\r';
  LogLineBuffer[length++] = '\n';
  length = WideCharToMultiByte(TextCodePage, 0, LogLineBuffer, length, LogLineBytes, sizeof LogLineBytes, nullptr,
                               nullptr);
  WriteExactly(RunLog, LogLineBytes, static_cast<DWORD>(length));
}

int ReportMessageBox(const wchar_t* text, unsigned int type) {
  WriteLogLine("Message: ", text);
  // One answer line for both ways of answering.
  const char* how = "Answered: ";
  int answer;
  if (CommandLineSwitches.silent) {
    answer = DefaultButtonOf(type);
    how = "Answered without showing it: ";
  } else {
    // Right-aligned, right-to-left text in Arabic and Hebrew.
    answer = MessageBoxW(ParentWindow, text, Caption, type | (-RightToLeft & (MB_RTLREADING | MB_RIGHT)));
  }
  wchar_t name[16];  // the longest is "Try Again"
  WriteLogLine(how, WidenAscii(name, ButtonName(answer)));
  return answer;
}

}  // namespace quolvera
