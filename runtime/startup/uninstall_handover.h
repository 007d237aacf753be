// The hand-over between an uninstaller that a user or a deployment tool
// started and the temporary copy that does the uninstalling, so that whoever
// waits for the uninstaller's process gets the copy's real result:
//
//   launcher (INSTDIR\uninstall.exe)          copy (TEMP\A~KOVAu_.exe f=INSTDIR)
//   moves its own file out of INSTDIR
//   starts the copy, hands over: ----------> reads and removes the hand-over
//     result pipe, own process, switches,      runs the uninstall (wizard or
//     where its file is now                    silent); INSTDIR no longer holds
//   waits on the pipe                          the running launcher's file
//                      <---------------------- writes its exit code to the pipe
//   exits with that code                       waits for the launcher's end
//                                              deletes the launcher's file
//                                              exits with the same code
//
// A running program's file cannot be deleted, but it can be moved within its
// volume; when the move fails (another volume), the copy deletes the file in
// INSTDIR once the launcher is gone and removes INSTDIR if it is then empty.
//
// The copy's command line stays exactly "PATH" f=INSTDIR: the hand-over
// travels in an environment variable and in handles that only the copy
// inherits, so a copy started with f= by anybody else behaves as before.
#pragma once

#include <windows.h>

namespace quolvera {

// Launcher side, around CreateProcess of the copy at copy_path (which ends in
// ".exe"). Prepare moves the own file and sets the environment variable;
// false when the hand-over cannot be prepared (the copy is then started
// without it, as before). Started/Abandon undo the launcher's side after
// CreateProcess succeeded or failed.
bool PrepareHandOver(const char* own_path, const char* copy_path);
void HandOverStarted();
void HandOverAbandoned();

// Launcher side, after the copy was started: waits until the copy reports its
// result (or ends without one) and returns the exit code to end with.
int WaitForCopyResult(HANDLE copy_process);

// Copy side, first thing at start: takes the hand-over from the environment
// (and removes it there), including the launcher's switches.
void ReadHandOver();

// Copy side, last thing before the process ends: reports exit_code to the
// launcher, waits for its end and deletes its file. Nothing without a hand-over.
void FinishHandOver(int exit_code);

}  // namespace quolvera
