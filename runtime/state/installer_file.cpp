// The own executable's installer data as the rest of the stub reads it.
#include "installer_file.h"

#include "file_io.h"
#include "script_header.h"
#include "static_base.h"
#include "switches.h"

namespace quolvera {

HINSTANCE ModuleInstance;
HANDLE OwnFile = INVALID_HANDLE_VALUE;
int32_t DataHeaderOffset;
int32_t data_base;
wchar_t EXEDIR[kTextSize];

ScriptView LoadedScript;
UINT TextCodePage = CP_ACP;

namespace {

// Both readers on OwnFile, through one source made where it is used (a
// global one would be initialised data, which takes room in the file). Not
// inlined: one copy of the source is smaller than one per reader.
__attribute__((noinline)) int32_t ReadOwnBlock(int32_t data_offset, void* buffer, int32_t size, HANDLE file,
                                               bool to_file) {
  Win32FileSource own_file(&OwnFile);
  BlockSource source = {&own_file, data_base, HeapAllocator};
  if (to_file) {
    Win32FileSink sink(file);
    return ExtractBlockToFile(source, data_offset, sink);
  }
  return ReadBlockToMemory(source, data_offset, buffer, size);
}

}  // namespace

int32_t ReadBlockToMemory(int32_t data_offset, void* buffer, int32_t size) {
  return ReadOwnBlock(data_offset, buffer, size, nullptr, false);
}

int32_t ExtractBlockToFile(int32_t data_offset, HANDLE file) {
  return ReadOwnBlock(data_offset, nullptr, 0, file, true);
}

const char* StringAt(StringRef ref) { return StringAt(StringBlockBase, StringBlockLength, ref); }

int TextToWide(wchar_t* output, const char* text, int capacity) {
  int length = lstrlenA(text);
  if (length > capacity - 1) length = capacity - 1;
  // An empty input fails the conversion, whose 0 then makes the empty text.
  length = MultiByteToWideChar(TextCodePage, 0, text, length, output, capacity - 1);
  output[length] = 0;
  return length;
}

bool TextToAnsi(const wchar_t* text, char* ansi, int size) {
  BOOL lost = FALSE;
  return WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text, -1, ansi, size, nullptr, &lost) > 0 && !lost;
}

wchar_t* WidenAscii(wchar_t* output, const char* ascii) {
  wchar_t* write = output;
  while ((*write++ = static_cast<unsigned char>(*ascii++)) != 0) {
  }
  return output;
}

namespace {
// Four buffers taken in turn and whose turn it is, in one object: the next
// buffer is reached from one register (StaticBase) instead of three
// absolute addresses.
template <int kSize>
struct TurnBuffers {
  unsigned turn;
  wchar_t buffers[4][kSize];
  wchar_t* Next() {
    TurnBuffers* const self = StaticBase(this);
    return self->buffers[++self->turn % 4];
  }
};
TurnBuffers<kDetailLineSize> TextBuffers;

wchar_t* NextTextBuffer() { return TextBuffers.Next(); }
}  // namespace

const wchar_t* TextAt(StringRef ref) {
  wchar_t* output = NextTextBuffer();
  TextToWide(output, StringAt(ref), kDetailLineSize);
  return output;
}

const wchar_t* Widened(const char* ascii) { return WidenAscii(NextTextBuffer(), ascii); }

const StringRef* OwnTextRefs;
int32_t OwnTextRefCount;
int32_t ChosenLangId = 0x409;  // English (United States) without a table
int32_t PreferredLangId;
int32_t RightToLeft;

namespace {
// The English texts one after the other, each with its NUL.
#define QUOLVERA_OWN_TEXT_ENGLISH(id, key, english) english "\0"
constexpr const char* kEnglishTexts = QUOLVERA_OWN_TEXTS(QUOLVERA_OWN_TEXT_ENGLISH);
#undef QUOLVERA_OWN_TEXT_ENGLISH
}  // namespace

