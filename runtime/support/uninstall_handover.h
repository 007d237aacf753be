// The hand-over between an uninstaller that a user or a deployment tool
// started and the temporary copy that does the uninstalling, so that whoever
// waits for the uninstaller's process gets the copy's real result:
//
//   launcher (INSTDIR\uninstall.exe)          copy (TEMP\...\A~KOVAu_.exe f=INSTDIR)
//   starts the copy, hands over: ----------> reads and removes the hand-over
//     result pipe, own process, switches,      opens its own file
//     own path, a place beside the copy  <---- "ready" into the pipe
//   lets go of the copy's file                 shows the wizard (or not, /silent)
//   waits on the pipe                          when the removal starts: moves the
//                                                launcher's file beside itself
//                                              runs the uninstall instructions
//                      <---------------------- writes its exit code to the pipe
//   exits with that code                       waits for the launcher's end
//                                              deletes the launcher's file
//                                              exits with the same code
//
// A running program's file cannot be deleted, but it can be moved within its
// volume. When the move fails (the temporary directory is on another volume),
// the copy deletes the file in INSTDIR once the launcher is gone, and removes
// INSTDIR if it is then empty. A cancelled wizard moves nothing.
//
// The copy's command line stays exactly "PATH" f=INSTDIR: the hand-over
// travels in an environment variable and in handles that only the copy
// inherits, so a copy started with f= by anybody else behaves as before.
#pragma once

#include <windows.h>

namespace quolvera {

// Launcher side, around CreateProcess of the copy at copy_path (a name ending
// in ".exe"), which inherits handles when this returns true: sets the
// environment variable. False when the hand-over cannot be prepared (the copy
// is then started without it and this process does not wait).
bool PrepareHandOver(const char* own_path, const char* copy_path);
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

// Copy side, first thing at start: takes the hand-over from the environment
// (and removes it there), including the launcher's switches.
void ReadHandOver();

// Copy side, once it has opened its own file: tells the launcher so.
void ReportCopyReady();

// Copy side, right before the uninstall instructions run: moves the
// launcher's file out of the install directory. Nothing without a hand-over.
void MoveLauncherAside();

// Copy side, last thing before the process ends: reports exit_code to the
// launcher, waits for its end and, once the removal has started, deletes its
// file. Nothing without a hand-over.
void FinishHandOver(int exit_code);

}  // namespace quolvera
