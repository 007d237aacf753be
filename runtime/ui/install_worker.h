// The install worker: runs the selected sections (or the uninstall range) and
// writes the uninstaller.
#pragma once

#include <windows.h>

namespace quolvera {

// 1 once a section's range has aborted; the run stops there. Never reset.
extern int FailureCount;

// The exit code of a run that went to its end, 0 unless: the uninstaller was
// to be written and could not be (the installation counts as done), or the
// uninstall range aborted (the wizard still ends as completed).
extern int CompletedExitCode;

// Sent by the worker to the install page when it is done; wParam = FailureCount.
constexpr UINT WorkerDoneMessage = WM_APP + 4;

// The install page's progress bar.
constexpr int kProgressBarId = 1004;

// Runs the installation (or, in an uninstaller, the uninstall range) with the
// progress bar of page, or with none when page is null, and returns
// FailureCount. The thread procedure of the install page's worker.
DWORD WINAPI InstallWorker(LPVOID page);

// Ends a failed installation: runs the failure hook, then removes the
// directories the run created that are still empty.
void EndFailedInstall();

// Writes the uninstaller into the install directory and reports it.
void EmitUninstaller();

}  // namespace quolvera
