// The product's registration and its upgrades, as steps.
//
// The list of installed files lives in the registry below the product's
// entry, as chains of values:
//
//   head value ("files", ...) -> name of the first node
//   node  "f1a2b3c4.1"  = a path
//   link  "f1a2b3c4.1>" = name of the next node, "" at the end
//   mark  "o1a2b3c4.1+" = "1": this product created the folder, which may
//                         then go with everything in it
//
//   files    f  installed files         kept     k  owned files, files kept on upgrade
//   links    l  shortcuts               folders  o  owned folders (and recursive directories)
//   dirs     d  directories             created  c  folders the runs created, node "c<path>"
//   registry r  registry values and keys: node "r<hash>" = the key, "=" the
//               value's name, "#" the root and the mode
//
// Node names carry a hash of the section's paths, so a section recorded
// alike is already in the chain and is not linked twice; a new one is put in
// front. An upgrade first walks files, links, registry and dirs, removing
// what this version does not install, and empties them, so that they then
// hold this version's set; kept, folders and created grow from version to
// version. The value "form" = "2" says that the files chain holds no owned
// files (records of the older form kept them there; see PruneDropped). The
// uninstaller walks each chain from its head, deleting every value it has
// read, so that no chain can make it loop, and removes what the paths name.
#include "product_steps.h"

#include <algorithm>
#include <optional>

#include "instruction_set.h"
#include "step_making.h"

