// Glob expansion of files entries over a fixture tree.
#include "file_set.h"

#include <fnmatch.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "cli_test_support.h"

namespace quolvera::tool {
namespace {

// Expands patterns over a small tree below "p" in a scratch directory that is set up afresh for
// each test. The tree holds nested folders, an empty one, a name with a leading dot, one with a
// blank, and links to a file, to a directory and to nothing. Files reduces an expansion to its
// relative names in the order returned, so comparisons check the sorting too; tests that need
// folders, sizes or times call ExpandFileSet themselves.
class FileSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* f : {"top.txt", "readme.md", "doc/a.html", "doc/b.html", "doc/api/c.html", "doc/api/c.txt",
                          "doc/old/d.html", "bin/tool.exe", "bin/.hidden", "space dir/x.txt"}) {
      // Each file holds its own relative name, so its size is known: "top.txt" has 7 bytes, which
      // the size test relies on.
      dir_.Write("p/" + std::string(f), f);
    }
    std::filesystem::create_directories(dir_ / "p/doc/empty");
    // A relative link target is resolved from the link's own folder, so "top.txt" means p/top.txt.
    symlink("top.txt", (dir_ / "p/link-to-file.txt").c_str());
    symlink("doc", (dir_ / "p/link-to-dir").c_str());
    symlink("missing", (dir_ / "p/broken.txt").c_str());
  }

  std::vector<std::string> Files(const std::string& pattern, bool recursive = false,
                                 std::vector<std::string> excludes = {}) {
    FileSet set = ExpandFileSet(dir_ / "p", pattern, recursive, excludes);
    std::vector<std::string> names;
    for (const FoundFile& f : set.files) names.push_back(f.relative);
    return names;
  }

  test::ScratchDir dir_;
};

using Names = std::vector<std::string>;

TEST_F(FileSetTest, PatternsMatchFilesSortedAndRelativeToTheirBase) {
  struct Case {
    const char* pattern;
    bool recursive;
    Names expected;
  };
  const Case cases[] = {
      {"top.txt", false, {"top.txt"}},
      {"doc/a.html", false, {"a.html"}},
      {"*.txt", false, {"link-to-file.txt", "top.txt"}},  // the broken link is skipped
      {"doc/*.html", false, {"a.html", "b.html"}},
      {"doc/*.html", true, {"a.html", "api/c.html", "b.html", "old/d.html"}},
      {"doc/**/*.html", false, {"a.html", "api/c.html", "b.html", "old/d.html"}},
      {"doc/**", false, {"a.html", "api/c.html", "api/c.txt", "b.html", "old/d.html"}},
      {"doc", true, {"a.html", "api/c.html", "api/c.txt", "b.html", "old/d.html"}},
      {"doc/?.html", false, {"a.html", "b.html"}},
      {"doc/[ab].html", false, {"a.html", "b.html"}},
      {"*/c.*", false, {}},  // only one level: doc/api is two down
      {"*/*/c.*", false, {"doc/api/c.html", "doc/api/c.txt"}},
      {"bin/*", false, {".hidden", "tool.exe"}},  // '*' takes names with a dot in front too
      {"space dir/*", false, {"x.txt"}},
      {"./doc/../top.txt", false, {"top.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    // A pattern that finds nothing is an error and not an empty set, so an empty expectation
    // stands for the exception.
    if (c.expected.empty()) {
      EXPECT_THROW(Files(c.pattern, c.recursive), FileSetError);
    } else {
      EXPECT_EQ(Files(c.pattern, c.recursive), c.expected);
    }
  }
}

TEST_F(FileSetTest, LinksToDirectoriesAreNotFollowed) {
  Names all = Files("**");
  EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const std::string& n) { return n.rfind("link-to-dir", 0) == 0; }),
            0);
  EXPECT_NE(std::find(all.begin(), all.end(), "link-to-file.txt"), all.end());
}

