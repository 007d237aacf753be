// The instruction set's table and the names of the numbers its parameters take.
#include "instruction_set.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <vector>

namespace quolvera::script {
namespace {

using K = ParamKind;

// Describes the script language's instructions as constant tables and converts between the numbers
// stored in a script and the names people write. Each OpcodeDef ties an opcode to its name and
// parameter list; a parameter gives its slot in the instruction, its kind and, where it takes
// named numbers, the table of those names. Lookups scan the tables, and the first match wins. The
// parsers return nothing on bad input, while most of the naming functions fall back to a number
// for a value without a name, so a listing can show unknown values.
constexpr NamedValue kRootKeys[] = {
    {"HKCR", static_cast<int32_t>(0x80000000u)}, {"HKCU", static_cast<int32_t>(0x80000001u)},
    {"HKLM", static_cast<int32_t>(0x80000002u)}, {"HKU", static_cast<int32_t>(0x80000003u)},
    {"HKPD", static_cast<int32_t>(0x80000004u)}, {"HKCC", static_cast<int32_t>(0x80000005u)},
    {"HKDD", static_cast<int32_t>(0x80000006u)},
};
// Accepted when a root key is parsed, but not used for output: RootKeyName searches the short
// table, so HKEY_CURRENT_USER comes back as HKCU.
constexpr NamedValue kRootKeyLongNames[] = {
    {"HKEY_CLASSES_ROOT", static_cast<int32_t>(0x80000000u)},
    {"HKEY_CURRENT_USER", static_cast<int32_t>(0x80000001u)},
    {"HKEY_LOCAL_MACHINE", static_cast<int32_t>(0x80000002u)},
    {"HKEY_USERS", static_cast<int32_t>(0x80000003u)},
    {"HKEY_PERFORMANCE_DATA", static_cast<int32_t>(0x80000004u)},
    {"HKEY_CURRENT_CONFIG", static_cast<int32_t>(0x80000005u)},
    {"HKEY_DYN_DATA", static_cast<int32_t>(0x80000006u)},
};

constexpr NamedValue kOverwriteModes[] = {{"always", 0}, {"never", 1}, {"try", 2}, {"if-newer", 3}};
// The numbers are those of the Win32 SW_ constants, so they must not be renumbered.
constexpr NamedValue kShowCommands[] = {
    {"hidden", 0},      {"normal", 1},  {"minimized", 2}, {"maximized", 3},
    {"no-activate", 4}, {"show", 5},    {"minimize", 6},  {"minimized-no-activate", 7},
    {"show-na", 8},     {"restore", 9}, {"default", 10},
};
// A shortcut's show command: 0 leaves the link's own default.
constexpr NamedValue kShortcutShow[] = {{"default", 0}, {"normal", 1}, {"maximized", 3}, {"minimized", 7}};
constexpr NamedValue kFindWindowModes[] = {{"close-all", 0}, {"close", 1}, {"ask", 2}, {"test", 3}};
// These are the Win32 results of a message box, such as IDYES = 6, so a stored number can be
// compared with the button pressed.
constexpr NamedValue kButtons[] = {{"ok", 1},     {"cancel", 2}, {"abort", 3}, {"retry", 4},
                                   {"ignore", 5}, {"yes", 6},    {"no", 7}};
// The third number masks the field a style belongs to. The button set and the icon are numbers in
// their fields, not single bits: icon-warning (0x30) contains the bits of icon-error (0x10) and
// icon-question (0x20), and without the mask it would be listed as those two. The entries without
// a mask are single bits.
constexpr NamedValue kMessageBoxStyles[] = {
    {"ok", 0x0, 0xF},
    {"ok-cancel", 0x1, 0xF},
    {"abort-retry-ignore", 0x2, 0xF},
    {"yes-no-cancel", 0x3, 0xF},
    {"yes-no", 0x4, 0xF},
    {"retry-cancel", 0x5, 0xF},
    {"icon-error", 0x10, 0xF0},
    {"icon-question", 0x20, 0xF0},
    {"icon-warning", 0x30, 0xF0},
    {"icon-information", 0x40, 0xF0},
    {"default-button-2", 0x100, 0xF00},
    {"default-button-3", 0x200, 0xF00},
    {"system-modal", 0x1000, 0x3000},
    {"task-modal", 0x2000, 0x3000},
    {"set-foreground", 0x10000},
    {"topmost", 0x40000},
    {"right", 0x80000},
};
// Each Win32 file attribute is a bit of its own, so no masks are needed.
constexpr NamedValue kAttributes[] = {
    {"readonly", 0x1}, {"hidden", 0x2},      {"system", 0x4},     {"archive", 0x20},
    {"normal", 0x80},  {"temporary", 0x100}, {"offline", 0x1000}, {"not-content-indexed", 0x2000},
};
// The verifier relies on 3 here: for that kind it takes the data slot as a block offset.
constexpr NamedValue kRegKinds[] = {{"string", 1}, {"dword", 2}, {"binary", 3}};

constexpr ParamDef kJump[] = {{.name = "target", .slot = 0, .kind = K::kJump, .required = true}};
constexpr ParamDef kAddDetailLine[] = {{.name = "text", .slot = 0, .kind = K::kText}};
constexpr ParamDef kSetOutputDir[] = {
    {.name = "dir", .slot = 0, .kind = K::kText, .required = true, .path = PathUse::kPath}};
constexpr ParamDef kCreateDir[] = {
    {.name = "dir", .slot = 0, .kind = K::kText, .required = true, .path = PathUse::kPath}};
constexpr ParamDef kExtractFile[] = {
    {.name = "overwrite", .slot = 0, .kind = K::kChoice, .names = kOverwriteModes},
    {.name = "name", .slot = 1, .kind = K::kRawText, .path = PathUse::kPath},  // default: the source's file name
    {.name = "source", .slot = 2, .kind = K::kSourceFile, .required = true},
    {.name = "file_time", .slot = 3, .kind = K::kFileTime},
};
constexpr ParamDef kRunProcess[] = {
    {.name = "command", .slot = 0, .kind = K::kText, .required = true},
    {.name = "wait", .slot = 1, .kind = K::kFlag},
    {.name = "as_desktop_user", .slot = 2, .kind = K::kFlag, .presence = Presence::kWhenSet},
    // The completed page's check box text, when this is [wizard] run_after's instruction.
    {.name = "offer", .slot = 3, .kind = K::kOptionalText, .presence = Presence::kWhenSet},
};
constexpr ParamDef kShellOpen[] = {
    {.name = "verb", .slot = 0, .kind = K::kText},
    {.name = "file", .slot = 1, .kind = K::kText, .required = true},
    {.name = "parameters", .slot = 2, .kind = K::kText},
    {.name = "show", .slot = 3, .kind = K::kChoice, .default_value = 1, .names = kShowCommands},
};
constexpr ParamDef kWriteRegValue[] = {
    {.name = "root", .slot = 0, .kind = K::kRootKey, .required = true},
    {.name = "key", .slot = 1, .kind = K::kText, .required = true},
    {.name = "name", .slot = 2, .kind = K::kText},  // empty: the key's default value
    {.name = "data", .slot = 3, .kind = K::kRegData, .required = true},
    {.name = "kind", .slot = 4, .kind = K::kChoice, .names = kRegKinds},  // default: from the data's type
};
constexpr ParamDef kDeleteReg[] = {
    {.name = "root", .slot = 0, .kind = K::kRootKey, .required = true},
    {.name = "key", .slot = 1, .kind = K::kText, .required = true},
    {.name = "name", .slot = 2, .kind = K::kOptionalText},  // absent: delete the key
    {.name = "only_if_no_subkeys", .slot = 3, .kind = K::kFlag},
};
constexpr ParamDef kWriteIni[] = {
    {.name = "section", .slot = 0, .kind = K::kText, .required = true},
    {.name = "key", .slot = 1, .kind = K::kOptionalText},    // absent: delete the section
    {.name = "value", .slot = 2, .kind = K::kOptionalText},  // absent: delete the key
    {.name = "file", .slot = 3, .kind = K::kText, .required = true, .path = PathUse::kPath},
};
constexpr ParamDef kCreateShortcut[] = {
    {.name = "path", .slot = 0, .kind = K::kText, .required = true, .path = PathUse::kPath},
    {.name = "target", .slot = 1, .kind = K::kText, .required = true, .path = PathUse::kPath},
    {.name = "arguments", .slot = 2, .kind = K::kText},
    {.name = "icon", .slot = 3, .kind = K::kText, .path = PathUse::kPath},
    {.name = "icon_index", .slot = 4, .kind = K::kNumber, .shift = 0, .width = 8},
    {.name = "show", .slot = 4, .kind = K::kChoice, .names = kShortcutShow, .shift = 8, .width = 8},
    {.name = "hotkey", .slot = 4, .kind = K::kHotkey, .shift = 16, .width = 16},
};
constexpr ParamDef kDeleteFiles[] = {
    {.name = "path", .slot = 0, .kind = K::kText, .required = true, .path = PathUse::kPattern},
    {.name = "reboot", .slot = 1, .kind = K::kFlag},
    // No pattern over a place of the system (the uninstall record's deletions).
    {.name = "guarded", .slot = 2, .kind = K::kFlag, .presence = Presence::kWhenSet},
};
constexpr ParamDef kFindWindow[] = {
    {.name = "mode", .slot = 0, .kind = K::kChoice, .required = true, .names = kFindWindowModes},
    {.name = "window", .slot = 1, .kind = K::kRawText, .required = true},
    {.name = "message", .slot = 2, .kind = K::kText},
    {.name = "by_title", .slot = 3, .kind = K::kFlag},
    {.name = "jump", .slot = 4, .kind = K::kJump},
};
constexpr ParamDef kMessageBox[] = {
    {.name = "style", .slot = 0, .kind = K::kBits, .names = kMessageBoxStyles},
    {.name = "text", .slot = 1, .kind = K::kText, .required = true},
    {.name = "button", .slot = 2, .kind = K::kChoice, .names = kButtons},
    {.name = "jump", .slot = 3, .kind = K::kJump},
};
constexpr ParamDef kRemoveDir[] = {
    {.name = "dir", .slot = 0, .kind = K::kText, .required = true, .path = PathUse::kPath},
    {.name = "recursive", .slot = 1, .kind = K::kFlag},
    // Never a place of the system, nor a link's target (the uninstall record's removals).
    {.name = "guarded", .slot = 2, .kind = K::kFlag, .presence = Presence::kWhenSet},
};
constexpr ParamDef kCopyFiles[] = {
    {.name = "source", .slot = 0, .kind = K::kText, .required = true, .path = PathUse::kPattern},
    {.name = "destination", .slot = 1, .kind = K::kText, .required = true, .path = PathUse::kPath},
};
constexpr ParamDef kSleep[] = {{.name = "ms", .slot = 0, .kind = K::kNumber, .required = true}};
constexpr ParamDef kIfFileExists[] = {
    {.name = "path", .slot = 0, .kind = K::kText, .required = true, .path = PathUse::kPattern},
    {.name = "if_exists", .slot = 1, .kind = K::kJump},
    {.name = "if_missing", .slot = 2, .kind = K::kJump},
};
constexpr ParamDef kRename[] = {
    {.name = "from", .slot = 0, .kind = K::kText, .required = true, .path = PathUse::kPath},
    {.name = "to", .slot = 1, .kind = K::kText, .required = true, .path = PathUse::kPath},
    {.name = "reboot", .slot = 2, .kind = K::kFlag},
};
constexpr ParamDef kSetAttributes[] = {
    {.name = "path", .slot = 0, .kind = K::kText, .required = true, .path = PathUse::kPattern},
    {.name = "attributes", .slot = 1, .kind = K::kBits, .required = true, .names = kAttributes},
};
constexpr ParamDef kAbort[] = {{.name = "text", .slot = 0, .kind = K::kRawText}};
constexpr ParamDef kSetDetailsView[] = {{.name = "show", .slot = 0, .kind = K::kFlag, .required = true}};
constexpr ParamDef kIfErrors[] = {
    {.name = "if_errors", .slot = 0, .kind = K::kJump},
    {.name = "if_none", .slot = 1, .kind = K::kJump},
    {.name = "new_count", .slot = 2, .kind = K::kNumber},
};
constexpr ParamDef kSetVar[] = {
    {.name = "var", .slot = 0, .kind = K::kVariable, .required = true},
    {.name = "text", .slot = 1, .kind = K::kText},
    {.name = "max_length", .slot = 2, .kind = K::kNumber},
    {.name = "created_dir", .slot = 3, .kind = K::kFlag},
};
constexpr ParamDef kReadRegString[] = {
    {.name = "var", .slot = 0, .kind = K::kVariable, .required = true},
    {.name = "root", .slot = 1, .kind = K::kRootKey, .required = true},
    {.name = "key", .slot = 2, .kind = K::kText, .required = true},
    {.name = "name", .slot = 3, .kind = K::kText},
};
constexpr ParamDef kReadIni[] = {
    {.name = "var", .slot = 0, .kind = K::kVariable, .required = true},
    {.name = "section", .slot = 1, .kind = K::kText, .required = true},
    {.name = "key", .slot = 2, .kind = K::kText, .required = true},
    {.name = "file", .slot = 3, .kind = K::kText, .required = true, .path = PathUse::kPath},
};
constexpr ParamDef kCompareText[] = {
    {.name = "a", .slot = 0, .kind = K::kText},
    {.name = "b", .slot = 1, .kind = K::kText},
    {.name = "if_equal", .slot = 2, .kind = K::kJump},
    {.name = "if_different", .slot = 3, .kind = K::kJump},
};
constexpr ParamDef kCallRange[] = {{.name = "subroutine", .slot = 0, .kind = K::kSubroutine, .required = true}};
constexpr ParamDef kGetModulePath[] = {
    {.name = "var", .slot = 0, .kind = K::kVariable, .required = true},
    {.name = "module", .slot = 1, .kind = K::kText, .required = true, .path = PathUse::kPath},
};
constexpr ParamDef kCompareVersions[] = {
    {.name = "file_a",
     .slot = 0,
     .kind = K::kText,
     .presence = Presence::kWhenNotLiteral,
     .group = 1,
     .path = PathUse::kPath},
    {.name = "version_a", .slot = 0, .kind = K::kVersion, .presence = Presence::kWhenLiteral, .group = 1},
    {.name = "file_b", .slot = 1, .kind = K::kText, .required = true, .width = 31, .path = PathUse::kPath},
    {.name = "if_newer", .slot = 2, .kind = K::kJump},
    {.name = "if_older", .slot = 3, .kind = K::kJump},
};
constexpr ParamDef kCompareFileTimes[] = {
    {.name = "file_a",
     .slot = 0,
     .kind = K::kText,
     .presence = Presence::kWhenNotLiteral,
     .group = 1,
     .path = PathUse::kPath},
    {.name = "time_a", .slot = 0, .kind = K::kTimeLiteral, .presence = Presence::kWhenLiteral, .group = 1},
    {.name = "file_b", .slot = 1, .kind = K::kText, .required = true, .width = 31, .path = PathUse::kPath},
    {.name = "if_newer", .slot = 2, .kind = K::kJump},
    {.name = "if_older", .slot = 3, .kind = K::kJump},
};

constexpr NamedValue kEnvironmentActions[] = {
    {"append", kEnvironmentAppend},
    {"prepend", kEnvironmentPrepend},
    {"set", kEnvironmentSet},
    {"remove", kEnvironmentRemove},
};
constexpr ParamDef kChangeEnvironment[] = {
    {.name = "root", .slot = 0, .kind = K::kRootKey, .required = true},
    {.name = "key", .slot = 1, .kind = K::kText, .required = true},
    {.name = "name", .slot = 2, .kind = K::kText, .required = true},
    {.name = "part", .slot = 3, .kind = K::kText, .required = true},
    {.name = "action", .slot = 4, .kind = K::kChoice, .names = kEnvironmentActions},
};

constexpr OpcodeDef kInstructionSet[] = {
    {OP_JUMP, "jump", kJump},
    {OP_ADD_DETAIL_LINE, "add_detail_line", kAddDetailLine},
    {OP_SET_OUTPUT_DIR, "set_output_dir", kSetOutputDir},
    {OP_CREATE_DIR, "create_dir", kCreateDir},
    {OP_EXTRACT_FILE, "extract_file", kExtractFile},
    {OP_RUN_PROCESS, "run_process", kRunProcess},
    {OP_SHELL_OPEN, "shell_open", kShellOpen},
    {OP_WRITE_REG_VALUE, "write_reg_value", kWriteRegValue},
    {OP_DELETE_REG, "delete_reg", kDeleteReg},
    {OP_WRITE_INI, "write_ini", kWriteIni},
    {OP_CREATE_SHORTCUT, "create_shortcut", kCreateShortcut},
    {OP_DELETE_FILES, "delete_files", kDeleteFiles},
    {OP_FIND_WINDOW, "find_window", kFindWindow},
    {OP_MESSAGE_BOX, "message_box", kMessageBox},
    {OP_REMOVE_DIR, "remove_dir", kRemoveDir},
    {OP_COPY_FILES, "copy_files", kCopyFiles},
    {OP_SLEEP, "sleep", kSleep},
    {OP_BRING_TO_FRONT, "bring_to_front", {}},
    {OP_HIDE_WINDOW, "hide_window", {}},
    {OP_IF_FILE_EXISTS, "if_file_exists", kIfFileExists},
    {OP_RENAME, "rename", kRename},
    {OP_SET_ATTRIBUTES, "set_attributes", kSetAttributes},
    {OP_ABORT, "abort", kAbort},
    {OP_SET_DETAILS_VIEW, "set_details_view", kSetDetailsView},
    {OP_IF_ERRORS, "if_errors", kIfErrors},
    {OP_SET_VAR, "set_var", kSetVar},
    {OP_READ_REG_STRING, "read_reg_string", kReadRegString},
    {OP_READ_INI, "read_ini", kReadIni},
    {OP_COMPARE_TEXT, "compare_text", kCompareText},
    {OP_CALL_RANGE, "call_range", kCallRange},
    {OP_GET_MODULE_PATH, "get_module_path", kGetModulePath},
    {OP_COMPARE_VERSIONS, "compare_versions", kCompareVersions},
    {OP_COMPARE_FILE_TIMES, "compare_file_times", kCompareFileTimes},
    {OP_CHANGE_ENVIRONMENT, "change_environment", kChangeEnvironment},
    {OP_NOTIFY_ASSOCIATIONS, "notify_associations", {}},
};

// A name that another begins with comes after that one: the first that matches is the
// one the stub takes (PROGRAMFILES_X86 rather than PROGRAMFILES and "_X86").
// The names after QUICKLAUNCH are those of the platform word, which every
// installer of this tool carries (docs/platform.md).
constexpr std::string_view kExpansionNames[] = {
    "PROGRAMFILES_X86",
    "PROGRAMFILES_X64",
    "PROGRAMFILES",
    "HWNDPARENT",
    "DESKTOP",
    "EXEDIR",
    "INSTDIR",
    "OUTDIR",
    "WINDIR",
    "SYSDIR",
    "TEMP",
    "STARTMENU",
    "SMPROGRAMS",
    "SMSTARTUP",
    "QUICKLAUNCH",
    "COMMONFILES_X86",
    "COMMONFILES_X64",
    "COMMONFILES",
    "USER_DESKTOP",
    "USER_STARTMENU",
    "USER_SMPROGRAMS",
    "USER_SMSTARTUP",
    "ALLUSERS_DESKTOP",
    "ALLUSERS_STARTMENU",
    "ALLUSERS_SMPROGRAMS",
    "ALLUSERS_SMSTARTUP",
};

// The casts are needed because std::tolower is undefined for negative values, which a plain char
// above 0x7F can have.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Refers to the short names alone; the table has static storage, so the span stays valid.
const std::span<const NamedValue> kRootKeyNames = kRootKeys;

std::span<const OpcodeDef> InstructionSet() { return kInstructionSet; }

// The case must match: "Jump" is not found. The pointer leads into the static table, so callers
// must not free it; it is null for an unknown name.
const OpcodeDef* FindOpcode(std::string_view name) {
  for (const OpcodeDef& op : kInstructionSet) {
    if (name == op.name) return &op;
  }
  return nullptr;
}

// Null for an opcode without a row, so a caller that decodes a script has to test the result.
const OpcodeDef* OpcodeDefFor(int32_t opcode) {
  for (const OpcodeDef& op : kInstructionSet) {
    if (op.opcode == opcode) return &op;
  }
  return nullptr;
}

// Tries the short names, then the long ones, without regard to case: "hklm" and
// "HKEY_LOCAL_MACHINE" both give 0x80000002.
std::optional<int32_t> ParseRootKey(std::string_view name) {
  for (const NamedValue& v : kRootKeys) {
    if (EqualsIgnoringCase(name, v.name)) return v.value;
  }
  for (const NamedValue& v : kRootKeyLongNames) {
    if (EqualsIgnoringCase(name, v.name)) return v.value;
  }
  return std::nullopt;
}

std::string RootKeyName(int32_t root) { return NameOfValue(kRootKeys, root); }

// Takes exactly one digit, so "$3" is slot 3 and "$10" is refused. The two directory names must be
// in capitals.
std::optional<int32_t> ParseVariable(std::string_view name) {
  if (name.size() == 2 && name[0] == '$' && name[1] >= '0' && name[1] <= '9') return name[1] - '0';
  if (name == "$INSTDIR") return kInstallDirSlot;
  if (name == "$OUTDIR") return kOutputDirSlot;
  return std::nullopt;
}

// The reverse of ParseVariable for the slots that have names. Another slot is shown as a bare
// number, which ParseVariable does not accept.
std::string VariableName(int32_t slot) {
  if (slot >= 0 && slot <= 9) return "$" + std::to_string(slot);
  if (slot == kInstallDirSlot) return "$INSTDIR";
  if (slot == kOutputDirSlot) return "$OUTDIR";
  return std::to_string(slot);
}

std::optional<int32_t> ValueOfName(std::span<const NamedValue> names, std::string_view name) {
  for (const NamedValue& v : names) {
    if (name == v.name) return v.value;
  }
  return std::nullopt;
}

// Without a name, values from 0 to 0xFFFF are written in decimal and the rest as eight hex digits:
// 300 gives "300", 65536 gives "0x00010000" and -1 gives "0xFFFFFFFF".
std::string NameOfValue(std::span<const NamedValue> names, int32_t value) {
  for (const NamedValue& v : names) {
    if (v.value == value) return v.name;
  }
  char text[16];
  std::snprintf(text, sizeof text, value < 0 || value > 0xFFFF ? "0x%08X" : "%d", static_cast<unsigned>(value));
  return text;
}

// Takes the named parts out of the value one by one and joins them with '|'. For the message box
// styles 0x34 gives "yes-no|icon-warning", and 0x4004 gives "yes-no|0x4000", as no entry names the
// last bit.
std::string NamesOfBits(std::span<const NamedValue> names, int32_t value) {
  std::string out;
  uint32_t left = static_cast<uint32_t>(value);
  for (const NamedValue& v : names) {
    // An entry without a mask is compared on its own bits.
    uint32_t mask = v.mask ? static_cast<uint32_t>(v.mask) : static_cast<uint32_t>(v.value);
    // Zero entries are skipped, or "ok" would be listed beside an icon whenever the button field
    // is 0.
    if (v.value == 0 || (left & mask) != static_cast<uint32_t>(v.value)) continue;
    if (!out.empty()) out += '|';
    out += v.name;
    // What is still set after the loop is what no entry named.
    left &= ~static_cast<uint32_t>(v.value);
  }
  if (left != 0 || out.empty()) {
    // Nothing named: a zero value has the name of a zero entry if there is one.
    if (left == 0) {
      // So 0 reads "ok" for a message box but "0x0" for the attributes, which have no zero entry.
      for (const NamedValue& v : names) {
        if (v.value == 0) return v.name;
      }
    }
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", left);
    if (!out.empty()) out += '|';
    out += text;
  }
  return out;
}

namespace {

struct KeyName {
  const char* name;
  uint8_t vk;
};
// Windows virtual-key codes for keys that are neither letters, digits nor function keys. No name
// may start with F, because ParseHotkey takes such a text for a function key.
constexpr KeyName kKeyNames[] = {
    {"Space", 0x20},  {"PageUp", 0x21}, {"PageDown", 0x22}, {"End", 0x23},   {"Home", 0x24},
    {"Left", 0x25},   {"Up", 0x26},     {"Right", 0x27},    {"Down", 0x28},  {"Insert", 0x2D},
    {"Delete", 0x2E}, {"Pause", 0x13},  {"Tab", 0x09},      {"Enter", 0x0D}, {"Backspace", 0x08},
};
// The flags of a Windows hotkey word's high byte. HotkeyName writes the modifiers in this order.
constexpr struct {
  const char* name;
  uint8_t flag;
} kModifiers[] = {{"Shift", 0x01}, {"Ctrl", 0x02}, {"Alt", 0x04}, {"Ext", 0x08}};

}  // namespace

// Strips modifiers up to the last '+' and takes the rest as the key. The modifiers go into the
// high byte and the key code into the low one: Ctrl+Alt+K is (0x02 | 0x04) << 8 | 0x4B = 0x064B.
std::optional<uint16_t> ParseHotkey(std::string_view text) {
  uint8_t modifiers = 0;
  for (;;) {
    size_t plus = text.find('+');
    if (plus == std::string_view::npos) break;
    std::string_view part = text.substr(0, plus);
    bool found = false;
    for (const auto& m : kModifiers) {
      if (EqualsIgnoringCase(part, m.name)) {
        // Because the flags are joined with OR, the order of the modifiers does not matter and a
        // repeated one changes nothing.
        modifiers |= m.flag;
        found = true;
      }
    }
    // This also refuses an empty part, as in "Ctrl++".
    if (!found) return std::nullopt;
    text.remove_prefix(plus + 1);
  }
  uint8_t vk = 0;
  // Single characters come first, so "F" alone is the letter key and "F5" goes to the next branch.
  // Letters and digits have their upper-case ASCII code as key code.
  if (text.size() == 1 && std::isalnum(static_cast<unsigned char>(text[0]))) {
    vk = static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(text[0])));
  } else if (text.size() >= 2 && (text[0] == 'F' || text[0] == 'f')) {
    int n = 0;
    auto [end, ec] = std::from_chars(text.data() + 1, text.data() + text.size(), n);
    // The whole rest must be a number from 1 to 24, so "F0", "F25" and "F5x" are refused. F1 is
    // 0x70 and F24 is 0x87.
    if (ec != std::errc() || end != text.data() + text.size() || n < 1 || n > 24) return std::nullopt;
    vk = static_cast<uint8_t>(0x70 + n - 1);
  } else {
    for (const KeyName& k : kKeyNames) {
      if (EqualsIgnoringCase(text, k.name)) vk = k.vk;
    }
    // No key has code 0, so 0 can stand for "not found".
    if (vk == 0) return std::nullopt;
  }
  return static_cast<uint16_t>(modifiers << 8 | vk);
}

