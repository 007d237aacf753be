// Laying out and checking a decompressed script header.
#include "script_header.h"

namespace quolvera {
namespace {

const char kEmptyText[1] = {0};

bool RefInside(int32_t strings_length, StringRef ref) { return ref < 0 || ref < strings_length; }

bool RangeInside(int32_t instruction_count, InstructionRange range) {
  if (range.first >= range.end) return true;
  return range.first >= 0 && range.end <= instruction_count;
}

// Sets the instruction table and StringBlock of view from the byte offset at
// which the instructions begin. False when the counts do not fit.
bool LayOut(ScriptView* view, int64_t instructions_at, int32_t instruction_count) {
  if (instruction_count < 0) return false;
  int64_t strings_at = instructions_at + static_cast<int64_t>(instruction_count) * sizeof(Instruction);
  if (strings_at > view->length) return false;
  view->instructions = reinterpret_cast<const Instruction*>(view->memory + instructions_at);
  view->instruction_count = instruction_count;
  view->strings = reinterpret_cast<const char*>(view->memory + strings_at);
  view->strings_length = static_cast<int32_t>(view->length - strings_at);
  // Every text must end inside the block.
  return view->strings_length == 0 || view->strings[view->strings_length - 1] == 0;
}

bool CheckInstallHeader(const ScriptView& view) {
  const InstallHeader& h = *view.install;
  const int32_t n = view.strings_length;
  const StringRef refs[] = {h.name,         h.caption,          h.directory_text,
                            h.components_text, h.license_text, h.license_data,
                            h.default_install_dir, h.install_dir_key, h.install_dir_value,
                            h.uninstaller_name};
  for (StringRef ref : refs) {
    if (!RefInside(n, ref)) return false;
  }
  // The install type list ends at the first empty name; later words are unread.
  for (StringRef ref : h.install_type_names) {
    if (ref < 0) break;
    if (!RefInside(n, ref)) return false;
  }
  const InstructionRange hooks[] = {h.init_hook, h.success_hook, h.failure_hook, h.cancel_hook,
                                    h.verify_dir_hook};
  for (InstructionRange hook : hooks) {
    if (!RangeInside(view.instruction_count, hook)) return false;
  }
  for (int32_t i = 0; i < h.section_count; ++i) {
    const Section& s = view.sections[i];
    if (!RefInside(n, s.name) || !RangeInside(view.instruction_count, s.body)) return false;
  }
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
    return 0;
  }
  if (length < static_cast<int32_t>(sizeof(InstallHeader))) return -1;
  view->install = reinterpret_cast<const InstallHeader*>(memory);
  const InstallHeader& h = *view->install;
  if (h.section_count < 0) return -1;
  int64_t instructions_at =
      static_cast<int64_t>(sizeof(InstallHeader)) + static_cast<int64_t>(h.section_count) * sizeof(Section);
  if (instructions_at > length) return -1;
  view->sections = reinterpret_cast<const Section*>(view->memory + sizeof(InstallHeader));
  if (!LayOut(view, instructions_at, h.instruction_count)) return -1;
  return CheckInstallHeader(*view) ? 0 : -1;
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
