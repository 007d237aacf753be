/* The program an attacker wants run in place of the uninstaller's copy. When
   it runs, it writes "payload-<process id>.txt" with its command line into
   the folder that QUOLVERA_MARKERS names, and ends. */
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR arguments, int show) {
  (void)instance;
  (void)previous;
  (void)arguments;
  (void)show;
  char folder[MAX_PATH], marker[2 * MAX_PATH];
  DWORD length = GetEnvironmentVariableA("QUOLVERA_MARKERS", folder, sizeof folder);
  if (length == 0 || length >= sizeof folder) return 3;
  wsprintfA(marker, "%s\\payload-%lu.txt", folder, GetCurrentProcessId());
  HANDLE file = CreateFileA(marker, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
  if (file == INVALID_HANDLE_VALUE) return 3;
  const char* command = GetCommandLineA();
  DWORD written;
  WriteFile(file, command, (DWORD)lstrlenA(command), &written, NULL);
  CloseHandle(file);
  return 0;
}