// Buffers of their own, so that a text of TextAt's stays while own texts
// are put around it; an own text is cut at 1023 characters.
const wchar_t* OwnText(int id) {
  static TurnBuffers<kTextSize> buffers;
  wchar_t* output = buffers.Next();
  if (id < OwnTextRefCount && OwnTextRefs[id] >= 0) {
    TextToWide(output, StringAt(OwnTextRefs[id]), kTextSize);
    return output;
  }
  return WidenAscii(output, EnglishText(id));
}

__attribute__((noinline)) const char* EnglishText(int id) {
  const char* text = kEnglishTexts;
  for (int i = id; i > 0; --i) text += lstrlenA(text) + 1;
  return text;
}

}  // namespace quolvera

namespace quolvera {

void AppendWide(wchar_t* output, int capacity, const wchar_t* text) {
  const int length = lstrlenW(output);
  lstrcpynW(output + length, text, capacity - length);
}

void Surround(wchar_t* output, int capacity, const wchar_t* before, const wchar_t* text, const wchar_t* after) {
  lstrcpynW(output, before, capacity);
  const int length = lstrlenW(output);
  const int room = capacity - length - lstrlenW(after);
  if (room > 0) lstrcpynW(output + length, text, room);
  AppendWide(output, capacity, after);
}

}  // namespace quolvera

namespace quolvera {

const LanguageEntry* LanguageAt(int32_t index) {
  const uint8_t* at = LanguageEntries;
  for (; index > 0; --index) at += LanguageEntrySize(*reinterpret_cast<const LanguageEntry*>(at), LanguageTextCount);
  return reinterpret_cast<const LanguageEntry*>(at);
}

void TakeLanguage(const LanguageEntry* chosen) {
  ChosenLangId = chosen->lang_id;
  OwnTextRefs = reinterpret_cast<const StringRef*>(chosen + 1);
  OwnTextRefCount = LanguageTextCount;
  // The header was checked with every patch on a slot it has; an
  // uninstaller's are below kInstallTextSlots.
  StringRef* header = InstallHeaderPtr ? reinterpret_cast<StringRef*>(InstallHeaderPtr)
                                       : reinterpret_cast<StringRef*>(UninstallHeaderPtr);
  const LanguagePatch* patch = reinterpret_cast<const LanguagePatch*>(OwnTextRefs + LanguageTextCount);
  for (int32_t n = chosen->patch_count; n > 0; --n, ++patch) {
    const int32_t slot = patch->slot;
    *(slot < kInstallTextSlots ? header + slot : &SectionTable[slot - kInstallTextSlots].name) = patch->text;
  }
  // Every window made from here on without an owner reads right to left,
  // the frame included (user_interface.cpp), and with it its pages.
  RightToLeft = chosen->flags & LANGUAGE_RTL;
  // Also back to left to right, after the language dialog's choice.
  static_assert(LANGUAGE_RTL == LAYOUT_RTL);
  SetProcessDefaultLayout(RightToLeft);
}

// One pass over the table: each language scores by its best kind of match,
// and the first of the highest score wins (the first language without any).
bool ChooseLanguage() {
  if (!LanguageCount) return true;
  const wchar_t* asked = CommandLineSwitches.language;
  const int32_t user = GetUserDefaultUILanguage();
  const LanguageEntry* chosen = LanguageAt(0);
  int best = 0;
  for (int32_t i = 0; i < LanguageCount; ++i) {
    const LanguageEntry* entry = LanguageAt(i);
    const int32_t id = entry->lang_id;
    const int score = asked[0] && lstrcmpiW(asked, TextAt(entry->code)) == 0 ? 4
                      : id == PreferredLangId                                  ? 3
                      : id == user                                             ? 2
                                                                               : PRIMARYLANGID(id) == PRIMARYLANGID(user);
    if (score > best) {
      best = score;
      chosen = entry;
    }
  }
  TakeLanguage(chosen);
  return best == 4 || !asked[0];
}

}  // namespace quolvera
