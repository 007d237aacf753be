// The registry and INI instructions on the real registry and real INI files:
// every value kind with blocks of every form, value and key deletion with and
// without subkeys, the root key itself, INI writes and reads with their
// sentinel, registry reads of every value type, and variable slots.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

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
using test::MessageBoxAnswerer;
using test::OwnDataFile;
using test::ScratchDirectory;
using writer::BlockKind;
using writer::MakeInstruction;

// Every key the tests touch lies below this one, in HKCU and in HKLM.
const std::string kTestKey = "Software\\QuolveraTest\\Registry";
// Instruction parameters are signed 32-bit, so the root handle value 0x80000001 is carried as a
// negative number and has to be cast. KeyExists and QueryValue take the real HKEY constants
// instead.
constexpr int32_t kCurrentUser = static_cast<int32_t>(0x80000001u);
constexpr int32_t kLocalMachine = static_cast<int32_t>(0x80000002u);

// The defaulted comparison covers all three members, so a test fails on a wrong type or a missing
// terminator as well as on wrong bytes. A default-made object stands for a value that was not
// found.
struct RegValue {
  bool exists = false;
  DWORD type = REG_NONE;
  std::string bytes;
  bool operator==(const RegValue&) const = default;
};

RegValue Value(DWORD type, const std::string& bytes) { return RegValue{true, type, bytes}; }
const RegValue kNoValue;

// Found by googletest when a comparison fails. At most 16 bytes are printed, so a block of 1024
// bytes stays readable, and each goes through uint8_t so that a byte such as 0xFF prints as 255
// and not as a negative number.
std::ostream& operator<<(std::ostream& out, const RegValue& v) {
  if (!v.exists) return out << "<no value>";
  out << "type " << v.type << ", " << v.bytes.size() << " bytes:";
  for (size_t i = 0; i < v.bytes.size() && i < 16; ++i)
    out << ' ' << static_cast<int>(static_cast<uint8_t>(v.bytes[i]));
  return out;
}

// With wide, through the wide functions, which store and give a text's
// bytes as they are (the "A" functions convert texts).
RegValue QueryValue(HKEY root, const std::string& key, const char* name, bool wide = false) {
  RegValue v;
  HKEY opened;
  if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return v;
  const std::wstring wide_name(name, name + strlen(name));
  auto query = [&](BYTE* data, DWORD* size) {
    return wide ? RegQueryValueExW(opened, wide_name.c_str(), nullptr, &v.type, data, size)
                : RegQueryValueExA(opened, name, nullptr, &v.type, data, size);
  };
  DWORD size = 0;
  if (query(nullptr, &size) == ERROR_SUCCESS) {
    v.bytes.resize(size);
    query(reinterpret_cast<BYTE*>(v.bytes.data()), &size);
    v.bytes.resize(size);
    v.exists = true;
  }
  RegCloseKey(opened);
  return v;
}

bool KeyExists(HKEY root, const std::string& key) {
  HKEY opened;
  if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
  RegCloseKey(opened);
  return true;
}

void SetValue(HKEY root, const std::string& key, const char* name, DWORD type, const std::string& bytes,
              bool wide = false) {
  HKEY created;
  ASSERT_EQ(RegCreateKeyA(root, key.c_str(), &created), ERROR_SUCCESS);
  const BYTE* data = reinterpret_cast<const BYTE*>(bytes.data());
  const std::wstring wide_name(name, name + strlen(name));
  if (wide) {
    RegSetValueExW(created, wide_name.c_str(), 0, type, data, static_cast<DWORD>(bytes.size()));
  } else {
    RegSetValueExA(created, name, 0, type, data, static_cast<DWORD>(bytes.size()));
  }
  RegCloseKey(created);
}

void SetText(HKEY root, const std::string& key, const char* name, const std::string& text) {
  // The size given includes the terminating NUL, as REG_SZ data should: "kept" is stored as 5
  // bytes, and the empty text as 1.
  SetValue(root, key, name, REG_SZ, std::string(text.c_str(), text.size() + 1));
}

void CreateKey(HKEY root, const std::string& key) {
  HKEY created;
  ASSERT_EQ(RegCreateKeyA(root, key.c_str(), &created), ERROR_SUCCESS);
  RegCloseKey(created);
}

// The results are ignored on purpose, since a key that is already gone is the normal case here.
// Both roots are cleared because some tests write the same path below HKEY_LOCAL_MACHINE.
void RemoveTestKeys() {
  RegDeleteTreeA(HKEY_CURRENT_USER, kTestKey.c_str());
  RegDeleteKeyA(HKEY_CURRENT_USER, kTestKey.c_str());
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, kTestKey.c_str());
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, kTestKey.c_str());
}

// A text as the wide registry functions store it, with its NUL.
std::string Utf16Bytes(const char* ascii) {
  std::string bytes;
  for (const char* c = ascii;; ++c) {
    bytes += *c;
    bytes += '\0';
    if (!*c) return bytes;
  }
}

// Copies the number as it lies in memory, low byte first on Windows: 5 becomes 05 00 00 00. The
// explicit length of 4 keeps the zero bytes, at which a plain C string would end.
std::string Dword(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Bytes 0 to 255 over and over: zeros and high bytes in every block.
std::string Pattern(size_t length) {
  std::string s(length, '\0');
  // 7 shares no factor with 256, so any 256 bytes in a row hold each value once, in an order where
  // neighbours differ by 7 modulo 256: index 36 gives 252, index 37 gives 259, stored as 3.
  for (size_t i = 0; i < length; ++i) s[i] = static_cast<char>(i * 7);
  return s;
}

// Each test starts with empty variables, an error count of 0 and none of the test keys. The data
// area belongs to the fixture, so blocks added while a test builds its table are still there when
// RunAt hands them to the interpreter.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clearing the first character is enough to make a variable the empty text. Tests rely on this
    // when they name a variable they never set, such as $5 or $9.
    for (auto& slot : VariableTable) slot[0] = 0;
    ErrorCount = 0;
    // TearDown does the same, but a run that was killed before it would leave keys behind that
    // could make a later test pass or fail wrongly.
    RemoveTestKeys();
  }
  void TearDown() override { RemoveTestKeys(); }

  // Loads the script with data_ as the installer data and runs the
  // instruction at index; none of these instructions reports a detail line.
  int32_t RunAt(const writer::InstallScript& script, int32_t index) {
    LoadedScript loaded(script);
    OwnDataFile own(data_);
    CapturedDetails details;
    int32_t result = RunInstruction(InstructionTable, index);
    EXPECT_TRUE(details.Lines().empty());
    return result;
  }
  // Appends to the script it is given, so the parameter is not const. Texts used by the
  // instruction must have been added to that same script, or to the one it was copied from, before
  // the call.
  int32_t RunOne(writer::InstallScript& script, const Instruction& instruction) {
    return RunAt(script, script.AddRange({instruction}).first);
  }

  writer::DataArea data_;
};

