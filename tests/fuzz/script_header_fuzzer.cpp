// The script header check over any bytes, as an installer's or an
// uninstaller's header: a header it accepts must keep every count, range and
// text the stub reads inside itself.
//
// Input: control byte (bit 0: uninstaller), then the header.
#include <memory>

#include "fuzz_support.h"
#include "script_header.h"

using namespace quolvera;

namespace {

// Reads go here, so that the compiler keeps them for the address checker.
volatile int64_t read_sink;

size_t Touch(const ScriptView& v, StringRef ref) { return std::strlen(StringAt(v, ref)); }

void CheckRange(const ScriptView& v, InstructionRange r) {
  if (r.first >= r.end) return;
  FUZZ_CHECK(IsRangeInside(v, r));
  FUZZ_CHECK(r.first >= 0 && r.end <= v.instruction_count);
  // The first and last instruction of a range are read.
  read_sink = v.instructions[r.first].opcode;
  read_sink = v.instructions[r.end - 1].opcode;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 0x7FFFFFFF) return 0;
  const bool uninstall = data[0] & 1;
  const size_t length = size - 1;
  // A copy of exactly the header's size, so that a read past it is caught.
  std::unique_ptr<uint8_t[]> header(new uint8_t[length ? length : 1]);
  if (length) std::memcpy(header.get(), data + 1, length);
  ScriptView v;
  if (LoadScriptView(header.get(), static_cast<int32_t>(length), uninstall, &v) != 0) return 0;

  const uint8_t* end = header.get() + length;
  FUZZ_CHECK(reinterpret_cast<const uint8_t*>(v.strings) + v.strings_length == end);
  FUZZ_CHECK(reinterpret_cast<const uint8_t*>(v.instructions + v.instruction_count) <=
             reinterpret_cast<const uint8_t*>(v.strings));
  size_t total = 0;
  if (v.uninstall) {
    total += Touch(v, v.uninstall->name) + Touch(v, v.uninstall->confirm_text);
    CheckRange(v, v.uninstall->body);
  } else {
    const InstallHeader& h = *v.install;
    for (StringRef r : {h.name, h.caption, h.directory_text, h.components_text, h.license_text, h.license_data,
                        h.default_install_dir, h.install_dir_key, h.install_dir_value, h.uninstaller_name}) {
      total += Touch(v, r);
    }
    for (int t = 0; t < kInstallTypeCount && h.install_type_names[t] >= 0; ++t) {
      total += Touch(v, h.install_type_names[t]);
    }
    for (InstructionRange r : {h.init_hook, h.success_hook, h.failure_hook, h.cancel_hook, h.verify_dir_hook}) {
      CheckRange(v, r);
    }
    for (int32_t i = 0; i < h.section_count; ++i) {
      total += Touch(v, v.sections[i].name);
      CheckRange(v, v.sections[i].body);
    }
  }
  // Instructions name texts by any of their words.
  for (int32_t i = 0; i < v.instruction_count; ++i) {
    for (int32_t p : v.instructions[i].params) total += Touch(v, p);
  }
  read_sink = static_cast<int64_t>(total);
  return 0;
}
