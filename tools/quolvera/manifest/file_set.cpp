// Glob expansion of files entries: deterministic (every directory listing is
// sorted) and strict (a pattern that matches nothing is an error).
#include "file_set.h"

#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>

namespace quolvera::tool {
namespace {

namespace fs = std::filesystem;

bool HasWildcard(const std::string& component) { return component.find_first_of("*?[") != std::string::npos; }

// Empty and "." parts are dropped, so "a//./b/" gives "a" and "b", while ".." is kept. A leading
// slash is lost as well, which is why ExpandFileSet looks at the pattern's first character itself.
std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(start, slash - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = slash + 1;
  }
  return parts;
}

// Without FNM_PERIOD among the flags, "*" also matches names that start with a dot.
bool Matches(const std::string& pattern, const std::string& text, int flags = 0) {
  return fnmatch(pattern.c_str(), text.c_str(), flags) == 0;
}

// Collects files by WalkTree or Match, both of which add through AddFile; Finish must come last,
// as it sorts the files and derives the directories. The exclude list is held by reference and
// must outlive the object.
class Expander {
 public:
  Expander(const std::vector<std::string>& excludes) : excludes_(excludes) {}

  bool Excluded(const std::string& relative) const {
    std::vector<std::string> parts = SplitPath(relative);
    for (const std::string& ex : excludes_) {
      if (ex.find('/') == std::string::npos) {
        for (const std::string& part : parts) {
          if (Matches(ex, part)) return true;
        }
      } else {
        std::string prefix;
        for (const std::string& part : parts) {
          prefix += (prefix.empty() ? "" : "/") + part;
          if (Matches(ex, prefix, FNM_PATHNAME)) return true;
        }
      }
    }
    return false;
  }

  struct Listing {
    std::vector<std::string> files, dirs;  // names, sorted
  };

  static Listing List(const fs::path& dir) {
    Listing listing;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec) throw FileSetError("cannot list " + dir.string() + ": " + ec.message());
    for (; it != end; it.increment(ec)) {
      if (ec) throw FileSetError("cannot list " + dir.string() + ": " + ec.message());
      std::string name = it->path().filename().string();
      std::error_code link_ec;
      // Links to files are listed under the link's name, but links to directories are left out, so
      // a link back to a parent cannot make the recursion endless.
      bool is_link = it->is_symlink(link_ec);
      fs::file_status status = fs::status(it->path(), link_ec);
      if (link_ec) continue;  // a broken link
      if (fs::is_regular_file(status)) {
        listing.files.push_back(name);
      } else if (fs::is_directory(status) && !is_link) {
        listing.dirs.push_back(name);
      }
    }
    // The order of a directory iterator is unspecified; sorting makes the walk the same on each
    // machine.
    std::sort(listing.files.begin(), listing.files.end());
    std::sort(listing.dirs.begin(), listing.dirs.end());
    return listing;
  }

