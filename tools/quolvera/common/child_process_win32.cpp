// The program runner on Windows: CreateProcess with pipes for stdin and for
// stdout and stderr together. A program named without a folder is looked up
// on PATH only, never in the current folder, which CreateProcess would search
// first; a .cmd or .bat file runs through the system's cmd.exe.
#include <windows.h>

#include <filesystem>

#include "child_process.h"

namespace quolvera::tool {
namespace {

namespace fs = std::filesystem;

// One argument quoted so that the C runtime's parser gives it back whole:
// backslashes are doubled only before a quote.
std::string Quoted(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

std::string SystemError(DWORD code) {
  char text[512];
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                           sizeof text, nullptr);
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == '.')) --n;
  return n ? std::string(text, n) : "error " + std::to_string(code);
}

// The program's file: as given when it has a folder, else the first match on
// PATH, with .exe, .com, .cmd or .bat added when it has no extension.
std::string FindProgram(const std::string& name) {
  if (name.find_first_of("/\\:") != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "";
  const bool has_extension = fs::path(name).has_extension();
  for (size_t start = 0; start <= folders.size();) {
    size_t end = folders.find(';', start);
    if (end == std::string::npos) end = folders.size();
    std::string folder = folders.substr(start, end - start);
    start = end + 1;
    if (folder.empty()) continue;
    for (const char* ext : {"", ".exe", ".com", ".cmd", ".bat"}) {
      if (*ext ? has_extension : !has_extension) continue;
      std::error_code ec;
      fs::path candidate = fs::path(folder) / (name + ext);
      if (fs::is_regular_file(candidate, ec)) return candidate.string();
    }
  }
  return "";
}

}  // namespace

ChildResult RunChild(const std::vector<std::string>& argv, const std::string& input) {
  ChildResult result;
  std::string program = FindProgram(argv[0]);
  if (program.empty()) {
    result.start_error = "not found on PATH";
    return result;
  }
  std::string command_line;
  for (size_t i = 0; i < argv.size(); ++i) command_line += (i ? " " : "") + Quoted(i ? argv[i] : program);
  std::string ext = fs::path(program).extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string application = program;
  if (ext == ".cmd" || ext == ".bat") {
    char system[MAX_PATH];
    UINT n = GetSystemDirectoryA(system, MAX_PATH);
    application = std::string(system, n) + "\\cmd.exe";
    command_line = "cmd.exe /d /s /c \"" + command_line + "\"";
  }

  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE in_read, in_write, out_read, out_write;
  if (!CreatePipe(&in_read, &in_write, &inherit, 0)) {
    result.start_error = SystemError(GetLastError());
    return result;
  }
  if (!CreatePipe(&out_read, &out_write, &inherit, 0)) {
    result.start_error = SystemError(GetLastError());
    CloseHandle(in_read);
    CloseHandle(in_write);
    return result;
  }
  // Our ends stay ours.
  SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in_read;
  startup.hStdOutput = out_write;
  startup.hStdError = out_write;
  PROCESS_INFORMATION process = {};
  BOOL started = CreateProcessA(application.c_str(), command_line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                nullptr, nullptr, &startup, &process);
  DWORD start_error = GetLastError();
  CloseHandle(in_read);
  CloseHandle(out_write);
  if (!started) {
    CloseHandle(in_write);
    CloseHandle(out_read);
    result.start_error = SystemError(start_error);
    return result;
  }
  result.started = true;
  CloseHandle(process.hThread);
  DWORD written = 0;
  if (!input.empty()) WriteFile(in_write, input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
  CloseHandle(in_write);
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(out_read, buffer, sizeof buffer, &n, nullptr) && n > 0) result.output.append(buffer, n);
  CloseHandle(out_read);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  result.exited = true;
  result.exit_code = static_cast<int>(code);
  return result;
}

}  // namespace quolvera::tool
