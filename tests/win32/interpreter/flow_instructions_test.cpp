// The instructions that steer execution and set variables.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "installer_file.h"
#include "interpreter.h"
#include "interpreter_state.h"
#include "test_support.h"

namespace quolvera {
namespace {

using test::PutText;
using test::Utf8;
using test::Wide;

using test::CapturedDetails;
using test::LoadedScript;
using writer::MakeInstruction;

// Checks single instructions by their return value and by what they leave in the interpreter's
// globals. Each test builds a script and hands one instruction to RunOne, which loads the script
// and runs that instruction alone, without the range loop that would follow its jump. The loaded
// script is gone when RunOne returns, so tests read VariableTable and ErrorCount, which outlive
// it.
class FlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // These globals are shared by the whole process, so values left by an earlier test would leak
    // in. A zero first byte is enough to make a slot an empty string.
    for (auto& slot : VariableTable) slot[0] = 0;
    ErrorCount = 0;
  }
  // Runs one instruction of a fresh script and returns its result.
  int32_t RunOne(writer::InstallScript& script, const Instruction& instruction) {
    // The instruction must be in the script before LoadedScript is built from it; its texts
    // already are, since the caller's s.Text arguments are evaluated first.
    InstructionRange r = script.AddRange({instruction});
    LoadedScript loaded(script);
    return RunInstruction(InstructionTable, r.first);
  }
};

TEST_F(FlowTest, SetVarCutsOnlyForMaximaFrom1To1023) {
  const std::string long_text(1500, 'v');
  struct Case {
    int32_t maximum;
    size_t expected_length;
  };
  const Case cases[] = {{1, 1}, {5, 5}, {1022, 1022}, {1023, 1023}, {0, 1023}, {-1, 1023}, {1024, 1023}, {5000, 1023}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maximum);
    writer::InstallScript s;
    // The text is longer than a slot: what fits (1023 characters) is stored.
    EXPECT_EQ(RunOne(s, MakeInstruction(OP_SET_VAR, 3, s.Text(long_text.substr(0, 1023)), c.maximum)), 0);
    EXPECT_EQ(Utf8(VariableTable[3]).size(), c.expected_length);
  }
}

TEST_F(FlowTest, SetVarReachesEverySlotAndRefusesOthers) {
  for (int32_t slot = 0; slot < kVariableCount; ++slot) {
    writer::InstallScript s;
    EXPECT_EQ(RunOne(s, MakeInstruction(OP_SET_VAR, slot, s.Text("C:\\Slot"), 0)), 0);
    EXPECT_EQ(Utf8(VariableTable[slot]), "C:\\Slot");
  }
  test::MessageBoxAnswerer answerer;
  for (int32_t slot : {-1, 12, 1000, INT32_MIN}) {
    writer::InstallScript s;
    EXPECT_EQ(RunOne(s, MakeInstruction(OP_SET_VAR, slot, s.Text("x"), 0)), AbortCode);
  }
  EXPECT_EQ(answerer.Seen().size(), 4u);
}

TEST_F(FlowTest, SetVarExpandsReferencesIncludingItsOwnSlot) {
  writer::InstallScript s;
  PutText(VariableTable[1], "one");
  EXPECT_EQ(RunOne(s, MakeInstruction(OP_SET_VAR, 1, s.Text("$1-$1"), 0)), 0);
  EXPECT_EQ(Utf8(VariableTable[1]), "one-one");
}

TEST_F(FlowTest, CompareTextIgnoresCase) {
  struct Case {
    const char* a;
    const char* b;
    int32_t expected;
  };
  const Case cases[] = {{"Hello", "hELLO", 7}, {"abc", "abd", -3}, {"", "", 7}, {"a", "", -3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    writer::InstallScript s;
    EXPECT_EQ(RunOne(s, MakeInstruction(OP_COMPARE_TEXT, s.Text(c.a), s.Text(c.b), 7, -3)), c.expected);
  }
  // The texts are expanded first.
  PutText(VariableTable[2], "MIXED");
  writer::InstallScript s;
  EXPECT_EQ(RunOne(s, MakeInstruction(OP_COMPARE_TEXT, s.Text("$2"), s.Text("mixed"), 1, 2)), 1);
}

TEST_F(FlowTest, IfErrorsTestsAndSetsTheCount) {
  struct Case {
    int32_t before;
    int32_t new_count;
    int32_t result;
  };
  // The old count picks the result and is then replaced: {0, 1} returns 20 although the count
  // becomes 1. A negative count also means errors.
  const Case cases[] = {{0, 0, 20}, {0, 1, 20}, {3, 0, 10}, {-2, 0, 10}, {1, 1, 10}};
  for (const Case& c : cases) {
    writer::InstallScript s;
    ErrorCount = c.before;
    EXPECT_EQ(RunOne(s, MakeInstruction(OP_IF_ERRORS, 10, 20, c.new_count)), c.result);
    EXPECT_EQ(ErrorCount, c.new_count);
  }
}

TEST_F(FlowTest, DetailLinesAndAbort) {
  CapturedDetails details;
  PutText(VariableTable[0], "zero");
  writer::InstallScript s;
  EXPECT_EQ(RunOne(s, MakeInstruction(OP_ADD_DETAIL_LINE, s.Text("value $0"))), 0);
  writer::InstallScript raw;
  // The abort's text is raw: no expansion.
  EXPECT_EQ(RunOne(raw, MakeInstruction(OP_ABORT, raw.Text("abort $0"))), AbortCode);
  writer::InstallScript empty;
  EXPECT_EQ(RunOne(empty, MakeInstruction(OP_ABORT, -1)), AbortCode);
  EXPECT_EQ(details.Lines(), (std::vector<std::string>{"value zero", "abort $0", ""}));
  EXPECT_EQ(details.Status(), "");
}

TEST_F(FlowTest, SleepWaitsAtLeastOneMillisecond) {
  // Sleep never returns early by the performance counter; the slack only
  // covers the counter's and the system clock's rounding. A count below 1
  // still sleeps one millisecond, which Sleep(0) (a bare yield) does not.
  constexpr double kSlackMs = 0.2;
  struct Case {
    int32_t ms;
    double at_least_ms;
  };
  const Case cases[] = {{0, 1}, {-5, 1}, {INT32_MIN, 1}, {1, 1}, {30, 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    writer::InstallScript s;
    // Loaded by hand instead of through RunOne, so that the stopwatch times only the instruction;
    // loading time could hide a sleep that is too short.
    InstructionRange r = s.AddRange({MakeInstruction(OP_SLEEP, c.ms)});
    LoadedScript loaded(s);
    test::Stopwatch watch;
    EXPECT_EQ(RunInstruction(InstructionTable, r.first), 0);
    EXPECT_GE(watch.ElapsedMs(), c.at_least_ms - kSlackMs);
  }
}

// The amount comes back unclamped, and a jump by AbortCode yields the same value as an abort.
TEST_F(FlowTest, JumpReturnsItsParameter) {
  for (int32_t amount : {0, 1, -1, 5000, AbortCode}) {
    writer::InstallScript s;
    EXPECT_EQ(RunOne(s, MakeInstruction(OP_JUMP, amount)), amount);
  }
}

}  // namespace
}  // namespace quolvera
