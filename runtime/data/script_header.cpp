// Laying out and checking a decompressed script header.
#include "script_header.h"

#include <stddef.h>
#include <string.h>

namespace quolvera {
namespace {

const char kEmptyText[1] = {0};

// strings_length is never negative, so a negative ref is below it too.
bool RefInside(int32_t strings_length, StringRef ref) { return ref < strings_length; }

bool RangeInside(int32_t instruction_count, InstructionRange range) {
  if (range.first >= range.end) return true;
  return range.first >= 0 && range.end <= instruction_count;
}

// Sets the instruction table and StringBlock of view from the byte offset at
// which the instructions begin (at most view->length). False when the counts
// do not fit.
bool LayOut(ScriptView* view, int32_t instructions_at, int32_t instruction_count) {
  const uint32_t room = static_cast<uint32_t>(view->length - instructions_at);
  if (instruction_count < 0 || static_cast<uint32_t>(instruction_count) > room / sizeof(Instruction)) return false;
  const int32_t strings_at = instructions_at + instruction_count * static_cast<int32_t>(sizeof(Instruction));
  view->instructions = reinterpret_cast<const Instruction*>(view->memory + instructions_at);
  view->instruction_count = instruction_count;
  view->strings = reinterpret_cast<const char*>(view->memory + strings_at);
  view->strings_length = view->length - strings_at;
  // Every text must end inside the block.
  return view->strings_length == 0 || view->strings[view->strings_length - 1] == 0;
}

// The InstallHeader's text references, by offset: a table rather than a copy
// of each word.
const uint8_t kInstallTextRefs[] = {
    offsetof(InstallHeader, name),           offsetof(InstallHeader, caption),
    offsetof(InstallHeader, directory_text), offsetof(InstallHeader, components_text),
    offsetof(InstallHeader, license_text),   offsetof(InstallHeader, license_data),
    offsetof(InstallHeader, default_install_dir), offsetof(InstallHeader, install_dir_key),
    offsetof(InstallHeader, install_dir_value),   offsetof(InstallHeader, uninstaller_name),
};

// The hooks follow each other, init_hook first.
constexpr int32_t kHookCount = 5;
static_assert(offsetof(InstallHeader, verify_dir_hook) ==
                  offsetof(InstallHeader, init_hook) + (kHookCount - 1) * sizeof(InstructionRange),
              "the hooks are one run of ranges");

int32_t WordAt(const uint8_t* bytes, int32_t offset) {
  int32_t word;
  memcpy(&word, bytes + offset, sizeof word);
  return word;
}

bool CheckInstallHeader(const ScriptView& view) {
  const InstallHeader& h = *view.install;
  const int32_t n = view.strings_length;
  for (uint8_t offset : kInstallTextRefs) {
    if (!RefInside(n, WordAt(view.memory, offset))) return false;
  }
  // The install type list ends at the first empty name; later words are unread.
  for (StringRef ref : h.install_type_names) {
    if (ref < 0) break;
    if (!RefInside(n, ref)) return false;
  }
  for (int32_t i = 0; i < kHookCount; ++i) {
    InstructionRange hook;
    memcpy(&hook, view.memory + offsetof(InstallHeader, init_hook) + i * sizeof hook, sizeof hook);
    if (!RangeInside(view.instruction_count, hook)) return false;
  }
  for (int32_t i = 0; i < h.section_count; ++i) {
    const Section& s = view.sections[i];
    if (!RefInside(n, s.name) || !RangeInside(view.instruction_count, s.body)) return false;
  }
  return true;
}

// Finds and checks the language table at the header's end. A header without
// the tag has none (true); a table that does not fit, or a patch of a slot
// the header does not have, makes the header unusable (false). Its texts are
// read through StringAt, which bounds them. The header's length and the
// table's are whole words, so every word lies aligned as the header does.
// platform is the header's platform word, slots the count of its text words
// that a patch may name.
bool CheckLanguageTable(ScriptView* view, int32_t platform, uint32_t slots) {
  if (!(TaggedPlatform(platform) & PLATFORM_LANGUAGE_TABLE)) return true;
  const uint32_t length = static_cast<uint32_t>(WordAt(view->memory, (view->length & ~3) - 4));
  if (((view->length | static_cast<int32_t>(length)) & 3) || length < 12 ||
      length > static_cast<uint32_t>(view->strings_length)) {
    return false;
  }
  // Counted in words from the table's start; the length word is word `last`.
  const int32_t* table = reinterpret_cast<const int32_t*>(view->memory + view->length - length);
  const uint32_t last = length / 4 - 1;
  const int32_t count = table[0];
  const uint32_t texts = static_cast<uint32_t>(table[1]);
  if (count <= 0 || count > kMaxLanguages || texts > last) return false;
  uint32_t at = 2;
  for (int32_t i = 0; i < count; ++i) {
    if (last - at < 5 + texts) return false;  // at <= last holds here
    const uint32_t patches = static_cast<uint32_t>(table[at + 4]);
    at += 5 + texts;
    if (patches > (last - at) / 2) return false;
    for (uint32_t p = 0; p < patches; ++p, at += 2) {
      if (static_cast<uint32_t>(table[at]) >= slots) return false;
    }
  }
  if (at != last) return false;
  view->language_entries = reinterpret_cast<const uint8_t*>(table + 2);
  view->language_count = count;
  view->own_text_count = static_cast<int32_t>(texts);
  return true;
}

}  // namespace

int32_t LoadScriptView(const void* memory, int32_t length, bool uninstall, ScriptView* view) {
  *view = ScriptView();
  view->memory = static_cast<const uint8_t*>(memory);
  view->length = length;
  if (uninstall) {
    if (length < static_cast<int32_t>(sizeof(UninstallHeader))) return -1;
    view->uninstall = reinterpret_cast<const UninstallHeader*>(memory);
    const UninstallHeader& h = *view->uninstall;
    if (!LayOut(view, sizeof(UninstallHeader), h.instruction_count)) return -1;
    const int32_t n = view->strings_length;
    if (!RefInside(n, h.name) || !RefInside(n, h.confirm_text)) return -1;
    if (!RangeInside(view->instruction_count, h.body)) return -1;
    return CheckLanguageTable(view, h.platform, kUninstallTextSlots) ? 0 : -1;
  }
  if (length < static_cast<int32_t>(sizeof(InstallHeader))) return -1;
  view->install = reinterpret_cast<const InstallHeader*>(memory);
  const InstallHeader& h = *view->install;
  const uint32_t room = static_cast<uint32_t>(length) - sizeof(InstallHeader);
  if (h.section_count < 0 || static_cast<uint32_t>(h.section_count) > room / sizeof(Section)) return -1;
  const int32_t instructions_at =
      static_cast<int32_t>(sizeof(InstallHeader)) + h.section_count * static_cast<int32_t>(sizeof(Section));
  view->sections = reinterpret_cast<const Section*>(view->memory + sizeof(InstallHeader));
  if (!LayOut(view, instructions_at, h.instruction_count)) return -1;
  return CheckInstallHeader(*view) &&
                 CheckLanguageTable(view, h.platform, kInstallTextSlots + static_cast<uint32_t>(h.section_count))
             ? 0
             : -1;
}

const char* StringAt(const char* strings, int32_t strings_length, StringRef ref) {
  if (ref < 0 || ref >= strings_length) return kEmptyText;
  return strings + ref;
}

const char* StringAt(const ScriptView& view, StringRef ref) {
  return StringAt(view.strings, view.strings_length, ref);
}

bool IsRangeInside(const ScriptView& view, InstructionRange range) {
  return RangeInside(view.instruction_count, range);
}

}  // namespace quolvera