namespace quolvera::tool {
namespace {

using script::Operand;
using script::Step;
using script::StepList;
using namespace steps;

constexpr int32_t kHkcu = static_cast<int32_t>(0x80000001u);
constexpr int32_t kHklm = static_cast<int32_t>(0x80000002u);
constexpr int32_t kOutDirSlot = 11;
constexpr int32_t kScratchSlot = 9;  // $9, the uninstaller's second scratch text
constexpr int32_t kInstDirSlot = 10;
constexpr int32_t kVersionLiteral = static_cast<int32_t>(0x80000000u);
constexpr int32_t kYesNoWarning = 0x4 | 0x30 | 0x100;  // yes/no, warning icon, No by default
constexpr int32_t kButtonYes = 6;
constexpr size_t kMaxSizeProbes = 4;  // optional components told apart for EstimatedSize
constexpr char kUninstallRoot[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr char kShellFolders[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

// A step that does nothing, to carry a label at the end of a block.
Step Nothing(const std::string& label) { return Make(OP_JUMP, {Word(0)}, label); }

Step WriteString(const Registration& r, const std::string& key, const std::string& name, const std::string& text) {
  return Make(OP_WRITE_REG_VALUE, {Word(r.root), Text(key), Text(name), KeptText(text), Word(1)});
}

Step ReadString(int32_t slot, const Registration& r, const std::string& key, const std::string& name) {
  return Make(OP_READ_REG_STRING, {Word(slot), Word(r.root), Text(key), Text(name)});
}

Step DeleteValue(const Registration& r, const std::string& key, const std::string& name) {
  return Make(OP_DELETE_REG, {Word(r.root), Text(key), Text(name), Word(0)});
}

Step CallRange(const std::string& name) {
  Step step(OP_CALL_RANGE);
  step.params[0].kind = Operand::Kind::kSubroutineFirst;
  step.params[0].text = name;
  step.params[1].kind = Operand::Kind::kSubroutineEnd;
  step.params[1].text = name;
  return step;
}

uint32_t Fnv1a(const std::vector<std::string>& texts) {
  uint32_t h = 2166136261u;
  for (const std::string& t : texts) {
    for (unsigned char c : t + '\n') h = (h ^ c) * 16777619u;
  }
  return h;
}

std::string Hex8(uint32_t v) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out(8, '0');
  for (int i = 7; i >= 0; --i, v >>= 4) out[i] = kDigits[v & 0xF];
  return out;
}

struct Chain {
  char letter;
  const char* head;
};
constexpr Chain kFiles{'f', "files"}, kFolders{'o', "folders"}, kDirs{'d', "dirs"}, kCreated{'c', "created"},
    kLinks{'l', "links"}, kKept{'k', "kept"}, kRegistry{'r', "registry"};

// While an upgrade removes what the installed version recorded and this one
// does not install, this key below the record holds a value for each thing
// this version installed: named by its path, or for a registry value or key
// by its node's name. $8 reads it.
constexpr char kInstalledNowKey[] = "\\Installed";
constexpr int32_t kMarkSlot = 8;

// The registry roots an entry may name, in the order of their handles from
// HKEY_CLASSES_ROOT on (HKCR, HKCU, HKLM, HKU, HKPD, HKCC), and the modes of
// SectionState::RegistryUndo.
constexpr int32_t kRootCount = 6;
constexpr char kRegistryModes[] = "vkn";

// A registry node's kind, as its "#" value holds it: the root's number from
// HKEY_CLASSES_ROOT and the mode ("2v": an HKLM value).
std::string RegistryTag(int32_t root, char mode) {
  return std::to_string(static_cast<uint32_t>(root) - 0x80000000u) + mode;
}

// The node of a registry value or key: named by what the manifest says of
// it, so that a version that writes the same one has the same node.
std::string RegistryNode(const SectionState::RegistryUndo& e) {
  return std::string(1, kRegistry.letter) + Hex8(Fnv1a({RegistryTag(e.root, e.mode), e.key, e.name}));
}

int Depth(const std::string& path) { return static_cast<int>(std::count(path.begin(), path.end(), '\\')); }

// After the folder value named node: the statement that this product
// created the folder ("node+" = "1"), which alone lets the uninstaller remove
// it with everything in it. A folder that a directories entry creates says so
// by the mark it left when it was not there yet; an owned folder, which the
// product makes when it runs, by not being there at the end of the
// installation. A statement an earlier installation wrote stays.
void RecordCreation(StepList& steps, const Registration& r, const std::string& node, const std::string& path,
                    const SectionState& section) {
  if (section.created_folders.count(path)) {
    const std::string mark = CreationMarkName(path);
    steps.push_back(ReadString(kOutDirSlot, r, r.list_key, mark));
    steps.push_back(DeleteValue(r, r.list_key, mark));
    steps.push_back(Make(OP_COMPARE_TEXT, {Text("$OUTDIR"), Text("1"), Word(0), Word(1)}));
  } else {
    steps.push_back(Make(OP_IF_FILE_EXISTS, {Text(path), Word(1), Word(0)}));
  }
  steps.push_back(WriteString(r, r.list_key, node + "+", "1"));
}

// Puts a section's paths in front of a chain unless they are there already.
void RecordChain(StepList& steps, const Registration& r, const Chain& chain, std::vector<std::string> paths,
                 const std::string& tag, const SectionState& section) {
  if (paths.empty()) return;
  if (chain.letter == 'd') {
    std::stable_sort(paths.begin(), paths.end(),
                     [](const std::string& a, const std::string& b) { return Depth(a) > Depth(b); });
  }
  std::string base = std::string(1, chain.letter) + Hex8(Fnv1a(paths)) + ".";
  auto node = [&](size_t i) { return base + std::to_string(i + 1); };
  std::string write = ":write-" + tag + chain.letter;
  steps.push_back(ReadString(kOutDirSlot, r, r.list_key, node(0)));
  steps.push_back(Make(OP_COMPARE_TEXT, {Text("$OUTDIR"), Word(-1), Word(0), Label(write)}));
  steps.push_back(ReadString(kOutDirSlot, r, r.list_key, chain.head));
  steps.push_back(WriteString(r, r.list_key, node(paths.size() - 1) + ">", "$OUTDIR"));
  steps.push_back(WriteString(r, r.list_key, chain.head, node(0)));
  for (size_t i = 0; i < paths.size(); ++i) {
    Step value = WriteString(r, r.list_key, node(i), paths[i]);
    if (i == 0) value.label = write;
    steps.push_back(value);
    if (chain.letter == 'o') RecordCreation(steps, r, node(i), paths[i], section);
    if (i + 1 < paths.size()) steps.push_back(WriteString(r, r.list_key, node(i) + ">", node(i + 1)));
  }
}

// Walks a chain: $9 holds the node's name, $OUTDIR its path and then the
// next name. A folder of the chain with everything in it (remove) only when
// the record says this product created it; else as unmarked says. With
// keep_key (an upgrade), what the key names ($OUTDIR, or with by_node the
// node's name) stays: this version installed it.
struct Walk {
  std::optional<Step> unmarked;
  std::optional<std::string> keep_key;
  bool by_node = false;
};

void WalkChain(StepList& steps, const Registration& r, const Chain& chain, const StepList& remove,
               const Walk& how = {}) {
  const std::string letter(1, chain.letter);
  const std::string loop = ":walk-" + letter, next = ":next-" + letter, done = ":done-" + letter,
                    kept = ":kept-" + letter;
  steps.push_back(ReadString(kScratchSlot, r, r.list_key, chain.head));
  steps.push_back(Make(OP_COMPARE_TEXT, {Text("$9"), Word(-1), Label(done), Word(0)}, loop));
  if (how.unmarked) {
    steps.push_back(ReadString(kOutDirSlot, r, r.list_key, "$9+"));
    steps.push_back(DeleteValue(r, r.list_key, "$9+"));
    steps.push_back(Make(OP_COMPARE_TEXT, {Text("$OUTDIR"), Text("1"), Word(0), Label(kept)}));
  }
  auto removal = [&](const StepList& list, const std::string& label) {
    steps.push_back(ReadString(kOutDirSlot, r, r.list_key, "$9"));
    steps.back().label = label;
    steps.push_back(Make(OP_COMPARE_TEXT, {Text("$OUTDIR"), Word(-1), Label(next), Word(0)}));
    if (how.keep_key) {
      steps.push_back(ReadString(kMarkSlot, r, *how.keep_key, how.by_node ? "$9" : "$OUTDIR"));
      steps.push_back(Make(OP_COMPARE_TEXT, {Text("$8"), Word(-1), Word(0), Label(next)}));
    }
    // A directory already gone is not named in the details.
    if (list.front().opcode == OP_REMOVE_DIR) {
      steps.push_back(Make(OP_IF_FILE_EXISTS, {Text("$OUTDIR"), Word(0), Label(next)}));
    }
    steps.insert(steps.end(), list.begin(), list.end());
  };
  removal(remove, "");
  if (how.unmarked) {
    steps.push_back(Make(OP_JUMP, {Label(next)}));
    removal({*how.unmarked}, kept);
  }
  // Every value read is deleted before the link is followed, so that no
  // chain can make the walk loop.
  for (const char* suffix : {"", "=", "#"}) {
    if (*suffix && chain.letter != kRegistry.letter) break;
    steps.push_back(DeleteValue(r, r.list_key, std::string("$9") + suffix));
  }
  steps[steps.size() - (chain.letter == kRegistry.letter ? 3 : 1)].label = next;
  steps.push_back(ReadString(kOutDirSlot, r, r.list_key, "$9>"));
  steps.push_back(DeleteValue(r, r.list_key, "$9>"));
  steps.push_back(Make(OP_SET_VAR, {Word(kScratchSlot), Text("$OUTDIR"), Word(0)}));
  steps.push_back(Make(OP_JUMP, {Label(loop)}));
  steps.push_back(Nothing(done));
}

// The removal of a registry node: $OUTDIR holds its key; its "#" value says
// the root and what goes, its "=" value the value's name.
StepList RegistryRemoval(const Registration& r) {
  const std::string next = std::string(":next-") + kRegistry.letter;
  StepList dispatch, handlers;
  dispatch.push_back(ReadString(kMarkSlot, r, r.list_key, "$9#"));
  for (int32_t root = 0; root < kRootCount; ++root) {
    for (const char* mode = kRegistryModes; *mode; ++mode) {
      const int32_t handle = static_cast<int32_t>(0x80000000u + static_cast<uint32_t>(root));
      const std::string tag = RegistryTag(handle, *mode), label = ":reg-" + tag;
      dispatch.push_back(Make(OP_COMPARE_TEXT, {Text("$8"), Text(tag), Label(label), Word(0)}));
      if (*mode == 'v') {
        handlers.push_back(ReadString(kMarkSlot, r, r.list_key, "$9="));
        handlers.back().label = label;
        handlers.push_back(Make(OP_DELETE_REG, {Word(handle), Text("$OUTDIR"), Text("$8"), Word(0)}));
      } else {
        handlers.push_back(
            Make(OP_DELETE_REG, {Word(handle), Text("$OUTDIR"), Word(-1), Word(*mode == 'n' ? 1 : 0)}, label));
      }
      handlers.push_back(Make(OP_JUMP, {Label(next)}));
    }
  }
  dispatch.push_back(Make(OP_JUMP, {Label(next)}));  // a kind this version does not know: left alone
  dispatch.insert(dispatch.end(), handlers.begin(), handlers.end());
  return dispatch;
}

// Puts a section's registry values and keys in front of the registry chain,
// each as a node of its own: "r<hash>" = the key, "=" its value's name, "#"
// its kind.
void RecordRegistry(StepList& steps, const Registration& r, const SectionState& section, const std::string& tag) {
  for (size_t i = 0; i < section.registry.size(); ++i) {
    const SectionState::RegistryUndo& e = section.registry[i];
    const std::string node = RegistryNode(e), skip = ":recorded-" + tag + "-" + std::to_string(i);
    steps.push_back(ReadString(kOutDirSlot, r, r.list_key, node));
    steps.push_back(Make(OP_COMPARE_TEXT, {Text("$OUTDIR"), Word(-1), Word(0), Label(skip)}));
    steps.push_back(ReadString(kOutDirSlot, r, r.list_key, kRegistry.head));
    steps.push_back(WriteString(r, r.list_key, node + ">", "$OUTDIR"));
    steps.push_back(Make(OP_WRITE_REG_VALUE, {Word(r.root), Text(r.list_key), Text(node), KeptText(e.key), Word(1)}));
    steps.push_back(
        Make(OP_WRITE_REG_VALUE, {Word(r.root), Text(r.list_key), Text(node + "="), KeptText(e.name), Word(1)}));
    steps.push_back(WriteString(r, r.list_key, node + "#", RegistryTag(e.root, e.mode)));
    steps.push_back(WriteString(r, r.list_key, kRegistry.head, node));
    steps.push_back(Nothing(skip));
  }
}

// What this version installed, as values of the key that an upgrade's walk
// reads: every path it records and every registry node.
void MarkInstalled(StepList& steps, const Registration& r, const SectionState& section) {
  const std::string key = r.list_key + kInstalledNowKey;
  for (const auto* list : {&section.files, &section.kept, &section.folders, &section.dirs, &section.links}) {
    for (const std::string& path : *list) steps.push_back(WriteString(r, key, path, "1"));
  }
  for (const SectionState::RegistryUndo& e : section.registry)
    steps.push_back(WriteString(r, key, RegistryNode(e), "1"));
}

// The value by which a record says that its files chain holds installed
// files alone (owned files and files kept on upgrade on the kept chain).
// Records written before the kept chain existed kept owned files, which are
// user data, among the files; they lack it, and the chains that came with
// the kept chain (kept, links, registry).
constexpr char kRecordFormName[] = "form";
constexpr char kRecordForm[] = "2";

// An upgrade: what the installed version recorded in the chains that
// follow the version (files, shortcuts, registry values and keys,
// directories) and this one does not install goes, now that this version's
// files are in place; the chains are emptied, to be written anew. Owned
// files and folders, files kept on upgrade and the folders the runs created
// stay on their chains. A record of the older form, with files on its files
// chain and none of the values above, cannot tell its owned files from the
// others: its files and dirs chains stay whole (this version's are put in
// front), so nothing of it goes before the uninstall, and it is not marked,
// so no later upgrade prunes them either. The form is asked again before the
// directories: by then the newer form's record says so itself.
void PruneDropped(StepList& steps, const Registration& r) {
  Walk how;
  how.keep_key = r.list_key + kInstalledNowKey;
  auto prune = [&](const Chain& chain, const StepList& remove, const Walk& walk) {
    WalkChain(steps, r, chain, remove, walk);
    steps.push_back(DeleteValue(r, r.list_key, chain.head));
  };
  // Steps of each chain of the installed files that run only for a record
  // of the newer form (the pass's name makes the labels).
  auto if_files_form = [&](const std::string& pass, auto&& part) {
    const std::string files_form = ":files-form-" + pass, older_form = ":older-form-" + pass;
    for (const char* name : {kRecordFormName, kKept.head, kLinks.head, kRegistry.head}) {
      steps.push_back(ReadString(kMarkSlot, r, r.list_key, name));
      steps.push_back(Make(OP_COMPARE_TEXT, {Text("$8"), Word(-1), Word(0), Label(files_form)}));
    }
    steps.push_back(ReadString(kMarkSlot, r, r.list_key, kFiles.head));
    steps.push_back(Make(OP_COMPARE_TEXT, {Text("$8"), Word(-1), Word(0), Label(older_form)}));
    const size_t first = steps.size();
    part();
    steps[first].label = files_form;
    steps.push_back(Nothing(older_form));
  };
  if_files_form("files", [&] {
    prune(kFiles, {Make(OP_DELETE_FILES, {Text("$OUTDIR"), Word(1), Word(1)})}, how);
    steps.push_back(WriteString(r, r.list_key, kRecordFormName, kRecordForm));
  });
  prune(kLinks, {Make(OP_DELETE_FILES, {Text("$OUTDIR"), Word(0), Word(1)})}, how);
  Walk by_node = how;
  by_node.by_node = true;
  prune(kRegistry, RegistryRemoval(r), by_node);
  // After the shortcuts: a dropped shortcut's folder is among the directories.
  if_files_form("dirs", [&] { prune(kDirs, {Make(OP_REMOVE_DIR, {Text("$OUTDIR"), Word(0), Word(1)})}, how); });
  steps.push_back(Make(OP_DELETE_REG, {Word(r.root), Text(*how.keep_key), Word(-1), Word(0)}));
}

// Every folder the run created, parents of the install directory included
// (a /dir= of C:\Tools\App that made C:\Tools), as nodes named by their
// paths ("c" and the path) in front of the chain, each once: taken oldest
// first, so that the chain holds the deepest first. A folder that was there
// before the run is never among them.
void RecordCreatedFolders(StepList& steps, const Registration& r) {
  const std::string node = std::string(1, kCreated.letter) + "$OUTDIR";
  steps.push_back(Make(OP_SET_VAR, {Word(kOutDirSlot), Text(""), Word(0), Word(1)}, ":take-created"));
  steps.push_back(Make(OP_COMPARE_TEXT, {Text("$OUTDIR"), Word(-1), Label(":created-done"), Word(0)}));
  steps.push_back(ReadString(kScratchSlot, r, r.list_key, node));
  steps.push_back(Make(OP_COMPARE_TEXT, {Text("$9"), Word(-1), Word(0), Label(":take-created")}));
  steps.push_back(ReadString(kScratchSlot, r, r.list_key, kCreated.head));
  steps.push_back(WriteString(r, r.list_key, node + ">", "$9"));
  steps.push_back(WriteString(r, r.list_key, node, "$OUTDIR"));
  steps.push_back(WriteString(r, r.list_key, kCreated.head, node));
  steps.push_back(Make(OP_JUMP, {Label(":take-created")}));
  steps.push_back(Nothing(":created-done"));
}

int32_t Kilobytes(uint64_t bytes) {
  uint64_t kb = (bytes + 1023) / 1024;
  return kb > INT32_MAX ? INT32_MAX : static_cast<int32_t>(kb);
}

// EstimatedSize: what the always-installed sections hold, plus each optional
// one whose first file is there, told apart by a tree of file tests for up to
// four optional sections (with more, all of them count).
void SizeSteps(StepList& steps, const Registration& r, const std::vector<InstalledSection>& sections) {
  uint64_t base = 0;
  std::vector<const InstalledSection*> probes;
  for (const InstalledSection& s : sections) {
    if (s.always || s.state.probe.empty()) {
      base += s.state.installed_bytes;
    } else {
      probes.push_back(&s);
    }
  }
  auto write = [&](uint64_t bytes, const std::string& label) {
    return Make(OP_WRITE_REG_VALUE, {Word(r.root), Text(r.key), Text("EstimatedSize"), Word(Kilobytes(bytes)), Word(2)},
                label);
  };
  if (probes.size() > kMaxSizeProbes) {
    for (const InstalledSection* p : probes) base += p->state.installed_bytes;
    probes.clear();
  }
  const size_t k = probes.size();
  auto node = [](size_t level, size_t mask) { return ":size" + std::to_string(level) + "-" + std::to_string(mask); };
  for (size_t level = 0; level < k; ++level) {
    for (size_t mask = 0; mask < (size_t{1} << level); ++mask) {
      steps.push_back(Make(OP_IF_FILE_EXISTS,
                           {Text(probes[level]->state.probe), Label(node(level + 1, mask | size_t{1} << level)),
                            Label(node(level + 1, mask))},
                           level == 0 ? "" : node(level, mask)));
    }
  }
  for (size_t mask = 0; mask < (size_t{1} << k); ++mask) {
    uint64_t bytes = base;
    for (size_t i = 0; i < k; ++i) {
      if (mask & size_t{1} << i) bytes += probes[i]->state.installed_bytes;
    }
    steps.push_back(write(bytes, k == 0 ? "" : node(k, mask)));
    if (mask + 1 < (size_t{1} << k)) steps.push_back(Make(OP_JUMP, {Label(":size-end")}));
  }
  steps.push_back(Nothing(":size-end"));
}

}  // namespace

const char kRecordSubroutine[] = ":record-installed-files";

std::string CreationMarkName(const std::string& path) { return "new-" + Hex8(Fnv1a({path})); }

std::string EnvironmentMarkName(const std::string& key, const std::string& name, const std::string& part) {
  return "env-" + Hex8(Fnv1a({key, name, part}));
}

std::string Literal(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '$') out += '$';
  }
  return out;
}

