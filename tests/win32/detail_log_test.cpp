// The details log on real controls: what it shows, the line limit, the
// horizontal extent, and silence without a page.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "detail_log.h"
#include "reporting.h"
#include "test_support.h"

namespace quolvera {
namespace {

TEST(DetailLog, WithoutAPageNothingHappens) {
  DetailsList = nullptr;
  StatusText = nullptr;
  AddDetailLine("Extract: ", "a.txt");  // must not touch anything
  SUCCEED();
}

TEST(DetailLog, ShowsPrefixAndTextInTheListAndTheStatusLine) {
  test::CapturedDetails details;
  AddDetailLine("Extract: ", "a.txt");
  AddDetailLine("", "");
  AddDetailLine("Completed", "");
  EXPECT_EQ(details.Lines(), (std::vector<std::string>{"Extract: a.txt", "", "Completed"}));
  EXPECT_EQ(details.Status(), "Completed");
}

TEST(DetailLog, LinesOf4096CharactersOrMoreAreDropped) {
  test::CapturedDetails details;
  std::string prefix(2000, 'p');
  AddDetailLine(prefix.c_str(), std::string(2095, 't').c_str());  // 4095: kept
  AddDetailLine(prefix.c_str(), std::string(2096, 't').c_str());  // 4096: dropped
  AddDetailLine(std::string(5000, 'x').c_str(), "");              // dropped
  auto lines = details.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size(), 4095u);
  EXPECT_EQ(details.Status().size(), 4095u);
}

TEST(DetailLog, TheWidestLineSetsTheHorizontalExtent) {
  // A status line of its own and a list with the default GUI font.
  HWND list = CreateWindowA("LISTBOX", "", WS_POPUP | WS_HSCROLL, 0, 0, 200, 100, nullptr, nullptr, nullptr, nullptr);
  SendMessageA(list, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), 0);
  DetailsList = list;
  StatusText = nullptr;
  auto width_of = [&](const std::string& text) {
    HDC dc = GetDC(list);
    HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    SIZE size;
    GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(list, dc);
    return static_cast<int>(size.cx);
  };
  const std::string wide(120, 'W'), narrow = "n";
  AddDetailLine("", wide.c_str());
  int extent = static_cast<int>(SendMessageA(list, LB_GETHORIZONTALEXTENT, 0, 0));
  EXPECT_EQ(extent, width_of(wide) + 5);
  AddDetailLine("", narrow.c_str());  // a narrower line does not shrink it
  EXPECT_EQ(SendMessageA(list, LB_GETHORIZONTALEXTENT, 0, 0), extent);
  AddDetailLine(wide.c_str(), wide.c_str());
  EXPECT_EQ(SendMessageA(list, LB_GETHORIZONTALEXTENT, 0, 0), width_of(wide + wide) + 5);
  EXPECT_EQ(SendMessageA(list, LB_GETCOUNT, 0, 0), 3);
  DetailsList = nullptr;
  DestroyWindow(list);
}

}  // namespace
}  // namespace quolvera