// Modifiers come out in table order, whatever order they were written in: "Alt+Ctrl+K" returns as
// "Ctrl+Alt+K".
std::string HotkeyName(uint16_t word) {
  std::string out;
  uint8_t modifiers = static_cast<uint8_t>(word >> 8), vk = static_cast<uint8_t>(word);
  for (const auto& m : kModifiers) {
    if (modifiers & m.flag) out += std::string(m.name) + "+";
  }
  if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z')) return out + static_cast<char>(vk);
  if (vk >= 0x70 && vk < 0x70 + 24) return out + "F" + std::to_string(vk - 0x70 + 1);
  for (const KeyName& k : kKeyNames) {
    if (k.vk == vk) return out + k.name;
  }
  char text[8];
  // A key code without a name is shown in hex, which ParseHotkey does not read back.
  std::snprintf(text, sizeof text, "0x%02X", vk);
  return out + text;
}

// Packs up to four numbers of 16 bits, the first one highest, so that packed versions compare as
// plain integers. Parts left out are 0: "1.2" gives 0x0001000200000000.
std::optional<uint64_t> ParseVersion(std::string_view text) {
  uint64_t parts[4] = {0, 0, 0, 0};
  int count = 0;
  while (count < 4) {
    size_t dot = text.find('.');
    std::string_view part = text.substr(0, dot);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    // A part must be all digits and fit its 16 bits; a larger one would spill into the part above
    // it when shifted.
    if (part.empty() || ec != std::errc() || end != part.data() + part.size() || value > 0xFFFF) {
      return std::nullopt;
    }
    parts[count++] = value;
    if (dot == std::string_view::npos) {
      // Marks the text as used up, so that the test after the loop does not take the last part for
      // a leftover.
      text = {};
      break;
    }
    text.remove_prefix(dot + 1);
  }
  // With a fifth number the loop stops after four and leaves it here: "1.2.3.4.5" still holds "5".
  if (!text.empty()) return std::nullopt;
  return parts[0] << 48 | parts[1] << 32 | parts[2] << 16 | parts[3];
}

