/* A program for the platform tests, built for x86 and for x64: it writes how
   many bits it runs with and the path it runs from into the file its first
   argument names, so a test sees which build an installer started, and
   from where. */
#include <stdio.h>
#include <windows.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  FILE* out = fopen(argv[1], "w");
  if (!out) return 3;
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(NULL, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) path[0] = 0;
  fprintf(out, "%d-bit\n%s\n", (int)(sizeof(void*) * 8), path);
  return fclose(out) == 0 ? 0 : 4;
}
