// Laying out and checking script headers: every count, range and reference
// stored in a header must stay inside it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "installer_writer.h"
#include "script_header.h"

namespace quolvera {
namespace {

using writer::Bytes;
using writer::MakeInstruction;

// Builds the valid script that the tests below adjust or damage. Each call returns a fresh one, so
// no case inherits another's damage. The second section is given an empty name, which ends up
// stored as the reference -1.
writer::InstallScript SampleInstall() {
  writer::InstallScript s;
  s.header.name = s.Text("Sample");
  s.header.caption = s.Text("Sample Setup");
  s.header.install_type_names[0] = s.Text("Full");
  s.header.install_type_names[1] = s.Text("Minimal");
  s.header.init_hook = s.AddRange({MakeInstruction(OP_SLEEP, 1)});
  s.AddSection("Core", {MakeInstruction(OP_ADD_DETAIL_LINE, s.Text("hi")), MakeInstruction(OP_JUMP, 0)});
  s.AddSection("", {MakeInstruction(OP_SLEEP, 1)});
  return s;
}

// The view points into the buffer instead of copying the tables, so bytes must outlive v. The
// false argument selects the install layout: v.install is set and v.uninstall stays null.
TEST(LoadScriptView, LaysOutAWellFormedInstallHeader) {
  writer::InstallScript s = SampleInstall();
  Bytes bytes = s.Serialize();
  ScriptView v;
  ASSERT_EQ(LoadScriptView(bytes.data(), static_cast<int32_t>(bytes.size()), false, &v), 0);
  ASSERT_TRUE(v.install);
  EXPECT_FALSE(v.uninstall);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(v.sections), bytes.data() + 148);
  // Two section records of 20 bytes follow the 148-byte header, so the instructions start at byte
  // 188.
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(v.instructions), bytes.data() + 148 + 2 * 20);
  EXPECT_EQ(v.instruction_count, static_cast<int32_t>(s.instructions.size()));
  EXPECT_STREQ(StringAt(v, v.install->caption), "Sample Setup");
  EXPECT_STREQ(StringAt(v, 0), "Sample");  // the first text of the block
  // The reference -1 stands for an absent text, and another negative value reads as empty as well.
  EXPECT_STREQ(StringAt(v, -1), "");
  EXPECT_STREQ(StringAt(v, -12345), "");
  EXPECT_STREQ(StringAt(v, v.strings_length), "");  // outside: empty, never past the header
  EXPECT_EQ(v.sections[1].name, -1);
  // The end of a range is exclusive, so this index reaches the record placed behind the section's
  // last instruction.
  EXPECT_EQ(v.instructions[v.sections[0].body.end].opcode, OP_INVALID);  // the record after each range
}

// A header with the sample's two sections and a language table of two
// languages, each with three own texts and the given patches; change alters
// the bytes before they are loaded.
int32_t LoadWithLanguages(bool uninstall, const std::vector<LanguagePatch>& patches,
                          const std::function<void(Bytes&)>& change = nullptr) {
  Bytes bytes;
  auto records = [&](writer::StringTable& strings) {
    std::vector<writer::LanguageRecord> r(2);
    r[0] = {1033, 0, strings.Add("en"), strings.Add("English"), {-1, -1, -1}, {}};
    r[1] = {1031, 0, strings.Add("de"), strings.Add("Deutsch"), {strings.Add("Weiter >"), -1, -1}, patches};
    return r;
  };
  if (uninstall) {
    writer::UninstallScript u;
    u.header.name = u.Text("Sample");
    u.header.platform = kPlatformTag | PLATFORM_LANGUAGE_TABLE;
    auto r = records(u.strings);
    bytes = u.Serialize();
    writer::AppendLanguageTable(bytes, r);
  } else {
    writer::InstallScript s = SampleInstall();
    s.header.platform = kPlatformTag | PLATFORM_LANGUAGE_TABLE;
    auto r = records(s.strings);
    bytes = s.Serialize();
    writer::AppendLanguageTable(bytes, r);
  }
  if (change) change(bytes);
  ScriptView v;
  const int32_t result = LoadScriptView(bytes.data(), static_cast<int32_t>(bytes.size()), uninstall, &v);
  if (result == 0 && v.language_count != 2) return -2;
  return result;
}

void SetWordFromEnd(Bytes& bytes, size_t words_from_end, int32_t value) {
  std::memcpy(bytes.data() + bytes.size() - 4 * words_from_end, &value, 4);
}