std::string VersionName(uint64_t version) {
  return std::to_string(version >> 48) + "." + std::to_string((version >> 32) & 0xFFFF) + "." +
         std::to_string((version >> 16) & 0xFFFF) + "." + std::to_string(version & 0xFFFF);
}

// A FILETIME counts steps of 100 nanoseconds from the year 1601, hence 10000000 to the second.
// Nanoseconds below a full step are dropped: 150 adds one step.
uint64_t FiletimeFromUnix(int64_t seconds, int64_t nanoseconds) {
  return static_cast<uint64_t>((seconds + kUnixEpochInFiletimeSeconds) * 10000000 + nanoseconds / 100);
}

std::string FiletimeName(uint64_t filetime) {
  int64_t seconds = static_cast<int64_t>(filetime / 10000000) - kUnixEpochInFiletimeSeconds;
  int64_t fraction = static_cast<int64_t>(filetime % 10000000);
  time_t t = static_cast<time_t>(seconds);
  std::tm tm{};
#ifdef _WIN32
  gmtime_s(&tm, &t);  // Windows' argument order
#else
  gmtime_r(&t, &tm);
#endif
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = text;
  if (fraction) {
    char digits[16];
    std::snprintf(digits, sizeof digits, ".%07lld", static_cast<long long>(fraction));
    std::string f = digits;
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  return out + "Z";
}

std::span<const std::string_view> ExpansionNames() { return kExpansionNames; }

// Looks at each '$' in turn and returns a message for the first one that starts nothing known, or
// nothing when the text is fine.
std::optional<std::string> ExpansionProblem(std::string_view text) {
  for (size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '$') continue;
    ++at;
    if (at == text.size()) return "a '$' at the end of the text";
    // "$$" and "$0" to "$9" are complete after this one character. Moving past the second '$'
    // keeps it from being taken for the start of another name.
    if (text[at] == '$' || (text[at] >= '0' && text[at] <= '9')) continue;
    bool matched = false;
    for (std::string_view name : kExpansionNames) {
      // Compares just the length of the name, so text may follow directly, as in "$INSTDIRx".
      if (text.substr(at, name.size()) == name) {
        // One less than the name's length, because the loop's own step adds the last character.
        at += name.size() - 1;
        matched = true;
        break;
      }
    }
    if (!matched) {
      // Collects letters, digits and underscores so that the message shows the name as written:
      // "$FOO-x" is reported as $FOO.
      size_t end = at;
      while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) ++end;
      return "unknown name $" + std::string(text.substr(at, end - at)) + " (write $$ for a '$' of its own)";
    }
  }
  return std::nullopt;
}

}  // namespace quolvera::script
