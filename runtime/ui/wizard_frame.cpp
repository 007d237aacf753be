// The wizards' frame: the install wizard's page selection, Next, Back,
// Cancel and close, and the hooks at their fixed points; the uninstall
// wizard (uninstall_wizard.cpp) runs in the same frame procedure.
//
//        +---------+  Next  +------------+  Next  +-----------+  Next  +---------+ Close
//  init->| 0       |------->| 1          |------->| 2         |------->| 3       |-------> success_hook, 0
//  hook  | License |<-------| Components |<-------| Directory |        | Install |
//        +---------+  Back  +------------+  Back  +-----------+        +---------+
//  skipped when:  no license    no listable      no directory text, or   (Back disabled;
//                 heading+text  section after 0  skip_valid_dir_page and  Cancel after a
//                                                a valid dir and the      failure: failure_hook, 2)
//                                                verify_dir_hook passes
//  Cancel before a failure: cancel_hook; completes -> 1, aborts -> the wizard stays.
#include "detail_log.h"
#include "install_worker.h"
#include "installer_file.h"
#include "interpreter.h"
#include "interpreter_state.h"
#include "resource_ids.h"
#include "text_helpers.h"
#include "wizard.h"

namespace quolvera {

int CurrentPageIndex;
HWND CurrentPageWindow;

namespace {

constexpr int kLastPage = kInstallPageCount - 1;

}  // namespace

// The headings are words of the InstallHeader: license_text, components_text
// and directory_text.
const PageDescriptor kInstallPages[kInstallPageCount] = {
    {IDD_LICENSE, kTextLicenseTitle, 4, LicensePageProc},
    {IDD_COMPONENTS, kTextOptionsTitle, 3, ComponentsPageProc},
    {IDD_DIRECTORY, kTextDirectoryTitle, 2, DirectoryPageProc},
    {IDD_INSTFILES, kTextInstallingTitle, 0, InstallPageProc},
};
static_assert(offsetof(InstallHeader, license_text) == 4 * sizeof(StringRef) &&
              offsetof(InstallHeader, components_text) == 3 * sizeof(StringRef) &&
              offsetof(InstallHeader, directory_text) == 2 * sizeof(StringRef));

namespace {

bool LicensePresent() {
  const InstallHeader& h = *InstallHeaderPtr;
  return StringAt(h.license_text)[0] && StringAt(h.license_data)[0];
}

bool ComponentsPresent() {
  const InstallHeader& h = *InstallHeaderPtr;
  if (!StringAt(h.components_text)[0]) return false;
  for (int32_t i = 1; i < h.section_count; ++i) {
    const char* name = StringAt(SectionTable[i].name);
    if (name[0] && name[0] != '-') return true;
  }
  return false;
}

// Whether the directory page has nothing to show: no text, or the directory
// is already valid and the script accepts it.
bool PassOverDirectoryPage() {
  const InstallHeader& h = *InstallHeaderPtr;
  if (!StringAt(h.directory_text)[0]) return true;
  return h.skip_valid_dir_page && IsUsableInstallDir(InstallDirectory()) && RunHook(h.verify_dir_hook);
}

// What both wizards share: ParentWindow (the frame, the pages' parent, for
// as long as it exists) and the class icon on creation; presses of disabled
// buttons ignored; closing the window at the end of a run acting as "Close".
void InitFrame(HWND frame) {
  ParentWindow = frame;
  // The buttons' texts are the chosen language's (the template has none).
  static const BYTE kButtonTexts[][2] = {{IDOK, kTextNext}, {IDCANCEL, kTextCancel}, {IDC_BACK, kTextBack}};
  for (const BYTE* b : kButtonTexts) SetDlgItemTextW(frame, b[0], OwnText(b[1]));
  // LoadIcon's icon is shared: it lasts as long as the module and is never
  // destroyed (destroying a shared icon does nothing).
  SetClassLongW(frame, GCL_HICON, reinterpret_cast<LONG>(LoadIconW(ModuleInstance, MAKEINTRESOURCEW(IDI_STUB))));
}

bool FrameButtonPressable(HWND frame, WPARAM wparam) {
  // A disabled button cannot be pressed, not even through the keyboard or a
  // close request that the dialog manager turns into Cancel.
  return LOWORD(wparam) > IDC_BACK || IsWindowEnabled(GetDlgItem(frame, LOWORD(wparam)));
}

void CloseFrame(HWND frame) {
  // At the end of a run Next reads "Close": closing the window presses it.
  // Any other close is left to the dialog manager, which presses an enabled
  // Cancel.
  if (!IsWindowEnabled(GetDlgItem(frame, IDCANCEL)) && IsWindowEnabled(GetDlgItem(frame, IDOK))) {
    SendMessageW(frame, WM_COMMAND, IDOK, 0);
  }
}

void SelectPage(HWND frame, int step) {
  const bool license = LicensePresent();
  const bool components = ComponentsPresent();
  // Worked on in a local up to the first hook; from there on the global is
  // read again wherever a hook may have run.
  int index = CurrentPageIndex + step;
  if (index < 0) index = 0;
  if (step == 0) step = 1;
  if (index == 0 && !license) index = 1;
  if (index == 1 && !components) index += step;
  CurrentPageIndex = index;
  if (index == 2 && PassOverDirectoryPage()) CurrentPageIndex += step;
  index = CurrentPageIndex;
  const bool back = (index == 1 && license) || (index == 2 && (license || components));
  // The page on show still exists while success_hook runs, so its detail
  // lines reach the install page's list.
  if (CurrentPageIndex > kLastPage) RunHook(InstallHeaderPtr->success_hook);
  if (!LeavePage(frame, kLastPage)) return;
  HWND next = GetDlgItem(frame, IDOK);
  if (CurrentPageIndex < 2) EnableWindow(next, TRUE);
  // Not while the frame is still hidden (its WM_INITDIALOG): focusing a
  // control of a hidden window activates that window before it is shown,
  // and the frame then comes up active in name but with its title bar drawn
  // inactive. Shown, the dialog manager focuses Next, its first tab stop.
  if (IsWindowVisible(frame)) SetFocus(next);
  EnableItem(frame, IDC_BACK, back);
  ShowPage(frame, kInstallPages[CurrentPageIndex]);
}

}  // namespace

bool RunHook(InstructionRange hook) { return RunInstructionRange(InstructionTable, hook, nullptr) != AbortCode; }

void ShowPage(HWND frame, const PageDescriptor& page) {
  // A page title is cut at 64 characters; the caption fits its buffer.
  wchar_t title[kCaptionSize + 72];
  wsprintfW(title, L"%s: %.64s", Caption, OwnText(page.title));
  SetWindowTextW(frame, title);
  HWND shown = CurrentPageWindow =
      CreateDialogParamW(ModuleInstance, MAKEINTRESOURCEW(page.dialog), frame, page.procedure, 0);
  if (!shown) return;
  // One place for every page's heading, set before the page shows.
  if (page.heading) {
    const StringRef* words = InstallHeaderPtr ? reinterpret_cast<const StringRef*>(InstallHeaderPtr)
                                              : reinterpret_cast<const StringRef*>(UninstallHeaderPtr);
    SetDlgItemTextW(shown, IDC_HEADING, TextAt(words[page.heading]));
  }
  // The page's template places it over the frame's placeholder.
  ShowWindow(shown, SW_SHOWNA);
}

void SetPathText(HWND dialog, int id, const wchar_t* path) {
  HWND edit = GetDlgItem(dialog, id);
  SetWindowTextW(edit, path);
  // Nothing changes in a left-to-right language.
  SetWindowLongW(edit, GWL_EXSTYLE, GetWindowLongW(edit, GWL_EXSTYLE) & ~WS_EX_LAYOUTRTL);
}

HWND EnableItem(HWND dialog, int id, BOOL enable) {
  HWND item = GetDlgItem(dialog, id);
  EnableWindow(item, enable);
  return item;
}

bool LeavePage(HWND frame, int last_page) {
  if (CurrentPageWindow) {
    DestroyWindow(CurrentPageWindow);
    CurrentPageWindow = nullptr;
  }
  if (CurrentPageIndex < 0 || CurrentPageIndex > last_page) {
    EndDialog(frame, 0);
    return false;
  }
  return true;
}

INT_PTR CALLBACK FrameProc(HWND frame, UINT message, WPARAM wparam, LPARAM) {
  // An uninstaller has no install header: its frame shows the uninstall
  // wizard, which has no Back and no hooks.
  const bool install = InstallHeaderPtr != nullptr;
  switch (message) {
    case WM_INITDIALOG:
      // The first page, as a move by 0.
      InitFrame(frame);
      if (!install) EnableItem(frame, IDC_BACK, FALSE);
      wparam = 0;
      [[fallthrough]];
    case PageChangeMessage:
      if (install) {
        SelectPage(frame, static_cast<int>(wparam));
      } else {
        // The uninstall wizard only ever moves on (+1).
        if (wparam) ++CurrentPageIndex;
        ShowUninstallPage(frame);
      }
      break;
    case WM_COMMAND:
      if (!FrameButtonPressable(frame, wparam)) break;
      switch (LOWORD(wparam)) {
        case IDOK:
          if (CurrentPageWindow) SendMessageW(frame, PageChangeMessage, 1, 0);
          break;
        case IDC_BACK:
          if (install && CurrentPageWindow && CurrentPageIndex > 0) {
            SendMessageW(frame, PageChangeMessage, static_cast<WPARAM>(-1), 0);
          }
          break;
        case IDCANCEL:
          if (!install) {
            EndDialog(frame, 2);
          } else if (FailureCount) {
            EndFailedInstall();
            EndDialog(frame, 2);
          } else if (RunHook(InstallHeaderPtr->cancel_hook)) {
            EndDialog(frame, 1);
          }
          break;
      }
      break;
    case WM_CLOSE:
      CloseFrame(frame);
      break;
    case WM_DPICHANGED:
      // Moved to a monitor of another DPI: the system scales the frame and
      // the page; the components page is built again, so that its check
      // boxes are measured and drawn for the new DPI.
      if (install && CurrentPageIndex == 1) SelectPage(frame, 0);
      break;
  }
  return FALSE;
}

}  // namespace quolvera
