// Running ranges: relative jumps, the clamp to the first index, the end,
// -1 loops, subroutine ranges, progress steps and invalid opcodes.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include "interpreter.h"
#include "interpreter_state.h"
#include "test_support.h"
#include "installer_file.h"

namespace quolvera {
namespace {

using test::PutText;
using test::Utf8;
using test::Wide;

using test::LoadedScript;
using test::MessageBoxAnswerer;
using writer::MakeInstruction;

// A script whose instruction i sets $0 to $0 followed by the letter of i, so
// that $0 records which instructions ran, in order.
struct TraceScript {
  writer::InstallScript script;
  Instruction Mark(char letter) {
    std::string text = std::string("$0") + letter;
    return MakeInstruction(OP_SET_VAR, 0, script.Text(text));
  }
};

std::string Trace() { return Utf8(VariableTable[0]); }

int32_t RunRange(InstructionRange range, HWND progress = nullptr) {
  return RunInstructionRange(InstructionTable, range, progress);
}

class RangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto& slot : VariableTable) slot[0] = 0;
    ErrorCount = 0;
  }
};

TEST_F(RangeTest, JumpsAreRelativeToTheNextInstruction) {
  TraceScript t;
  std::vector<Instruction> code = {
      t.Mark('a'),                   // 0
      MakeInstruction(OP_JUMP, 1),   // 1 skips 2
      t.Mark('b'),                   // 2
      t.Mark('c'),                   // 3
      MakeInstruction(OP_JUMP, 0),   // 4 a jump of 0 continues
      t.Mark('d'),                   // 5
      MakeInstruction(OP_JUMP, 50),  // 6 far past the end: the range ends
      t.Mark('e'),                   // 7
  };
  InstructionRange all = t.script.AddRange(code);
  LoadedScript loaded(t.script);
  EXPECT_EQ(RunRange(all), 0);
  EXPECT_EQ(Trace(), "acd");
}

TEST_F(RangeTest, BackwardJumpsBelowTheFirstIndexContinueAtTheFirstIndex) {
  TraceScript t;
  // Instructions 0..1 lie outside the range that starts at 2.
  t.script.AddRange({t.Mark('x'), t.Mark('y')});  // indexes 0, 1 and the opcode-0 record at 2
  // 3: mark a; 4: if errors jump -100 (far below 3) else +0; errors start at 1, then 0.
  InstructionRange r = t.script.AddRange({t.Mark('a'), MakeInstruction(OP_IF_ERRORS, -100, 0, 0), t.Mark('b')});
  LoadedScript loaded(t.script);
  ErrorCount = 1;
  EXPECT_EQ(RunRange(r), 0);
  EXPECT_EQ(Trace(), "aab");  // back to the first index once, never to x or y
}

TEST_F(RangeTest, MinusOneRunsTheSameInstructionAgainUntilItReturnsOtherwise) {
  TraceScript t;
  // OP_IF_ERRORS with jump -1 on errors and count reset to 0: runs twice.
  InstructionRange r = t.script.AddRange({MakeInstruction(OP_IF_ERRORS, -1, 0, 0), t.Mark('z')});
  LoadedScript loaded(t.script);
  ErrorCount = 3;
  EXPECT_EQ(RunRange(r), 0);
  EXPECT_EQ(Trace(), "z");
  EXPECT_EQ(ErrorCount, 0);
}

TEST_F(RangeTest, EmptyRangesRunNothing) {
  TraceScript t;
  t.script.AddRange({t.Mark('a')});
  LoadedScript loaded(t.script);
  for (InstructionRange r : {InstructionRange{-1, -1}, InstructionRange{0, 0}, InstructionRange{1, 0},
                             InstructionRange{5, -3}}) {
    EXPECT_EQ(RunRange(r), 0);
  }
  EXPECT_EQ(Trace(), "");
}

// A window that records the wParam of every PBM_DELTAPOS it receives.
std::vector<int>* RecordedSteps;
LRESULT CALLBACK RecordingProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == PBM_DELTAPOS) RecordedSteps->push_back(static_cast<int>(wparam));
  return DefWindowProcA(window, message, wparam, lparam);
}

