// A program for the process tests to start, open and close:
//   process-helper run SLEEP_MS EXIT_CODE FILE
//     sleeps, then writes its current directory into FILE (relative to that
//     directory) and ends with EXIT_CODE; the file appears only after the pause.
//   process-helper window CLASS TITLE
//     shows a top-level window of that class and title and ends with
//     kClosedExitCode once the window has been closed.
#include <windows.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr int kClosedExitCode = 7;
constexpr int kUsageExitCode = 64;

int Run(DWORD sleep_ms, int exit_code, const char* file) {
  Sleep(sleep_ms);
  char directory[MAX_PATH];
  DWORD length = GetCurrentDirectoryA(sizeof directory, directory);
  // Written under another name and renamed, so that a reader never sees a
  // half-written file.
  char partial[MAX_PATH + 16];
  lstrcpynA(partial, file, MAX_PATH);
  lstrcatA(partial, ".part");
  HANDLE handle = CreateFileA(partial, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return kUsageExitCode;
  DWORD written = 0;
  WriteFile(handle, directory, length, &written, nullptr);
  CloseHandle(handle);
  MoveFileExA(partial, file, MOVEFILE_REPLACE_EXISTING);
  return exit_code;
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_DESTROY) {
    PostQuitMessage(kClosedExitCode);
    return 0;
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

int ShowNamedWindow(const char* class_name, const char* title) {
  WNDCLASSA window_class = {};
  window_class.lpfnWndProc = WindowProc;
  window_class.hInstance = GetModuleHandleA(nullptr);
  window_class.lpszClassName = class_name;
  if (!RegisterClassA(&window_class)) return kUsageExitCode;
  HWND window = CreateWindowA(class_name, title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 200, 100, nullptr, nullptr,
                              window_class.hInstance, nullptr);
  if (!window) return kUsageExitCode;
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
  return static_cast<int>(message.wParam);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "run") == 0) {
    return Run(static_cast<DWORD>(std::atoi(argv[2])), std::atoi(argv[3]), argv[4]);
  }
  if (argc == 4 && std::strcmp(argv[1], "window") == 0) return ShowNamedWindow(argv[2], argv[3]);
  return kUsageExitCode;
}
