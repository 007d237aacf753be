// A wizard page built inside the test from the stub's own dialog templates
// (linked into the test program) by the frame's ShowPage, placed on a
// stand-in for the frame that has the real frame's controls, so that a page
// can reach Next and Back. As the real frame does, the stand-in is
// ParentWindow while it exists.
#pragma once

#include <windows.h>

#include <string>

#include "installer_file.h"
#include "interpreter_state.h"
#include "resource_ids.h"
#include "wizard.h"

namespace quolvera::test {

class PageOnFrame {
 public:
  PageOnFrame(WORD dialog, DLGPROC procedure) {
    ModuleInstance = GetModuleHandleA(nullptr);
    frame_ = CreateDialogParamA(ModuleInstance, MAKEINTRESOURCEA(IDD_FRAME), nullptr, FrameStandIn, 0);
    ParentWindow = frame_;
    // Shown as the frame shows the install wizard's page, with its heading.
    for (const PageDescriptor& d : kInstallPages) {
      if (d.dialog == dialog && d.procedure == procedure) ShowPage(frame_, d);
    }
    page_ = CurrentPageWindow;
  }
  ~PageOnFrame() {
    Close();
    DestroyWindow(frame_);
    ParentWindow = nullptr;
  }
  PageOnFrame(const PageOnFrame&) = delete;
  PageOnFrame& operator=(const PageOnFrame&) = delete;

  // Destroys the page, as the frame does when it is left.
  void Close() {
    if (page_) DestroyWindow(page_);
    page_ = CurrentPageWindow = nullptr;
  }
  HWND page() const { return page_; }
  HWND frame() const { return frame_; }
  HWND Control(int id) const { return GetDlgItem(page_, id); }
  std::string Text(int id) const {
    char text[4096] = "";
    GetDlgItemTextA(page_, id, text, sizeof text);
    return text;
  }
  bool NextEnabled() const { return IsWindowEnabled(GetDlgItem(frame_, IDOK)) != FALSE; }
  // What the control sends its page when the user acts on it.
  void Notify(int id, WORD code) const {
    SendMessageA(page_, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(Control(id)));
  }

 private:
  static INT_PTR CALLBACK FrameStandIn(HWND, UINT, WPARAM, LPARAM) { return FALSE; }
  HWND frame_ = nullptr;
  HWND page_ = nullptr;
};

}  // namespace quolvera::test