HWND CreateStepRecorder(std::vector<int>* steps) {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = RecordingProc;
  wc.lpszClassName = "QuolveraStepRecorder";
  RegisterClassA(&wc);  // fails harmlessly when a test before registered it
  RecordedSteps = steps;
  return CreateWindowA("QuolveraStepRecorder", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
}

int SumOf(const std::vector<int>& steps) {
  int sum = 0;
  for (int s : steps) sum += s;
  return sum;
}

TEST_F(RangeTest, ProgressReceivesTheStepsRunExceptAnAbortingOne) {
  TraceScript t;
  InstructionRange r = t.script.AddRange({
      t.Mark('a'),                           // step 1
      MakeInstruction(OP_JUMP, 2),           // step 3
      t.Mark('-'), t.Mark('-'),
      MakeInstruction(OP_IF_ERRORS, -2, 0),  // errors: back 2 -> step -1
      MakeInstruction(OP_ABORT, -1),         // no step
  });
  LoadedScript loaded(t.script);
  std::vector<int> steps;
  HWND recorder = CreateStepRecorder(&steps);
  ErrorCount = 1;
  test::CapturedDetails details;
  EXPECT_EQ(RunRange(r, recorder), AbortCode);
  // a(1), jump(3), if-errors back by 2 to index 3 (-1), mark(1), if-errors none (1), abort.
  // Steps run within a few milliseconds reach the window together.
  EXPECT_EQ(SumOf(steps), 1 + 3 - 1 + 1 + 1);
  EXPECT_GE(steps.size(), 1u);
  EXPECT_LE(steps.size(), 5u);
  EXPECT_EQ(Trace(), "a-");
  DestroyWindow(recorder);
}

TEST_F(RangeTest, ManyStepsReachTheProgressWindowInFewMessages) {
  TraceScript t;
  std::vector<Instruction> jumps(10000, MakeInstruction(OP_JUMP, 0));
  InstructionRange r = t.script.AddRange(jumps);
  LoadedScript loaded(t.script);
  std::vector<int> steps;
  HWND recorder = CreateStepRecorder(&steps);
  EXPECT_EQ(RunRange(r, recorder), 0);
  EXPECT_EQ(SumOf(steps), 10000);
  // One message per 10 ms of running at most: a message per instruction
  // would cost the worker a thread switch each.
  EXPECT_LT(steps.size(), 1000u) << "a message for nearly every instruction";
  DestroyWindow(recorder);
}

TEST_F(RangeTest, StepSumsBeyond32BitsAreSentInSeveralMessages) {
  TraceScript t;
  // x is added on every pass; the comparison jumps back by 2^31 - 1 (to the
  // first index) until $0 is "xxx". Two such steps leave a signed 32-bit sum.
  InstructionRange r = t.script.AddRange({
      t.Mark('x'),  // step 1
      MakeInstruction(OP_COMPARE_TEXT, t.script.Text("$0"), t.script.Text("xxx"), 0, INT32_MIN),
  });
  LoadedScript loaded(t.script);
  std::vector<int> steps;
  HWND recorder = CreateStepRecorder(&steps);
  EXPECT_EQ(RunRange(r, recorder), 0);
  EXPECT_EQ(Trace(), "xxx");
  int64_t total = 0;
  for (int s : steps) total += s;
  EXPECT_EQ(total, 3 + 1 + 2 * (static_cast<int64_t>(INT32_MIN) + 1));
  EXPECT_GE(steps.size(), 2u);
  DestroyWindow(recorder);
}

TEST_F(RangeTest, TheLargestJumpEndsTheRangeAndItsStepIsSentAsItsLow32Bits) {
  TraceScript t;
  InstructionRange r = t.script.AddRange({
      t.Mark('a'),                          // step 1
      MakeInstruction(OP_JUMP, 1),          // step 2, to b
      t.Mark('-'),                          //
      t.Mark('b'),                          // step 1
      MakeInstruction(OP_JUMP, INT32_MAX),  // step 2^31: the range ends
      t.Mark('-'),
  });
  InstructionRange to_end = t.script.AddRange({t.Mark('c'), MakeInstruction(OP_JUMP, 1), t.Mark('-')});
  LoadedScript loaded(t.script);
  std::vector<int> steps;
  HWND recorder = CreateStepRecorder(&steps);
  EXPECT_EQ(RunRange(r, recorder), 0);
  EXPECT_EQ(Trace(), "ab");
  // The 4 steps before the jump are sent before it, the jump's 2^31 alone.
  std::vector<int> sent;
  for (int s : steps) {
    if (s != 0) sent.push_back(s);
  }
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent.back(), INT32_MIN);
  sent.pop_back();
  EXPECT_EQ(SumOf(sent), 4);
  // A jump to the end itself ends the range as well.
  EXPECT_EQ(RunRange(to_end), 0);
  EXPECT_EQ(Trace(), "abc");
  DestroyWindow(recorder);
}

