// state/, the layer above data/: the run's process-wide state (the own file
// and the block and text readers on it, the loaded header and tables, the
// variable slots, the error count, the caption and the parent window). May
// include data/ only.
//
// Process-wide state that start-up establishes for the whole run: the own
// executable, where its installer data begins, the loaded script header, and
// the readers of blocks and texts that go through them.
#pragma once

#include <windows.h>

#include "block_reader.h"
#include "format.h"
#include "own_texts.h"
#include "script_header.h"

namespace quolvera {

extern HINSTANCE ModuleInstance;
extern HANDLE OwnFile;             // open for the whole run; every block read uses it
extern int32_t DataHeaderOffset;   // also the size of the stub proper
extern int32_t data_base;          // DataHeaderOffset + 32; data offsets count from here
extern wchar_t EXEDIR[kTextSize];     // own directory, no trailing backslash

// The loaded script header, as LoadScriptView lays it out straight into
// this record (its memory is the block start-up allocated), reached through
// the names below: exactly one of the two header pointers is set. The
// headers and the sections are patched at run time (the chosen language's
// texts, the silent flag), so they are reached without const.
extern ScriptView LoadedScript;
inline InstallHeader*& InstallHeaderPtr = const_cast<InstallHeader*&>(LoadedScript.install);
inline UninstallHeader*& UninstallHeaderPtr = const_cast<UninstallHeader*&>(LoadedScript.uninstall);
inline Section*& SectionTable = const_cast<Section*&>(LoadedScript.sections);
inline const Instruction*& InstructionTable = LoadedScript.instructions;
inline const char*& StringBlockBase = LoadedScript.strings;
inline int32_t& InstructionCount = LoadedScript.instruction_count;  // bounds of the loaded tables, checked at load
inline int32_t& StringBlockLength = LoadedScript.strings_length;

// The block readers on OwnFile (see block_reader.h for the results).
int32_t ReadBlockToMemory(int32_t data_offset, void* buffer, int32_t size);
int32_t ExtractBlockToFile(int32_t data_offset, HANDLE file);

// The text of the loaded header's StringBlock that ref names; the empty text
// for negative references and those outside the block.
// The stored text of ref, in the installer's text form (8-bit).
const char* StringAt(StringRef ref);

// The code page of the stored texts for the whole run: CP_UTF8 for an
// installer in the UTF-8 form, CP_ACP (the system's ANSI code page, as the
// "A" functions of Windows read them) for any other.
extern UINT TextCodePage;

// A stored text in UTF-16 into output (capacity characters, at least 1): at
// most capacity - 1 of its bytes are read, so a longer text is cut. Returns
// the characters written before the NUL.
int TextToWide(wchar_t* output, const char* text, int capacity);

// The text of ref in UTF-16, cut at kDetailLineSize - 1 characters (a raw
// name is shown whole in its details line, as stored), in one of four
// buffers taken in turn: valid until the fourth call of it or Widened after
// this one.
const wchar_t* TextAt(StringRef ref);

// A UTF-16 text in the system's ANSI code page into ansi (size bytes; with
// 0 it is only checked); false when the code page lacks one of its
// characters. No best fit: a text that would come out as another one (Ł as
// L) counts as lacking.
bool TextToAnsi(const wchar_t* text, char* ansi, int size);

// Copies an ASCII text with its NUL into a wide one, each byte zero-extended
// to a character; returns output.
wchar_t* WidenAscii(wchar_t* output, const char* ascii);

// An ASCII text of the stub's own (kept in half the bytes of a UTF-16
// literal) in UTF-16, in the next of TextAt's buffers.
const wchar_t* Widened(const char* ascii);

// The chosen language (set by start-up from the language table, none
// without one): its own texts and its Windows language identifier
// ($LANGID), 1033 (English) without a table.
extern const StringRef* OwnTextRefs;
extern int32_t OwnTextRefCount;
extern int32_t ChosenLangId;
// A language to choose before the user's: an uninstaller's copy gets its
// launcher's, an uninstaller the one its installer ran in.
extern int32_t PreferredLangId;
extern int32_t RightToLeft;  // LANGUAGE_RTL of the chosen language
// The loaded header's language table (LoadScriptView checked it): none
// when LanguageCount is 0.
inline const uint8_t*& LanguageEntries = LoadedScript.language_entries;
inline int32_t& LanguageCount = LoadedScript.language_count;
inline int32_t& LanguageTextCount = LoadedScript.own_text_count;

// Chooses the language (/lang=, PreferredLangId, the user's display
// language, its primary language, else the first) and puts its texts in
// place. False when /lang= named none of the table's.
bool ChooseLanguage();

// The table's language index (0 to LanguageCount - 1).
const LanguageEntry* LanguageAt(int32_t index);

// Puts a language of the table in place: its own texts, its patches (which
// the language dialog's table has for every patched slot, so that one
// language can follow another) and its reading direction.
void TakeLanguage(const LanguageEntry* chosen);

// One of the runtime's own texts (own_texts.h) in the chosen language, or
// the built-in English one, in the next of TextAt's buffers.
const wchar_t* OwnText(int id);

// An own text's built-in English (kNoPrefix: empty), for the run log.
const char* EnglishText(int id);

// Appends text to output (capacity characters), cut to what fits.
void AppendWide(wchar_t* output, int capacity, const wchar_t* text);

// before, text and after into output (capacity characters): text is cut so
// that after still fits.
void Surround(wchar_t* output, int capacity, const wchar_t* before, const wchar_t* text, const wchar_t* after);

}  // namespace quolvera