std::optional<Registration> RegistrationOf(const Manifest& m) {
  if (!m.uninstaller || !m.uninstaller->register_program) return std::nullopt;
  Registration r;
  r.root = m.product.scope == Product::Scope::kUser ? kHkcu : kHklm;
  r.key = std::string(kUninstallRoot) + "\\" + m.product.id;
  r.list_key = r.key + "\\Files";
  return r;
}

StepList RegistrationSteps(const Manifest& m, const Registration& r, const std::vector<InstalledSection>& sections,
                           Subroutine& recording) {
  recording.name = kRecordSubroutine;
  recording.steps.clear();
  // Each installed section's part: an optional one's only when its first
  // file is there.
  auto for_installed = [&](const std::string& pass, auto&& part) {
    for (size_t i = 0; i < sections.size(); ++i) {
      const InstalledSection& s = sections[i];
      std::string tag = pass + std::to_string(i);
      std::string skip = ":skip-" + tag;
      bool tested = !s.always && !s.state.probe.empty();
      size_t before = recording.steps.size();
      if (tested) recording.steps.push_back(Make(OP_IF_FILE_EXISTS, {Text(s.state.probe), Word(0), Label(skip)}));
      part(s.state, tag);
      if (recording.steps.size() == before + (tested ? 1 : 0)) {
        recording.steps.resize(before);
      } else if (tested) {
        recording.steps.push_back(Nothing(skip));
      }
    }
  };
  for_installed("mark", [&](const SectionState& s, const std::string&) { MarkInstalled(recording.steps, r, s); });
  PruneDropped(recording.steps, r);
  for_installed("", [&](const SectionState& s, const std::string& tag) {
    RecordChain(recording.steps, r, kFiles, s.files, tag, s);
    RecordChain(recording.steps, r, kKept, s.kept, tag, s);
    RecordChain(recording.steps, r, kFolders, s.folders, tag, s);
    RecordChain(recording.steps, r, kDirs, s.dirs, tag, s);
    RecordChain(recording.steps, r, kLinks, s.links, tag, s);
    RecordRegistry(recording.steps, r, s, tag);
  });
  RecordCreatedFolders(recording.steps, r);

  StepList steps;
  // Reading a node that is not there yet counts an error; the count the
  // components left is kept (as none or one).
  if (!recording.steps.empty()) {
    steps.push_back(Make(OP_IF_ERRORS, {Word(0), Label(":no-errors"), Word(0)}));
    steps.push_back(CallRange(kRecordSubroutine));
    steps.push_back(Make(OP_IF_ERRORS, {Word(0), Word(0), Word(1)}));
    steps.push_back(Make(OP_JUMP, {Label(":recorded")}));
    steps.push_back(CallRange(kRecordSubroutine));
    steps.back().label = ":no-errors";
    steps.push_back(Make(OP_IF_ERRORS, {Word(0), Word(0), Word(0)}));
    steps.push_back(Nothing(":recorded"));
  }
  const std::string uninstaller = "$INSTDIR\\" + m.uninstaller->file;
  const Product& p = m.product;
  steps.push_back(WriteString(r, r.key, "DisplayName", Literal(m.name)));
  if (!p.version_text.empty()) steps.push_back(WriteString(r, r.key, "DisplayVersion", Literal(p.version_text)));
  if (!p.publisher.empty()) steps.push_back(WriteString(r, r.key, "Publisher", Literal(p.publisher)));
  if (!p.url.empty()) steps.push_back(WriteString(r, r.key, "URLInfoAbout", Literal(p.url)));
  if (!p.support_url.empty()) steps.push_back(WriteString(r, r.key, "HelpLink", Literal(p.support_url)));
  steps.push_back(WriteString(r, r.key, "DisplayIcon", p.arp_icon.empty() ? uninstaller + ",0" : p.arp_icon));
  steps.push_back(WriteString(r, r.key, "InstallLocation", "$INSTDIR"));
  steps.push_back(WriteString(r, r.key, "UninstallString", "\"" + uninstaller + "\""));
  steps.push_back(WriteString(r, r.key, "QuietUninstallString", "\"" + uninstaller + "\" /silent"));
  for (const char* name : {"NoModify", "NoRepair"}) {
    steps.push_back(Make(OP_WRITE_REG_VALUE, {Word(r.root), Text(r.key), Text(name), Word(1), Word(2)}));
  }
  SizeSteps(steps, r, sections);
  return steps;
}