  void AddFile(const fs::path& disk, const std::string& relative) {
    // A pattern with two "**" can reach the same file by several ways; only the first is kept.
    if (Excluded(relative) || !seen_.insert(relative).second) return;
    struct stat st;
    if (stat(disk.c_str(), &st) != 0) throw FileSetError("cannot read " + disk.string());
    result.files.push_back(
        {disk.string(), relative, static_cast<uint64_t>(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec});
  }

  // The whole tree below dir, every directory included.
  void WalkTree(const fs::path& dir, const std::string& relative) {
    Listing listing = List(dir);
    for (const std::string& name : listing.files) AddFile(dir / name, Join(relative, name));
    for (const std::string& name : listing.dirs) {
      std::string sub = Join(relative, name);
      if (Excluded(sub)) continue;
      // Recorded here because an empty directory has no file from which Finish could derive it.
      tree_dirs_.insert(sub);
      WalkTree(dir / name, sub);
    }
  }

  // Matches the components from rest[at] on against the entries of dir; the last component is
  // matched against files, the earlier ones against directories.
  void Match(const fs::path& dir, const std::string& relative, const std::vector<std::string>& rest, size_t at) {
    const std::string& component = rest[at];
    if (component == "**") {
      if (at + 1 < rest.size()) Match(dir, relative, rest, at + 1);
      Listing listing = List(dir);
      if (at + 1 == rest.size()) {  // a final ** takes every file
        for (const std::string& name : listing.files) AddFile(dir / name, Join(relative, name));
      }
      for (const std::string& name : listing.dirs) {
        std::string sub = Join(relative, name);
        if (!Excluded(sub)) Match(dir / name, sub, rest, at);
      }
      return;
    }
    Listing listing = List(dir);
    if (at + 1 == rest.size()) {
      for (const std::string& name : listing.files) {
        if (Matches(component, name)) AddFile(dir / name, Join(relative, name));
      }
      return;
    }
    for (const std::string& name : listing.dirs) {
      if (!Matches(component, name)) continue;
      std::string sub = Join(relative, name);
      if (!Excluded(sub)) Match(dir / name, sub, rest, at + 1);
    }
  }

  void Finish() {
    std::sort(result.files.begin(), result.files.end(),
              [](const FoundFile& a, const FoundFile& b) { return a.relative < b.relative; });
    // Match records no directories, so each file's parents are added: "a/b/c.txt" gives "a" and
    // "a/b". The set removes duplicates.
    std::set<std::string> dirs = tree_dirs_;
    for (const FoundFile& f : result.files) {
      for (size_t slash = f.relative.find('/'); slash != std::string::npos; slash = f.relative.find('/', slash + 1)) {
        dirs.insert(f.relative.substr(0, slash));
      }
    }
    // Sorted text order puts every directory before the ones inside it.
    result.subdirs.assign(dirs.begin(), dirs.end());
  }

  static std::string Join(const std::string& a, const std::string& b) { return a.empty() ? b : a + "/" + b; }

  FileSet result;

 private:
  const std::vector<std::string>& excludes_;
  std::set<std::string> seen_;
  std::set<std::string> tree_dirs_;
};

}  // namespace

FileSet ExpandFileSet(const fs::path& base_dir, const std::string& pattern, bool recursive,
                      const std::vector<std::string>& excludes) {
  if (pattern.empty()) throw FileSetError("the source pattern is empty");
  std::vector<std::string> parts = SplitPath(pattern);
  fs::path base = pattern[0] == '/' ? fs::path("/") : base_dir;
  size_t at = 0;
  while (at < parts.size() && !HasWildcard(parts[at]) && parts[at] != "**") base /= parts[at++];
  Expander expander(excludes);

  if (at == parts.size()) {
    std::error_code ec;
    fs::file_status status = fs::status(base, ec);
    if (ec || !fs::exists(status)) throw FileSetError(base.string() + " does not exist");
    if (fs::is_regular_file(status)) {
      expander.AddFile(base, base.filename().string());
      // The file is known to exist and nothing was added before it, so an empty result can only
      // come from an exclude.
      if (expander.result.files.empty()) throw FileSetError(base.string() + " is excluded by 'exclude'");
    } else if (fs::is_directory(status)) {
      if (!recursive) {
        throw FileSetError(base.string() + " is a directory: set recursive = true to install the tree in it");
      }
      // Unlike the other branches, a tree without files is accepted; its directories are still
      // returned.
      expander.WalkTree(base, "");
    } else {
      throw FileSetError(base.string() + " is neither a file nor a directory");
    }
  } else {
    std::error_code ec;
    if (!fs::is_directory(base, ec)) throw FileSetError(base.string() + " is not a directory");
    std::vector<std::string> rest(parts.begin() + static_cast<std::ptrdiff_t>(at), parts.end());
    if (recursive && std::find(rest.begin(), rest.end(), "**") == rest.end()) rest.insert(rest.end() - 1, "**");
    expander.Match(base, "", rest, 0);
    if (expander.result.files.empty()) throw FileSetError("'" + pattern + "' matches no files");
  }
  expander.Finish();
  return expander.result;
}

}  // namespace quolvera::tool