TEST_F(FileSetTest, ExcludesByNameAndByPath) {
  EXPECT_EQ(Files("doc", true, {"*.txt"}), (Names{"a.html", "api/c.html", "b.html", "old/d.html"}));
  EXPECT_EQ(Files("doc", true, {"old"}), (Names{"a.html", "api/c.html", "api/c.txt", "b.html"}));
  EXPECT_EQ(Files("doc", true, {"api/*.html"}), (Names{"a.html", "api/c.txt", "b.html", "old/d.html"}));
  EXPECT_EQ(Files("doc", true, {"api"}), (Names{"a.html", "b.html", "old/d.html"}));
}

TEST_F(FileSetTest, DirectoriesOfATreeIncludeEmptyOnesAndComeBeforeTheirContents) {
  FileSet tree = ExpandFileSet(dir_ / "p", "doc", true, {});
  EXPECT_EQ(tree.subdirs, (Names{"api", "empty", "old"}));
  FileSet pattern = ExpandFileSet(dir_ / "p", "doc/*.html", true, {});
  EXPECT_EQ(pattern.subdirs, (Names{"api", "old"}));  // only where files go
}

TEST_F(FileSetTest, SizesAndTimesComeFromTheFiles) {
  // The time is set after SetUp has written the file, since writing would replace it. The 250
  // nanoseconds need a file system that stores times that finely.
  test::SetFileTime(dir_ / "p/top.txt", 1714564800, 250);
  FileSet set = ExpandFileSet(dir_ / "p", "top.txt", false, {});
  ASSERT_EQ(set.files.size(), 1u);
  EXPECT_EQ(set.files[0].size, 7u);
  EXPECT_EQ(set.files[0].mtime_seconds, 1714564800);
  EXPECT_EQ(set.files[0].mtime_nanoseconds, 250);
}

TEST_F(FileSetTest, MistakesAreErrors) {
  struct Case {
    const char* pattern;
    bool recursive;
    const char* message;
  };
  // The parts of the messages tell similar mistakes apart: a plain name that is not there, a
  // folder given without recursive, a wildcard without a match, and a wildcard below a folder that
  // does not exist.
  const Case cases[] = {
      {"nothing.txt", false, "does not exist"},
      {"doc", false, "set recursive = true"},
      {"*.none", false, "matches no files"},
      {"nodir/*.txt", false, "is not a directory"},
      {"", false, "empty"},
  };
  for (const Case& c : cases) {
    try {
      ExpandFileSet(dir_ / "p", c.pattern, c.recursive, {});
      ADD_FAILURE() << c.pattern << " expanded";
    } catch (const FileSetError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.pattern << ": " << e.what();
    }
  }
}

// Our matcher, which the Windows tool runs too, agrees with the C library's
// fnmatch on every pair of a table of patterns and names.
TEST(GlobMatches, AgreesWithFnmatch) {
  const char* const patterns[] = {"*",      "*.txt",   "a?c",     "[abc]*",  "[!abc]*", "[^a]x",  "[a-c]?",
                                  "[]a]",   "[!]a]",   "a[",      "a[b",     "\\*",     "a\\?c",  "*a*b*c",
                                  "**",     "*/x",     "doc/*",   "doc/*/c", "d?c/a*",  "[.]h*",  "*.[ht]*",
                                  "x[-a]y", "x[a-]y",  "[z-a]",   "a*",      "",        "?",      "doc/**"};
  const char* const names[] = {"a.txt", "abc", "axc", "ab/c", "doc/a.html", "doc/api/c", ".hidden", "]", "a",
                               "*",     "a?c", "x-y", "xay",  "",           "aXbYc",     "a[",      "z", "doc/"};
  for (const char* pattern : patterns) {
    for (const char* name : names) {
      for (bool pathname : {false, true}) {
        bool expected = fnmatch(pattern, name, pathname ? FNM_PATHNAME : 0) == 0;
        EXPECT_EQ(GlobMatches(pattern, name, pathname), expected)
            << "pattern '" << pattern << "' name '" << name << "' pathname " << pathname;
      }
    }
  }
}

}  // namespace
}  // namespace quolvera::tool