// OP_CHANGE_ENVIRONMENT on a value of a test key: the parts of its ';'-list
// compared case ignored, its type kept, and only the first equal part taken
// out, whatever else the value holds.
TEST_F(RegistryTest, ChangeEnvironmentEditsTheListAndKeepsTheRest) {
  const std::string key = kTestKey + "\\Environment";
  struct Case {
    const char* what;
    bool before_exists;
    DWORD type;
    const char* before;
    int32_t action;
    const char* part;
    int32_t result;
    bool after_exists;
    const char* after;
  };
  const Case cases[] = {
      {"append to a missing value", false, 0, "", kEnvironmentAppend, "C:\\App\\bin", 0, true, "C:\\App\\bin"},
      {"append", true, REG_EXPAND_SZ, "%SystemRoot%\\x;C:\\b", kEnvironmentAppend, "C:\\App\\bin", 0, true,
       "%SystemRoot%\\x;C:\\b;C:\\App\\bin"},
      {"append after a final ;", true, REG_SZ, "C:\\a;", kEnvironmentAppend, "C:\\App", 0, true, "C:\\a;C:\\App"},
      {"append what is there (case ignored)", true, REG_EXPAND_SZ, "C:\\a;c:\\app\\BIN;C:\\b", kEnvironmentAppend,
       "C:\\App\\bin", 1, true, "C:\\a;c:\\app\\BIN;C:\\b"},
      {"a longer part is another part", true, REG_SZ, "C:\\App\\bin2", kEnvironmentAppend, "C:\\App\\bin", 0, true,
       "C:\\App\\bin2;C:\\App\\bin"},
      {"prepend", true, REG_SZ, "C:\\a", kEnvironmentPrepend, "C:\\App", 0, true, "C:\\App;C:\\a"},
      {"prepend to a missing value", false, 0, "", kEnvironmentPrepend, "C:\\App", 0, true, "C:\\App"},
      {"prepend what is there", true, REG_SZ, "C:\\a;C:\\App", kEnvironmentPrepend, "C:\\App", 1, true,
       "C:\\a;C:\\App"},
      {"set", true, REG_EXPAND_SZ, "old;values", kEnvironmentSet, "new", 0, true, "new"},
      {"set what is there", true, REG_SZ, "new", kEnvironmentSet, "new", 0, true, "new"},
      {"remove the middle part", true, REG_EXPAND_SZ, "C:\\a;C:\\App;C:\\b", kEnvironmentRemove, "C:\\App", 0, true,
       "C:\\a;C:\\b"},
      {"remove the first part", true, REG_SZ, "C:\\App;C:\\b", kEnvironmentRemove, "C:\\App", 0, true, "C:\\b"},
      {"remove the last part, others appended before", true, REG_SZ, "C:\\a;C:\\App", kEnvironmentRemove,
       "C:\\App", 0, true, "C:\\a"},
      {"remove only the first of two", true, REG_SZ, "C:\\App;C:\\a;C:\\App", kEnvironmentRemove, "C:\\App", 0, true,
       "C:\\a;C:\\App"},
      {"remove the only part", true, REG_EXPAND_SZ, "C:\\App", kEnvironmentRemove, "C:\\App", 0, false, ""},
      {"remove a part not there", true, REG_SZ, "C:\\a;C:\\b", kEnvironmentRemove, "C:\\App", 0, true,
       "C:\\a;C:\\b"},
      {"remove from a missing value", false, 0, "", kEnvironmentRemove, "C:\\App", 0, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RegDeleteTreeA(HKEY_CURRENT_USER, key.c_str());
    RegDeleteKeyA(HKEY_CURRENT_USER, key.c_str());
    if (c.before_exists) SetValue(HKEY_CURRENT_USER, key, "Var", c.type, Utf16Bytes(c.before), true);
    writer::InstallScript s;
    ErrorCount = 0;
    EXPECT_EQ(RunOne(s, MakeInstruction(OP_CHANGE_ENVIRONMENT, kCurrentUser, s.Text(key), s.Text("Var"),
                                        s.Text(c.part), c.action)),
              c.result);
    EXPECT_EQ(ErrorCount, 0);
    // A new value is REG_EXPAND_SZ; an existing one keeps its type.
    const DWORD type = c.before_exists ? c.type : REG_EXPAND_SZ;
    EXPECT_EQ(QueryValue(HKEY_CURRENT_USER, key, "Var", true),
              c.after_exists ? Value(type, Utf16Bytes(c.after)) : kNoValue);
  }
}

TEST_F(RegistryTest, ChangeEnvironmentLeavesAValueItCannotEditAlone) {
  const std::string key = kTestKey + "\\Environment";
  // A value longer than a variable can be, and one that is not a text.
  const std::string too_long = Utf16Bytes(std::string(40000, 'x').c_str());
  struct Case {
    const char* what;
    DWORD type;
    std::string bytes;
    int32_t root;
  };
  const Case cases[] = {
      {"too long", REG_SZ, too_long, kCurrentUser},
      {"a number", REG_DWORD, Dword(7), kCurrentUser},
      {"a root that is no root", REG_SZ, Utf16Bytes("C:\\a"), 0x12345678},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetValue(HKEY_CURRENT_USER, key, "Var", c.type, c.bytes, true);
    writer::InstallScript s;
    ErrorCount = 0;
    EXPECT_EQ(RunOne(s, MakeInstruction(OP_CHANGE_ENVIRONMENT, c.root, s.Text(key), s.Text("Var"),
                                        s.Text("C:\\App"), kEnvironmentAppend)),
              0);
    EXPECT_EQ(ErrorCount, 1);
    EXPECT_EQ(QueryValue(HKEY_CURRENT_USER, key, "Var", true), Value(c.type, c.bytes));
  }
}

TEST_F(RegistryTest, WritesEveryValueKind) {
  const std::string bytes = Pattern(300);
  const std::string long_bytes = Pattern(2000);
  const std::string long_text(1023, 't');
  // A zlib stream that goes well for one stored block of "hello" and then
  // names a block type that does not exist.
  const std::vector<uint8_t> stream = {0x78, 0xDA, 0x00, 0x05, 0x00, 0xFA, 0xFF, 'h', 'e', 'l', 'l', 'o', 0x07, 0xFF};
  std::vector<uint8_t> damaged = {static_cast<uint8_t>(stream.size()), 0, 0, 0x80};
  damaged.insert(damaged.end(), stream.begin(), stream.end());

  writer::InstallScript s;
  PutText(VariableTable[1], "World");
  struct Case {
    const char* what;
    int32_t kind;
    int32_t data;  // parameter 3
    RegValue expected;
  };
  const Case cases[] = {
      {"text with a variable", 1, s.Text("Hello $1"), Value(REG_SZ, std::string("Hello World", 12))},
      {"empty text", 1, -1, Value(REG_SZ, std::string(1, '\0'))},
      {"text of 1023 characters", 1, s.Text(long_text), Value(REG_SZ, long_text + '\0')},
      {"double word", 2, 0x12345678, Value(REG_DWORD, "\x78\x56\x34\x12")},
      {"double word -1", 2, -1, Value(REG_DWORD, Dword(0xFFFFFFFF))},
      {"double word 0", 2, 0, Value(REG_DWORD, Dword(0))},
      {"stored block", 3, data_.Add(Bytes(bytes), BlockKind::kStored), Value(REG_BINARY, bytes)},
      {"compressed block", 3, data_.Add(Bytes(bytes), BlockKind::kCompressed), Value(REG_BINARY, bytes)},
      {"compressed block with stream end", 3, data_.Add(Bytes(bytes), BlockKind::kCompressedStreamEnd),
       Value(REG_BINARY, bytes)},
      {"empty block", 3, data_.Add({}, BlockKind::kStored), Value(REG_BINARY, "")},
      {"stored block of 1024 bytes", 3, data_.Add(Bytes(long_bytes.substr(0, 1024)), BlockKind::kStored),
       Value(REG_BINARY, long_bytes.substr(0, 1024))},
      {"stored block too long", 3, data_.Add(Bytes(long_bytes), BlockKind::kStored),
       Value(REG_BINARY, long_bytes.substr(0, 1024))},
      {"compressed block too long", 3, data_.Add(Bytes(long_bytes), BlockKind::kCompressed),
       Value(REG_BINARY, long_bytes.substr(0, 1024))},
      {"block past the data", 3, 1 << 20, kNoValue},
      {"damaged block", 3, data_.AddRaw(damaged), kNoValue},
      {"kind 0", 0, s.Text("unused"), kNoValue},
      {"kind 4", 4, 7, kNoValue},
      {"kind -1", -1, 7, kNoValue},
  };
  const std::string key = kTestKey + "\\Kinds";
  std::vector<int32_t> first;
  for (const Case& c : cases) {
    first.push_back(
        s.AddRange({MakeInstruction(OP_WRITE_REG_VALUE, kCurrentUser, s.Text(key), s.Text("v"), c.data, c.kind)})
            .first);
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    RegDeleteTreeA(HKEY_CURRENT_USER, key.c_str());
    RegDeleteKeyA(HKEY_CURRENT_USER, key.c_str());
    ErrorCount = 0;
    EXPECT_EQ(RunAt(s, first[i]), 0);
    EXPECT_EQ(QueryValue(HKEY_CURRENT_USER, key, "v"), c.expected);
    EXPECT_EQ(ErrorCount, c.expected.exists ? 0 : 1);
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, key));  // the key is made before the kind is looked at
  }
}

