// The names of the instruction set's numbers: known answers, and the table's
// own consistency (every parameter in a slot of its own unless packed).
#include "instruction_set.h"

#include <gtest/gtest.h>

namespace quolvera::script {
namespace {

// Holds the instruction table against the range of valid opcodes and the text conversions against
// worked answers. The first test sorts the table's opcodes and compares them with 1 to kLastOpcode
// without 8 and 9, so a gap and a duplicate both fail. The later tests cover packed parameters,
// hotkeys, versions, file times, names in expandable texts, and flags. An opcode added at the end
// must enter the table together with a raised kLastOpcode.
TEST(InstructionSet, CoversEveryValidOpcodeOnce) {
  std::vector<int32_t> seen;
  for (const OpcodeDef& op : InstructionSet()) seen.push_back(op.opcode);
  std::vector<int32_t> valid;
  for (int32_t op = 1; op <= static_cast<int32_t>(kLastOpcode); ++op) {
    if (op != 8 && op != 9) valid.push_back(op);
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, valid);
}

TEST(InstructionSet, PackedParametersDoNotOverlap) {
  for (const OpcodeDef& op : InstructionSet()) {
    uint64_t used[5] = {0, 0, 0, 0, 0};
    for (const ParamDef& p : op.params) {
      SCOPED_TRACE(std::string(op.name) + "." + p.name);
      ASSERT_GE(p.slot, 0);
      ASSERT_LT(p.slot, 5);
      // The mask covers the parameter's bits within its slot: width 8 at shift 8 gives 0xFF00. A
      // width of 32 or more takes the whole slot.
      uint64_t bits = (p.width >= 32 ? 0xFFFFFFFFull : ((1ull << p.width) - 1)) << p.shift;
      // Alternatives of one group share their slot on purpose.
      if (p.group == 0) {
        EXPECT_EQ(used[p.slot] & bits, 0u);
      }
      // Grouped parameters are recorded as well, so a later ungrouped one cannot claim their bits.
      used[p.slot] |= bits;
    }
  }
}

TEST(HotkeyNames, KnownAnswers) {
  struct Case {
    const char* text;
    int word;  // -1: refused
  };
  // The low byte is the key code and the high byte the modifiers, Shift 1, Ctrl 2 and Alt 4.
  // Ctrl+Alt+K is therefore 2 + 4 = 6 over 0x4B, and a repeated Ctrl sets the same bit again.
  const Case cases[] = {
      {"Ctrl+Alt+K", 0x064B},
      {"Shift+F1", 0x0170},
      {"F24", 0x0087},
      {"ctrl+a", 0x0241},
      {"Alt+Home", 0x0424},
      {"7", 0x0037},
      {"Ctrl+Ctrl+X", 0x0258},
      {"Meta+K", -1},
      {"F25", -1},
      {"F0", -1},
      {"", -1},
      {"Ctrl+", -1},
  };
  for (const Case& c : cases) {
    std::optional<uint16_t> word = ParseHotkey(c.text);
    if (c.word < 0) {
      EXPECT_FALSE(word) << c.text;
    } else {
      ASSERT_TRUE(word) << c.text;
      EXPECT_EQ(*word, c.word) << c.text;
    }
  }
  EXPECT_EQ(HotkeyName(0x064B), "Ctrl+Alt+K");
  EXPECT_EQ(HotkeyName(0x0170), "Shift+F1");
}

TEST(VersionNumbers, KnownAnswers) {
  EXPECT_EQ(ParseVersion("1.2.0.0"), 0x0001000200000000ull);
  // Each number fills 16 bits from the top and absent ones are 0. The 10 is a whole number, stored
  // as 0x000A, so 1.10 ranks above 1.2.
  EXPECT_EQ(ParseVersion("1.10"), 0x0001000A00000000ull);
  EXPECT_EQ(ParseVersion("65535.1.2.3"), 0xFFFF000100020003ull);
  EXPECT_FALSE(ParseVersion("1.2.3.4.5"));
  EXPECT_FALSE(ParseVersion("1..2"));
  EXPECT_FALSE(ParseVersion("65536"));
  EXPECT_FALSE(ParseVersion("v1"));
  EXPECT_EQ(VersionName(0x0001000200030004ull), "1.2.3.4");
}

TEST(FiletimeText, KnownAnswers) {
  // 2024-05-01T12:00:00Z is 1714564800 seconds after 1970.
  EXPECT_EQ(FiletimeFromUnix(1714564800, 0), 133590384000000000ull);
  // File times count 100-nanosecond steps from 1601. The years up to 1970 are 11,644,473,600
  // seconds, which times ten million is this value.
  EXPECT_EQ(FiletimeFromUnix(0, 0), 116444736000000000ull);
  // 123456789 ns make 1234567 whole steps; the remaining 89 ns are dropped.
  EXPECT_EQ(FiletimeFromUnix(1714564800, 123456789), 133590384001234567ull);
  EXPECT_EQ(FiletimeName(133590384000000000ull), "2024-05-01T12:00:00Z");
  EXPECT_EQ(FiletimeName(133590384001234567ull), "2024-05-01T12:00:00.1234567Z");
  EXPECT_EQ(FiletimeName(133590384005000000ull), "2024-05-01T12:00:00.5Z");
}

TEST(ExpansionProblem, FollowsTheStubsNameRules) {
  struct Case {
    const char* text;
    bool expands;
  };
  const Case cases[] = {
      {"", true},
      {"plain", true},
      {"$INSTDIR\\app", true},
      {"$INSTDIRX", true},  // the name, then X
      {"$$INSTDIR", true},
      {"$0$9", true},
      {"$10", true},  // $1 and then 0
      {"$SMPROGRAMS\\Demo", true},
      {"$QUICKLAUNCH", true},
      {"$instdir", false},  // names have their case
      {"$FOO\\x", false},
      {"price: 5$", false},  // a '$' at the end
      {"$INSTDIR\\$BAD", false},
      // The names of the platform word, which the tool's installers carry.
      {"$PROGRAMFILES_X86\\Tool", true},
      {"$PROGRAMFILES_X64", true},
      {"$COMMONFILES\\Vendor", true},
      {"$COMMONFILES_X86", true},
      {"$USER_DESKTOP", true},
      {"$ALLUSERS_SMPROGRAMS\\Tool", true},
      {"$USER_INSTDIR", false},  // whose folder: only the shell folders' names take it
      {"$ALLUSERS_TEMP", false},
      {"$COMMONFILESX", true},  // the name, then X
  };
  for (const Case& c : cases) EXPECT_EQ(!ExpansionProblem(c.text), c.expands) << c.text;
}

TEST(InstructionNames, BitsAndChoices) {
  const OpcodeDef* box = FindOpcode("message_box");
  ASSERT_TRUE(box);
  std::span<const NamedValue> styles = box->params[0].names;
  EXPECT_EQ(NamesOfBits(styles, 0x24), "yes-no|icon-question");
  EXPECT_EQ(NamesOfBits(styles, 0x0), "ok");
  // 0x40131 splits into 0x1, 0x30, 0x100 and 0x40000. The icon is a field and not single bits:
  // 0x30 is icon-warning, although it contains the 0x20 of icon-question.
  EXPECT_EQ(NamesOfBits(styles, 0x40131), "ok-cancel|icon-warning|default-button-2|topmost");
  EXPECT_EQ(NamesOfBits(styles, 0x800000), "0x800000");
  EXPECT_EQ(ParseRootKey("HKLM"), static_cast<int32_t>(0x80000002u));
  EXPECT_EQ(ParseRootKey("hkey_current_user"), static_cast<int32_t>(0x80000001u));
  EXPECT_FALSE(ParseRootKey("HKXX"));
  EXPECT_EQ(ParseVariable("$INSTDIR"), kInstallDirSlot);
  EXPECT_EQ(ParseVariable("$7"), 7);
  // A variable must use up the whole text, so "$10" is refused here, while in an expandable text
  // it is $1 followed by 0.
  EXPECT_FALSE(ParseVariable("$10"));
}

}  // namespace
}  // namespace quolvera::script