StepList StartSteps(const Manifest& m, const std::optional<Registration>& r, bool silent) {
  StepList steps;
  if (m.product.scope == Product::Scope::kUser && m.wizard.install_dir.empty()) {
    // No remembered directory: the user's own programs folder.
    steps.push_back(Make(OP_COMPARE_TEXT, {Text("$INSTDIR"), Word(-1), Word(0), Label(":dir-known")}));
    steps.push_back(
        Make(OP_READ_REG_STRING, {Word(kInstDirSlot), Word(kHkcu), Text(kShellFolders), Text("Local AppData")}));
    steps.push_back(Make(OP_SET_VAR, {Word(kInstDirSlot), Text("$INSTDIR\\Programs\\" + Literal(m.name)), Word(0)}));
    steps.push_back(Nothing(":dir-known"));
  }
  if (r && m.product.version) {
    // The installed uninstaller carries the version that installed it.
    const auto& v = *m.product.version;
    Step compare(OP_COMPARE_VERSIONS);
    compare.params[0] = Word(static_cast<int32_t>(static_cast<uint32_t>(v[2]) << 16 | v[3]));
    compare.params[1] = Operand::Text("$INSTDIR\\" + m.uninstaller->file, kVersionLiteral);
    compare.params[2] = Word(0);
    compare.params[3] = Label(":older");
    compare.params[4] = Word(static_cast<int32_t>(static_cast<uint32_t>(v[0]) << 16 | v[1]));
    steps.push_back(compare);
    steps.push_back(Make(OP_JUMP, {Label(":version-ok")}));
    std::string refusal = "A newer version of " + m.name + " is installed.";
    if (silent) {
      steps.push_back(Make(OP_ABORT, {Text(refusal)}, ":older"));
    } else {
      steps.push_back(
          Make(OP_MESSAGE_BOX,
               {Word(kYesNoWarning),
                Text("A newer version of " + Literal(m.name) + " is installed in $INSTDIR.\r\n\r\nInstall version " +
                     Literal(m.product.version_text) + " over it anyway?"),
                Word(kButtonYes), Label(":version-ok")},
               ":older"));
      steps.push_back(Make(OP_ABORT, {Text(refusal)}));
    }
    steps.push_back(Nothing(":version-ok"));
  }
  return steps;
}

