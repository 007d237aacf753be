/* A DLL that must never be loaded: planted under the name of a system DLL in
   a folder a user or a download can write to. When a process loads it, its
   start-up writes a marker file into the folder that QUOLVERA_MARKERS names:
   "dll-<its file name>-<process id>.txt", holding the loading program's path. */
#include <windows.h>

static void WriteMarker(HINSTANCE self) {
  char folder[MAX_PATH], own[MAX_PATH], program[MAX_PATH], marker[3 * MAX_PATH];
  DWORD length = GetEnvironmentVariableA("QUOLVERA_MARKERS", folder, sizeof folder);
  if (length == 0 || length >= sizeof folder) return;
  GetModuleFileNameA(self, own, sizeof own);
  GetModuleFileNameA(NULL, program, sizeof program);
  const char* name = own;
  for (const char* p = own; *p; ++p) {
    if (*p == '\\' || *p == '/') name = p + 1;
  }
  wsprintfA(marker, "%s\\dll-%s-%lu.txt", folder, name, GetCurrentProcessId());
  HANDLE file = CreateFileA(marker, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
  if (file == INVALID_HANDLE_VALUE) return;
  char text[3 * MAX_PATH];
  int n = wsprintfA(text, "%s\r\n%s\r\n", program, own);
  DWORD written;
  WriteFile(file, text, (DWORD)n, &written, NULL);
  CloseHandle(file);
}

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) WriteMarker(self);
  return TRUE;
}