TEST_F(RangeTest, ARealProgressBarAdvancesByTheInstructionsRun) {
  INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_PROGRESS_CLASS};
  ASSERT_TRUE(InitCommonControlsEx(&icc));
  TraceScript t;
  InstructionRange r = t.script.AddRange(
      {t.Mark('a'), MakeInstruction(OP_JUMP, 3), t.Mark('-'), t.Mark('-'), t.Mark('-'), t.Mark('b')});
  LoadedScript loaded(t.script);
  HWND bar = CreateWindowA("msctls_progress32", "", WS_POPUP, 0, 0, 100, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(bar);
  SendMessageA(bar, PBM_SETRANGE, 0, MAKELPARAM(0, r.end - r.first));
  SendMessageA(bar, PBM_SETPOS, 0, 0);
  EXPECT_EQ(RunRange(r, bar), 0);
  EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), 6);  // 1 + 4 + 1: the whole range
  DestroyWindow(bar);
}

TEST_F(RangeTest, CallRangeReturnsOrPassesTheAbortUp) {
  TraceScript t;
  InstructionRange sub = t.script.AddRange({t.Mark('s'), t.Mark('t')});
  InstructionRange failing = t.script.AddRange({t.Mark('f'), MakeInstruction(OP_ABORT, t.script.Text("stop"))});
  InstructionRange caller =
      t.script.AddRange({t.Mark('a'), MakeInstruction(OP_CALL_RANGE, sub.first, sub.end), t.Mark('b')});
  InstructionRange aborting = t.script.AddRange(
      {t.Mark('c'), MakeInstruction(OP_CALL_RANGE, failing.first, failing.end), t.Mark('n')});
  LoadedScript loaded(t.script);
  EXPECT_EQ(RunRange(caller), 0);
  EXPECT_EQ(Trace(), "astb");
  VariableTable[0][0] = 0;
  test::CapturedDetails details;
  EXPECT_EQ(RunRange(aborting), AbortCode);
  EXPECT_EQ(Trace(), "cf");
  EXPECT_EQ(details.Lines(), (std::vector<std::string>{"stop"}));
}

TEST_F(RangeTest, CalledRangesClampToThemselves) {
  TraceScript t;
  // sub: s; if errors jump -10 (below sub.first: back to s) else go on; t
  InstructionRange sub =
      t.script.AddRange({t.Mark('s'), MakeInstruction(OP_IF_ERRORS, -10, 0, 0), t.Mark('t')});
  InstructionRange caller =
      t.script.AddRange({t.Mark('a'), MakeInstruction(OP_CALL_RANGE, sub.first, sub.end), t.Mark('b')});
  LoadedScript loaded(t.script);
  ErrorCount = 1;
  EXPECT_EQ(RunRange(caller), 0);
  EXPECT_EQ(Trace(), "asstb");
}

TEST_F(RangeTest, InvalidOpcodesShowTheBoxAndAbort) {
  for (int32_t opcode : {0, 8, 9, 38, 39, -1, 0x7FFFFFFF, INT32_MIN}) {
    SCOPED_TRACE(opcode);
    TraceScript t;
    t.script.header.caption = t.script.Text("Test Caption");
    InstructionRange r = t.script.AddRange({t.Mark('a'), MakeInstruction(opcode), t.Mark('b')});
    LoadedScript loaded(t.script);
    VariableTable[0][0] = 0;
    MessageBoxAnswerer answerer;
    EXPECT_EQ(RunRange(r), AbortCode);
    EXPECT_EQ(Trace(), "a");
    auto seen = answerer.Seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, "Install corrupted: invalid opcode");
  }
}

TEST_F(RangeTest, RangesOutsideTheTableAreRefused) {
  TraceScript t;
  t.script.AddRange({t.Mark('a')});
  // A call whose range reaches past the table, and one that starts below 0.
  InstructionRange bad_calls = t.script.AddRange({MakeInstruction(OP_CALL_RANGE, 0, 1000), t.Mark('b')});
  InstructionRange negative = t.script.AddRange({MakeInstruction(OP_CALL_RANGE, -4, 1), t.Mark('c')});
  LoadedScript loaded(t.script);
  MessageBoxAnswerer answerer;
  EXPECT_EQ(RunRange(bad_calls), AbortCode);
  EXPECT_EQ(RunRange(negative), AbortCode);
  EXPECT_EQ(RunRange(InstructionRange{0, 100000}), AbortCode);
  EXPECT_EQ(Trace(), "");
  EXPECT_EQ(answerer.Seen().size(), 3u);
}

TEST_F(RangeTest, EndlessCallNestingIsCutOff) {
  TraceScript t;
  // A range that calls itself.
  InstructionRange self = t.script.AddRange({MakeInstruction(OP_CALL_RANGE, 0, 2), t.Mark('x')});
  ASSERT_EQ(self.first, 0);
  LoadedScript loaded(t.script);
  MessageBoxAnswerer answerer;
  EXPECT_EQ(RunRange(self), AbortCode);
  EXPECT_EQ(Trace(), "");
  EXPECT_EQ(answerer.Seen().size(), 1u);
}

}  // namespace
}  // namespace quolvera