TEST_F(RegistryTest, WritesCreateWholePathsInTheNamedRoot) {
  PutText(VariableTable[0], "named");
  PutText(VariableTable[2], kTestKey.c_str());
  SetText(HKEY_CURRENT_USER, kTestKey + "\\Replace", "was text", "old");
  writer::InstallScript s;
  InstructionRange r = s.AddRange({
      MakeInstruction(OP_WRITE_REG_VALUE, kCurrentUser, s.Text("$2\\Deep\\er\\still"), s.Text("$0"), s.Text("x"), 1),
      MakeInstruction(OP_WRITE_REG_VALUE, kCurrentUser, s.Text("$2\\Default"), -1, s.Text("default"), 1),
      MakeInstruction(OP_WRITE_REG_VALUE, kCurrentUser, s.Text("$2\\Replace"), s.Text("was text"), 9, 2),
      MakeInstruction(OP_WRITE_REG_VALUE, kLocalMachine, s.Text("$2\\Machine"), s.Text("m"), 5, 2),
  });
  {
    LoadedScript loaded(s);
    OwnDataFile own(data_);
    EXPECT_EQ(RunInstructionRange(InstructionTable, r, nullptr), 0);
  }
  EXPECT_EQ(ErrorCount, 0);
  EXPECT_EQ(QueryValue(HKEY_CURRENT_USER, kTestKey + "\\Deep\\er\\still", "named"), Value(REG_SZ, std::string("x", 2)));
  EXPECT_EQ(QueryValue(HKEY_CURRENT_USER, kTestKey + "\\Default", ""), Value(REG_SZ, std::string("default", 8)));
  EXPECT_EQ(QueryValue(HKEY_CURRENT_USER, kTestKey + "\\Replace", "was text"), Value(REG_DWORD, Dword(9)));
  EXPECT_EQ(QueryValue(HKEY_LOCAL_MACHINE, kTestKey + "\\Machine", "m"), Value(REG_DWORD, Dword(5)));
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kTestKey + "\\Machine"));
}

