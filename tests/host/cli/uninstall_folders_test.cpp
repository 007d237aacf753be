// The folders the generated uninstall removes: every folder a target's text
// names below its root goes when it is empty, deepest first, as the folders
// of a recursive tree do; the list of installed files records them in the
// same order; and paths are joined with exactly one backslash.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "cli_test_support.h"
#include "contents.h"
#include "disassembler.h"
#include "entries.h"

namespace quolvera::tool {
namespace {

using test::BuildIn;
using test::ScratchDir;

std::vector<std::string> Listing(const InstallerImage& image, InstructionRange range) {
  std::vector<std::string> out;
  for (int32_t i = range.first; i < range.end; ++i) out.push_back(FormatInstruction(Disassemble(image, i, nullptr)));
  return out;
}

// The uninstaller's remove_dir steps, in their order.
std::vector<std::string> RemovedFolders(const InstallerImage& installer) {
  auto uninstaller = UninstallerOf(installer);
  std::vector<std::string> removed;
  if (!uninstaller) return removed;
  for (const std::string& step : Listing(*uninstaller, uninstaller->view().uninstall->body)) {
    if (step.rfind("remove_dir ", 0) == 0) removed.push_back(step);
  }
  return removed;
}

std::vector<std::string> Sorted(std::vector<std::string> texts) {
  std::sort(texts.begin(), texts.end());
  return texts;
}

// Each folder comes before every folder whose text holds it: removed in this
// order, a folder is empty (of the product's folders) when its turn comes.
void ExpectEveryFolderBeforeTheFoldersHoldingIt(const std::vector<std::string>& folders) {
  for (size_t i = 0; i < folders.size(); ++i) {
    for (size_t j = i + 1; j < folders.size(); ++j) {
      EXPECT_NE(folders[j].rfind(folders[i] + "\\", 0), 0u) << folders[j] << " comes after " << folders[i];
    }
  }
}

TEST(JoinWindowsPath, AddsOneBackslashOnlyWhereTheDirectoryEndsWithoutOne) {
  struct Case {
    const char* dir;
    const char* name;
    const char* joined;
  };
  const Case cases[] = {
      {"C:\\", "x", "C:\\x"},
      {"$INSTDIR", "a.txt", "$INSTDIR\\a.txt"},
      {"$INSTDIR\\", "a.txt", "$INSTDIR\\a.txt"},
      {"C:\\Apps", "doc\\api", "C:\\Apps\\doc\\api"},
      {"", "a.txt", "a.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(JoinWindowsPath(c.dir, c.name), c.joined) << c.dir << " + " << c.name;
}

TEST(UninstallFolders, AFileAtADriveRootIsDeletedByItsOwnPath) {
  ScratchDir dir;
  dir.Write("files/a.txt", "a");
  auto image = InstallerImage::Load(BuildIn(dir, R"([product]
name = "P"
[[component]]
name = "Core"
required = true
  [[component.files]]
  source = "files/a.txt"
  target = 'C:\'
[uninstaller]
register = false
)")
                                        .installer);
  auto uninstaller = UninstallerOf(*image);
  ASSERT_TRUE(uninstaller);
  std::vector<std::string> steps = Listing(*uninstaller, uninstaller->view().uninstall->body);
  EXPECT_NE(std::find(steps.begin(), steps.end(), R"(delete_files path="C:\a.txt" reboot=true)"), steps.end());
}

TEST(UninstallFolders, EveryFolderATargetNamesBelowItsRootGoesWhenEmptyDeepestFirst) {
  ScratchDir dir;
  dir.Write("files/deep.txt", "deep");
  dir.Write("files/shared.txt", "shared");
  dir.Write("files/beside.txt", "beside");
  dir.Write("files/guide.txt", "guide");
  auto image = InstallerImage::Load(BuildIn(dir, R"([product]
name = "P"
[[component]]
name = "Core"
required = true
  [[component.files]]
  source = "files/deep.txt"
  target = '$INSTDIR\a\b\c'
  [[component.files]]
  source = "files/shared.txt"
  target = '$PROGRAMFILES\Vendor\Shared'
  [[component.files]]
  source = "files/beside.txt"
  target = '$INSTDIR\..\Beside'
  [[component.files]]
  source = "files/guide.txt"
  target = '$INSTDIR\kept\here'
  uninstall = "keep"
  [[component.directories]]
  path = '$INSTDIR\x\y'
  uninstall = "recursive"
  [[component.shortcuts]]
  path = '$SMPROGRAMS\Vendor\P\Guide.lnk'
  target = '$INSTDIR\a\b\c\deep.txt'
[uninstaller]
register = false
)")
                                        .installer);
  std::vector<std::string> removed = RemovedFolders(*image);
  EXPECT_EQ(Sorted(removed), Sorted({
                                 R"(remove_dir dir="$INSTDIR\a\b\c" recursive=false)",
                                 R"(remove_dir dir="$INSTDIR\a\b" recursive=false)",
                                 R"(remove_dir dir="$INSTDIR\a" recursive=false)",
                                 R"(remove_dir dir="$PROGRAMFILES\Vendor\Shared" recursive=false)",
                                 R"(remove_dir dir="$PROGRAMFILES\Vendor" recursive=false)",
                                 R"(remove_dir dir="$INSTDIR\..\Beside" recursive=false)",
                                 R"(remove_dir dir="$INSTDIR\x\y" recursive=true)",
                                 R"(remove_dir dir="$INSTDIR\x" recursive=false)",
                                 R"(remove_dir dir="$SMPROGRAMS\Vendor\P" recursive=false)",
                                 R"(remove_dir dir="$SMPROGRAMS\Vendor" recursive=false)",
                                 R"(remove_dir dir="$INSTDIR" recursive=false)",
                             }));
  std::vector<std::string> folders;
  for (const std::string& step : removed) folders.push_back(step.substr(16, step.find('"', 16) - 16));
  ExpectEveryFolderBeforeTheFoldersHoldingIt(folders);
}

// The list of installed files, as the recording steps write it: for each
// chain ("f", "o", "d"), the paths of its nodes in the order of the nodes.
std::map<char, std::vector<std::string>> RecordedChains(const InstallerImage& image) {
  std::map<char, std::map<int, std::string>> nodes;
  const std::string head = "write_reg_value root=HKLM key=\"", list = "\\Files\" name=\"", data = "\" data=\"",
                    tail = "\" kind=string";
  for (int32_t i = 0; i < image.view().instruction_count; ++i) {
    // write_reg_value root=HKLM key="...\Files" name="d1a2b3c4d.2" data="PATH" kind=string
    std::string step = FormatInstruction(Disassemble(image, i, nullptr));
    size_t name = step.find(list), value = step.find(data);
    if (step.rfind(head, 0) != 0 || name == std::string::npos || value == std::string::npos) continue;
    name += list.size();
    std::string node = step.substr(name, value - name);
    const size_t dot = node.find('.');
    if (node.size() < 11 || std::string("fod").find(node[0]) == std::string::npos || dot != 9 ||
        node.find_first_not_of("0123456789", dot + 1) != std::string::npos) {
      continue;  // a head or a link
    }
    value += data.size();
    if (step.size() < value + tail.size() || step.compare(step.size() - tail.size(), tail.size(), tail) != 0) continue;
    nodes[node[0]][std::stoi(node.substr(dot + 1))] = step.substr(value, step.size() - tail.size() - value);
  }
  std::map<char, std::vector<std::string>> chains;
  for (const auto& [letter, by_index] : nodes) {
    for (const auto& [index, path] : by_index) chains[letter].push_back(path);
  }
  return chains;
}

TEST(UninstallFolders, TheListOfInstalledFilesRecordsTheFoldersDeepestFirst) {
  ScratchDir dir;
  dir.Write("files/deep.txt", "deep");
  dir.Write("tree/top.txt", "top");
  dir.Write("tree/one/two/three.txt", "three");
  auto image = InstallerImage::Load(BuildIn(dir, R"([product]
name = "P"
id = "P"
[[component]]
name = "Core"
required = true
  [[component.files]]
  source = "tree"
  recursive = true
  target = '$INSTDIR\t'
  [[component.files]]
  source = "files/deep.txt"
  target = '$INSTDIR\a\b\c'
[uninstaller]
)")
                                        .installer);
  std::map<char, std::vector<std::string>> chains = RecordedChains(*image);
  EXPECT_EQ(Sorted(chains['d']), Sorted({"$INSTDIR\\t\\one\\two", "$INSTDIR\\t\\one", "$INSTDIR\\t",
                                         "$INSTDIR\\a\\b\\c", "$INSTDIR\\a\\b", "$INSTDIR\\a"}));
  ExpectEveryFolderBeforeTheFoldersHoldingIt(chains['d']);
  EXPECT_EQ(Sorted(chains['f']),
            Sorted({"$INSTDIR\\t\\top.txt", "$INSTDIR\\t\\one\\two\\three.txt", "$INSTDIR\\a\\b\\c\\deep.txt"}));
}

}  // namespace
}  // namespace quolvera::tool