TEST(LoadScriptView, ChecksTheLanguageTable) {
  struct Case {
    const char* name;
    bool uninstall;
    std::vector<LanguagePatch> patches;
    std::function<void(Bytes&)> change;
    int32_t result;
  } cases[] = {
      {"well formed, a caption and a section name", false, {{1, 0}, {kInstallTextSlots + 1, 0}}, nullptr, 0},
      {"the last install type", false, {{17, 0}}, nullptr, 0},
      {"an uninstaller's confirmation", true, {{1, 0}}, nullptr, 0},
      {"a section the header lacks", false, {{kInstallTextSlots + 2, 0}}, nullptr, -1},
      {"a count word", false, {{-1, 0}}, nullptr, -1},
      {"an uninstaller's count", true, {{2, 0}}, nullptr, -1},
      {"a length beyond the header", false, {}, [](Bytes& b) { SetWordFromEnd(b, 1, 1 << 20); }, -1},
      {"a length shorter than the entries", false, {}, [](Bytes& b) { SetWordFromEnd(b, 1, 12); }, -1},
      {"an odd length", false, {}, [](Bytes& b) { SetWordFromEnd(b, 1, 61); }, -1},
      {"one language more than there are", false, {},
       [](Bytes& b) {
         int32_t length;
         std::memcpy(&length, b.data() + b.size() - 4, 4);
         SetWordFromEnd(b, static_cast<size_t>(length) / 4, 3);
       },
       -1},
      {"a patch count beyond the table", false, {{1, 0}}, [](Bytes& b) { SetWordFromEnd(b, 1 + 2 + 3 + 1, 1000); }, -1},
      {"no tag: no table, whatever follows", false, {},
       [](Bytes& b) { std::memset(b.data() + offsetof(InstallHeader, platform), 0, 4); }, -2},
      {"the tag without the flag: no table", false, {},
       [](Bytes& b) {
         const int32_t word = kPlatformTag;
         std::memcpy(b.data() + offsetof(InstallHeader, platform), &word, 4);
       },
       -2},
      {"the flag without the tag: no table", false, {},
       [](Bytes& b) {
         const int32_t word = PLATFORM_LANGUAGE_TABLE;
         std::memcpy(b.data() + offsetof(InstallHeader, platform), &word, 4);
       },
       -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LoadWithLanguages(c.uninstall, c.patches, c.change), c.result);
  }
}