TEST_F(RegistryTest, OnlyPredefinedRootKeysReachTheRegistry) {
  // A key this process holds open: its handle value is no root key either.
  const std::string held_key = kTestKey + "\\Held";
  SetText(HKEY_CURRENT_USER, held_key + "\\Victim", "v", "kept");
  HKEY held;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, held_key.c_str(), 0, KEY_ALL_ACCESS, &held), ERROR_SUCCESS);
  const uint32_t held_value = static_cast<uint32_t>(reinterpret_cast<UINT_PTR>(held));
  for (uint32_t root : {0u, 1u, held_value, 0x7FFFFFFFu, 0x80000007u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(root);
    ErrorCount = 0;
    PutText(VariableTable[0], "stale");
    writer::InstallScript b;
    const int32_t r = static_cast<int32_t>(root);
    InstructionRange range = b.AddRange({
        MakeInstruction(OP_WRITE_REG_VALUE, r, b.Text("Made"), b.Text("v"), 1, 2),
        MakeInstruction(OP_DELETE_REG, r, b.Text("Victim"), b.Text("v"), 0),
        MakeInstruction(OP_DELETE_REG, r, b.Text("Victim"), -1, 0),
        MakeInstruction(OP_READ_REG_STRING, 0, r, b.Text("Victim"), b.Text("v")),
    });
    LoadedScript loaded(b);
    EXPECT_EQ(RunInstructionRange(InstructionTable, range, nullptr), 0);
    EXPECT_EQ(ErrorCount, 4);
    EXPECT_EQ(Utf8(VariableTable[0]), "");
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, held_key + "\\Made"));
    EXPECT_EQ(QueryValue(HKEY_CURRENT_USER, held_key + "\\Victim", "v"), Value(REG_SZ, std::string("kept", 5)));
  }
  RegCloseKey(held);
}

TEST_F(RegistryTest, DeletesValues) {
  const std::string key = kTestKey + "\\Values";
  PutText(VariableTable[2], "b");
  writer::InstallScript s;
  struct Case {
    const char* what;
    std::string key;
    int32_t name;           // parameter 2
    bool a, b, by_default;  // which values remain
    int errors;
  };
  const Case cases[] = {
      {"a named value", key, s.Text("a"), false, true, true, 0},
      {"a name from a variable", key, s.Text("$2"), true, false, true, 0},
      {"the default value (a negative name other than -1)", key, -2, true, true, false, 0},
      {"a value that does not exist", key, s.Text("missing"), true, true, true, 1},
      {"a key that does not exist", kTestKey + "\\Nope", s.Text("a"), true, true, true, 1},
  };
  std::vector<int32_t> first;
  for (const Case& c : cases) {
    first.push_back(s.AddRange({MakeInstruction(OP_DELETE_REG, kCurrentUser, s.Text(c.key), c.name, 0)}).first);
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    SetText(HKEY_CURRENT_USER, key, "a", "A");
    SetValue(HKEY_CURRENT_USER, key, "b", REG_DWORD, Dword(2));
    SetText(HKEY_CURRENT_USER, key, "", "D");
    ErrorCount = 0;
    EXPECT_EQ(RunAt(s, first[i]), 0);
    EXPECT_EQ(ErrorCount, c.errors);
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, key));
    EXPECT_EQ(QueryValue(HKEY_CURRENT_USER, key, "a").exists, c.a);
    EXPECT_EQ(QueryValue(HKEY_CURRENT_USER, key, "b").exists, c.b);
    EXPECT_EQ(QueryValue(HKEY_CURRENT_USER, key, "").exists, c.by_default);
  }
}

enum class Shape { kMissing, kEmpty, kValuesOnly, kTree };

const char* Name(Shape shape) {
  switch (shape) {
    case Shape::kMissing:
      return "missing";
    case Shape::kEmpty:
      return "empty";
    case Shape::kValuesOnly:
      return "values only";
    case Shape::kTree:
      return "tree";
  }
  return "?";
}

// The subkeys of a tree, parents before children.
const char* const kTreeKeys[] = {"x", "x\\y", "x\\y\\z", "x\\w", "v"};

// Each shape builds on the one before: kEmpty is the bare key, kValuesOnly adds two values, kTree
// adds subkeys to those. The early returns therefore have to stay in this order.
void MakeShape(const std::string& key, Shape shape) {
  if (shape == Shape::kMissing) return;
  CreateKey(HKEY_CURRENT_USER, key);
  if (shape == Shape::kEmpty) return;
  SetText(HKEY_CURRENT_USER, key, "value", "1");
  SetText(HKEY_CURRENT_USER, key, "", "default");
  if (shape == Shape::kValuesOnly) return;
  for (const char* sub : kTreeKeys) SetText(HKEY_CURRENT_USER, key + "\\" + sub, "inner", sub);
}

TEST_F(RegistryTest, DeletesKeysWithOrWithoutTheirSubkeys) {
  const std::string key = kTestKey + "\\Target";
  const std::string sibling = kTestKey + "\\Keep";
  writer::InstallScript s;
  struct Case {
    Shape shape;
    // Parameter 4 of the instruction. Any value other than 0 counts as set, which is why -5 is
    // tried next to 1: both refuse a key with subkeys and count one error, while 0 takes the whole
    // tree.
    int32_t only_if_no_subkeys;
    bool deleted;
    int errors;
  };
  const Case cases[] = {
      {Shape::kEmpty, 0, true, 0},      {Shape::kEmpty, 1, true, 0},    {Shape::kValuesOnly, 0, true, 0},
      {Shape::kValuesOnly, 1, true, 0},  // values do not count as subkeys
      {Shape::kTree, 0, true, 0},       {Shape::kTree, 1, false, 1},    {Shape::kTree, -5, false, 1},
      {Shape::kMissing, 0, false, 1},   {Shape::kMissing, 1, false, 1},
  };
  std::vector<int32_t> first;
  for (const Case& c : cases) {
    first.push_back(
        s.AddRange({MakeInstruction(OP_DELETE_REG, kCurrentUser, s.Text(key), -1, c.only_if_no_subkeys)}).first);
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string(Name(c.shape)) + ", flag " + std::to_string(c.only_if_no_subkeys));
    // Clears both the target and its sibling, so a kMissing case really has no target and a tree
    // kept by a refused deletion does not leak into the next case.
    RegDeleteTreeA(HKEY_CURRENT_USER, kTestKey.c_str());
    MakeShape(key, c.shape);
    // The sibling is a full tree in each case and is checked in full at the end of the loop, to
    // show that a recursive deletion stays below the key it was given.
    MakeShape(sibling, Shape::kTree);
    ErrorCount = 0;
    EXPECT_EQ(RunAt(s, first[i]), 0);
    EXPECT_EQ(ErrorCount, c.errors);
    // A kMissing case enters neither branch: there is nothing to find, and its error count has
    // already been checked.
    if (c.deleted) {
      EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, key));
    } else if (c.shape == Shape::kTree) {
      // Kept whole: every subkey and every value.
      EXPECT_EQ(QueryValue(HKEY_CURRENT_USER, key, "value"), Value(REG_SZ, std::string("1", 2)));
      for (const char* sub : kTreeKeys) {
        EXPECT_EQ(QueryValue(HKEY_CURRENT_USER, key + "\\" + sub, "inner").exists, true) << sub;
      }
    }
    for (const char* sub : kTreeKeys) EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, sibling + "\\" + sub)) << sub;
  }
}

