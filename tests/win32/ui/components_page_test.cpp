// The components page built from its real template on a frame stand-in:
// the install types and the check list, how each follows the other, the
// space text, the choice stored when the page closes, and the drawing.
#include <gtest/gtest.h>
#include <windows.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "installer_file.h"
#include "page_fixture.h"
#include "resource_ids.h"
#include "test_support.h"
#include "wizard.h"

namespace quolvera {
namespace {

using test::LoadedScript;
using test::PageOnFrame;

constexpr int32_t kSelected = static_cast<int32_t>(SECTION_SELECTED);
constexpr int32_t kFull = 1 << 0, kMinimal = 1 << 1;

class ComponentsPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallTypeIndex = 0;
    s.header.components_text = s.Text("Choose what to install.");
  }
  void Types(std::vector<std::string> names, bool custom = true) {
    for (size_t t = 0; t < names.size(); ++t) s.header.install_type_names[t] = s.Text(names[t]);
    s.header.hide_custom_type = custom ? 0 : 1;
  }
  void Section(const std::string& name, int32_t flags, int32_t kb = 0) { s.AddSection(name, {}, flags, kb); }

  static HWND List(const PageOnFrame& p) { return p.Control(IDC_SECTION_LIST); }
  static HWND Combo(const PageOnFrame& p) { return p.Control(IDC_INSTALL_TYPES); }
  static std::vector<std::string> Items(HWND list, UINT count_message, UINT text_message) {
    std::vector<std::string> items;
    int count = static_cast<int>(SendMessageA(list, count_message, 0, 0));
    for (int i = 0; i < count; ++i) {
      char text[256] = "";
      SendMessageA(list, text_message, i, reinterpret_cast<LPARAM>(text));
      items.push_back(text);
    }
    return items;
  }
  // The list's selection as a string of 0 and 1, item by item.
  static std::string Selection(const PageOnFrame& p) {
    std::string bits;
    int count = static_cast<int>(SendMessageA(List(p), LB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) bits += SendMessageA(List(p), LB_GETSEL, i, 0) > 0 ? '1' : '0';
    return bits;
  }
  static int CurrentType(const PageOnFrame& p) { return static_cast<int>(SendMessageA(Combo(p), CB_GETCURSEL, 0, 0)); }
  // The user toggles an item.
  static void Toggle(const PageOnFrame& p, int item) {
    bool selected = SendMessageA(List(p), LB_GETSEL, item, 0) > 0;
    SendMessageA(List(p), LB_SETSEL, !selected, item);
    p.Notify(IDC_SECTION_LIST, LBN_SELCHANGE);
  }
  // The user picks an entry of the drop-down list.
  static void ChooseType(const PageOnFrame& p, int entry) {
    SendMessageA(Combo(p), CB_SETCURSEL, entry, 0);
    p.Notify(IDC_INSTALL_TYPES, CBN_SELCHANGE);
  }
  bool Stored(int section) const { return static_cast<uint32_t>(SectionTable[section].flags) & SECTION_SELECTED; }

  writer::InstallScript s;
};

TEST_F(ComponentsPageTest, WithoutInstallTypesEveryListedSectionStartsSelected) {
  Section("Core", 0, 10);
  Section("", 0, 1);  // hidden: never listed
  Section("Docs", 0, 20);
  Section("-", 0);
  Section("Extras", kSelected, 40);
  LoadedScript loaded(s);
  PageOnFrame p(IDD_COMPONENTS, ComponentsPageProc);
  ASSERT_TRUE(p.page());
  EXPECT_EQ(p.Text(IDC_HEADING), "Choose what to install.");
  EXPECT_FALSE(GetWindowLongA(Combo(p), GWL_STYLE) & WS_VISIBLE);
  EXPECT_EQ(p.Text(IDC_LIST_LABEL), "Select components to install:");
  EXPECT_EQ(p.Text(IDC_TYPE_LABEL), "");
  EXPECT_EQ(Items(List(p), LB_GETCOUNT, LB_GETTEXT), (std::vector<std::string>{"Core", "Docs", "-", "Extras"}));
  EXPECT_EQ(Selection(p), "1111");
  EXPECT_EQ(p.Text(IDC_SPACE_REQUIRED), "Space required: 71KB");
  // Separators are 5 pixels high, every other item 20.
  const int heights[] = {20, 20, 5, 20};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(SendMessageA(List(p), LB_GETITEMHEIGHT, i, 0), heights[i]) << i;

  Toggle(p, 1);  // Docs off
  EXPECT_EQ(Selection(p), "1011");
  EXPECT_EQ(p.Text(IDC_SPACE_REQUIRED), "Space required: 51KB");
  EXPECT_EQ(InstallTypeIndex, 0);
  p.Close();
  EXPECT_TRUE(Stored(0));
  EXPECT_TRUE(Stored(1));  // hidden sections are always chosen
  EXPECT_FALSE(Stored(2));
  EXPECT_TRUE(Stored(3));
  EXPECT_TRUE(Stored(4));

  // The next visit starts with every listed section selected again.
  PageOnFrame again(IDD_COMPONENTS, ComponentsPageProc);
  EXPECT_EQ(Selection(again), "1111");
}

TEST_F(ComponentsPageTest, TheFirstSectionStaysChosenWhateverTheUserDoes) {
  Section("Core", 0, 1000);
  Section("Docs", 0, 24);
  LoadedScript loaded(s);
  PageOnFrame p(IDD_COMPONENTS, ComponentsPageProc);
  EXPECT_EQ(p.Text(IDC_SPACE_REQUIRED), "Space required: 1MB");
  Toggle(p, 0);
  EXPECT_EQ(Selection(p), "11");  // required: selected again at once
  EXPECT_EQ(p.Text(IDC_SPACE_REQUIRED), "Space required: 1MB");  // still counted
  Toggle(p, 1);
  EXPECT_EQ(p.Text(IDC_SPACE_REQUIRED), "Space required: 1000KB");
  p.Close();
  EXPECT_TRUE(Stored(0));
  EXPECT_FALSE(Stored(1));
}

TEST_F(ComponentsPageTest, SpaceTextsOfTheLargerSizes) {
  struct Case {
    int32_t kb;
    const char* text;
  };
  const Case cases[] = {{0, "Space required: 0KB"},
                        {1023, "Space required: 1023KB"},
                        {1024, "Space required: 1MB"},
                        {1048576, "Space required: 1GB+"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kb);
    writer::InstallScript script;
    script.header.components_text = script.Text("Choose.");
    script.AddSection("Core", {}, 0, c.kb);
    script.AddSection("Docs", {}, kSelected, 0);
    LoadedScript loaded(script);
    PageOnFrame p(IDD_COMPONENTS, ComponentsPageProc);
    EXPECT_EQ(p.Text(IDC_SPACE_REQUIRED), c.text);
  }
}

TEST_F(ComponentsPageTest, SizesThatWouldOverflowStayAtTheLargestCount) {
  Section("Core", 0, INT32_MAX);
  Section("Docs", kSelected, INT32_MAX);
  LoadedScript loaded(s);
  PageOnFrame p(IDD_COMPONENTS, ComponentsPageProc);
  EXPECT_EQ(p.Text(IDC_SPACE_REQUIRED), "Space required: 2047GB+");
}

class InstallTypesTest : public ComponentsPageTest {
 protected:
  // Core (required), Docs in Full, a separator in Full, Extras in Full and
  // Minimal, Tools in no type.
  void Build(bool custom) {
    Types({"Full", "Minimal"}, custom);
    Section("Core", kFull | kMinimal, 10);
    Section("Docs", kFull, 20);
    Section("-", kFull);
    Section("Extras", kFull | kMinimal, 40);
    Section("Tools", 0, 80);
  }
};

TEST_F(InstallTypesTest, WithCustomTheListAndTheTypeFollowEachOther) {
  Build(true);
  LoadedScript loaded(s);
  PageOnFrame p(IDD_COMPONENTS, ComponentsPageProc);
  EXPECT_TRUE(GetWindowLongA(Combo(p), GWL_STYLE) & WS_VISIBLE);
  EXPECT_EQ(p.Text(IDC_TYPE_LABEL), "Select the type of install:");
  EXPECT_EQ(p.Text(IDC_LIST_LABEL), "Or, select the optional components you wish to install:");
  EXPECT_EQ(Items(Combo(p), CB_GETCOUNT, CB_GETLBTEXT), (std::vector<std::string>{"Full", "Minimal", "Custom"}));
  EXPECT_EQ(CurrentType(p), 0);
  EXPECT_EQ(Selection(p), "11110");
  EXPECT_EQ(p.Text(IDC_SPACE_REQUIRED), "Space required: 70KB");

  ChooseType(p, 1);  // Minimal: the list follows, the separator too
  EXPECT_EQ(Selection(p), "10010");
  EXPECT_EQ(InstallTypeIndex, 1);
  EXPECT_EQ(p.Text(IDC_SPACE_REQUIRED), "Space required: 50KB");

  Toggle(p, 1);  // Docs on: with the separator still off this is Full's set
  EXPECT_EQ(CurrentType(p), 0);
  EXPECT_EQ(InstallTypeIndex, 0);
  Toggle(p, 4);  // Tools on: no type has it
  EXPECT_EQ(CurrentType(p), 2);
  EXPECT_EQ(InstallTypeIndex, 2);
  EXPECT_EQ(p.Text(IDC_SPACE_REQUIRED), "Space required: 150KB");
  Toggle(p, 0);  // the first section never decides the type
  EXPECT_EQ(CurrentType(p), 2);
  Toggle(p, 4);
  EXPECT_EQ(CurrentType(p), 0);

  ChooseType(p, 2);  // Custom leaves the list alone (the first section cannot be unticked)
  EXPECT_EQ(Selection(p), "11010");
  EXPECT_EQ(InstallTypeIndex, 2);
  ChooseType(p, 0);
  EXPECT_EQ(Selection(p), "11110");
}

TEST_F(InstallTypesTest, WithoutCustomTheListAlwaysFollowsTheType) {
  Build(false);
  LoadedScript loaded(s);
  PageOnFrame p(IDD_COMPONENTS, ComponentsPageProc);
  EXPECT_EQ(Items(Combo(p), CB_GETCOUNT, CB_GETLBTEXT), (std::vector<std::string>{"Full", "Minimal"}));
  EXPECT_EQ(p.Text(IDC_LIST_LABEL), "");
  ChooseType(p, 1);
  EXPECT_EQ(Selection(p), "10010");
  Toggle(p, 4);  // undone at once
  EXPECT_EQ(Selection(p), "10010");
  EXPECT_EQ(CurrentType(p), 1);
  Toggle(p, 3);
  EXPECT_EQ(Selection(p), "10010");
  Toggle(p, 0);  // the first section is required: it cannot be unticked
  EXPECT_EQ(Selection(p), "10010");
  EXPECT_EQ(CurrentType(p), 1);
  ChooseType(p, 0);
  EXPECT_EQ(Selection(p), "11110");
  Toggle(p, 1);
  EXPECT_EQ(Selection(p), "11110");
  EXPECT_EQ(CurrentType(p), 0);
}

TEST_F(InstallTypesTest, TheTypeIsKeptBetweenVisitsAndTheChoiceStored) {
  Build(true);
  LoadedScript loaded(s);
  {
    PageOnFrame p(IDD_COMPONENTS, ComponentsPageProc);
    ChooseType(p, 1);
    p.Close();
    const bool expected[] = {true, false, false, true, false};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Stored(i), expected[i]) << i;
  }
  PageOnFrame p(IDD_COMPONENTS, ComponentsPageProc);
  EXPECT_EQ(CurrentType(p), 1);
  EXPECT_EQ(Selection(p), "10010");
  // A custom choice comes back from the stored bits.
  Toggle(p, 4);
  EXPECT_EQ(CurrentType(p), 2);
  p.Close();
  PageOnFrame third(IDD_COMPONENTS, ComponentsPageProc);
  EXPECT_EQ(CurrentType(third), 2);
  EXPECT_EQ(Selection(third), "10011");
}

