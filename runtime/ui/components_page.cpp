// The components page: install types in a drop-down list, the named sections
// as an owner-drawn list of check boxes, and the space the choice needs. The
// choice goes into the sections' SECTION_SELECTED bits when the page closes.
//
// List item k is the k-th named section. Section 0 is always chosen, and so
// is every section without a name (never listed). Separators ('-' names) are
// drawn as lines and never decide which install type is current.
#include "installer_file.h"
#include "resource_ids.h"
#include "system_libraries.h"
#include "text_helpers.h"
#include "wizard.h"

namespace quolvera {

int InstallTypeIndex;

namespace {

// The page's two lists, from its creation on; one page exists at a time.
HWND SectionList;
HWND TypeList;

constexpr int kItemHeight = 20;
constexpr int kSeparatorHeight = 5;
constexpr int kTextLeft = 22;
constexpr int kSeparatorInset = 4;
constexpr int kSeparatorBrush = LTGRAY_BRUSH;  // RGB(192, 192, 192)

// The check box, 20 x 20 pixels at 96 dpi (scaled for the list's DPI) from
// the item's top-left corner, in
// rectangles of stock brushes: a white square; the grey outline of 11 x 11
// pixels at (5, 4), as a grey square with a white inside; and for a ticked
// item the tick, seven columns of three black pixels each.
struct BoxPart {
  uint8_t brush;
  uint8_t edges[4];  // left, top, right, bottom, as in a RECT
};
constexpr BoxPart kBoxParts[] = {
    {WHITE_BRUSH, 0, 0, 20, 20},  {GRAY_BRUSH, 5, 4, 16, 15},   {WHITE_BRUSH, 6, 5, 15, 14},
    {BLACK_BRUSH, 7, 8, 8, 11},   {BLACK_BRUSH, 8, 9, 9, 12},   {BLACK_BRUSH, 9, 10, 10, 13},
    {BLACK_BRUSH, 10, 9, 11, 12}, {BLACK_BRUSH, 11, 8, 12, 11}, {BLACK_BRUSH, 12, 7, 13, 10},
    {BLACK_BRUSH, 13, 6, 14, 9},
};
constexpr int kEmptyBoxParts = 3;  // the parts before the tick

// The list's dots per inch, for which its items are drawn: the window's own
// where the system tells it (per monitor), else the system's.
int ListDpi;
HMODULE User32Module;

int WindowDpi(HWND window) {
  using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
  auto get = reinterpret_cast<GetDpiForWindowFunction>(SystemProcedure(&User32Module, L"user32.dll", "GetDpiForWindow"));
  if (get) return static_cast<int>(get(window));
  HDC dc = GetDC(window);
  const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
  ReleaseDC(window, dc);
  return dpi;
}

// A length of the 96-dpi design in pixels of the list's DPI.
int Scaled(int pixels) { return MulDiv(pixels, ListDpi, USER_DEFAULT_SCREEN_DPI); }

int InstallTypeCount() {
  int count = 0;
  while (count < kInstallTypeCount && StringAt(InstallHeaderPtr->install_type_names[count])[0]) ++count;
  return count;
}

// The flags bit of the sections that belong to the entry's install type.
// Entries past the named types (Custom) have no members: no bit. Out of
// line, as IsSelected: each serves several of the page's walks.
__attribute__((noinline)) uint32_t TypeBit(int entry) {
  return entry >= 0 && entry < InstallTypeCount() ? 1u << entry : 0;
}

const wchar_t* NameOf(int32_t section) { return TextAt(SectionTable[section].name); }

// The section listed as item, or -1.
int32_t SectionOfItem(int item) {
  for (int32_t i = 0; i < InstallHeaderPtr->section_count; ++i) {
    if (NameOf(i)[0] && item-- == 0) return i;
  }
  return -1;
}

__attribute__((noinline)) bool IsSelected(HWND list, int item) { return SendMessageW(list, LB_GETSEL, item, 0) > 0; }

// What WalkType does with the list: answer whether the selection equals the
// entry's membership, make it equal, or set it to the membership.
enum class TypeWalk { kCompare, kFollow, kApply };

// kCompare and kFollow look only at the listed sections that can differ
// (the first section and separators are skipped): kCompare answers whether
// each is selected as the entry's membership says, kFollow changes those that
// are not. kApply sets every listed item to its membership, the first section
// chosen. One walk for the three keeps the item numbering in one place.
bool WalkType(HWND list, int entry, TypeWalk walk) {
  const uint32_t type_bit = TypeBit(entry);
  int item = 0;
  for (int32_t i = 0; i < InstallHeaderPtr->section_count; ++i) {
    const wchar_t* name = NameOf(i);
    if (!name[0]) continue;
    const int k = item++;
    const bool member = i == 0 || (static_cast<uint32_t>(SectionTable[i].flags) & type_bit);
    if (walk != TypeWalk::kApply) {
      if (i == 0 || name[0] == '-' || IsSelected(list, k) == member) continue;
      if (walk == TypeWalk::kCompare) return false;
    }
    SendMessageW(list, LB_SETSEL, member, k);
  }
  return true;
}

void Initialize(HWND page) {
  const InstallHeader& h = *InstallHeaderPtr;
  HWND types = TypeList = GetDlgItem(page, IDC_INSTALL_TYPES);
  const int type_count = InstallTypeCount();
  if (!type_count) {
    ShowWindow(types, SW_HIDE);
    SetDlgItemTextW(page, IDC_LIST_LABEL, OwnText(kTextSelectComponents));
  } else {
    SetDlgItemTextW(page, IDC_TYPE_LABEL, OwnText(kTextSelectType));
    if (!h.hide_custom_type) {
      SetDlgItemTextW(page, IDC_LIST_LABEL, OwnText(kTextSelectOptional));
    }
    for (int t = 0; t < type_count; ++t) {
      SendMessageW(types, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(TextAt(h.install_type_names[t])));
    }
    if (!h.hide_custom_type) SendMessageW(types, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(OwnText(kTextCustom)));
    SendMessageW(types, CB_SETCURSEL, InstallTypeIndex, 0);
  }
  HWND list = SectionList = GetDlgItem(page, IDC_SECTION_LIST);
  ListDpi = WindowDpi(list);
  // A stored selection or the current type's membership selects.
  const uint32_t selecting_bits = SECTION_SELECTED | TypeBit(InstallTypeIndex);
  for (int32_t i = 0; i < h.section_count; ++i) {
    const Section& section = SectionTable[i];
    const wchar_t* name = TextAt(section.name);
    if (!name[0]) continue;
    const LRESULT item = SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
    const bool selected = i == 0 || (static_cast<uint32_t>(section.flags) & selecting_bits) || !type_count;
    if (selected && item >= 0) SendMessageW(list, LB_SETSEL, TRUE, item);
  }
  SendMessageW(list, WM_VSCROLL, SB_TOP, 0);
  ShowRequiredSpace(page, list);
}

// The user toggled an item: without Custom the list snaps back to the
// current type; then the first type whose set the selection equals becomes
// current, or the last entry when none does.
void SelectionChanged(HWND page) {
  HWND list = SectionList;
  HWND types = TypeList;
  const int last = static_cast<int>(SendMessageW(types, CB_GETCOUNT, 0, 0)) - 1;
  // The required first section cannot be unticked: its item is selected
  // again. Selecting an item also moves the caret to it, which is put back
  // where the user has it.
  if (NameOf(0)[0] && !IsSelected(list, 0)) {
    const WPARAM caret = SendMessageW(list, LB_GETCARETINDEX, 0, 0);
    SendMessageW(list, LB_SETSEL, TRUE, 0);
    SendMessageW(list, LB_SETCARETINDEX, caret, FALSE);
  }
  // With no install types there is no type to follow.
  if (InstallHeaderPtr->hide_custom_type && InstallTypeCount()) WalkType(list, InstallTypeIndex, TypeWalk::kFollow);
  int t = 0;
  while (t < last && !WalkType(list, t, TypeWalk::kCompare)) ++t;
  SendMessageW(types, CB_SETCURSEL, t, 0);
  InstallTypeIndex = t;
  ShowRequiredSpace(page, list);
}

void TypeChosen(HWND page) {
  const int entry = static_cast<int>(SendMessageW(TypeList, CB_GETCURSEL, 0, 0));
  if (entry < 0) return;
  InstallTypeIndex = entry;
  HWND list = SectionList;
  // Custom, the entry after the types, leaves the list as it is.
  const int type_count = InstallTypeCount();
  if (entry != type_count || !type_count || InstallHeaderPtr->hide_custom_type) {
    WalkType(list, entry, TypeWalk::kApply);
    SendMessageW(list, WM_VSCROLL, SB_TOP, 0);
  }
  ShowRequiredSpace(page, list);
}

// Items are drawn only whole or on a selection change; focus changes draw
// nothing, so no focus rectangle ever appears.
void DrawItem(const DRAWITEMSTRUCT& d) {
  if (d.itemID == static_cast<UINT>(-1) || !(d.itemAction & (ODA_DRAWENTIRE | ODA_SELECT))) return;
  const int32_t section = SectionOfItem(static_cast<int>(d.itemID));
  if (section < 0) return;
  const wchar_t* name = NameOf(section);
  const RECT& r = d.rcItem;
  if (name[0] == '-') {
    // A one-pixel line across the item, short of both ends by the inset, in
    // the colour of the light grey stock brush.
    const int y = r.top / 2 + r.bottom / 2;
    const int inset = Scaled(kSeparatorInset);
    const RECT line = {r.left + inset, y, r.right - inset, y + Scaled(1)};
    FillRect(d.hDC, &line, static_cast<HBRUSH>(GetStockObject(kSeparatorBrush)));
    return;
  }
  TEXTMETRICW metrics;
  GetTextMetricsW(d.hDC, &metrics);
  TextOutW(d.hDC, Scaled(kTextLeft), (r.top + r.bottom - metrics.tmHeight) / 2, name, lstrlenW(name));
  // The first section is required: it shows ticked and greyed, as a check
  // box that cannot be changed (a light grey inside, a grey tick). It is
  // item 0 when it has a name, and never listed otherwise.
  const bool required = section == 0;
  const bool ticked = (d.itemState & ODS_SELECTED) || required;
  const int parts = ticked ? sizeof kBoxParts / sizeof kBoxParts[0] : kEmptyBoxParts;
  for (int k = 0; k < parts; ++k) {
    const BoxPart& part = kBoxParts[k];
    // Left and right from the item's left edge, top and bottom from its top,
    // in one loop over the rectangle's four edges.
    RECT box;
    LONG* const edges = &box.left;
    const LONG* const origin = &r.left;
    for (int edge = 0; edge < 4; ++edge) edges[edge] = origin[edge & 1] + Scaled(part.edges[edge]);
    int brush = part.brush;
    // The white inside and the black tick; the white around and the outline stay.
    if (required && k > 1) brush = brush == WHITE_BRUSH ? LTGRAY_BRUSH : GRAY_BRUSH;
    FillRect(d.hDC, &box, static_cast<HBRUSH>(GetStockObject(brush)));
  }
}

}  // namespace

int32_t ChosenKb(HWND list, bool store) {
  int32_t kb = 0;
  int item = 0;
  for (int32_t i = 0; i < InstallHeaderPtr->section_count; ++i) {
    Section& section = SectionTable[i];
    const uint32_t flags = static_cast<uint32_t>(section.flags);
    // SECTION_SELECTED when chosen, else 0.
    uint32_t chosen = SECTION_SELECTED;
    if (StringAt(section.name)[0]) {
      if (i != 0) chosen = list ? (IsSelected(list, item) ? SECTION_SELECTED : 0) : flags & SECTION_SELECTED;
      ++item;
    }
    if (store) section.flags = static_cast<int32_t>((flags & ~SECTION_SELECTED) | chosen);
    // Adding 0 for a section left out keeps one copy of the saturating sum.
    kb = AddSizeKb(kb, chosen ? section.required_kb : 0);
  }
  return kb;
}

void ShowSizeText(HWND page, int id, int prefix, int32_t kb) {
  wchar_t text[kSizeTextSize];
  lstrcpynW(text, OwnText(prefix), kSizeTextSize - 14);
  FormatSizeText(kb, text, kSizeTextSize);
  SetDlgItemTextW(page, id, text);
}

int32_t ShowRequiredSpace(HWND page, HWND list) {
  const int32_t kb = ChosenKb(list, false);
  ShowSizeText(page, IDC_SPACE_REQUIRED, kTextSpaceRequired, kb);
  return kb;
}

INT_PTR CALLBACK ComponentsPageProc(HWND page, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG:
      Initialize(page);
      break;
    case PageRefreshMessage:
      ShowRequiredSpace(page, SectionList);
      break;
    case WM_COMMAND:
      if (LOWORD(wparam) == IDC_SECTION_LIST && HIWORD(wparam) == LBN_SELCHANGE) SelectionChanged(page);
      if (LOWORD(wparam) == IDC_INSTALL_TYPES && HIWORD(wparam) == CBN_SELCHANGE) TypeChosen(page);
      break;
    case WM_DESTROY:
      ChosenKb(SectionList, true);
      break;
    case WM_MEASUREITEM: {
      auto* m = reinterpret_cast<MEASUREITEMSTRUCT*>(lparam);
      const int32_t section = SectionOfItem(static_cast<int>(m->itemID));
      m->itemHeight = Scaled(section >= 0 && NameOf(section)[0] == '-' ? kSeparatorHeight : kItemHeight);
      return TRUE;
    }
    case WM_DRAWITEM:
      DrawItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(lparam));
      return TRUE;
    case WM_CTLCOLORLISTBOX:
      SetTextColor(reinterpret_cast<HDC>(wparam), RGB(0, 0, 0));
      SetBkColor(reinterpret_cast<HDC>(wparam), RGB(255, 255, 255));
      return reinterpret_cast<INT_PTR>(GetStockObject(WHITE_BRUSH));
  }
  return FALSE;
}

}  // namespace quolvera
