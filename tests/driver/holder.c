/* A program that keeps files in use, as a running application does: it opens
 * its own executable and every file named after the marker without write or
 * delete sharing, shows a top-level window, writes the marker file once it
 * holds them all, and lets them go when its window is asked to close.
 *
 *   quolvera-holder.exe MARKER [FILE...]
 *
 * Exit codes: 0 closed through WM_CLOSE, 3 a file could not be opened,
 * 99 nobody closed it within its lifetime (so a failed test leaves nothing
 * running for long). */
#include <windows.h>

#define EXIT_CLOSED 0
#define EXIT_CANNOT_HOLD 3
#define EXIT_EXPIRED 99
#define LIFETIME_MS 90000
#define MAX_HELD 16

static HANDLE held[MAX_HELD];
static int held_count;

static int Hold(const wchar_t* path)
{
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
  if (file == INVALID_HANDLE_VALUE || held_count == MAX_HELD) return 0;
  held[held_count++] = file;
  return 1;
}

static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
  if (message == WM_CLOSE) {
    while (held_count > 0) CloseHandle(held[--held_count]);
    DestroyWindow(window);
    return 0;
  }
  if (message == WM_DESTROY) {
    PostQuitMessage(EXIT_CLOSED);
    return 0;
  }
  if (message == WM_TIMER) ExitProcess(EXIT_EXPIRED);
  return DefWindowProcW(window, message, wparam, lparam);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command_line, int show)
{
  (void)previous;
  (void)command_line;
  (void)show;
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  wchar_t own[MAX_PATH];
  if (!argv || argc < 2 || !GetModuleFileNameW(NULL, own, MAX_PATH) || !Hold(own)) return EXIT_CANNOT_HOLD;
  for (int i = 2; i < argc; ++i) {
    if (!Hold(argv[i])) return EXIT_CANNOT_HOLD;
  }

  WNDCLASSW window_class = {0};
  window_class.lpfnWndProc = WindowProc;
  window_class.hInstance = instance;
  window_class.lpszClassName = L"QuolveraHolder";
  RegisterClassW(&window_class);
  HWND window = CreateWindowW(L"QuolveraHolder", L"Quolvera Holder", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, NULL,
                              NULL, instance, NULL);
  if (!window) return EXIT_CANNOT_HOLD;
  ShowWindow(window, SW_SHOWNOACTIVATE);
  SetTimer(window, 1, LIFETIME_MS, NULL);

  HANDLE marker = CreateFileW(argv[1], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
  if (marker == INVALID_HANDLE_VALUE) return EXIT_CANNOT_HOLD;
  CloseHandle(marker);

  MSG message;
  while (GetMessageW(&message, NULL, 0, 0) > 0) DispatchMessageW(&message);
  return (int)message.wParam;
}
