// The steps that register the product with Windows and carry it from
// version to version: the Add/Remove Programs entry, the list of what every
// installed version put on the machine, the per-user install directory and
// the check against installing an older version over a newer one.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "entries.h"
#include "manifest.h"
#include "step.h"

namespace quolvera::tool {

// Where the product is registered: its Add/Remove Programs key, and below it
// the list of installed files.
struct Registration {
  int32_t root = 0;
  std::string key, list_key;
};

// The registration, when the manifest has an uninstaller that registers.
std::optional<Registration> RegistrationOf(const Manifest& m);

struct InstalledSection {
  bool always = false;  // installed whatever the user chooses
  SectionState state;
};

// The name of the generated subroutine that records the installed files.
extern const char kRecordSubroutine[];

// The body of the section that runs after every component: records the
// installed files (through the subroutine recording, filled in here), writes
// the entry's values with the size of what is installed.
script::StepList RegistrationSteps(const Manifest& m, const Registration& r,
                                   const std::vector<InstalledSection>& sections, Subroutine& recording);

// Steps that run first of all, before the publisher's init hook.
script::StepList StartSteps(const Manifest& m, const std::optional<Registration>& r, bool silent);

// The uninstaller's steps for what earlier versions recorded, and for the registration itself.
script::StepList LeftoverSteps(const Registration& r);
script::StepList UnregisterSteps(const Manifest& m, const Registration& r);

// The value a directories entry with uninstall = "recursive" writes below
// the record before it creates its folder, when the folder is not there yet:
// the recording then states that this product created it.
std::string CreationMarkName(const std::string& path);

// The value an environment entry that appends or prepends writes below the
// record when the part was not in the variable yet: only then does the
// uninstall take it out.
std::string EnvironmentMarkName(const std::string& key, const std::string& name, const std::string& part);

// A text stored as it is meant: every '$' doubled, so that expansion gives it back.
std::string Literal(const std::string& text);

}  // namespace quolvera::tool
