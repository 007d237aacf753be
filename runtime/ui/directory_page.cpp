// The directory page: the install directory in an edit field, a folder
// browser, the space the chosen sections need and the target drive's free
// space. Next is enabled only for a valid path with room enough that the
// script's verify_dir_hook accepts. $INSTDIR follows the field on every
// change and is resolved once more when the page closes.
#include <shlobj.h>
#include <windows.h>

#include "directories.h"
#include "installer_file.h"
#include "interpreter_state.h"
#include "resource_ids.h"
#include "text_helpers.h"
#include "wizard.h"

namespace quolvera {
namespace {

// The line is built in 256 characters; a longer product name is cut to what
// leaves room for the rest of the line (222 characters in English).
constexpr int kSelectLineSize = 256;

constexpr int32_t kUnknownSpace = -1;
// What the browser is told to open at is read from the field in up to this
// many bytes.
constexpr int kBrowseStartSize = 4096;

// Free KB of the drive that holds path, or kUnknownSpace. A drive path is
// asked about its root directory; a network path as a whole.
int32_t FreeSpaceOf(const wchar_t* path) {
  wchar_t root[kTextSize + 1];  // room for the backslash a network path may get
  lstrcpynW(root, path, kTextSize);
  if (root[0] && root[1] == ':') {
    root[3] = 0;
  } else if (root[0] == '\\' && root[1] == '\\' && root[lstrlenW(root) - 1] != '\\') {
    lstrcatW(root, L"\\");
  }
  DWORD sectors_per_cluster, bytes_per_sector, free_clusters, total_clusters;
  if (!GetDiskFreeSpaceW(root, &sectors_per_cluster, &bytes_per_sector, &free_clusters, &total_clusters)) {
    return kUnknownSpace;
  }
  return FreeSpaceKb(bytes_per_sector, sectors_per_cluster, free_clusters);
}

void Refresh(HWND page) {
  wchar_t* directory = InstallDirectory();
  GetDlgItemTextW(page, IDC_DIR, directory, kTextSize);
  const bool valid = IsUsableInstallDir(directory);
  const int32_t free_kb = FreeSpaceOf(directory);
  // The sections the components page stored as chosen (or the script did).
  const int32_t required_kb = ShowRequiredSpace(page, nullptr);
  if (free_kb == kUnknownSpace) {
    SetDlgItemTextW(page, IDC_SPACE_AVAILABLE, L"");
  } else {
    ShowSizeText(page, IDC_SPACE_AVAILABLE, kTextSpaceAvailable, free_kb);
  }
  // The hook runs only for a path that passes the other two tests.
  const bool next =
      valid && (free_kb == kUnknownSpace || free_kb >= required_kb) && RunHook(InstallHeaderPtr->verify_dir_hook);
  EnableItem(ParentWindow, IDOK, next);
}

void Browse(HWND page) {
  wchar_t path[kTextSize];
  static wchar_t title[kTextSize];  // out of the frame, with path in it
  GetDlgItemTextW(page, IDC_SELECT_FOLDER, title, kTextSize);
  BROWSEINFOW info = {};
  info.hwndOwner = page;
  info.pszDisplayName = path;
  info.lpszTitle = title;
  info.ulFlags = BIF_RETURNONLYFSDIRS;
  info.lpfn = BrowseCallback;
  info.lParam = reinterpret_cast<LPARAM>(page);
  // The browser needs COM on this thread; the calls nest with any other.
  const bool com = SUCCEEDED(OleInitialize(nullptr));
  LPITEMIDLIST chosen = SHBrowseForFolderW(&info);
  if (chosen) {
    const BOOL found = SHGetPathFromIDListW(chosen, path);
    CoTaskMemFree(chosen);
    // A folder without a file system path changes nothing, as a cancel.
    if (found) {
      AppendDefaultComponent(path, kTextSize, TextAt(InstallHeaderPtr->default_install_dir));
      SetDlgItemTextW(page, IDC_DIR, path);
      Refresh(page);
    }
  }
  if (com) OleUninitialize();
}

}  // namespace

// A component that would not fit whole is not appended: the chosen folder
// then stays as it is.
void AppendDefaultComponent(wchar_t* path, int capacity, const wchar_t* default_dir) {
  const wchar_t* separator = LastSeparator(default_dir);
  if (!separator || !separator[1]) return;
  const wchar_t* component = separator + 1;
  int length = lstrlenW(path);
  const int size = lstrlenW(component);
  if (length > size && path[length - size - 1] == '\\' && lstrcmpiW(path + length - size, component) == 0) return;
  JoinPath(path, capacity, path, component);
}

int CALLBACK BrowseCallback(HWND browser, UINT message, LPARAM, LPARAM data) {
  if (message == BFFM_INITIALIZED) {
    // Out of the stack frame: stub frames stay under a page (no stack probes).
    static wchar_t path[kBrowseStartSize];
    GetDlgItemTextW(reinterpret_cast<HWND>(data), IDC_DIR, path, kBrowseStartSize);
    SendMessageW(browser, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(path));
  }
  return 0;
}

INT_PTR CALLBACK DirectoryPageProc(HWND page, UINT message, WPARAM wparam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: {
      SetPathText(page, IDC_DIR, InstallDirectory());
      SetDlgItemTextW(page, IDC_BROWSE, OwnText(kTextBrowse));
      wchar_t line[kSelectLineSize];
      Surround(line, kSelectLineSize, OwnText(kTextSelectFolderBefore), TextAt(InstallHeaderPtr->name),
               OwnText(kTextSelectFolderAfter));
      SetDlgItemTextW(page, IDC_SELECT_FOLDER, line);
      Refresh(page);
      break;
    }
    case PageRefreshMessage:
      Refresh(page);
      break;
    case WM_COMMAND:
      if (LOWORD(wparam) == IDC_DIR && HIWORD(wparam) == EN_CHANGE) Refresh(page);
      if (LOWORD(wparam) == IDC_BROWSE && HIWORD(wparam) == BN_CLICKED) Browse(page);
      break;
    case WM_DESTROY:
      // Left by Next or Back: an invalid path gives way to the remembered or
      // the default directory.
      GetDlgItemTextW(page, IDC_DIR, InstallDirectory(), kTextSize);
      ResolveInstallDirectory();
      break;
  }
  return FALSE;
}

}  // namespace quolvera