// Each case breaks one field of a script that otherwise loads, so the -1 can be traced to that
// field.
TEST(LoadScriptView, RejectsInstallHeadersThatPointOutsideThemselves) {
  struct Case {
    const char* what;
    // Works on the script before it is serialized, so a case can reach the section records as well
    // as the header.
    std::function<void(writer::InstallScript&)> damage;
    size_t cut = 0;       // bytes removed from the end
    bool append = false;  // a byte after the last text's terminator
  };
  // The huge values probe the arithmetic of the checks. With 0x7FFFFFFF sections of 20 bytes, a
  // product kept in 32 bits would wrap to -20 and seem to fit. The damaged hooks keep first below
  // end, because an empty range would be accepted whatever its numbers.
  const Case cases[] = {
      {"negative section count", [](auto& s) { s.header.section_count = -1; }},
      {"section count past the end", [](auto& s) { s.header.section_count = 1000; }},
      {"huge section count", [](auto& s) { s.header.section_count = 0x7FFFFFFF; }},
      {"negative instruction count", [](auto& s) { s.header.instruction_count = -2; }},
      {"instruction count past the end", [](auto& s) { s.header.instruction_count = 500; }},
      {"caption past the strings", [](auto& s) { s.header.caption = 100000; }},
      {"license text past the strings", [](auto& s) { s.header.license_data = 4096; }},
      {"uninstaller name past the strings", [](auto& s) { s.header.uninstaller_name = 1 << 30; }},
      {"install type past the strings", [](auto& s) { s.header.install_type_names[1] = 9999; }},
      {"hook end past the table", [](auto& s) { s.header.success_hook = {0, 1000}; }},
      {"hook with negative first", [](auto& s) { s.header.cancel_hook = {-3, 2}; }},
      {"section body past the table", [](auto& s) { s.sections[0].body = {1, 99}; }},
      {"section name past the strings", [](auto& s) { s.sections[1].name = 77777; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writer::InstallScript s = SampleInstall();
    c.damage(s);
    Bytes bytes = s.Serialize();
    // Serialize writes the true counts; the damage to counts goes in afterwards.
    InstallHeader h;
    std::memcpy(&h, bytes.data(), sizeof h);
    // Zero means that the case left this count alone. For the first case Serialize stores 2
    // sections and this line puts the -1 back; without it the header would be valid again and the
    // load would succeed.
    if (s.header.section_count) h.section_count = s.header.section_count;
    if (s.header.instruction_count) h.instruction_count = s.header.instruction_count;
    std::memcpy(bytes.data(), &h, sizeof h);
    ScriptView v;
    EXPECT_EQ(LoadScriptView(bytes.data(), static_cast<int32_t>(bytes.size()), false, &v), -1);
  }
}

// A header must hold its 148 fixed bytes, and its text block must end in a terminator; otherwise
// reading the last text would run on past the buffer.
TEST(LoadScriptView, RejectsShortAndUnterminatedHeaders) {
  Bytes bytes = SampleInstall().Serialize();
  ScriptView v;
  // One byte less than the fixed part. Just the length argument shrinks here, the buffer stays
  // whole, so the refusal rests on the stated length.
  EXPECT_EQ(LoadScriptView(bytes.data(), 147, false, &v), -1);
  EXPECT_EQ(LoadScriptView(bytes.data(), 0, false, &v), -1);
  // Cut inside the last text: it would run past the header.
  EXPECT_EQ(LoadScriptView(bytes.data(), static_cast<int32_t>(bytes.size()) - 1, false, &v), -1);
  // The last text is complete again, but the block now ends in a byte that is not zero, which is
  // refused too.
  bytes.push_back('x');
  EXPECT_EQ(LoadScriptView(bytes.data(), static_cast<int32_t>(bytes.size()), false, &v), -1);
}

TEST(LoadScriptView, AcceptsWhatTheRuntimeNeverReads) {
  writer::InstallScript s = SampleInstall();
  s.header.install_type_names[2] = -1;      // the list ends here ...
  s.header.install_type_names[3] = 123456;  // ... so this word is never read
  s.header.failure_hook = {7, 3};           // first >= end: runs nothing
  s.header.text_form = -99;
  s.header.uninstaller_icon_block = 5;  // data offsets are not the header's business
  Bytes bytes = s.Serialize();
  ScriptView v;
  EXPECT_EQ(LoadScriptView(bytes.data(), static_cast<int32_t>(bytes.size()), false, &v), 0);
  // A header without texts and instructions at all.
  writer::InstallScript bare;
  Bytes minimal = bare.Serialize();
  ASSERT_EQ(minimal.size(), 148u);
  ASSERT_EQ(LoadScriptView(minimal.data(), 148, false, &v), 0);
  EXPECT_EQ(v.strings_length, 0);
  EXPECT_STREQ(StringAt(v, 0), "");
}

// The true argument selects the uninstall layout, which has no section table: the instructions
// follow the 28-byte header directly.
TEST(LoadScriptView, ChecksUninstallHeaders) {
  writer::UninstallScript u;
  u.header.name = u.Text("Sample");
  u.header.confirm_text = u.Text("This will remove Sample.");
  u.instructions = {MakeInstruction(OP_SLEEP, 1), MakeInstruction(OP_SLEEP, 2)};
  // The end may equal the instruction count, here 2. The damaged body {0, 3} below goes one past
  // it and is refused.
  u.header.body = {0, 2};
  Bytes bytes = u.Serialize();
  ScriptView v;
  ASSERT_EQ(LoadScriptView(bytes.data(), static_cast<int32_t>(bytes.size()), true, &v), 0);
  ASSERT_TRUE(v.uninstall);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(v.instructions), bytes.data() + 28);
  EXPECT_STREQ(StringAt(v, v.uninstall->confirm_text), "This will remove Sample.");
  // The same bytes are no InstallHeader: too short.
  EXPECT_EQ(LoadScriptView(bytes.data(), static_cast<int32_t>(bytes.size()), false, &v), -1);

  struct Case {
    const char* what;
    std::function<void(UninstallHeader&)> damage;
  };
  const Case cases[] = {
      {"instruction count past the end", [](auto& h) { h.instruction_count = 5; }},
      {"negative instruction count", [](auto& h) { h.instruction_count = -1; }},
      {"body past the table", [](auto& h) { h.body = {0, 3}; }},
      {"confirm text past the strings", [](auto& h) { h.confirm_text = 500; }},
      {"name past the strings", [](auto& h) { h.name = 0x40000000; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts from the accepted bytes each time. The damage goes straight into the serialized
    // header, so the counts need no second step as they do in the install test.
    Bytes damaged = bytes;
    UninstallHeader h;
    std::memcpy(&h, damaged.data(), sizeof h);
    c.damage(h);
    std::memcpy(damaged.data(), &h, sizeof h);
    EXPECT_EQ(LoadScriptView(damaged.data(), static_cast<int32_t>(damaged.size()), true, &v), -1);
  }
  // One byte short of the fixed uninstall header.
  EXPECT_EQ(LoadScriptView(bytes.data(), 27, true, &v), -1);
}

}  // namespace
}  // namespace quolvera