// Makes HKEY_CURRENT_USER stand for one of the test's own keys while it lives,
// so that a deletion that reached the whole root could only empty that key.
class CurrentUserStandIn {
 public:
  // The override holds for the whole process, so nothing else may use HKEY_CURRENT_USER meanwhile.
  // A failure is only remembered here, and the caller must ask overridden() before it runs
  // anything that deletes.
  explicit CurrentUserStandIn(HKEY key) { overridden_ = RegOverridePredefKey(HKEY_CURRENT_USER, key) == ERROR_SUCCESS; }
  // Passing a null key restores the real root. Being in the destructor, this also happens when an
  // ASSERT leaves the test early.
  ~CurrentUserStandIn() { RegOverridePredefKey(HKEY_CURRENT_USER, nullptr); }
  bool overridden() const { return overridden_; }

 private:
  bool overridden_;
};

bool SubkeyExists(HKEY parent, const char* name) {
  HKEY opened;
  if (RegOpenKeyExA(parent, name, 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
  RegCloseKey(opened);
  return true;
}

TEST_F(RegistryTest, AnEmptyKeyPathNeverDeletesTheRootsContent) {
  const std::string stand_in = kTestKey + "\\StandIn";
  CreateKey(HKEY_CURRENT_USER, stand_in + "\\a");
  CreateKey(HKEY_CURRENT_USER, stand_in + "\\b\\c");
  HKEY root;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, stand_in.c_str(), 0, KEY_ALL_ACCESS, &root), ERROR_SUCCESS);
  writer::InstallScript s;
  // With both the path and the name empty, the target would be the root itself. The path is empty
  // once as -1 and twice through $5, which SetUp cleared; the flag is tried both ways, as neither
  // may make a difference.
  InstructionRange r = s.AddRange({
      MakeInstruction(OP_DELETE_REG, kCurrentUser, -1, -1, 0),            // the empty text
      MakeInstruction(OP_DELETE_REG, kCurrentUser, s.Text("$5"), -1, 0),  // a variable that is empty
      MakeInstruction(OP_DELETE_REG, kCurrentUser, s.Text("$5"), -1, 1),
  });
  // Kept as a range of its own so it can run after the refusals have been checked. It proves that
  // the override works and that "a" survived because the path was empty, not because deletions
  // missed the key.
  InstructionRange control = s.AddRange({MakeInstruction(OP_DELETE_REG, kCurrentUser, s.Text("a"), -1, 0)});
  {
    LoadedScript loaded(s);
    CurrentUserStandIn in(root);
    // Has to come before the first run: without the override the instructions would act on the
    // user's real registry root.
    ASSERT_TRUE(in.overridden());
    EXPECT_EQ(RunInstructionRange(InstructionTable, r, nullptr), 0);
    EXPECT_EQ(ErrorCount, 3);
    EXPECT_TRUE(SubkeyExists(root, "a"));
    EXPECT_TRUE(SubkeyExists(root, "b\\c"));
    // The stand-in is in place: a key below it is deleted.
    EXPECT_EQ(RunInstructionRange(InstructionTable, control, nullptr), 0);
    EXPECT_EQ(ErrorCount, 3);
    EXPECT_FALSE(SubkeyExists(root, "a"));
  }
  RegCloseKey(root);
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, "Software"));
}

// A chain of keys "d" below key, levels deep.
void MakeChain(const std::string& key, int levels) {
  // Goes down one level at a time from the handle of the level above, so no call needs a path that
  // grows with the depth. The parent is closed only after its child is open, because the child is
  // created relative to it.
  HKEY current;
  ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, key.c_str(), &current), ERROR_SUCCESS);
  for (int i = 0; i < levels; ++i) {
    HKEY next;
    ASSERT_EQ(RegCreateKeyA(current, "d", &next), ERROR_SUCCESS);
    RegCloseKey(current);
    current = next;
  }
  RegCloseKey(current);
}

// How many levels of "d" lie below key; -1 when key is missing.
int ChainLength(const std::string& key) {
  // The result 0 means that key exists but has no "d" below it, which is not the same as -1. A
  // chain made with 40 levels lets the loop open "d" 40 times and gives 40.
  HKEY current;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &current) != ERROR_SUCCESS) return -1;
  int levels = 0;
  HKEY next;
  while (RegOpenKeyExA(current, "d", 0, KEY_READ, &next) == ERROR_SUCCESS) {
    RegCloseKey(current);
    current = next;
    ++levels;
  }
  RegCloseKey(current);
  return levels;
}

TEST_F(RegistryTest, KeyTreesAreFollowedAsDeepAsWindowsNestsThemAndNoDeeper) {
  const std::string key = kTestKey + "\\Chain";
  struct Case {
    int levels;
    bool deleted;
  };
  // The limit counts levels below the key that is named: 512 is the last depth that is deleted,
  // 513 the first that is refused.
  const Case cases[] = {{40, true}, {512, true}, {513, false}, {600, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.levels);
    MakeChain(key, c.levels);
    ErrorCount = 0;
    writer::InstallScript s;
    EXPECT_EQ(RunOne(s, MakeInstruction(OP_DELETE_REG, kCurrentUser, s.Text(key), -1, 0)), 0);
    EXPECT_EQ(ErrorCount, c.deleted ? 0 : 1);
    // Checks the full depth after a refusal, so a deletion that removed the lower levels before it
    // noticed the limit would fail here.
    EXPECT_EQ(ChainLength(key), c.deleted ? -1 : c.levels);  // a refused tree is kept whole
    // Removes a chain that was refused. Since MakeChain reuses keys that exist, a shorter chain
    // built on the remains of a longer one would be measured too long.
    RegDeleteTreeA(HKEY_CURRENT_USER, key.c_str());
    RegDeleteKeyA(HKEY_CURRENT_USER, key.c_str());
  }
}

// The value of an INI entry, or "<missing>".
std::string IniValue(const std::string& file, const char* section, const char* key) {
  char value[2048];
  // The default text tells an absent entry from an empty one, which reads as "". An entry whose
  // text were "<missing>" could not be told apart, so the tests use none.
  GetPrivateProfileStringA(section, key, "<missing>", value, sizeof value, file.c_str());
  return value;
}

