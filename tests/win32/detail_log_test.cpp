// The details log on real controls: what it shows, the line limit, the
// horizontal extent, silence without a page, and the lines of a worker
// thread, which the page takes on its timer and when the buffer is full.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "detail_log.h"
#include "format.h"
#include "own_texts.h"
#include "reporting.h"
#include "test_support.h"

namespace quolvera {
namespace {

using test::PutText;
using test::Utf8;
using test::Wide;

TEST(DetailLog, WithoutAPageNothingHappens) {
  DetailsList = nullptr;
  StatusText = nullptr;
  AddDetailLine(kTextExtract, L"a.txt");  // must not touch anything
  SUCCEED();
}

TEST(DetailLog, ShowsPrefixAndTextInTheListAndTheStatusLine) {
  test::CapturedDetails details;
  AddDetailLine(kTextExtract, L"a.txt");
  AddDetailLine(kNoPrefix, L"");
  AddDetailLine(kTextCompleted, L"");
  EXPECT_EQ(details.Lines(), (std::vector<std::string>{"Extract: a.txt", "", "Completed"}));
  EXPECT_EQ(details.Status(), "Completed");
}

TEST(DetailLog, LinesOf4096CharactersOrMoreAreDropped) {
  test::CapturedDetails details;
  // "Extract: " is 9 characters.
  AddDetailLine(kTextExtract, Wide(std::string(4086, 't')).c_str());  // 4095: kept
  AddDetailLine(kTextExtract, Wide(std::string(4087, 't')).c_str());  // 4096: dropped
  AddDetailLine(kNoPrefix, Wide(std::string(5000, 'x')).c_str());    // dropped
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
  AddDetailLine(kNoPrefix, Wide(wide).c_str());
  int extent = static_cast<int>(SendMessageA(list, LB_GETHORIZONTALEXTENT, 0, 0));
  EXPECT_EQ(extent, width_of(wide) + 5);
  AddDetailLine(kNoPrefix, Wide(narrow).c_str());  // a narrower line does not shrink it
  EXPECT_EQ(SendMessageA(list, LB_GETHORIZONTALEXTENT, 0, 0), extent);
  AddDetailLine(kTextExtract, Wide(wide).c_str());
  EXPECT_EQ(SendMessageA(list, LB_GETHORIZONTALEXTENT, 0, 0), width_of("Extract: " + wide) + 5);
  EXPECT_EQ(SendMessageA(list, LB_GETCOUNT, 0, 0), 3);
  DetailsList = nullptr;
  DestroyWindow(list);
}

// A page that takes the lines as the install page does.
LRESULT CALLBACK TakingPageProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_TIMER) TakeDetailLines();
  if (message == DetailsFlushMessage) FlushDetailLines();
  return DefWindowProcA(window, message, wparam, lparam);
}

// Lines added by a worker thread while this one pumps the page's messages,
// as the wizard's frame does.
class WorkerRun {
 public:
  WorkerRun() {
    WNDCLASSA window_class = {};
    window_class.lpfnWndProc = TakingPageProc;
    window_class.lpszClassName = "DetailLogTestPage";
    RegisterClassA(&window_class);
    page_ = CreateWindowA("DetailLogTestPage", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    SetTimer(page_, kDetailsTimer, kDetailsPeriodMs, nullptr);
    DetailsWorkerPage = page_;
  }
  ~WorkerRun() {
    DetailsWorkerPage = nullptr;
    DestroyWindow(page_);
  }
  // Runs lines on a worker thread; `pause` is called on the worker after
  // each line. Returns when the worker is done, then takes what is left as
  // the install page does at the worker's end.
  void Add(const std::vector<std::string>& lines, void (*pause)(size_t index) = nullptr) {
    lines_ = &lines;
    pause_ = pause;
    HANDLE worker = CreateThread(nullptr, 0, Worker, this, 0, nullptr);
    ASSERT_TRUE(worker);
    while (MsgWaitForMultipleObjects(1, &worker, FALSE, 30000, QS_ALLINPUT) == WAIT_OBJECT_0 + 1) {
      MSG message;
      while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    }
    EXPECT_EQ(WaitForSingleObject(worker, 0), WAIT_OBJECT_0) << "the worker did not end";
    CloseHandle(worker);
    DetailsWorkerPage = nullptr;
    FlushDetailLines();
  }

 private:
  static DWORD WINAPI Worker(LPVOID self_pointer) {
    auto* self = static_cast<WorkerRun*>(self_pointer);
    for (size_t i = 0; i < self->lines_->size(); ++i) {
      AddDetailLine(kNoPrefix, Wide((*self->lines_)[i]).c_str());
      if (self->pause_) self->pause_(i);
    }
    return 0;
  }
  HWND page_;
  const std::vector<std::string>* lines_ = nullptr;
  void (*pause_)(size_t) = nullptr;
};

TEST(DetailLog, AWorkersLinesAllReachTheListWholeAndInOrder) {
  // Lines of many lengths, the longest among them, so that the buffer fills
  // many times, with the page's timer taking lines in between; into a hidden
  // list, which takes them at every tick, and a visible one, which takes
  // them less often and leaves them to the status line meanwhile.
  std::vector<std::string> lines;
  for (int i = 0; i < 3000; ++i) {
    std::string number = "line " + std::to_string(i) + " ";
    const size_t length = i % 9 == 0 ? kDetailLineSize - 1 : static_cast<size_t>(i * 7919 % 700);
    lines.push_back(number + std::string(length > number.size() ? length - number.size() : 0, 'a' + i % 26));
  }
  for (bool visible : {false, true}) {
    SCOPED_TRACE(visible ? "visible list" : "hidden list");
    test::CapturedDetails details;
    if (visible) ShowWindow(DetailsList, SW_SHOWNA);
    WorkerRun run;
    // Pauses, so that the run lasts several timer ticks.
    run.Add(lines, [](size_t index) {
      if (index % 25 == 0) Sleep(2);
    });
    EXPECT_EQ(details.Lines(), lines);
    EXPECT_EQ(details.Status(), lines.back());
    EXPECT_EQ(IsWindowVisible(DetailsList) != 0, visible);
  }
}

TEST(DetailLog, AWorkersLineIsShownWhileTheWorkerIsStillBusy) {
  // A line, then a long step without lines (a large file, a program that
  // runs): the page's timer shows it in the status line and the list.
  test::CapturedDetails details;
  static test::CapturedDetails* seen;
  static bool shown;
  seen = &details;
  shown = false;
  WorkerRun run;
  run.Add({"first", "Extract: large.bin"}, [](size_t index) {
    if (index == 0) return;
    for (DWORD start = GetTickCount(); GetTickCount() - start < 5000 && !shown; Sleep(5)) {
      shown = seen->Status() == "Extract: large.bin" && seen->Lines().size() == 2;
    }
  });
  EXPECT_TRUE(shown);
  EXPECT_EQ(details.Lines(), (std::vector<std::string>{"first", "Extract: large.bin"}));
}

}  // namespace
}  // namespace quolvera