TEST_F(ComponentsPageTest, AStoredSelectionOrTheCurrentTypesBitSelectsAtTheStart) {
  Types({"Full", "Minimal"});
  Section("Core", 0);
  Section("A", kSelected);  // stored as chosen
  Section("B", kMinimal);   // in Minimal
  Section("C", kFull);      // in Full
  Section("D", 1 << 2);     // bit 2: no type has that number, and it is not Custom's
  struct Case {
    int type;
    const char* selection;
  };
  // Custom (entry 2) has no members: only the stored bits count.
  const Case cases[] = {{0, "11010"}, {1, "11100"}, {2, "11000"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    InstallTypeIndex = c.type;
    LoadedScript loaded(s);  // the flags as the script stores them
    PageOnFrame p(IDD_COMPONENTS, ComponentsPageProc);
    EXPECT_EQ(CurrentType(p), c.type);
    EXPECT_EQ(Selection(p), c.selection);
  }
}

// A section the script stores as selected, which the user then unticks:
// closing the page must clear the stored bit, not just leave it as it was.
TEST_F(ComponentsPageTest, AStoredSelectionTheUserUnticksIsStoredUnselected) {
  struct Case {
    const char* name;
    bool types;  // Full and Minimal, with Custom
    void (*act)(const PageOnFrame&);
    bool docs_stored;  // the stored bit of Docs (section 1) afterwards
  };
  const Case cases[] = {
      {"no install types, Docs unticked", false, [](const PageOnFrame& p) { Toggle(p, 1); }, false},
      {"install types, Docs unticked (Custom)", true, [](const PageOnFrame& p) { Toggle(p, 1); }, false},
      {"install types, Minimal chosen, which lacks Docs", true, [](const PageOnFrame& p) { ChooseType(p, 1); }, false},
      {"no install types, left alone", false, [](const PageOnFrame&) {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writer::InstallScript script;
    script.header.components_text = script.Text("Choose.");
    if (c.types) {
      script.header.install_type_names[0] = script.Text("Full");
      script.header.install_type_names[1] = script.Text("Minimal");
    }
    script.AddSection("Core", {}, kFull | kMinimal);
    script.AddSection("Docs", {}, kSelected | kFull);
    script.AddSection("Extras", {}, kSelected | kFull | kMinimal);
    InstallTypeIndex = 0;
    LoadedScript loaded(script);
    ASSERT_TRUE(Stored(1));
    PageOnFrame p(IDD_COMPONENTS, ComponentsPageProc);
    ASSERT_EQ(Selection(p), "111");
    c.act(p);
    p.Close();
    EXPECT_TRUE(Stored(0));
    EXPECT_EQ(Stored(1), c.docs_stored);
    EXPECT_TRUE(Stored(2));  // ticked all along: stays stored as selected
  }
}

TEST_F(ComponentsPageTest, TypesEndAtTheFirstEmptyName) {
  Types({"One", "Two", "", "Four"});
  Section("Core", 0);
  Section("Docs", 0);
  LoadedScript loaded(s);
  PageOnFrame p(IDD_COMPONENTS, ComponentsPageProc);
  EXPECT_EQ(Items(Combo(p), CB_GETCOUNT, CB_GETLBTEXT), (std::vector<std::string>{"One", "Two", "Custom"}));
}

TEST_F(ComponentsPageTest, EightTypesAndCustomMakeNineEntries) {
  Types({"T0", "T1", "T2", "T3", "T4", "T5", "T6", "T7"});
  Section("Core", 0);
  Section("Docs", 1 << 7);
  Section("Tools", 0x7FFFFF00);  // only bits the page does not read, bit 8 among them
  {
    LoadedScript loaded(s);
    PageOnFrame p(IDD_COMPONENTS, ComponentsPageProc);
    EXPECT_EQ(SendMessageA(Combo(p), CB_GETCOUNT, 0, 0), 9);
    ChooseType(p, 7);
    EXPECT_EQ(Selection(p), "110");
    ChooseType(p, 8);  // Custom
    Toggle(p, 2);
    EXPECT_EQ(CurrentType(p), 8);
    Toggle(p, 2);
    EXPECT_EQ(CurrentType(p), 7);
  }
  // Opening on Custom, entry 8, does not read bit 8.
  InstallTypeIndex = 8;
  LoadedScript loaded(s);
  PageOnFrame p(IDD_COMPONENTS, ComponentsPageProc);
  EXPECT_EQ(Selection(p), "100");
}

TEST_F(ComponentsPageTest, HiddenCustomWithoutTypesLeavesTheUsersChoice) {
  // There is no type to follow, so a toggle is not undone.
  s.header.hide_custom_type = 1;
  Section("Core", 0);
  Section("Docs", 0);
  Section("Tools", 0);
  LoadedScript loaded(s);
  PageOnFrame p(IDD_COMPONENTS, ComponentsPageProc);
  EXPECT_EQ(Selection(p), "111");
  Toggle(p, 1);
  EXPECT_EQ(Selection(p), "101");
  p.Close();
  EXPECT_FALSE(Stored(1));
  EXPECT_TRUE(Stored(2));
}

// ---------------------------------------------------------------------------
// Drawing: items drawn into a memory bitmap through the page's WM_DRAWITEM.

class DrawnItem {
 public:
  // The item's rectangle is filled with the stock brush background first.
  DrawnItem(HWND page, int item, UINT action, UINT state, int height = 20, int background = WHITE_BRUSH) {
    HDC screen = GetDC(nullptr);
    dc_ = CreateCompatibleDC(screen);
    bitmap_ = CreateCompatibleBitmap(screen, kWidth, height);
    ReleaseDC(nullptr, screen);
    old_ = SelectObject(dc_, bitmap_);
    RECT all = {0, 0, kWidth, height};
    FillRect(dc_, &all, static_cast<HBRUSH>(GetStockObject(background)));
    SetTextColor(dc_, RGB(0, 0, 0));
    SetBkColor(dc_, RGB(255, 255, 255));
    DRAWITEMSTRUCT d = {};
    d.CtlType = ODT_LISTBOX;
    d.CtlID = IDC_SECTION_LIST;
    d.itemID = static_cast<UINT>(item);
    d.itemAction = action;
    d.itemState = state;
    d.hwndItem = GetDlgItem(page, IDC_SECTION_LIST);
    d.hDC = dc_;
    d.rcItem = all;
    // Called directly: through the dialog manager the result would not show.
    result_ = ComponentsPageProc(page, WM_DRAWITEM, IDC_SECTION_LIST, reinterpret_cast<LPARAM>(&d));
  }
  ~DrawnItem() {
    SelectObject(dc_, old_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  COLORREF At(int x, int y) const { return GetPixel(dc_, x, y) & 0xFFFFFF; }
  INT_PTR result() const { return result_; }
  // Whether anything but white was drawn in the columns [from, to).
  bool Inked(int from, int to, int height = 20) const {
    for (int y = 0; y < height; ++y) {
      for (int x = from; x < to; ++x) {
        if (At(x, y) != RGB(255, 255, 255)) return true;
      }
    }
    return false;
  }
  static constexpr int kWidth = 200;

 private:
  HDC dc_;
  HBITMAP bitmap_;
  HGDIOBJ old_;
  INT_PTR result_;
};

constexpr COLORREF kBlack = RGB(0, 0, 0), kWhite = RGB(255, 255, 255), kGrey = RGB(128, 128, 128);

// The check box's picture: 20 x 20 pixels on white, a grey outline of
// 11 x 11 pixels at columns 5-15, rows 4-14, and the tick inside it.
using Pixel = std::pair<int, int>;  // column, row from the top-left

std::set<Pixel> TickPixels() {
  const struct {
    int row;
    std::initializer_list<int> columns;
  } rows[] = {{6, {13}},        {7, {12, 13}}, {8, {7, 11, 12, 13}}, {9, {7, 8, 10, 11, 12}}, {10, {7, 8, 9, 10, 11}},
              {11, {8, 9, 10}}, {12, {9}}};
  std::set<Pixel> pixels;
  for (const auto& r : rows) {
    for (int column : r.columns) pixels.insert({column, r.row});
  }
  return pixels;
}

bool OnOutline(int x, int y) {
  const bool in_box = x >= 5 && x <= 15 && y >= 4 && y <= 14;
  return in_box && (x == 5 || x == 15 || y == 4 || y == 14);
}

TEST(CheckPictureLayoutTest, TheTickLiesInsideTheBox) {
  for (const Pixel& p : TickPixels()) {
    EXPECT_TRUE(p.first > 5 && p.first < 15 && p.second > 4 && p.second < 14) << p.first << "," << p.second;
  }
  EXPECT_EQ(TickPixels().size(), 1u + 2 + 4 + 5 + 5 + 3 + 1);
}

// Every pixel of both boxes as the page draws them, over a dark grey that
// shows any pixel the drawing leaves out.
TEST_F(ComponentsPageTest, CheckBoxesAreDrawnPixelByPixel) {
  Section("Core", 0);
  Section("Docs", 0);
  LoadedScript loaded(s);
  PageOnFrame p(IDD_COMPONENTS, ComponentsPageProc);
  for (bool ticked : {true, false}) {
    DrawnItem item(p.page(), 1, ODA_DRAWENTIRE, ticked ? ODS_SELECTED : 0, 20, DKGRAY_BRUSH);
    const std::set<Pixel> tick = ticked ? TickPixels() : std::set<Pixel>();
    for (int y = 0; y < 20; ++y) {
      for (int x = 0; x < 20; ++x) {
        COLORREF expected = kWhite;
        if (OnOutline(x, y)) expected = kGrey;
        if (tick.count({x, y})) expected = kBlack;
        EXPECT_EQ(item.At(x, y), expected) << (ticked ? "ticked" : "empty") << " column " << x << " row " << y;
      }
    }
  }
}

TEST_F(ComponentsPageTest, ItemsAreDrawnAsCheckBoxesWithTheirText) {
  Section("Core", 0);
  Section("Docs", 0);
  Section("-", 0);
  LoadedScript loaded(s);
  PageOnFrame p(IDD_COMPONENTS, ComponentsPageProc);
  {
    DrawnItem ticked(p.page(), 1, ODA_DRAWENTIRE, ODS_SELECTED);
    EXPECT_EQ(ticked.result(), TRUE);
    EXPECT_EQ(ticked.At(5, 4), kGrey);  // the box's corner
    EXPECT_EQ(ticked.At(15, 14), kGrey);
    EXPECT_EQ(ticked.At(13, 6), kBlack);  // the tick
    EXPECT_EQ(ticked.At(9, 12), kBlack);
    EXPECT_EQ(ticked.At(6, 6), kWhite);
    EXPECT_TRUE(ticked.Inked(22, DrawnItem::kWidth));  // the text, from x = 22
    EXPECT_FALSE(ticked.Inked(16, 22));
  }
  {
    DrawnItem empty(p.page(), 1, ODA_SELECT, 0);
    EXPECT_EQ(empty.At(5, 4), kGrey);
    EXPECT_EQ(empty.At(13, 6), kWhite);
    EXPECT_EQ(empty.At(9, 12), kWhite);
    EXPECT_TRUE(empty.Inked(22, DrawnItem::kWidth));
  }
  {
    // The first section is required: it shows ticked and greyed, even when
    // it is not selected (a grey tick on light grey, the outline grey).
    DrawnItem first(p.page(), 0, ODA_DRAWENTIRE, 0);
    EXPECT_EQ(first.At(13, 6), kGrey);
    EXPECT_EQ(first.At(9, 12), kGrey);
    EXPECT_EQ(first.At(6, 6), RGB(192, 192, 192));
    EXPECT_EQ(first.At(5, 4), kGrey);
    EXPECT_EQ(first.At(2, 2), kWhite);
  }
  {
    // A focus change draws nothing, and neither does an item id of -1.
    DrawnItem focus(p.page(), 1, ODA_FOCUS, ODS_SELECTED | ODS_FOCUS);
    EXPECT_EQ(focus.result(), TRUE);
    EXPECT_FALSE(focus.Inked(0, DrawnItem::kWidth));
    DrawnItem none(p.page(), -1, ODA_DRAWENTIRE, 0);
    EXPECT_FALSE(none.Inked(0, DrawnItem::kWidth));
  }
  {
    // A separator: a light grey line at the middle, 4 pixels in from each side.
    DrawnItem line(p.page(), 2, ODA_DRAWENTIRE, ODS_SELECTED, 5);
    EXPECT_EQ(line.At(4, 2), RGB(192, 192, 192));
    EXPECT_EQ(line.At(DrawnItem::kWidth - 5, 2), RGB(192, 192, 192));
    EXPECT_EQ(line.At(3, 2), kWhite);
    EXPECT_EQ(line.At(DrawnItem::kWidth - 4, 2), kWhite);  // LineTo leaves out its end point
    EXPECT_EQ(line.At(50, 1), kWhite);
    EXPECT_EQ(line.At(50, 3), kWhite);
  }
}

TEST_F(ComponentsPageTest, ListsUseBlackOnWhite) {
  Section("Core", 0);
  Section("Docs", 0);
  LoadedScript loaded(s);
  PageOnFrame p(IDD_COMPONENTS, ComponentsPageProc);
  HDC dc = CreateCompatibleDC(nullptr);
  SetTextColor(dc, RGB(1, 2, 3));
  SetBkColor(dc, RGB(4, 5, 6));
  LRESULT brush =
      SendMessageA(p.page(), WM_CTLCOLORLISTBOX, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(List(p)));
  EXPECT_EQ(brush, reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH)));
  EXPECT_EQ(GetTextColor(dc), RGB(0, 0, 0));
  EXPECT_EQ(GetBkColor(dc), RGB(255, 255, 255));
  DeleteDC(dc);
}

}  // namespace
}  // namespace quolvera