StepList LeftoverSteps(const Registration& r) {
  StepList steps;
  // The record is read back from the registry, so its removals are guarded:
  // the stub refuses the system's places and whatever holds them.
  const Step delete_file = Make(OP_DELETE_FILES, {Text("$OUTDIR"), Word(1), Word(1)});
  const Step remove_empty = Make(OP_REMOVE_DIR, {Text("$OUTDIR"), Word(0), Word(1)});
  WalkChain(steps, r, kFiles, {delete_file});
  WalkChain(steps, r, kKept, {delete_file});
  WalkChain(steps, r, kLinks, {Make(OP_DELETE_FILES, {Text("$OUTDIR"), Word(0), Word(1)})});
  Walk marked;
  marked.unmarked = remove_empty;
  WalkChain(steps, r, kFolders, {Make(OP_REMOVE_DIR, {Text("$OUTDIR"), Word(1), Word(1)})}, marked);
  WalkChain(steps, r, kDirs, {remove_empty});
  WalkChain(steps, r, kCreated, {remove_empty});
  return steps;
}

StepList UnregisterSteps(const Manifest& m, const Registration& r) {
  StepList steps;
  steps.push_back(Make(OP_DELETE_REG, {Word(r.root), Text(r.key), Word(-1), Word(0)}));
  // Under HKCU the installer may have made the Uninstall key itself.
  if (m.product.scope == Product::Scope::kUser) {
    steps.push_back(Make(OP_DELETE_REG, {Word(r.root), Text(kUninstallRoot), Word(-1), Word(1)}));
  }
  return steps;
}

}  // namespace quolvera::tool
