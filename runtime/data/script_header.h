// The loaded script header: where its parts begin, the check that every count,
// range and text reference stays inside it, and the text reader.
#pragma once

#include <stdint.h>

#include "format.h"

namespace quolvera {

struct ScriptView {
  const uint8_t* memory;
  int32_t length;
  const InstallHeader* install;      // exactly one of install and uninstall is set
  const UninstallHeader* uninstall;
  const Section* sections;           // installer only
  const Instruction* instructions;
  int32_t instruction_count;
  const char* strings;               // the StringBlock
  int32_t strings_length;
  // The language table, when the header has one: language_count entries
  // from language_entries on, each with own_text_count texts.
  const uint8_t* language_entries;
  int32_t language_count;
  int32_t own_text_count;
};

// The bytes of a language entry with its texts and patches.
inline int32_t LanguageEntrySize(const LanguageEntry& entry, int32_t own_text_count) {
  return static_cast<int32_t>(sizeof(LanguageEntry)) + 4 * own_text_count +
         entry.patch_count * static_cast<int32_t>(sizeof(LanguagePatch));
}

// Lays out the header of length bytes at memory (an UninstallHeader when
// uninstall is set) and checks it: the counts must fit the length, every range
// stored in the header must lie inside the instruction table, every StringRef
// stored in the header must point into the StringBlock, and the StringBlock
// must end with a zero byte so that every text in it ends inside it. A
// language table must lie inside the header, with each patch on a text word
// and each text in the StringBlock.
// Returns 0 and fills view, or -1 when the header is not usable.
int32_t LoadScriptView(const void* memory, int32_t length, bool uninstall, ScriptView* view);

// The text a StringRef names. Negative references and references outside the
// StringBlock give the empty text.
const char* StringAt(const ScriptView& view, StringRef ref);
const char* StringAt(const char* strings, int32_t strings_length, StringRef ref);

// A range runs nothing when first >= end; otherwise it must lie inside the
// instruction table.
bool IsRangeInside(const ScriptView& view, InstructionRange range);

}  // namespace quolvera
