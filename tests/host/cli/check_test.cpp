// The parts of `quolvera check` that need no Wine: the registry file reader,
// the shell link reader, snapshots of a prefix made by hand, the comparison,
// the report's JSON schema, and the command's own failures (exit code 3).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "check_report.h"
#include "cli_test_support.h"
#include "codepage.h"
#include "registry_file.h"
#include "shortcut_file.h"
#include "snapshot.h"

namespace quolvera::tool::check {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;

// Feeds small hand-made inputs to the check code and compares what comes back. Registry text that
// is meant to be readable gets kHeader in front, for example in Parsed, which reads one value line
// back, or in HandPrefix::Reg, which puts it into a scratch prefix for TakeSnapshot. MakeLink
// builds shell links byte by byte, for ParseShortcut and for a .lnk file in such a prefix. Compare
// and the two report writers get structures filled in memory, while the last test runs the built
// tool as a child process and looks at exit codes and output.
const char kHeader[] = "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win32\n\n";

// Puts the line under a key of its own, since the reader refuses a value that comes before any
// key, and fetches the value back by the rooted key path.
RegValue Parsed(const std::string& line) {
  RegTree tree;
  ParseRegistryFile(std::string(kHeader) + "[Software\\\\Test] 1797936254\n#time=1dd9201630cdef8\n" + line + "\n",
                    "HKLM", tree);
  const RegKeyValues& values = tree.at("HKLM\\Software\\Test");
  EXPECT_EQ(values.size(), 1u) << line;
  // EXPECT_EQ does not stop the function, so an empty key must not be dereferenced here; the
  // caller then compares an empty RegValue and goes on to its next case.
  return values.empty() ? RegValue{} : values.begin()->second;
}

TEST(RegistryFile, ValuesOfEveryForm) {
  struct Case {
    const char* line;
    uint32_t type;
    // A std::string with an explicit length where needed, because some of the expected bytes
    // contain NULs that a plain C string would cut off.
    std::string data;
    const char* display;
  };
  // Data is expected in decoded form. The dword 0000002a becomes the bytes 2a 00 00 00, low byte
  // first. The hex(2) bytes 41 00 e9 00 00 00 are UTF-16 and become the UTF-8 bytes 41 c3 a9
  // without the terminator. The str(7) list keeps the NUL between its two strings but loses those
  // at the end, which leaves 10 bytes. In the escapes, \x00e9 is hexadecimal and \101 is octal for
  // A.
  const Case cases[] = {
      {"@=\"default\"", kRegSz, "default", "\"default\""},
      {"\"Name\"=\"C:\\\\Program Files\\\\A \\\"B\\\"\"", kRegSz, "C:\\Program Files\\A \"B\"",
       "\"C:\\\\Program Files\\\\A \\\"B\\\"\""},
      {"\"Path\"=str(2):\"%SystemRoot%\\\\x\"", kRegExpandSz, "%SystemRoot%\\x", "\"%SystemRoot%\\\\x\""},
      {"\"List\"=str(7):\"\\\\??\\\\C:\\\\a\\0b\\0\\0\"", kRegMultiSz, std::string("\\??\\C:\\a\0b", 10),
       "[\"\\\\??\\\\C:\\\\a\", \"b\"]"},
      {"\"Count\"=dword:0000002a", kRegDword, std::string("\x2a\0\0\0", 4), "0x0000002a (42)"},
      {"\"Data\"=hex:01,ff,\\\n  7a", kRegBinary, "\x01\xff\x7a", "01 ff 7a"},
      {"\"Wide\"=hex(2):41,00,e9,00,00,00", kRegExpandSz, "A\xc3\xa9", "\"A\xc3\xa9\""},
      {"\"Q\"=hex(b):01,00,00,00,00,00,00,00", kRegQword, std::string("\x01\0\0\0\0\0\0\0", 8),
       "01 00 00 00 00 00 00 00"},
      {"\"Escapes\"=\"tab\\there\\nline \\x00e9 \\101\"", kRegSz, "tab\there\nline \xc3\xa9 A", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    RegValue v = Parsed(c.line);
    EXPECT_EQ(v.type, c.type);
    EXPECT_EQ(v.data, c.data);
    // A case with a null display checks only the type and the data.
    if (c.display) {
      EXPECT_EQ(v.Display(), c.display);
    }
  }
}

TEST(RegistryFile, KeysAndNamesAreUnescapedAndRooted) {
  RegTree tree;
  ParseRegistryFile(
      std::string(kHeader) + "[Software\\\\Odd \\]Name\\\\Caf\\x00e9] 1\n\"Va\\\"lue\"=\"x\"\n\n[Empty] 2\n#time=1\n",
      "HKCU", tree);
  // Exactly two: the reader makes no entry for the parent HKCU\Software, which has no section of
  // its own. Filling in parents is left to the snapshot.
  ASSERT_EQ(tree.size(), 2u);
  EXPECT_EQ(tree.begin()->first, "HKCU\\Empty");
  // A section without values still yields a key, so an empty key can be told from an absent one.
  EXPECT_TRUE(tree.begin()->second.empty());
  const RegKeyValues& odd = tree.at("HKCU\\Software\\Odd ]Name\\Caf\xc3\xa9");
  EXPECT_EQ(odd.at("Va\"lue").data, "x");
}

TEST(RegistryFile, RejectsOtherText) {
  RegTree tree;
  // One fault per text: a foreign first line, a value before any key, a dword without hex digits,
  // a string that is never closed, a bad hex byte and an unknown value form.
  const char* bad[] = {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\x]\n",
                       "WINE REGISTRY Version 2\n\"before\"=\"any key\"\n",
                       "WINE REGISTRY Version 2\n[k] 1\n\"v\"=dword:zz\n",
                       "WINE REGISTRY Version 2\n[k] 1\n\"v\"=\"open\n",
                       "WINE REGISTRY Version 2\n[k] 1\n\"v\"=hex:0g\n",
                       "WINE REGISTRY Version 2\n[k] 1\n\"v\"=what\n"};
  for (const char* text : bad) {
    EXPECT_THROW(ParseRegistryFile(text, "HKLM", tree), std::runtime_error) << text;
  }
}

std::string Fixture(const std::string& name) {
  // Opened as binary so that the bytes arrive unchanged. A fixture that can't be opened gives an
  // empty string, which ParseShortcut turns down, so the test fails at its ASSERT_TRUE.
  std::ifstream in(std::string(QUOLVERA_SOURCE_DIR) + "/tests/host/cli/fixtures/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ShortcutFile, ReadsTheTargetOfAShortcutWineWrote) {
  // Written by Wine's shell link object for the demo's program shortcut.
  std::optional<ShortcutInfo> s = ParseShortcut(Fixture("wine-shortcut.lnk"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->target, "C:\\Program Files\\Quolvera Demo\\app\\quolvera-demo.cmd");
  EXPECT_EQ(s->working_dir, "C:\\Program Files\\Quolvera Demo\\app");
  EXPECT_EQ(s->arguments, "");
  EXPECT_EQ(s->show_command, 1);
}

// A link of the header, an optional id list, an optional LinkInfo and the texts.
std::string MakeLink(uint32_t flags, const std::string& id_list, const std::string& base_path,
                     const std::vector<std::string>& texts) {
  // The fixed header is 0x4C (76) bytes of zeros with a few fields filled in. Its first field is
  // its own size, of which only the low byte is not zero.
  std::string b(0x4C, '\0');
  b[0] = 0x4C;
  const unsigned char id[16] = {0x01, 0x14, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
  for (int i = 0; i < 16; ++i) b[4 + i] = static_cast<char>(id[i]);
  // Stored low byte first: flags 0xA1 become A1 00 00 00.
  for (int i = 0; i < 4; ++i) b[0x14 + i] = static_cast<char>(flags >> (8 * i));
  b[0x3C] = 3;  // maximized
  // Both writers append low byte first, so u32 of 28 adds 1C 00 00 00.
  auto u16 = [](std::string& s, size_t v) { s += static_cast<char>(v & 0xFF), s += static_cast<char>(v >> 8); };
  auto u32 = [&](std::string& s, size_t v) { u16(s, v & 0xFFFF), u16(s, v >> 16); };
  // The size in front counts the list without these two bytes. The caller has to include the two
  // zero bytes that end the list.
  if (flags & 0x01) {
    u16(b, id_list.size());
    b += id_list;
  }
  if (flags & 0x02) {
    std::string info;
    // The block is seven 32-bit fields (28 bytes), the path with its NUL, and an empty suffix that
    // is just a NUL. For C:\a.exe, 8 characters long, the total is 38, the path starts at 28 and
    // the suffix at 37. The sizes must follow any change to this layout.
    u32(info, 28 + base_path.size() + 2);
    u32(info, 28);
    u32(info, 1);
    u32(info, 0);
    u32(info, 28);
    u32(info, 0);
    u32(info, 28 + base_path.size() + 1);
    info += base_path + '\0' + '\0';
    b += info;
  }
  // Nothing here ties the texts to the flags: the caller must pass one text for each text flag it
  // sets, in the order of the flag bits.
  for (const std::string& t : texts) {
    if (flags & 0x80) {
      // The length counts characters and not bytes, so a wide text takes twice as many bytes as it
      // says.
      u16(b, t.size());
      // Without the cast a byte such as E9 could be sign-extended and come out as FFE9 instead of
      // 00E9. Each byte becomes one character, so UTF-8 sequences would not survive.
      for (char c : t) u16(b, static_cast<unsigned char>(c));
    } else {
      u16(b, t.size());
      b += t;
    }
  }
  return b;
}

// Builds one id list entry with its name starting at offset name_at, which must be at least 3 to
// leave room for the size and the type.
std::string IdItem(int type, const std::string& name, size_t name_at) {
  std::string item(name_at, '\0');
  item[2] = static_cast<char>(type);
  item += name + '\0';
  // Set last because the size covers the whole entry with its NUL: Tools at offset 14 gives 14 + 5
  // + 1 = 20. Only the low byte is written, so an entry must stay below 256 bytes.
  item[0] = static_cast<char>(item.size());
  return item;
}

TEST(ShortcutFile, TargetFromLinkInfoIdListOrRelativePath) {
  // Link info and ANSI texts: name, relative path, working dir, arguments, icon.
  std::string ansi = MakeLink(0x02 | 0x04 | 0x10 | 0x20 | 0x40, "", "C:\\App\\run.exe",
                              {"Run it", "C:\\App", "-x \xe9", "C:\\App\\run.ico"});
  // Flag 0x08 is not set, so this link has four texts and no relative path, and the target can
  // come only from the link info.
  std::optional<ShortcutInfo> a = ParseShortcut(ansi);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->target, "C:\\App\\run.exe");
  EXPECT_EQ(a->description, "Run it");
  EXPECT_EQ(a->working_dir, "C:\\App");
  // The single byte E9 of an ANSI text has to come out as the UTF-8 pair C3 A9.
  EXPECT_EQ(a->arguments, "-x \xc3\xa9");
  EXPECT_EQ(a->icon, "C:\\App\\run.ico");
  EXPECT_EQ(a->show_command, 3);
  // Only an id list: root, drive, folder, file.
  std::string ids = IdItem(0x1F, "", 20) + IdItem(0x2F, "C:\\", 3) + IdItem(0x31, "Tools", 14) +
                    IdItem(0x32, "go.bat", 14) + std::string(2, '\0');
  std::optional<ShortcutInfo> b = ParseShortcut(MakeLink(0x01 | 0x80 | 0x20, ids, "", {"--now"}));
  ASSERT_TRUE(b);
  // The root entry adds nothing to the path. The drive entry brings its own backslash, so a
  // separator is needed only between Tools and go.bat.
  EXPECT_EQ(b->target, "C:\\Tools\\go.bat");
  EXPECT_EQ(b->arguments, "--now");
  // Only a relative path.
  std::optional<ShortcutInfo> c = ParseShortcut(MakeLink(0x08, "", "", {"..\\x.exe"}));
  ASSERT_TRUE(c);
  // Returned as written, not resolved against any folder.
  EXPECT_EQ(c->target, "..\\x.exe");
}

TEST(ShortcutFile, RefusesWhatIsNoLinkOrEndsEarly) {
  std::string good = MakeLink(0x02 | 0x20, "", "C:\\a.exe", {"args"});
  // Shows that the unchanged link is accepted, so that the refusals below come from the change
  // made to it.
  ASSERT_TRUE(ParseShortcut(good));
  EXPECT_FALSE(ParseShortcut(""));
  // Longer than the 76 header bytes, so it has to be refused for its content and not for its
  // length.
  EXPECT_FALSE(ParseShortcut("not a link at all, but long enough to hold the header of one......................"));
  std::string other_class = good;
  // One flipped bit in the class id at offset 4 is enough for a refusal.
  other_class[4] ^= 1;
  EXPECT_FALSE(ParseShortcut(other_class));
  // The whole link has 76 + 38 + 6 = 120 bytes. The cuts leave the header alone, the header with
  // just the size field of the link info, and everything but the last character of the arguments.
  for (size_t cut : {size_t{0x4C}, size_t{0x50}, good.size() - 1}) {
    EXPECT_FALSE(ParseShortcut(good.substr(0, cut))) << cut;
  }
}

// A prefix made by hand: drive_c, the three .reg files, wininit.ini.
struct HandPrefix {
  ScratchDir dir;
  void File(const std::string& relative, const std::string& content) { dir.Write("drive_c/" + relative, content); }
  // The registry files sit beside drive_c, not in it. Each body gets the header here, so callers
  // pass sections only.
  void Reg(const std::string& file, const std::string& body) { dir.Write(file, kHeader + body); }
};

TEST(Snapshot, FilesKeysPendingOperationsAndHousekeeping) {
  HandPrefix p;
  p.File("Program Files/App/app.exe", "12345");
  p.File("Program Files/App/Start.lnk", MakeLink(0x02, "", "C:\\Program Files\\App\\app.exe", {}));
  fs::create_directories(p.dir / "drive_c/Empty");
  fs::create_symlink("/etc", p.dir / "drive_c/outside");
  // In the Rename section the new name stands on the left and the old one on the right, and NUL as
  // the new name means delete. The line under the other section must not turn up as an operation.
  p.File("windows/wininit.ini", "[other]\r\nx=y\r\n[Rename]\r\nNUL=C:\\OLD.DLL\r\nC:\\APP\\A.DLL=C:\\TEMP\\A.DLL\r\n");
  p.Reg("system.reg",
        "[Software\\\\Vendor\\\\Product\\\\Deep] 1\n\"v\"=\"1\"\n\n"
        "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Fonts] 1\n\"Font\"=\"x\"\n\n"
        "[System\\\\CurrentControlSet\\\\Control\\\\Session Manager] 1\n"
        "\"PendingFileRenameOperations\"=str(7):\"\\\\??\\\\C:\\\\gone.txt\\0\\0\\\\??\\\\C:\\\\new.dll\\0!\\\\??\\\\C:"
        "\\\\old.dll\\0\"\n");
  p.Reg("user.reg", "[Software\\\\Wine\\\\Fonts\\\\Cache] 1\n\"a\"=\"b\"\n\n[Environment] 1\n\"X\"=\"1\"\n");
  Snapshot s = TakeSnapshot(p.dir.path());
  ASSERT_TRUE(s.files.count("C:\\Program Files\\App\\app.exe"));
  EXPECT_EQ(s.files.at("C:\\Program Files\\App\\app.exe").size, 5u);
  EXPECT_EQ(s.files.at("C:\\Program Files").kind, FileEntry::Kind::kDirectory);
  EXPECT_EQ(s.files.at("C:\\Empty").kind, FileEntry::Kind::kDirectory);
  EXPECT_EQ(s.files.at("C:\\outside").kind, FileEntry::Kind::kLink);
  EXPECT_EQ(s.files.at("C:\\outside").link_target, "/etc");
  EXPECT_FALSE(s.files.count("C:\\outside\\passwd"));  // links are not followed
  ASSERT_TRUE(s.files.at("C:\\Program Files\\App\\Start.lnk").shortcut);
  EXPECT_EQ(s.files.at("C:\\Program Files\\App\\Start.lnk").shortcut->target, "C:\\Program Files\\App\\app.exe");
  // Keys that hold nothing but subkeys are not written; they are there all the same.
  for (const char* key : {"HKLM\\Software", "HKLM\\Software\\Vendor", "HKLM\\Software\\Vendor\\Product",
                          "HKLM\\Software\\Vendor\\Product\\Deep", "HKCU\\Environment", "HKLM\\System"}) {
    EXPECT_TRUE(s.registry.count(key)) << key;
  }
  // Both font keys are in the .reg files but are left out of the snapshot, so they can never show
  // up as changes in a comparison.
  EXPECT_FALSE(s.registry.count("HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Fonts"));
  EXPECT_FALSE(s.registry.count("HKCU\\Software\\Wine\\Fonts\\Cache"));
  // Compared in order: the registry's operations come first, then those of wininit.ini, each group
  // as its source lists them.
  std::vector<PendingOperation> want = {
      {"C:\\gone.txt", "", "PendingFileRenameOperations"},
      {"C:\\new.dll", "C:\\old.dll", "PendingFileRenameOperations"},
      {"C:\\OLD.DLL", "", "wininit.ini"},
      {"C:\\TEMP\\A.DLL", "C:\\APP\\A.DLL", "wininit.ini"},
  };
  EXPECT_EQ(s.pending, want);
  EXPECT_EQ(want[1].Describe(), "rename C:\\new.dll to C:\\old.dll");
  EXPECT_EQ(want[0].Describe(), "delete C:\\gone.txt");
}

// Two sessions of one prefix as Wine writes them: the display adapter's
// device registered again (its "present" flag set again, so a new time), a
// key whose time moves for a volatile subkey only, the font list with one
// more font, and a key nobody touched.
const char kSessionBefore[] =
    "[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion] 100\n#time=a\n\"RegisteredOwner\"=\"me\"\n\n"
    "[Software\\\\Fonts] 100\n#time=a\n\"A\"=\"a.ttf\"\n\n"
    "[Software\\\\Quiet] 100\n#time=a\n\"Same\"=\"1\"\n\n"
    "[System\\\\CurrentControlSet\\\\Enum\\\\PCI\\\\VEN_0000\\\\00000000] 100\n#time=a\n\"Class\"=\"Display\"\n\n"
    "[System\\\\CurrentControlSet\\\\Enum\\\\PCI\\\\VEN_0000\\\\00000000\\\\Device Parameters] 100\n#time=a\n"
    "\"VideoID\"=\"{1}\"\n\n"
    "[System\\\\CurrentControlSet\\\\Enum\\\\PCI\\\\VEN_0000\\\\00000000\\\\Properties\\\\{540B}\\\\0005] "
    "100\n#time=a\n"
    "@=hex(ffff0011):01,00,00,00\n\n";

std::string Retimed(std::string text, const std::vector<std::string>& keys) {
  for (const std::string& key : keys) {
    size_t at = text.find("[" + key + "] 100\n#time=a");
    if (at != std::string::npos) text.replace(at, key.size() + 13, "[" + key + "] 101\n#time=b");
  }
  return text;
}

TEST(SessionWrites, TheKeysASessionWroteAndTheirChangedValuesAndWholeDevices) {
  HandPrefix p;
  p.File("windows/win.ini", "");
  p.Reg("system.reg", kSessionBefore);
  Snapshot a = TakeSnapshot(p.dir.path());
  std::string after =
      Retimed(kSessionBefore, {"Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion", "Software\\\\Fonts",
                               "System\\\\CurrentControlSet\\\\Enum\\\\PCI\\\\VEN_0000\\\\00000000\\\\"
                               "Properties\\\\{540B}\\\\0005"});
  after.replace(after.find("\"A\"=\"a.ttf\"\n"), 12, "\"A\"=\"a.ttf\"\n\"B\"=\"b.ttf\"\n");
  p.Reg("system.reg", after);
  Snapshot b = TakeSnapshot(p.dir.path());
  SessionWrites w = WrittenBetween(a, b);
  // The font that came, but not the owner of a key whose values stayed.
  EXPECT_EQ(w.at("hklm\\software\\fonts"), std::set<std::string>{"b"});
  EXPECT_EQ(w.at("hklm\\software\\microsoft\\windows nt\\currentversion"), std::set<std::string>{});
  EXPECT_FALSE(w.count("hklm\\software\\quiet"));
  // The device instance whose flag was written, with all its keys and values.
  const std::string device = "hklm\\system\\currentcontrolset\\enum\\pci\\ven_0000\\00000000";
  EXPECT_EQ(w.at(device), std::set<std::string>{"class"});
  EXPECT_EQ(w.at(device + "\\device parameters"), std::set<std::string>{"videoid"});
  EXPECT_EQ(w.at(device + "\\properties\\{540b}\\0005"), std::set<std::string>{""});
  // Saved and read back.
  SaveSessionWrites(p.dir.path() + "/writes", w);
  EXPECT_EQ(LoadSessionWrites(p.dir.path() + "/writes"), w);
  EXPECT_TRUE(LoadSessionWrites(p.dir.path() + "/none").empty());
}

// With the writes measured for the prefix, a device registered anew (a new
// VideoID) is no change, but a value of another name in the device's key, a
// key of one's own next to it, and a changed value the session did not write
// all still are.
TEST(SessionWrites, TheSnapshotLeavesOutOnlyWhatTheSessionWrote) {
  HandPrefix p;
  p.File("windows/win.ini", "");
  p.Reg("system.reg", kSessionBefore);
  Snapshot a = TakeSnapshot(p.dir.path());
  p.Reg("system.reg", Retimed(kSessionBefore, {"System\\\\CurrentControlSet\\\\Enum\\\\PCI\\\\VEN_0000\\\\00000000\\\\"
                                               "Properties\\\\{540B}\\\\0005"}));
  SaveSessionWrites(p.dir.path() + "/" + kSessionWritesFile, WrittenBetween(a, TakeSnapshot(p.dir.path())));
  Snapshot start = TakeSnapshot(p.dir.path());
  std::string text = kSessionBefore;
  text.replace(text.find("{1}"), 3, "{2}");
  text.replace(text.find("\"me\""), 4, "\"you\"");
  text +=
      "[System\\\\CurrentControlSet\\\\Enum\\\\PCI\\\\VEN_0000\\\\00000000\\\\Device Parameters] "
      "102\n\"Planted\"=\"1\"\n\n";
  text += "[System\\\\CurrentControlSet\\\\Enum\\\\ROOT\\\\QUOLVERA\\\\0000] 102\n\"Planted\"=\"2\"\n\n";
  p.Reg("system.reg", text);
  Changes c = Compare(start, TakeSnapshot(p.dir.path()));
  std::vector<std::string> added, changed;
  for (const ValueItem& v : c.added.values) added.push_back(v.key + " " + v.name);
  for (const ValueItem& v : c.changed.values) changed.push_back(v.key + " " + v.name + " " + v.value.data);
  EXPECT_EQ(added, (std::vector<std::string>{
                       "HKLM\\System\\CurrentControlSet\\Enum\\PCI\\VEN_0000\\00000000\\Device Parameters Planted",
                       "HKLM\\System\\CurrentControlSet\\Enum\\ROOT\\QUOLVERA\\0000 Planted"}));
  EXPECT_EQ(changed,
            std::vector<std::string>{"HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion RegisteredOwner you"});
  EXPECT_TRUE(c.removed.empty());
}

TEST(Snapshot, WindowsAndLinuxPaths) {
  // The two are not exact inverses: this one takes a path that starts below drive_c, while
  // LinuxPathOf adds drive_c itself.
  EXPECT_EQ(WindowsPathOf("/Program Files/A/b.txt"), "C:\\Program Files\\A\\b.txt");
  EXPECT_EQ(LinuxPathOf("/p", "C:\\Program Files\\A\\b.txt"), "/p/drive_c/Program Files/A/b.txt");
}

// Leaves the kind at its default, which Compare must count as a file and not as a folder.
FileEntry File(uint64_t size, int64_t time) {
  FileEntry f;
  f.size = size;
  f.mtime_ns = time;
  return f;
}

// A restart's deletes done on the snapshot: in their order, so that a
// folder goes when its file went before it, and stays when something is
// still in it; a rename needs a real restart.
TEST(Snapshot, ARestartsDeletesAreDoneOnTheSnapshot) {
  FileEntry dir;
  dir.kind = FileEntry::Kind::kDirectory;
  Snapshot s;
  s.files = {{"C:\\T", dir}, {"C:\\T\\a.exe", File(1, 1)}, {"C:\\K", dir}, {"C:\\K\\stays.txt", File(1, 1)}};
  s.registry["HKLM\\System\\CurrentControlSet\\Control\\Session Manager"] = {{"PendingFileRenameOperations", {}},
                                                                             {"Other", {}}};
  s.pending = {{"C:\\T\\A.EXE", "", "PendingFileRenameOperations"},
               {"C:\\T", "", "PendingFileRenameOperations"},
               {"C:\\K", "", "PendingFileRenameOperations"},
               {"C:\\gone.txt", "", "PendingFileRenameOperations"}};
  Snapshot renamed = s;
  renamed.pending.push_back({"C:\\K\\stays.txt", "C:\\K\\moved.txt", "PendingFileRenameOperations"});
  EXPECT_FALSE(RestartOnSnapshot(renamed));
  EXPECT_EQ(renamed.files.size(), 4u);
  Snapshot wininit = s;
  wininit.pending.push_back({"C:\\K\\stays.txt", "", "wininit.ini"});
  EXPECT_FALSE(RestartOnSnapshot(wininit));
  ASSERT_TRUE(RestartOnSnapshot(s));
  std::vector<std::string> left;
  for (const auto& [path, entry] : s.files) left.push_back(path);
  EXPECT_EQ(left, (std::vector<std::string>{"C:\\K", "C:\\K\\stays.txt"}));
  EXPECT_TRUE(s.pending.empty());
  EXPECT_EQ(s.registry.begin()->second.size(), 1u);
  EXPECT_TRUE(s.registry.begin()->second.count("Other"));
}

TEST(Compare, AddedRemovedAndChangedOfEachKind) {
  Snapshot a, b;
  FileEntry dir;
  dir.kind = FileEntry::Kind::kDirectory;
  a.files = {{"C:\\keep.txt", File(1, 1)},
             {"C:\\gone.txt", File(2, 2)},
             {"C:\\edit.txt", File(3, 3)},
             {"C:\\touch.txt", File(4, 4)},
             {"C:\\Old", dir}};
  // The file edit.txt differs only in size and touch.txt only in time; either is enough to count
  // as changed.
  b.files = {{"C:\\keep.txt", File(1, 1)},
             {"C:\\edit.txt", File(5, 3)},
             {"C:\\touch.txt", File(4, 9)},
             {"C:\\new.txt", File(6, 6)},
             {"C:\\New", dir}};
  a.registry["HKLM\\Same"]["v"] = {kRegSz, "x"};
  a.registry["HKLM\\Gone"]["w"] = {kRegDword, std::string(4, '\0')};
  a.registry["HKLM\\Same"]["changed"] = {kRegSz, "before"};
  a.registry["HKLM\\Same"]["retyped"] = {kRegSz, "1"};
  b.registry["HKLM\\Same"]["v"] = {kRegSz, "x"};
  b.registry["HKLM\\Same"]["changed"] = {kRegSz, "after"};
  // Same data, other type: this must count as a change too.
  b.registry["HKLM\\Same"]["retyped"] = {kRegExpandSz, "1"};
  b.registry["HKLM\\Same"]["added"] = {kRegSz, "y"};
  // Indexing alone creates the key, here without any values.
  b.registry["HKLM\\New"];
  // Pending operations are either added or removed, never changed, so another source gives one of
  // each.
  a.pending = {{"C:\\x", "", "wininit.ini"}};
  b.pending = {{"C:\\y", "", "wininit.ini"}};
  Changes c = Compare(a, b);
  auto paths = [](const std::vector<FileItem>& items) {
    std::vector<std::string> out;
    for (const FileItem& i : items) out.push_back(i.path);
    return out;
  };
  auto names = [](const std::vector<ValueItem>& items) {
    std::vector<std::string> out;
    for (const ValueItem& i : items) out.push_back(i.key + ":" + i.name);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(paths(c.added.files), V{"C:\\new.txt"});
  EXPECT_EQ(paths(c.added.folders), V{"C:\\New"});
  EXPECT_EQ(paths(c.removed.files), V{"C:\\gone.txt"});
  EXPECT_EQ(paths(c.removed.folders), V{"C:\\Old"});
  // The extra parentheses keep the preprocessor from splitting the macro's arguments at the comma
  // inside the braces.
  EXPECT_EQ(paths(c.changed.files), (V{"C:\\edit.txt", "C:\\touch.txt"}));
  EXPECT_EQ(c.changed.files[0].before.size, 3u);
  EXPECT_EQ(c.added.keys, V{"HKLM\\New"});
  EXPECT_EQ(c.removed.keys, V{"HKLM\\Gone"});
  EXPECT_EQ(names(c.added.values), V{"HKLM\\Same:added"});
  // The values of a removed key are listed as well as the key itself.
  EXPECT_EQ(names(c.removed.values), V{"HKLM\\Gone:w"});
  EXPECT_EQ(names(c.changed.values), (V{"HKLM\\Same:changed", "HKLM\\Same:retyped"}));
  EXPECT_EQ(c.changed.values[0].before.data, "before");
  ASSERT_EQ(c.added.pending.size(), 1u);
  EXPECT_EQ(c.added.pending[0].source, "C:\\y");
  ASSERT_EQ(c.removed.pending.size(), 1u);
  EXPECT_EQ(c.removed.pending[0].source, "C:\\x");
  EXPECT_TRUE(Compare(a, a).empty());
}

// Reads the names from the dumped text so that their order is checked too. Deeper lines have more
// blanks before the quote and do not match.
std::vector<std::string> Keys(const Json& j) {
  std::vector<std::string> out;
  std::string dump = j.Dump();
  // The top level's keys: lines indented by exactly two blanks.
  size_t at = 0;
  while ((at = dump.find("\n  \"", at)) != std::string::npos) {
    // The match is four characters long (newline, two blanks, quote), so the name starts at at + 4
    // and runs to the next quote. Names with escaped quotes would be cut short.
    size_t end = dump.find('"', at + 4);
    out.push_back(dump.substr(at + 4, end - at - 4));
    at = end;
  }
  return out;
}

TEST(CheckReport, JsonSchemaIsStable) {
  CheckReport r;
  r.installer = "setup.exe";
  r.verdict = Verdict::kLeftovers;
  r.install = RunReport{"\"Q:\\setup.exe\" /silent", {}};
  r.install->outcome.started = r.install->outcome.exit_known = true;
  r.install->outcome.exit_code = 0;
  r.final_changes.added.files.push_back({"C:\\left.txt", File(7, 1), {}});
  r.final_changes.added.values.push_back({"HKCU\\Software\\X", "v", {kRegDword, std::string("\x05\0\0\0", 4)}, {}});
  Json j = JsonReport(r);
  EXPECT_EQ(Keys(j),
            (std::vector<std::string>{"schema", "installer", "mode", "verdict", "exit_code", "problems", "notes",
                                      "prefix", "staged", "install", "uninstaller", "uninstall", "leftovers",
                                      "not_restored", "removed_not_installed", "screens_dir", "total_ms",
                                      // added at the end, as the schema allows
                                      "args", "install_type", "product_version", "upgrade_from", "old_install",
                                      "entries", "kept_from_old", "deployment_checks"}));
  EXPECT_EQ(j.Find("schema")->str(), "quolvera-check/1");
  EXPECT_EQ(j.Find("verdict")->str(), "leftovers");
  EXPECT_EQ(j.Find("exit_code")->number(), 1);
  const Json& left = *j.Find("leftovers");
  EXPECT_EQ(left.Find("files")->items().at(0).Find("path")->str(), "C:\\left.txt");
  EXPECT_EQ(left.Find("files")->items().at(0).Find("size")->number(), 7);
  EXPECT_EQ(left.Find("values")->items().at(0).Find("type")->str(), "REG_DWORD");
  EXPECT_EQ(left.Find("values")->items().at(0).Find("data")->str(), "0x00000005 (5)");
  for (const char* k : {"files", "folders", "links", "shortcuts", "keys", "values", "restart_operations"}) {
    EXPECT_TRUE(left.Find(k)) << k;
  }
  const Json& install = *j.Find("install");
  for (const char* k : {"command", "exit_code", "duration_ms", "timed_out", "problem", "windows", "changes"}) {
    EXPECT_TRUE(install.Find(k)) << k;
  }
  EXPECT_EQ(j.Find("uninstall")->type(), Json::Type::kNull);
  EXPECT_EQ(j.Find("old_install")->type(), Json::Type::kNull);
  EXPECT_TRUE(j.Find("deployment_checks")->items().empty());
  r.deployment.push_back({"silent install", true, false, "showed a window"});
  r.deployment.push_back({"silent uninstall", false, false, "not run: the wizard was driven"});
  Json with_checks = JsonReport(r);
  const Json& checks = *with_checks.Find("deployment_checks");
  ASSERT_EQ(checks.items().size(), 2u);
  EXPECT_EQ(Keys(checks.items()[0]), (std::vector<std::string>{"check", "result", "evidence"}));
  EXPECT_EQ(checks.items()[0].Find("result")->str(), "failed");
  EXPECT_EQ(checks.items()[1].Find("result")->str(), "not run");
  std::string text = TextReport(r);
  EXPECT_NE(text.find("\ndeployment checks: 0 of 1 passed\n  failed   [silent install] showed a window\n"
                      "  not run  [silent uninstall] not run: the wizard was driven\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("leftovers: 1 file (7 bytes), 1 value\n  file      C:\\left.txt  7 bytes\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("verdict: leftovers (exit code 1)"), std::string::npos) << text;
}

// A 64-bit prefix keeps the 32-bit programs' keys below Wow6432Node; the
// report names every key as programs name it, with its view.
TEST(RegistryFile, KeysOfA64BitPrefixAreNamedInTheirView) {
  struct Case {
    const char* stored;
    const char* key;
    int bits;
  };
  const Case cases[] = {
      {"HKLM\\Software\\Wow6432Node\\Vendor\\App", "HKLM\\Software\\Vendor\\App", 32},
      {"HKLM\\Software\\WOW6432Node", "HKLM\\Software", 32},
      {"HKCU\\Software\\Classes\\Wow6432Node\\CLSID", "HKCU\\Software\\Classes\\CLSID", 32},
      {"HKLM\\Software\\Vendor\\App", "HKLM\\Software\\Vendor\\App", 64},
      {"HKLM\\Software\\Wow6432NodeX\\App", "HKLM\\Software\\Wow6432NodeX\\App", 64},  // another name
  };
  for (const Case& c : cases) {
    ViewedKey viewed = InRegistryView(c.stored);
    EXPECT_EQ(viewed.key, c.key) << c.stored;
    EXPECT_EQ(viewed.bits, c.bits) << c.stored;
  }
  CheckReport r;
  r.installer = "setup.exe";
  r.verdict = Verdict::kLeftovers;
  r.install = RunReport{"\"Q:\\setup.exe\" /silent", {}};
  r.win64 = true;
  r.final_changes.added.keys.push_back("HKLM\\Software\\Wow6432Node\\Vendor");
  r.final_changes.added.values.push_back(
      {"HKLM\\Software\\Vendor", "v", {kRegDword, std::string("\x05\0\0\0", 4)}, {}});
  std::string text = TextReport(r);
  EXPECT_NE(text.find("  key       HKLM\\Software\\Vendor [32-bit view]\n"
                      "  value     HKLM\\Software\\Vendor [64-bit view]  v = 0x00000005 (5)\n"),
            std::string::npos)
      << text;
  Json j = JsonReport(r);
  const Json& key = j.Find("leftovers")->Find("keys")->items().at(0);
  EXPECT_EQ(key.Find("key")->str(), "HKLM\\Software\\Wow6432Node\\Vendor");
  EXPECT_EQ(key.Find("view")->str(), "32-bit");
  EXPECT_EQ(key.Find("key_in_view")->str(), "HKLM\\Software\\Vendor");
  EXPECT_EQ(j.Find("leftovers")->Find("values")->items().at(0).Find("view")->str(), "64-bit");
  EXPECT_EQ(j.Find("prefix")->Find("arch")->str(), "x64");
}

// Wine keeps file names in UTF-8 and writes registry texts as \x escapes of
// UTF-16 units, surrogate pairs included; the report shows both in UTF-8.
TEST(CheckReport, UnicodeNamesInTextAndJson) {
  HandPrefix empty, installed;
  fs::create_directories(empty.dir / "drive_c");
  const std::string folder = "Program Files/\xD0\xA2\xD0\xB5\xD1\x81\xD1\x82 \xE8\xA9\xA6\xE9\xA8\x93";  // Тест 試験
  installed.File(folder + "/\xE8\xAF\xB4\xE6\x98\x8E.txt", "1");                                         // 说明.txt
  installed.Reg("system.reg",
                "[Software\\\\\\x0422\\x0435\\x0441\\x0442] 1\n"
                "\"\\x8bf4\\x660e\"=\"\\xd83d\\xde00 caf\\x00e9\"\n");
  CheckReport r;
  r.installer = "setup.exe";
  r.verdict = Verdict::kLeftovers;
  r.install = RunReport{"\"Q:\\setup.exe\" /silent", {}};
  r.final_changes = Compare(TakeSnapshot(empty.dir.path()), TakeSnapshot(installed.dir.path()));
  const std::string file =
      "C:\\Program Files\\\xD0\xA2\xD0\xB5\xD1\x81\xD1\x82 \xE8\xA9\xA6\xE9\xA8\x93\\\xE8\xAF\xB4\xE6\x98\x8E.txt";
  const std::string key = "HKLM\\Software\\\xD0\xA2\xD0\xB5\xD1\x81\xD1\x82";
  const std::string data = "\xF0\x9F\x98\x80 caf\xC3\xA9";  // 😀 café

  Json j = JsonReport(r);
  EXPECT_TRUE(IsValidUtf8(j.Dump()));
  const Json& left = *j.Find("leftovers");
  ASSERT_EQ(left.Find("files")->items().size(), 1u);
  EXPECT_EQ(left.Find("files")->items()[0].Find("path")->str(), file);
  ASSERT_EQ(left.Find("values")->items().size(), 1u);
  const Json& value = left.Find("values")->items()[0];
  EXPECT_EQ(value.Find("key")->str(), key);
  EXPECT_EQ(value.Find("name")->str(), "\xE8\xAF\xB4\xE6\x98\x8E");
  EXPECT_EQ(value.Find("data")->str(), "\"" + data + "\"");

  std::string text = TextReport(r);
  EXPECT_TRUE(IsValidUtf8(text));
  for (const std::string& part : {file, key, data})
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
}

TEST(CheckCommand, CouldNotRunEndsWithThree) {
  ScratchDir dir;
  std::string tool = test::ToolPath();
  std::string not_installer = dir.Write("plain.exe", "MZ but nothing else");
  // No Wine on PATH: the report says what to install.
  test::ProgramResult no_wine = test::RunProgram({"/usr/bin/env", "PATH=" + dir.path(), tool, "check", not_installer});
  EXPECT_EQ(no_wine.exit_code, 3);
  // Wine is missing here as well, yet the report must name the file as the trouble.
  EXPECT_NE(no_wine.out.find("not an installer"), std::string::npos) << no_wine.out;
  BuildResult built = test::BuildIn(dir, "[product]\nname = \"Tiny\"\n[wizard]\nsilent = true\n");
  std::string setup = dir.path() + "/setup.exe";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the tool opens it.
  std::ofstream(setup, std::ios::binary)
      .write(reinterpret_cast<const char*>(built.installer.data()),
             static_cast<std::streamsize>(built.installer.size()));
  test::ProgramResult missing = test::RunProgram({"/usr/bin/env", "PATH=" + dir.path(), tool, "check", setup});
  EXPECT_EQ(missing.exit_code, 3);
  EXPECT_NE(missing.out.find("not found on PATH: wine, wineserver, Xvfb"), std::string::npos) << missing.out;
  EXPECT_NE(missing.out.find("apt-get install wine wine32:i386 xvfb"), std::string::npos) << missing.out;
  test::ProgramResult json = test::RunProgram({"/usr/bin/env", "PATH=" + dir.path(), tool, "check", "--json", setup});
  EXPECT_EQ(json.exit_code, 3);
  // With --json the report goes to standard output while the readable message goes to standard
  // error, so the output can still be parsed.
  EXPECT_NE(json.out.find("\"verdict\": \"could-not-run\""), std::string::npos) << json.out;
  EXPECT_NE(json.err.find("not found on PATH"), std::string::npos) << json.err;
  // Usage errors of check are "could not run" too.
  EXPECT_EQ(test::RunProgram({tool, "check"}).exit_code, 3);
  EXPECT_EQ(test::RunProgram({tool, "check", setup, "--timeout", "0"}).exit_code, 3);
  EXPECT_EQ(test::RunProgram({tool, "check", setup, "--bogus"}).exit_code, 3);
  // Elsewhere a usage error ends with 2; check uses 3 because its lower codes carry verdicts, such
  // as 1 for leftovers.
  EXPECT_EQ(test::RunProgram({tool, "inspect"}).exit_code, 2);
  // The other commands do not need Wine.
  EXPECT_EQ(test::RunProgram({"/usr/bin/env", "PATH=" + dir.path(), tool, "verify", "-q", setup}).exit_code, 0);
}

}  // namespace
}  // namespace quolvera::tool::check
