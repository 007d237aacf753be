// The hand-over between an uninstaller that a user or a deployment tool
// started and the temporary copy that does the uninstalling, so that whoever
// waits for the uninstaller's process gets the copy's real result:
//
//   launcher (INSTDIR\uninstall.exe)          copy (TEMP\...\A~KOVAu_.exe f=INSTDIR)
//   starts the copy, hands over: ----------> checks and takes the hand-over
//     result pipe, own process, its log,       opens its own file
//     switches, own path                 <---- "ready" into the pipe
//   lets go of the copy's file                 shows the wizard (or not, /silent)
//   waits on the pipe                          runs the uninstall instructions;
//                                                when they delete the launcher's
//                                                file, moves it beside itself
//                      <---------------------- writes its exit code to the pipe
//   exits with that code                       waits for the launcher's end
//                                              deletes the moved file
//                                              exits with the same code
//
// A running program's file cannot be deleted, but it can be moved within its
// volume. It is moved only when the instructions delete it, so an uninstall
// that aborts, fails or is killed before that leaves it where it was, for the
// next try. When the move fails (the temporary directory is on another
// volume), the copy deletes the file in INSTDIR once the launcher is gone,
// and removes INSTDIR if it is then empty.
//
// The copy's command line stays exactly "PATH" f=INSTDIR: the hand-over
// travels in an environment variable naming handles that only the copy
// inherits. The variable can be forged by anybody who sets the user's
// environment, so only the temporary copy started with f= reads it, and only
// when its handles are what they claim: a pipe, the process that started the
// copy, and an open file for the log, which the launcher opened from its own
// command line. Otherwise the copy behaves as one started by hand.
#pragma once

#include <windows.h>

namespace quolvera {

// Launcher side, around CreateProcess of the copy, which inherits handles
// when this returns true: sets the environment variable. log is the run log
// the launcher opened (INVALID_HANDLE_VALUE for none); the copy writes on it.
// False when the hand-over cannot be prepared (the copy is then started
// without it and this process does not wait).
bool PrepareHandOver(const wchar_t* own_path, HANDLE log);
// After CreateProcess succeeded (started) or failed.
void HandOverStarted();
void HandOverAbandoned();

// Launcher side, right after the copy was started: waits until the copy says
// it has opened its own file (until then the launcher holds the copy's file
// against being replaced). False when the copy ended without saying so.
bool WaitForCopyReady();

// Launcher side, after the copy was started: waits until the copy reports its
// result (or ends without one) and returns the exit code to end with.
int WaitForCopyResult(HANDLE copy_process);

// Copy side, first thing at start, in a temporary copy (own_path) started
// with f=: takes the hand-over from the environment (and removes it there),
// including the launcher's switches. Returns the launcher's log to write on,
// INVALID_HANDLE_VALUE for none or without a valid hand-over.
HANDLE ReadHandOver(const wchar_t* own_path);

// Copy side, once it has opened its own file: tells the launcher so.
void ReportCopyReady();

// Deletes a file for the uninstall instructions. The launcher's own file is
// moved out of the install directory instead (or left to FinishHandOver when
// it cannot be moved), and counts as deleted.
bool DeleteInstalledFile(const wchar_t* path);

// Copy side, last thing before the process ends: reports exit_code to the
// launcher, waits for its end and, when the instructions deleted its file,
// deletes it for good. Nothing without a hand-over.
void FinishHandOver(int exit_code);

}  // namespace quolvera
