// The declarative entries of a component as steps: what installs each entry,
// and what the uninstaller does to undo it. The uninstaller undoes the
// entries in reverse order, deletes itself, and then removes the directories
// the installer wrote into and the folders that creating them made, deepest
// first and only when they are empty (unless a directories entry asks for its
// whole tree to go).
#pragma once

#include <set>
#include <string>
#include <vector>

#include "manifest.h"
#include "step.h"

namespace quolvera::tool {

class UninstallPlan {
 public:
  void AddUndo(script::StepList steps) { undo_.push_back(std::move(steps)); }
  // Records a directory to remove. Bare system places ($SYSDIR, C:\) never
  // are, unless explicit (a directories entry, the install directory).
  void AddDirectory(const std::string& path, bool recursive, bool explicit_dir);

  // Steps that run after the uninstaller's own deletion and before the
  // directories are removed (what earlier versions left), and steps that run
  // after the directories (the product's registration).
  void AddLeftovers(script::StepList steps) { leftovers_.insert(leftovers_.end(), steps.begin(), steps.end()); }
  void AddFinal(script::StepList steps) { final_.insert(final_.end(), steps.begin(), steps.end()); }
  // Removes a directory only when it is there, so that one the leftovers
  // already removed is not named twice in the details.
  void SkipMissingDirectories() { skip_missing_ = true; }
  // With an uninstall record, a folder goes with everything in it only when
  // the record says this product created it (the leftovers do that); the
  // directories removed here go only when empty.
  void LeaveTreesToTheRecord() { trees_ = false; }

  // before, the undo steps in reverse, the uninstaller's own deletion, the
  // leftovers, the directories, the final steps, after.
  script::StepList Steps(const Uninstaller& uninstaller) const;

 private:
  struct Directory {
    std::string path;
    bool recursive;
  };
  std::vector<script::StepList> undo_;
  script::StepList leftovers_, final_;
  bool skip_missing_ = false;
  bool trees_ = true;
  std::vector<Directory> directories_;  // in the order they were first written into
};

// What the steps of one section have made so far: directories that need not
// be created again (set_output_dir creates its directory too).
struct SectionState {
  std::set<std::string> directories;  // lower case
  uint64_t installed_bytes = 0;       // the size of the files it installs
  // What its uninstall removes, for the product's list of installed files:
  // files, directories removed when empty, folders removed with everything in
  // them, shortcuts, and files that a later version leaves when it drops them
  // (owned files, files kept on upgrade).
  std::vector<std::string> files, dirs, folders, links, kept;
  // Registry values and keys its uninstall deletes; mode 'v' the value, 'k'
  // the key, 'n' the key unless it has subkeys.
  struct RegistryUndo {
    int32_t root;
    std::string key, name;
    char mode;
  };
  std::vector<RegistryUndo> registry;
  std::string probe;  // the first file it installs: there when the section was installed
  // The uninstall record's root and key (root 0: the product keeps none). A
  // folder that a directories entry creates with uninstall = "recursive"
  // leaves a mark there when it is not there yet; such folders, as written
  // in the manifest, are in created_folders.
  int32_t record_root = 0;
  std::string record_key;
  std::set<std::string> created_folders;
};

// The steps that install entry, adding its undoing to plan. With
// solid_order a files entry extracts its files in SolidOrderKey's order.
script::StepList EntrySteps(const Entry& entry, UninstallPlan& plan, SectionState& section, bool solid_order = false);

// Writes $INSTDIR into the remembered-directory value (and deletes it on uninstall).
script::StepList RememberDirSteps(const RememberedDir& remember, UninstallPlan& plan);

// "dir\name", without doubling a backslash that dir ends with.
std::string JoinWindowsPath(const std::string& dir, const std::string& name);

}  // namespace quolvera::tool
