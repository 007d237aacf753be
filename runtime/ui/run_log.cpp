// The run log and the interpreter's message boxes.
#include "run_log.h"

#include <windows.h>

#include "default_button.h"
#include "format.h"
#include "interpreter_state.h"
#include "reporting.h"
#include "switches.h"

namespace quolvera {

HANDLE RunLog = INVALID_HANDLE_VALUE;

namespace {
// One line goes out in a single write, so that a reader never sees half of it.
char LogLineBuffer[kDetailLineSize + 2];

void Append(int* length, const char* text) {
  while (*text && *length < kDetailLineSize) LogLineBuffer[(*length)++] = *text++;
}

}  // namespace

bool OpenRunLog() {
  const char* path = CommandLineSwitches.log_path;
  // A /log= whose value is empty or was too long fails here like any other
  // file that cannot be created.
  if ((!path[0] && !CommandLineSwitches.log_given) || RunLog != INVALID_HANDLE_VALUE) return true;
  RunLog = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  return RunLog != INVALID_HANDLE_VALUE;
}

void CloseRunLog() {
  if (RunLog == INVALID_HANDLE_VALUE) return;
  CloseHandle(RunLog);
  RunLog = INVALID_HANDLE_VALUE;
}

void WriteLogLine(const char* prefix, const char* text) {
  if (RunLog == INVALID_HANDLE_VALUE) return;
  int length = 0;
  Append(&length, prefix);
  Append(&length, text);
  LogLineBuffer[length++] = '\r';
  LogLineBuffer[length++] = '\n';
  DWORD written;
  WriteFile(RunLog, LogLineBuffer, static_cast<DWORD>(length), &written, nullptr);
}

int ReportMessageBox(const char* text, unsigned int type) {
  WriteLogLine("Message: ", text);
  // One answer line for both ways of answering.
  const char* how = "Answered: ";
  int answer;
  if (CommandLineSwitches.silent) {
    answer = DefaultButtonOf(type);
    how = "Answered without showing it: ";
  } else {
    answer = MessageBoxA(ParentWindow, text, Caption, type);
  }
  WriteLogLine(how, ButtonName(answer));
  return answer;
}

}  // namespace quolvera
