// Declarative entries to steps.
#include "entries.h"

#include "solid_blocks.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "instruction_set.h"
#include "product_steps.h"
#include "step_making.h"

namespace quolvera::tool {
namespace {

using script::Operand;
using namespace steps;
using script::Step;

constexpr char kClasses[] = "Software\\Classes";

// The key's default value (the empty name), a text.
Step DefaultValue(int32_t root, const std::string& key, const std::string& text) {
  return Make(OP_WRITE_REG_VALUE, {Word(root), Text(key), KeptText(""), KeptText(text), Word(1)});
}

// The second word is 1 for everything the plan deletes except shortcuts, whose undo passes false.
Step DeleteFiles(const std::string& path, bool reboot) {
  return Make(OP_DELETE_FILES, {Text(path), Word(reboot ? 1 : 0)});
}

// delete_reg of a value: the empty name is the key's default value, which
// needs a negative reference other than -1 (-1 deletes the whole key).
Step DeleteRegValue(int32_t root, const std::string& key, const std::string& name) {
  // The last word is the flag that EntrySteps sets when a whole key may go only if it has no
  // subkeys; for a single value it stays 0.
  return Make(OP_DELETE_REG, {Word(root), Text(key), name.empty() ? Word(-2) : Text(name), Word(0)});
}

// A path without a backslash gives an empty parent, which AddDirectory drops and IsBelowARoot
// rejects, so callers need no check of their own.
std::string ParentOf(const std::string& path) {
  size_t slash = path.find_last_of('\\');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

// The size test keeps a lone "\" from becoming empty. "C:\" becomes "C:", which is how
// IsBelowARoot recognises a bare drive.
std::string WithoutFinalBackslash(std::string path) {
  while (path.size() > 1 && path.back() == '\\') path.pop_back();
  return path;
}

// A directory deeper than a bare place of the machine: "$PROGRAMFILES\App",
// "C:\Tools", but not "$SYSDIR" or "C:".
bool IsBelowARoot(const std::string& path) {
  // Trimming comes first so that "C:\" is judged as "C:", which has no backslash left and fails. A
  // path whose only backslash is its first character, such as "\App", fails too.
  std::string p = WithoutFinalBackslash(path);
  size_t slash = p.find_last_of('\\');
  return slash != std::string::npos && slash + 1 < p.size() && slash > 0;
}

// For comparisons only: the steps keep the spelling of the manifest. The cast to unsigned char
// matters because tolower is undefined for negative values, which bytes above 127 can be where
// char is signed.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Only the order of the results matters: "$INSTDIR" gives 0 and "$INSTDIR\data\img" gives 2, so a
// directory always counts higher than the one its path extends.
int Depth(const std::string& path) { return static_cast<int>(std::count(path.begin(), path.end(), '\\')); }

// The folders between a path's root and the path that its text names, deepest
// first: "$INSTDIR\a\b\c" gives "$INSTDIR\a\b" and "$INSTDIR\a",
// "$PROGRAMFILES\Vendor\App" gives "$PROGRAMFILES\Vendor". Creating the path
// creates those of them that are missing. A "." or ".." ends the list: above
// it the text names no folder of the product's.
std::vector<std::string> ParentsBelowTheRoot(const std::string& path) {
  std::vector<std::string> parents;
  for (std::string p = ParentOf(WithoutFinalBackslash(path)); IsBelowARoot(p); p = ParentOf(p)) {
    const std::string last = p.substr(p.find_last_of('\\') + 1);
    if (last == "." || last == "..") break;
    parents.push_back(p);
  }
  return parents;
}

}  // namespace

std::string JoinWindowsPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '\\' ? dir + name : dir + "\\" + name;
}

// Each directory is kept once, compared without case or final backslashes, with the spelling and
// position of its first mention. An explicit directory skips only the test for bare places; an
// empty path is dropped either way.
void UninstallPlan::AddDirectory(const std::string& path, bool recursive, bool explicit_dir) {
  std::string p = WithoutFinalBackslash(path);
  if (p.empty() || (!explicit_dir && !IsBelowARoot(p))) return;
  for (Directory& d : directories_) {
    if (Lower(d.path) == Lower(p)) {
      // Recursive removal wins whatever the order: a later plain mention does not take it back,
      // and a later recursive one upgrades the record.
      d.recursive = d.recursive || recursive;
      return;
    }
  }
  directories_.push_back({p, recursive});
}

script::StepList UninstallPlan::Steps(const Uninstaller& uninstaller) const {
  script::StepList steps = uninstaller.before;
  for (auto undo = undo_.rbegin(); undo != undo_.rend(); ++undo) steps.insert(steps.end(), undo->begin(), undo->end());
  steps.push_back(DeleteFiles(JoinWindowsPath("$INSTDIR", uninstaller.file), true));
  steps.insert(steps.end(), leftovers_.begin(), leftovers_.end());
  // Latest first, and every directory before the ones that hold it.
  std::vector<Directory> dirs(directories_.rbegin(), directories_.rend());
  std::stable_sort(dirs.begin(), dirs.end(),
                   [](const Directory& a, const Directory& b) { return Depth(a.path) > Depth(b.path); });
  for (const Directory& d : dirs) {
    if (skip_missing_) steps.push_back(Make(OP_IF_FILE_EXISTS, {Text(d.path), Word(0), Word(1)}));
    steps.push_back(Make(OP_REMOVE_DIR, {Text(d.path), Word(d.recursive && trees_ ? 1 : 0)}));
  }
  steps.insert(steps.end(), final_.begin(), final_.end());
  steps.insert(steps.end(), uninstaller.after.begin(), uninstaller.after.end());
  return steps;
}

script::StepList EntrySteps(const Entry& entry, UninstallPlan& plan, SectionState& section, bool solid_order) {
  script::StepList steps;
  auto made = [&](const std::string& dir) { section.directories.insert(Lower(WithoutFinalBackslash(dir))); };
  auto create_dir = [&](const std::string& dir) {
    if (section.directories.count(Lower(WithoutFinalBackslash(dir)))) return;
    steps.push_back(Make(OP_CREATE_DIR, {Text(dir)}));
    made(dir);
  };
  auto set_output_dir = [&](const std::string& dir) {
    steps.push_back(Make(OP_SET_OUTPUT_DIR, {Text(dir)}));
    made(dir);
  };
  // The folders that creating dir made go when they are empty, after dir.
  auto add_parents = [&](const std::string& dir) {
    for (const std::string& parent : ParentsBelowTheRoot(dir)) {
      plan.AddDirectory(parent, false, false);
      section.dirs.push_back(parent);
    }
  };
  if (const auto* files = std::get_if<FilesEntry>(&entry)) {
    set_output_dir(files->target);
    if (section.probe.empty() && !files->files.empty()) {
      section.probe = JoinWindowsPath(files->target, files->files.front().name);
    }
    for (const std::string& sub : files->subdirs) create_dir(JoinWindowsPath(files->target, sub));
    script::StepList undo;
    // All of them go into one output directory, so their order is free.
    std::vector<const SourceFile*> order;
    for (const SourceFile& f : files->files) order.push_back(&f);
    if (solid_order) {
      std::stable_sort(order.begin(), order.end(), [](const SourceFile* a, const SourceFile* b) {
        return SolidOrderKey(a->name) < SolidOrderKey(b->name);
      });
    }
    for (const SourceFile* file : order) {
      const SourceFile& f = *file;
      auto block = std::make_shared<script::BlockData>();
      block->path = f.disk_path;
      block->from_file = true;
      block->size = f.size;
      uint64_t time = files->time_rule == FileTimeRule::kSource  ? f.filetime
                      : files->time_rule == FileTimeRule::kFixed ? files->fixed_time
                                                                 : UINT64_MAX;
      steps.push_back(Make(OP_EXTRACT_FILE,
                           {Word(files->overwrite), Text(f.name), BlockOf(block),
                            Word(static_cast<int32_t>(time >> 32)), Word(static_cast<int32_t>(time & 0xFFFFFFFF))}));
      section.installed_bytes += f.size;
      undo.insert(undo.begin(), DeleteFiles(JoinWindowsPath(files->target, f.name), true));
    }
    if (!files->keep_on_uninstall) {
      plan.AddUndo(std::move(undo));
      for (const SourceFile& f : files->files) {
        (files->keep_on_upgrade ? section.kept : section.files).push_back(JoinWindowsPath(files->target, f.name));
      }
      plan.AddDirectory(files->target, false, files->target == "$INSTDIR");
      if (files->target != "$INSTDIR" && IsBelowARoot(files->target)) section.dirs.push_back(files->target);
      add_parents(files->target);
      for (const std::string& sub : files->subdirs) {
        plan.AddDirectory(JoinWindowsPath(files->target, sub), false, true);
        section.dirs.push_back(JoinWindowsPath(files->target, sub));
      }
    }
  } else if (const auto* dir = std::get_if<DirectoryEntry>(&entry)) {
    const bool recursive = dir->uninstall == DirectoryEntry::Uninstall::kRecursive;
    if (recursive && section.record_root) {
      // Only a folder this product creates may later go with everything in it.
      steps.push_back(Make(OP_IF_FILE_EXISTS, {Text(dir->path), Word(1), Word(0)}));
      steps.push_back(Make(OP_WRITE_REG_VALUE, {Word(section.record_root), Text(section.record_key),
                                                Text(CreationMarkName(dir->path)), KeptText("1"), Word(1)}));
      section.created_folders.insert(dir->path);
    }
    create_dir(dir->path);
    if (dir->uninstall != DirectoryEntry::Uninstall::kKeep) {
      plan.AddDirectory(dir->path, recursive, true);
      (recursive ? section.folders : section.dirs).push_back(dir->path);
      add_parents(dir->path);
    }
  } else if (const auto* reg = std::get_if<RegistryEntry>(&entry)) {
    Operand data = reg->kind == 1 ? KeptText(reg->text) : Word(reg->number);
    if (reg->kind == 3) {
      auto block = std::make_shared<script::BlockData>();
      block->bytes = reg->binary;
      block->size = reg->binary.size();
      data = BlockOf(block);
    }
    steps.push_back(
        Make(OP_WRITE_REG_VALUE, {Word(reg->root), Text(reg->key), Text(reg->name), data, Word(reg->kind)}));
    static constexpr char kModes[] = {'v', 'k', 'n'};
    if (reg->uninstall != RegistryEntry::Uninstall::kKeep) {
      section.registry.push_back({reg->root, reg->key, reg->name, kModes[static_cast<int>(reg->uninstall)]});
    }
    switch (reg->uninstall) {
      case RegistryEntry::Uninstall::kValue:
        plan.AddUndo({DeleteRegValue(reg->root, reg->key, reg->name)});
        break;
      case RegistryEntry::Uninstall::kKey:
      case RegistryEntry::Uninstall::kKeyIfNoSubkeys:
        plan.AddUndo({Make(OP_DELETE_REG, {Word(reg->root), Text(reg->key), Word(-1),
                                           Word(reg->uninstall == RegistryEntry::Uninstall::kKeyIfNoSubkeys)})});
        break;
      case RegistryEntry::Uninstall::kKeep:
        break;
    }
  } else if (const auto* ini = std::get_if<IniEntry>(&entry)) {
    steps.push_back(
        Make(OP_WRITE_INI, {Text(ini->section), KeptText(ini->key), KeptText(ini->value), Text(ini->file)}));
    switch (ini->uninstall) {
      case IniEntry::Uninstall::kKey:
        plan.AddUndo({Make(OP_WRITE_INI, {Text(ini->section), KeptText(ini->key), Word(-1), Text(ini->file)})});
        break;
      case IniEntry::Uninstall::kSection:
        plan.AddUndo({Make(OP_WRITE_INI, {Text(ini->section), Word(-1), Word(-1), Text(ini->file)})});
        break;
      case IniEntry::Uninstall::kFile:
        plan.AddUndo({DeleteFiles(ini->file, true)});
        section.files.push_back(ini->file);
        break;
      case IniEntry::Uninstall::kKeep:
        break;
    }
  } else if (const auto* link = std::get_if<ShortcutEntry>(&entry)) {
    if (!link->working_dir.empty()) set_output_dir(link->working_dir);
    std::string parent = ParentOf(link->path);
    // Saving a shortcut needs its folder; a new group under the Start menu is created first.
    if (link->create_parent && IsBelowARoot(parent)) create_dir(parent);
    steps.push_back(Make(OP_CREATE_SHORTCUT, {Text(link->path), Text(link->target), Text(link->arguments),
                                              Text(link->icon), Word(link->packed)}));
    if (!link->keep_on_uninstall) {
      plan.AddUndo({DeleteFiles(link->path, false)});
      section.links.push_back(link->path);
      plan.AddDirectory(parent, false, false);
      if (link->create_parent) {
        for (const std::string& folder : ParentsBelowTheRoot(parent)) plan.AddDirectory(folder, false, false);
        // The shortcut's own folder, so that a later version without it
        // removes the folder too when it is empty.
        if (IsBelowARoot(parent) && std::find(section.dirs.begin(), section.dirs.end(), parent) == section.dirs.end()) {
          section.dirs.push_back(parent);
          add_parents(parent);
        }
      }
    }
  } else if (const auto* owned = std::get_if<OwnedEntry>(&entry)) {
    // Nothing to install: the uninstall removes what the product made.
    if (owned->folder) {
      plan.AddDirectory(owned->path, true, true);
      section.folders.push_back(owned->path);
    } else {
      plan.AddUndo({DeleteFiles(owned->path, true)});
      section.kept.push_back(owned->path);
    }
  } else if (const auto* run = std::get_if<RunEntry>(&entry)) {
    if (!run->working_dir.empty()) set_output_dir(run->working_dir);
    steps.push_back(Make(OP_RUN_PROCESS, {Text(run->command), Word(run->wait ? 1 : 0)}));
  } else if (const auto* env = std::get_if<EnvironmentEntry>(&entry)) {
    auto change = [&](int32_t action) {
      return Make(OP_CHANGE_ENVIRONMENT,
                  {Word(env->root), Text(env->key), Text(env->name), Text(env->value), Word(action)});
    };
    steps.push_back(change(static_cast<int32_t>(env->action)));
    const Step remove = change(kEnvironmentRemove);
    if (env->action == EnvironmentEntry::Action::kSet) {
      // The value is the product's: the uninstall takes it out again (and
      // leaves what others added to it since).
      plan.AddUndo({remove});
    } else if (section.record_root) {
      // A part that was there already is not the product's: the stub passes
      // over the statement after the change, so only a part this product
      // added is stated in the record and removed by the uninstall.
      const std::string mark = EnvironmentMarkName(env->key, env->name, env->value);
      steps.push_back(Make(OP_WRITE_REG_VALUE, {Word(section.record_root), Text(section.record_key), Text(mark),
                                                KeptText("1"), Word(1)}));
      plan.AddUndo({Make(OP_READ_REG_STRING, {Word(kOutputDirSlot), Word(section.record_root),
                                              Text(section.record_key), Text(mark)}),
                    Make(OP_DELETE_REG, {Word(section.record_root), Text(section.record_key), Text(mark), Word(0)}),
                    Make(OP_COMPARE_TEXT, {Text("$OUTDIR"), Text("1"), Word(0), Word(1)}), remove});
    } else {
      // Without a record the uninstall cannot tell: it takes the part out.
      steps.push_back(Make(OP_JUMP, {Word(0)}));
      plan.AddUndo({remove});
    }
  } else if (const auto* type = std::get_if<FileTypeEntry>(&entry)) {
    const std::string ext = JoinWindowsPath(kClasses, type->extension);
    const std::string prog = JoinWindowsPath(kClasses, type->prog_id);
    const int32_t root = type->root;
    steps.push_back(DefaultValue(root, prog, type->description));
    if (!type->icon.empty()) steps.push_back(DefaultValue(root, prog + "\\DefaultIcon", type->icon));
    steps.push_back(DefaultValue(root, prog + "\\shell\\open\\command", type->open));
    steps.push_back(DefaultValue(root, ext, type->prog_id));
    steps.push_back(Make(OP_WRITE_REG_VALUE,
                         {Word(root), Text(ext + "\\OpenWithProgids"), Text(type->prog_id), KeptText(""), Word(1)}));
    steps.push_back(Make(OP_NOTIFY_ASSOCIATIONS, {}));
    // The program's class is the product's. The extension is another
    // program's again once that one has taken it over: then its value stays.
    plan.AddUndo({Make(OP_READ_REG_STRING, {Word(kOutputDirSlot), Word(root), Text(ext), Word(-2)}),
                  Make(OP_COMPARE_TEXT, {Text("$OUTDIR"), KeptText(type->prog_id), Word(0), Word(1)}),
                  DeleteRegValue(root, ext, ""), DeleteRegValue(root, ext + "\\OpenWithProgids", type->prog_id),
                  Make(OP_DELETE_REG, {Word(root), Text(prog), Word(-1), Word(0)}),
                  Make(OP_NOTIFY_ASSOCIATIONS, {})});
  } else if (const auto* protocol = std::get_if<ProtocolEntry>(&entry)) {
    const std::string key = JoinWindowsPath(kClasses, protocol->scheme);
    const int32_t root = protocol->root;
    steps.push_back(DefaultValue(root, key, protocol->description));
    steps.push_back(Make(OP_WRITE_REG_VALUE, {Word(root), Text(key), Text("URL Protocol"), KeptText(""), Word(1)}));
    if (!protocol->icon.empty()) steps.push_back(DefaultValue(root, key + "\\DefaultIcon", protocol->icon));
    steps.push_back(DefaultValue(root, key + "\\shell\\open\\command", protocol->command));
    steps.push_back(Make(OP_NOTIFY_ASSOCIATIONS, {}));
    // The scheme goes while its command is still the product's.
    plan.AddUndo({Make(OP_READ_REG_STRING, {Word(kOutputDirSlot), Word(root), Text(key + "\\shell\\open\\command"), Word(-2)}),
                  Make(OP_COMPARE_TEXT, {Text("$OUTDIR"), KeptText(protocol->command), Word(0), Word(1)}),
                  Make(OP_DELETE_REG, {Word(root), Text(key), Word(-1), Word(0)}), Make(OP_NOTIFY_ASSOCIATIONS, {})});
  } else if (const auto* step = std::get_if<script::Step>(&entry)) {
    steps.push_back(*step);
    if (step->opcode == OP_EXTRACT_FILE && step->params[2].block)
      section.installed_bytes += step->params[2].block->size;
    // A raw step may change the output directory or remove directories:
    // from here on nothing is taken to exist.
    if (step->opcode != OP_ADD_DETAIL_LINE) section.directories.clear();
  }
  return steps;
}

// Because undo lists run in reverse, the point at which this is called relative to EntrySteps
// decides when the value is deleted. An empty value name means the key's default value on both
// sides.
script::StepList RememberDirSteps(const RememberedDir& remember, UninstallPlan& plan) {
  plan.AddUndo({DeleteRegValue(remember.root, remember.key, remember.value)});
  return {Make(OP_WRITE_REG_VALUE,
               {Word(remember.root), Text(remember.key), Text(remember.value), Text("$INSTDIR"), Word(1)})};
}

}  // namespace quolvera::tool