bool IniSectionExists(const std::string& file, const char* section) {
  char names[4096];
  DWORD length = GetPrivateProfileSectionNamesA(names, sizeof names, file.c_str());
  // The names stand one after another, each with its NUL, and an empty name ends the list. For
  // "Main" and "Other" the loop steps 5 bytes, then 6. The comparison ignores case, as section
  // names in INI files do.
  for (const char* name = names; name < names + length && *name; name += std::strlen(name) + 1) {
    if (lstrcmpiA(name, section) == 0) return true;
  }
  return false;
}

TEST_F(RegistryTest, IniWritesSetAndDeleteKeysAndSections) {
  ScratchDirectory dir("ini-write");
  PutText(VariableTable[6], dir.path().c_str());
  PutText(VariableTable[1], "fresh");
  writer::InstallScript s;
  struct Lookup {
    const char* section;
    const char* key;
    std::string expected;
  };
  struct Case {
    const char* what;
    int32_t section, key, value;
    bool main_gone;  // the section [Main] is deleted
    std::vector<Lookup> lookups;
  };
  const int32_t main = s.Text("Main");
  const Case cases[] = {
      {"a new key", main, s.Text("added"), s.Text("new"), false, {{"Main", "added", "new"}, {"Main", "name", "old"}}},
      {"a key replaced, value expanded",
       main,
       s.Text("name"),
       s.Text("$1 value"),
       false,
       {{"Main", "name", "fresh value"}, {"Main", "keep", "1"}}},
      {"an empty value", main, s.Text("name"), s.Text("$9"), false, {{"Main", "name", ""}}},
      {"a new section",
       s.Text("Fresh"),
       s.Text("k"),
       s.Text("v"),
       false,
       {{"Fresh", "k", "v"}, {"Main", "name", "old"}}},
      {"a key deleted", main, s.Text("name"), -1, false, {{"Main", "name", "<missing>"}, {"Main", "keep", "1"}}},
      {"a missing key deleted", main, s.Text("absent"), -1, false, {{"Main", "keep", "1"}}},
      {"a section deleted, value given", main, -1, s.Text("ignored"), true, {{"Main", "keep", "<missing>"}}},
      {"a section deleted", main, -1, -1, true, {{"Main", "name", "<missing>"}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A file of its own for each case: no cached profile can stand in for it.
    std::string name = "case" + std::to_string(n++) + ".ini";
    std::string file = dir / name;
    test::WriteWholeFile(file, "[Main]\r\nkeep=1\r\nname=old\r\n[Other]\r\nx=y\r\n");
    ErrorCount = 0;
    writer::InstallScript run = s;
    EXPECT_EQ(RunOne(run, MakeInstruction(OP_WRITE_INI, c.section, c.key, c.value, run.Text("$6\\" + name))), 0);
    EXPECT_EQ(ErrorCount, 0);
    for (const Lookup& l : c.lookups)
      EXPECT_EQ(IniValue(file, l.section, l.key), l.expected) << l.section << "/" << l.key;
    EXPECT_EQ(IniSectionExists(file, "Main"), !c.main_gone);
    EXPECT_EQ(IniValue(file, "Other", "x"), "y");
  }

  // A file that does not exist yet is made; one in a missing directory cannot be.
  ErrorCount = 0;
  writer::InstallScript made;
  EXPECT_EQ(RunOne(made, MakeInstruction(OP_WRITE_INI, made.Text("S"), made.Text("k"), made.Text("v"),
                                         made.Text("$6\\new.ini"))),
            0);
  EXPECT_EQ(ErrorCount, 0);
  EXPECT_EQ(IniValue(dir / "new.ini", "S", "k"), "v");
  writer::InstallScript refused;
  EXPECT_EQ(RunOne(refused, MakeInstruction(OP_WRITE_INI, refused.Text("S"), refused.Text("k"), refused.Text("v"),
                                            refused.Text("$6\\no such dir\\x.ini"))),
            0);
  EXPECT_EQ(ErrorCount, 1);
  EXPECT_FALSE(test::FileExists(dir / "no such dir\\x.ini"));
}

TEST_F(RegistryTest, IniReadsTellMissingEntriesFromEmptyOnes) {
  ScratchDirectory dir("ini-read");
  const std::string file = dir / "read.ini";
  const std::string long_value(1500, 'L');
  test::WriteWholeFile(file,
                       "[Main]\r\nname=value here\r\nempty=\r\nsentinel=!kovaer\r\nlonger=!kovaer2\r\n"
                       "upper=!KOVAER\r\nshort=!kovae\r\nlong=" +
                           long_value + "\r\n");
  PutText(VariableTable[7], "Main");
  PutText(VariableTable[8], dir.path().c_str());
  writer::InstallScript s;
  const int32_t at_file = s.Text("$8\\read.ini");
  struct Case {
    const char* what;
    int32_t slot;
    int32_t section, key, file;
    std::string expected;
    int errors;
  };
  const Case cases[] = {
      {"a value, section from a variable", 0, s.Text("$7"), s.Text("name"), at_file, "value here", 0},
      {"an empty value", 1, s.Text("Main"), s.Text("empty"), at_file, "", 0},
      {"a missing key", 2, s.Text("Main"), s.Text("absent"), at_file, "", 1},
      {"a missing section", 3, s.Text("Nowhere"), s.Text("name"), at_file, "", 1},
      {"a missing file", 4, s.Text("Main"), s.Text("name"), s.Text("$8\\absent.ini"), "", 1},
      {"the sentinel itself", 5, s.Text("Main"), s.Text("sentinel"), at_file, "", 1},
      {"the sentinel and more", 6, s.Text("Main"), s.Text("longer"), at_file, "!kovaer2", 0},
      {"the sentinel in capitals", 9, s.Text("Main"), s.Text("upper"), at_file, "!KOVAER", 0},
      {"the sentinel cut short", 9, s.Text("Main"), s.Text("short"), at_file, "!kovae", 0},
      {"a value longer than the read", 10, s.Text("Main"), s.Text("long"), at_file, long_value.substr(0, 1022), 0},
      {"a missing key into the output directory", 11, s.Text("Main"), s.Text("absent"), at_file, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ", slot " + std::to_string(c.slot));
    wchar_t* slot = VariableTable[c.slot];
    PutText(slot, "stale");
    ErrorCount = 0;
    writer::InstallScript run = s;
    EXPECT_EQ(RunOne(run, MakeInstruction(OP_READ_INI, c.slot, c.section, c.key, c.file)), 0);
    EXPECT_EQ(Utf8(slot), c.expected);
    EXPECT_EQ(ErrorCount, c.errors);
  }
}

TEST_F(RegistryTest, RegistryReadsTakeOnlyTextValuesThatFit) {
  const std::string key = kTestKey + "\\Read";
  const std::string fits(1023, 'f');
  SetText(HKEY_CURRENT_USER, key, "text", "some text");
  SetText(HKEY_CURRENT_USER, key, "empty", "");
  SetText(HKEY_CURRENT_USER, key, "", "default text");
  SetText(HKEY_CURRENT_USER, key, "fits", fits);
  SetText(HKEY_CURRENT_USER, key, "long", std::string(2000, 'g'));
  SetValue(HKEY_CURRENT_USER, key, "dword", REG_DWORD, Dword(5));
  SetValue(HKEY_CURRENT_USER, key, "binary", REG_BINARY, std::string(1024, 'x'));  // no NUL anywhere
  SetValue(HKEY_CURRENT_USER, key, "expand", REG_EXPAND_SZ, std::string("%TEMP%", 7));
  SetText(HKEY_LOCAL_MACHINE, key, "machine", "from HKLM");
  PutText(VariableTable[3], "text");
  writer::InstallScript s;
  const int32_t at_key = s.Text(key);
  struct Case {
    const char* what;
    int32_t slot;
    uint32_t root;
    int32_t key, name;
    std::string expected;
    int errors;
  };
  const Case cases[] = {
      {"a text, name from a variable", 0, 0x80000001u, at_key, s.Text("$3"), "some text", 0},
      {"an empty text", 1, 0x80000001u, at_key, s.Text("empty"), "", 0},
      {"the default value", 2, 0x80000001u, at_key, -1, "default text", 0},
      {"a text of 1023 characters", 3, 0x80000001u, at_key, s.Text("fits"), fits, 0},
      {"a text too long for a slot", 4, 0x80000001u, at_key, s.Text("long"), "", 1},
      {"a double word", 5, 0x80000001u, at_key, s.Text("dword"), "", 1},
      {"unterminated bytes", 6, 0x80000001u, at_key, s.Text("binary"), "", 1},
      {"an expandable text", 7, 0x80000001u, at_key, s.Text("expand"), "", 1},
      {"a missing value", 8, 0x80000001u, at_key, s.Text("absent"), "", 1},
      {"a missing key", 9, 0x80000001u, s.Text(key + "\\Nope"), s.Text("text"), "", 1},
      {"HKLM", 10, 0x80000002u, at_key, s.Text("machine"), "from HKLM", 0},
      {"HKLM's value is not in HKCU", 11, 0x80000001u, at_key, s.Text("machine"), "", 1},
      {"a root that is no root key", 11, 0x12345678u, at_key, s.Text("text"), "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    wchar_t* slot = VariableTable[c.slot];
    PutText(slot, "stale");
    ErrorCount = 0;
    writer::InstallScript run = s;
    EXPECT_EQ(RunOne(run, MakeInstruction(OP_READ_REG_STRING, c.slot, static_cast<int32_t>(c.root), c.key, c.name)), 0);
    EXPECT_LT(wcsnlen(slot, kTextSize), static_cast<size_t>(kTextSize));  // always a terminated text
    EXPECT_EQ(Utf8(slot), c.expected);
    EXPECT_EQ(ErrorCount, c.errors);
  }
}

TEST_F(RegistryTest, ReadsIntoASlotOutsideTheTableAbort) {
  ScratchDirectory dir("ini-slot");
  test::WriteWholeFile(dir / "x.ini", "[S]\r\nk=v\r\n");
  SetText(HKEY_CURRENT_USER, kTestKey, "v", "text");
  for (int32_t slot : {-1, 12, 1000, INT32_MIN}) {
    for (int32_t opcode : {OP_READ_REG_STRING, OP_READ_INI}) {
      SCOPED_TRACE(std::to_string(opcode) + " into slot " + std::to_string(slot));
      writer::InstallScript s;
      Instruction read = opcode == OP_READ_INI
                             ? MakeInstruction(OP_READ_INI, slot, s.Text("S"), s.Text("k"), s.Text(dir / "x.ini"))
                             : MakeInstruction(OP_READ_REG_STRING, slot, kCurrentUser, s.Text(kTestKey), s.Text("v"));
      InstructionRange r = s.AddRange({read, MakeInstruction(OP_SET_VAR, 0, s.Text("reached"))});
      LoadedScript loaded(s);
      MessageBoxAnswerer answerer;
      EXPECT_EQ(RunInstructionRange(InstructionTable, r, nullptr), AbortCode);
      auto boxes = answerer.Seen();
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, "Install corrupted: invalid opcode");
      EXPECT_EQ(Utf8(VariableTable[0]), "");
      EXPECT_EQ(ErrorCount, 0);
    }
  }
}

// Texts beyond the ANSI code page, in an installer of the UTF-8 form, reach
// the registry and INI files as they are and are read back the same; an
// installer of the ANSI form keeps its Windows-1252 texts as before.
TEST_F(RegistryTest, TextsOfBothFormsAreWrittenAndReadBackExactly) {
  ScratchDirectory dir("registry-unicode");
  struct Case {
    const char* what;
    int32_t text_form;
    std::string stored_key;    // as the installer stores them
    std::string stored_value;
    std::string key;           // as UTF-8, what the registry must hold
    std::string value;
  };
  const Case cases[] = {
      {"UTF-8", kTextFormUtf8, kTestKey + "\\Юникод 統一碼", "Ελληνικά 日本語 Русский 𝄞",
       kTestKey + "\\Юникод 統一碼", "Ελληνικά 日本語 Русский 𝄞"},
      {"ANSI", 0, kTestKey + "\\Caf\xE9", "\xFC\xDF \xE9t\xE9", kTestKey + "\\Café", "üß été"},
      // Not the tag: read as ANSI, byte by byte.
      {"ANSI with -1", -1, kTestKey + "\\Gr\xFC\xDF", "\xE9", kTestKey + "\\Grüß", "é"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RemoveTestKeys();
    writer::InstallScript s;
    s.header.text_form = c.text_form;
    const std::string ini = "$6\\settings.ini";
    PutText(VariableTable[6], dir.path());
    EXPECT_EQ(RunOne(s, MakeInstruction(OP_WRITE_REG_VALUE, kCurrentUser, s.Text(c.stored_key), s.Text(c.stored_value),
                                        s.Text(c.stored_value), 1)),
              0);
    EXPECT_EQ(ErrorCount, 0);
    // The value's name is its text too.
    HKEY key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, Wide(c.key).c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    wchar_t read[256] = {};
    DWORD size = sizeof read - sizeof(wchar_t), type = 0;
    EXPECT_EQ(RegQueryValueExW(key, Wide(c.value).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(read), &size),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(Utf8(read), c.value);
    EXPECT_EQ(size, (Wide(c.value).size() + 1) * sizeof(wchar_t));
    PutText(VariableTable[0], "stale");
    EXPECT_EQ(RunOne(s, MakeInstruction(OP_READ_REG_STRING, 0, kCurrentUser, s.Text(c.stored_key), s.Text(c.stored_value))),
              0);
    EXPECT_EQ(Utf8(VariableTable[0]), c.value);
    // An INI file the system keeps in UTF-16 (one that starts with the
    // byte-order mark) takes the texts whole.
    const std::string ini_path = dir / "settings.ini";
    ASSERT_TRUE(test::WriteWholeFile(ini_path, "\xFF\xFE"));
    EXPECT_EQ(RunOne(s, MakeInstruction(OP_WRITE_INI, s.Text(c.stored_value), s.Text(c.stored_value),
                                        s.Text(c.stored_value), s.Text(ini))),
              0);
    wchar_t entry[256] = {};
    GetPrivateProfileStringW(Wide(c.value).c_str(), Wide(c.value).c_str(), L"<missing>", entry, 255,
                             Wide(ini_path).c_str());
    EXPECT_EQ(Utf8(entry), c.value);
    PutText(VariableTable[1], "stale");
    EXPECT_EQ(RunOne(s, MakeInstruction(OP_READ_INI, 1, s.Text(c.stored_value), s.Text(c.stored_value), s.Text(ini))),
              0);
    EXPECT_EQ(Utf8(VariableTable[1]), c.value);
    EXPECT_EQ(ErrorCount, 0);
    DeleteFileA(ini_path.c_str());
  }
  VariableTable[6][0] = 0;
}

// An INI file that is not there yet is made in UTF-16LE, with its byte-order
// mark, when the entry holds a character the ANSI code page lacks (in the
// section, the key or the value), so that the entry reads back whole; with
// ANSI texts alone, and for a file that exists, the form stays as the profile
// functions make it or found it.
TEST_F(RegistryTest, ANewIniFileForAnEntryBeyondTheAnsiCodePageIsUnicode) {
  ScratchDirectory dir("ini-unicode");
  PutText(VariableTable[6], dir.path());
  const std::string ansi_file = "[Main]\r\nkeep=1\r\n";
  struct Case {
    const char* what;
    std::string section, key, value;
    bool exists;         // the file is there before, in the ANSI form
    bool unicode;        // the file starts with FF FE afterwards
  };
  const Case cases[] = {
      {"a value in Cyrillic, CJK and beyond the BMP", "Main", "name", "Дмитрий 田中 𝄞", false, true},
      {"a key in Greek", "Main", "Ελληνικά", "1", false, true},
      {"a section with Ł, which best fit would make L", "Łódź", "k", "v", false, true},
      {"Windows-1252 letters only", "Caf\u00e9", "gr\u00fc\u00df", "\u00e9t\u00e9", false, false},
      {"an existing ANSI file", "Main", "name", "Дмитрий", true, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "unicode" + std::to_string(n++) + ".ini";
    const std::string file = dir / name;
    if (c.exists) {
      ASSERT_TRUE(test::WriteWholeFile(file, ansi_file));
    }
    ErrorCount = 0;
    writer::InstallScript s;
    s.header.text_form = kTextFormUtf8;
    EXPECT_EQ(RunOne(s, MakeInstruction(OP_WRITE_INI, s.Text(c.section), s.Text(c.key), s.Text(c.value),
                                        s.Text("$6\\" + name))),
              0);
    EXPECT_EQ(ErrorCount, 0);
    const std::string bytes = test::ReadWholeFile(file);
    EXPECT_EQ(bytes.compare(0, 2, "\xFF\xFE") == 0, c.unicode) << bytes;
    if (c.exists) {
      EXPECT_EQ(bytes.compare(0, ansi_file.size(), ansi_file), 0) << bytes;
      EXPECT_EQ(IniValue(file, "Main", "keep"), "1");
      continue;
    }
    wchar_t entry[256] = {};
    GetPrivateProfileStringW(Wide(c.section).c_str(), Wide(c.key).c_str(), L"<missing>", entry, 255,
                             Wide(file).c_str());
    EXPECT_EQ(Utf8(entry), c.value);
    PutText(VariableTable[1], "stale");
    EXPECT_EQ(RunOne(s, MakeInstruction(OP_READ_INI, 1, s.Text(c.section), s.Text(c.key), s.Text("$6\\" + name))), 0);
    EXPECT_EQ(Utf8(VariableTable[1]), c.value);
  }
  // A deletion makes no file, and a name without a backslash (one of the
  // Windows directory) is left to the profile functions.
  writer::InstallScript s;
  s.header.text_form = kTextFormUtf8;
  EXPECT_EQ(RunOne(s, MakeInstruction(OP_WRITE_INI, s.Text("Ω"), s.Text("Ω"), -1, s.Text("$6\\gone.ini"))), 0);
  EXPECT_FALSE(test::FileExists(dir / "gone.ini"));
  wchar_t current[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, current);
  SetCurrentDirectoryW(Wide(dir.path()).c_str());
  EXPECT_EQ(RunOne(s, MakeInstruction(OP_WRITE_INI, s.Text("Ω"), s.Text("Ω"), s.Text("Ω"), s.Text("quolvera-bare.ini"))), 0);
  SetCurrentDirectoryW(current);
  EXPECT_FALSE(test::FileExists(dir / "quolvera-bare.ini"));
  wchar_t windows[MAX_PATH];
  GetWindowsDirectoryW(windows, MAX_PATH);
  DeleteFileW((std::wstring(windows) + L"\\quolvera-bare.ini").c_str());
  VariableTable[6][0] = 0;
}

}  // namespace
}  // namespace quolvera
