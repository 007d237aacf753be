// The wizard: the frame dialog that shows one page at a time, its page
// tables, and the pages' dialog procedures.
#pragma once

#include <stdint.h>
#include <windows.h>

#include "format.h"

namespace quolvera {

// Sent to the frame to move: wParam +1 (Next) or -1 (Back).
constexpr UINT PageChangeMessage = WM_APP + 8;
// Makes the components or directory page show its texts and Next anew; the
// pages themselves call what it runs directly.
constexpr UINT PageRefreshMessage = WM_APP + 15;

struct PageDescriptor {
  WORD dialog;
  uint8_t title;  // an own text (own_texts.h)
  // The page's heading (IDC_HEADING): the word of the loaded header (the
  // InstallHeader, in an uninstaller the UninstallHeader) that holds its
  // text; 0, the product's name in both, for a page without one.
  uint8_t heading;
  DLGPROC procedure;
};

// The install wizard's pages, in their order (wizard_frame.cpp).
constexpr int kInstallPageCount = 4;
extern const PageDescriptor kInstallPages[kInstallPageCount];

extern int CurrentPageIndex;
extern HWND CurrentPageWindow;
// The components page's install type: the entry of its drop-down list, kept
// between visits. With "Custom" present, Custom is the entry after the types.
extern int InstallTypeIndex;

// Makes "Caption: title" the frame's title and shows the page, with its
// heading, over the frame's placeholder control.
void ShowPage(HWND frame, const PageDescriptor& page);

// Destroys the page on show; ends the frame's dialog with 0 when
// CurrentPageIndex is past 0..last_page, and then returns false.
bool LeavePage(HWND frame, int last_page);

// The uninstall wizard's move to page CurrentPageIndex (or its end).
void ShowUninstallPage(HWND frame);

// Runs a script hook with no progress bar; false when it aborted.
bool RunHook(InstructionRange hook);

// Puts a path into the dialog's edit control id. A path reads left to right
// also on a right-to-left page: there the field keeps its mirrored place but
// not the mirrored layout inside it.
void SetPathText(HWND dialog, int id, const wchar_t* path);

// Enables or disables the dialog's control id; returns the control.
HWND EnableItem(HWND dialog, int id, BOOL enable);

// The frame of both wizards: the install wizard, or in an uninstaller (no
// install header) the uninstall wizard.
INT_PTR CALLBACK FrameProc(HWND frame, UINT message, WPARAM wparam, LPARAM lparam);
INT_PTR CALLBACK LicensePageProc(HWND page, UINT message, WPARAM wparam, LPARAM lparam);
INT_PTR CALLBACK ComponentsPageProc(HWND page, UINT message, WPARAM wparam, LPARAM lparam);
INT_PTR CALLBACK DirectoryPageProc(HWND page, UINT message, WPARAM wparam, LPARAM lparam);
INT_PTR CALLBACK InstallPageProc(HWND page, UINT message, WPARAM wparam, LPARAM lparam);

// Adds up the KB the chosen sections need: the first and the unnamed ones
// always, the others as the components page's list shows them, or, with no
// list, as their SECTION_SELECTED bits say. With store, the choice goes into
// those bits.
int32_t ChosenKb(HWND list, bool store);

// Sets the page's control id to the own text prefix and the size text of kb.
// A prefix is cut to leave room for the longest size text, "-2147483648KB".
constexpr int kSizeTextSize = 64;  // characters
void ShowSizeText(HWND page, int id, int prefix, int32_t kb);

// Shows "Space required: " and the KB of ChosenKb(list, false); returns it.
int32_t ShowRequiredSpace(HWND page, HWND list);

// The folder browser's callback: opens the browser at the directory page's
// path; data is the page window.
int CALLBACK BrowseCallback(HWND browser, UINT message, LPARAM lparam, LPARAM data);

// Appends the last component of default_dir (the text after its last
// backslash) to a folder chosen with Browse, unless the path already ends
// with it; path is a buffer of capacity bytes.
void AppendDefaultComponent(wchar_t* path, int capacity, const wchar_t* default_dir);

}  // namespace quolvera
