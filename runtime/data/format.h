// data/, the lowest layer of the runtime: portable records and their readers
// (this format, the block reader, the script header). Includes nothing from
// the other folders; the host tool and its tests build it too.
//
// The on-disk records of installer data and of the script header, their flag
// values and the instruction set's opcodes: the one description of the format
// that the stub, the writer, the inspector and the tests all include.
//
// Portable: standard C++ only, no <windows.h>. Every number is a little-endian
// 32-bit word (the stub and every host we build for are little-endian), signed
// unless stated otherwise; -1 means none (no block, no hook, the empty text).
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace quolvera {

// ---------------------------------------------------------------------------
// Installer data, appended to the stub (or to the uninstaller's copy of it):
//
//   0 .. DataHeaderOffset-1      the stub itself, padded to a multiple of 512
//   DataHeaderOffset, 32 bytes   DataHeader
//   data_base = +32              DataBlocks, one after another:
//                                  file contents and raw registry values,
//                                  UninstallerIcon, UninstallerData (right
//                                  behind the icon), the script header block
//   +total_length-4, 4 bytes     checksum word (DH_CHECKSUM only): adler32
//                                started from 0 over bytes 0 .. +total_length-5
//   after +total_length          ignored
// ---------------------------------------------------------------------------

constexpr int32_t kUnitSize = 512;  // the scan unit; DataHeaderOffset is a multiple of it

constexpr int32_t DH_CHECKSUM = 1;   // installer data ends with a checksum word
constexpr int32_t DH_UNINSTALL = 2;  // the script header is an UninstallHeader
constexpr int32_t DH_SILENT = 4;     // no verification window; forces `silent`
constexpr int32_t kDataHeaderFlagMask = DH_CHECKSUM | DH_UNINSTALL | DH_SILENT;
// An LZMA data set (docs/lzma.md): its compressed blocks are LZMA streams and
// its files lie in solid blocks. Only the LZMA stub accepts it, and it accepts
// nothing else; the zlib stub's rule above stays as it is.
constexpr int32_t DH_LZMA = 8;

constexpr uint32_t kSignatureWord = 0xDEADBEEF;

// A checksummed data set is at least this long, so that the checksum word lies
// a whole unit after the DataHeader's first byte.
constexpr int32_t kMinChecksumTotalLength = 516;

struct DataHeader {
  int32_t flags;
  uint32_t signature_word;
  uint32_t signature[3];  // the 12 signature bytes, compared as three words
  int32_t header_length;  // exact size of the decompressed script header
  int32_t header_offset;  // data offset of the script header's block
  int32_t total_length;   // DataHeader .. checksum word inclusive; never 0
};
static_assert(sizeof(DataHeader) == 32, "DataHeader is 32 bytes");
static_assert(offsetof(DataHeader, signature) == 8, "signature at 8");
static_assert(offsetof(DataHeader, header_length) == 20, "header_length at 20");
static_assert(offsetof(DataHeader, header_offset) == 24, "header_offset at 24");
static_assert(offsetof(DataHeader, total_length) == 28, "total_length at 28");

// A DataBlock is a length word followed by its payload. Bit 31 of the length
// word marks a zlib stream; bits 0-30 are the payload length.
constexpr uint32_t BLOCK_COMPRESSED = 0x80000000u;
constexpr uint32_t kBlockLengthMask = 0x7FFFFFFFu;

// In an LZMA data set (DH_LZMA) a compressed payload is an LZMA stream (5
// bytes of properties, the raw stream, its end mark), at most 2^30 - 1 bytes,
// and bits 31 and 30 together mark a solid reference, whose payload names a
// file's bytes inside a solid block.
constexpr uint32_t BLOCK_SOLID_REFERENCE = 0xC0000000u;
constexpr uint32_t kLzmaLengthMask = 0x3FFFFFFFu;

// A solid reference's fields. Its payload holds them as three numbers of 7
// bits a byte, the low bits first and bit 7 set on every byte but a number's
// last: block, offset, then size with its bit 31 (SOLID_X86) moved to bit 0
// (size << 1 | x86), 3 to 15 bytes in all, where three words took 12.
struct SolidReference {
  int32_t block;      // data offset of the solid block (a compressed DataBlock)
  uint32_t offset;    // where the file starts in the block's content
  uint32_t size;      // bits 0-30: the file's length; bit 31: SOLID_X86
};
constexpr int32_t kMaxSolidReferencePayload = 15;
// The file's bytes went through the x86 branch converter before compression,
// its positions counted from the file's first byte.
constexpr uint32_t SOLID_X86 = 0x80000000u;

// The fields of a solid reference's payload of `length` bytes; false when its
// numbers do not fill it exactly, or one takes more than five bytes.
bool DecodeSolidReference(const uint8_t* payload, int32_t length, SolidReference* reference);

// The uninstaller's icon: the image of a 32 x 32, 16-colour icon as stored in an
// icon resource (40-byte BITMAPINFOHEADER, 16 colours, 512-byte colour mask,
// 128-byte transparency mask).
constexpr int32_t kIconImageSize = 744;

// The checksum: zlib's adler32 started from 0 rather than 1.
constexpr uint32_t kChecksumStart = 0;

// Returns total_length when the 32 bytes form a DataHeader, otherwise 0.
// The signature is kept as bitwise complements so that the signature text
// never occurs in the stub's own bytes (which the scan would otherwise find).
// The LZMA stub (built with QUOLVERA_LZMA_DATA) asks for DH_LZMA in addition.
int32_t CheckDataHeader(const void* bytes32);
// The rule for LZMA data sets: DH_LZMA and nothing else outside
// kDataHeaderFlagMask. The tool tries both rules.
int32_t CheckLzmaDataHeader(const void* bytes32);

// ---------------------------------------------------------------------------
// The script header, the decompressed content of the header block:
//
//   installer:    InstallHeader (148) | Section x section_count (20 each)
//                 | Instruction x instruction_count (24 each) | StringBlock
//   uninstaller:  UninstallHeader (28)
//                 | Instruction x instruction_count (24 each) | StringBlock
//
// A StringRef is a byte offset into the StringBlock (negative: the empty text).
// ---------------------------------------------------------------------------

typedef int32_t StringRef;

struct InstructionRange {
  int32_t first;
  int32_t end;  // one past the last; first >= end runs nothing
};
static_assert(sizeof(InstructionRange) == 8, "InstructionRange is 2 words");

struct InstallHeader {
  StringRef name;                   // 0
  StringRef caption;                // 1
  StringRef directory_text;         // 2  empty: no directory page
  StringRef components_text;        // 3  empty: no components page
  StringRef license_text;           // 4  license page heading
  StringRef license_data;           // 5  license text
  StringRef default_install_dir;    // 6  expanded when used
  int32_t install_dir_root;         // 7  registry root of the remembered directory
  StringRef install_dir_key;        // 8
  StringRef install_dir_value;      // 9
  StringRef install_type_names[8];  // 10-17, the list ends at the first empty one
  int32_t hide_custom_type;         // 18
  int32_t section_count;            // 19
  int32_t instruction_count;        // 20
  StringRef uninstaller_name;       // 21
  int32_t uninstaller_icon_block;   // 22 data offset; -1: no uninstaller
  int32_t uninstaller_icon_offset;  // 23 file offset of the stub's icon image
  int32_t text_form;                // 24 kTextFormUtf8: UTF-8 texts; any other value: ANSI
  int32_t platform;                 // 25 kPlatformTag | machine | PLATFORM_ALL_USERS; untagged: x86, the user's folders
  InstructionRange init_hook;       // 26-27
  InstructionRange success_hook;    // 28-29
  InstructionRange failure_hook;    // 30-31
  InstructionRange cancel_hook;     // 32-33
  InstructionRange verify_dir_hook;  // 34-35
  uint8_t silent;                    // 36 byte 0
  uint8_t auto_advance;              // 36 byte 1
  int8_t details_mode;               // 36 byte 2: 0 button, 2 nothing, else list
  uint8_t skip_valid_dir_page;       // 36 byte 3
};
static_assert(sizeof(InstallHeader) == 148, "InstallHeader is 37 words");
static_assert(offsetof(InstallHeader, install_type_names) == 40, "word 10");
static_assert(offsetof(InstallHeader, hide_custom_type) == 72, "word 18");
static_assert(offsetof(InstallHeader, section_count) == 76, "word 19");
static_assert(offsetof(InstallHeader, instruction_count) == 80, "word 20");
static_assert(offsetof(InstallHeader, uninstaller_name) == 84, "word 21");
static_assert(offsetof(InstallHeader, uninstaller_icon_block) == 88, "word 22");
static_assert(offsetof(InstallHeader, uninstaller_icon_offset) == 92, "word 23");
static_assert(offsetof(InstallHeader, init_hook) == 104, "words 26-27");
static_assert(offsetof(InstallHeader, success_hook) == 112, "words 28-29");
static_assert(offsetof(InstallHeader, failure_hook) == 120, "words 30-31");
static_assert(offsetof(InstallHeader, cancel_hook) == 128, "words 32-33");
static_assert(offsetof(InstallHeader, verify_dir_hook) == 136, "words 34-35");
static_assert(offsetof(InstallHeader, silent) == 144, "word 36 byte 0");
static_assert(offsetof(InstallHeader, auto_advance) == 145, "word 36 byte 1");
static_assert(offsetof(InstallHeader, details_mode) == 146, "word 36 byte 2");
static_assert(offsetof(InstallHeader, skip_valid_dir_page) == 147, "word 36 byte 3");

constexpr int32_t kInstallTypeCount = 8;

// How the license page takes the license: pressing Next; choosing "I accept
// the terms" of two radio buttons (the other is "I do not accept"); or
// ticking that text as a check box. With a choice, Next is enabled only
// while the license is accepted.
constexpr int32_t kLicenseAcceptNext = 0;
constexpr int32_t kLicenseAcceptRadio = 1;
constexpr int32_t kLicenseAcceptCheckBox = 2;
constexpr int32_t kLicenseAcceptMask = 3;

constexpr uint32_t SECTION_SELECTED = 0x80000000u;

struct Section {
  StringRef name;  // empty: hidden, always installed; '-' first: a separator
  int32_t flags;   // SECTION_SELECTED, bit t: member of install type t
  InstructionRange body;
  int32_t required_kb;
};
static_assert(sizeof(Section) == 20, "Section is 5 words");
static_assert(offsetof(Section, body) == 8, "body at word 2");

struct Instruction {
  int32_t opcode;
  int32_t params[5];
};
static_assert(sizeof(Instruction) == 24, "Instruction is 6 words");

struct UninstallHeader {
  StringRef name;          // caption is "%s Uninstall"
  StringRef confirm_text;  // confirmation page text
  int32_t instruction_count;
  InstructionRange body;
  int32_t text_form;  // as InstallHeader's
  int32_t platform;   // as InstallHeader's
};
static_assert(sizeof(UninstallHeader) == 28, "UninstallHeader is 7 words");
static_assert(offsetof(UninstallHeader, body) == 12, "body at words 3-4");

// The texts' form (docs/text-form.md). The whole word is the tag, the bytes
// "UTF8": a builder that writes 0 or -1 into it, as into any word no one
// reads, gets the ANSI form its texts are in.
constexpr int32_t kTextFormUtf8 = 0x38465455;
static_assert(offsetof(InstallHeader, text_form) == 96, "InstallHeader's text form at word 24");
static_assert(offsetof(UninstallHeader, text_form) == 20, "UninstallHeader's text form at word 5");

// The product's platform (docs/platform.md): its machine and where its
// shortcuts go. The upper half of the word is the tag, the bytes "PQ" at
// its end; without it (a builder's 0 or -1 in a word no one reads) the word
// counts as 0: an x86 product whose $DESKTOP, $SMPROGRAMS, ... are the
// current user's folders, and none of the names this word brings in.
constexpr int32_t kPlatformTag = 0x51500000;
constexpr int32_t kPlatformTagMask = static_cast<int32_t>(0xFFFF0000u);
constexpr int32_t PLATFORM_MACHINE = 3;    // the field of the product's machine:
constexpr int32_t PLATFORM_X86 = 0;        //   runs everywhere, as 32-bit programs do
constexpr int32_t PLATFORM_X64 = 1;        //   64-bit Windows that runs x64 programs
constexpr int32_t PLATFORM_ARM64 = 2;      //   Windows on ARM64 only
constexpr int32_t PLATFORM_ALL_USERS = 4;  // $DESKTOP, $STARTMENU, $SMPROGRAMS, $SMSTARTUP: all users' folders
// The wizard's choices that share the tagged word (the uninstaller's copy
// of the word carries them too, and has no use for them).
constexpr int PLATFORM_LICENSE_SHIFT = 3;
constexpr int32_t PLATFORM_LICENSE_ACCEPT = 3 << PLATFORM_LICENSE_SHIFT;  // kLicenseAccept...
// Instruction 0 starts the program the completed page offers (a run_process
// whose parameter 3 is the check box's text).
constexpr int32_t PLATFORM_RUN_AFTER = 0x20;
constexpr int32_t PLATFORM_LANGUAGE_TABLE = 0x40;  // the script header ends with a language table
// With the table, an installer asks for the language before the wizard.
constexpr int32_t PLATFORM_ASK_LANGUAGE = 0x80;
static_assert(offsetof(InstallHeader, platform) == 100, "InstallHeader's platform at word 25");
static_assert(offsetof(UninstallHeader, platform) == 24, "UninstallHeader's platform at word 6");

// The platform word as the runtime takes it: itself when tagged, else 0.
constexpr int32_t TaggedPlatform(int32_t word) { return (word & kPlatformTagMask) == kPlatformTag ? word : 0; }

// ---------------------------------------------------------------------------
// The language table (docs/languages.md): the last bytes of a script header
// whose platform word is tagged and has PLATFORM_LANGUAGE_TABLE (otherwise
// there is none).
//
//   LanguageTableHead                 language_count, own_text_count
//   language_count x, each:
//     LanguageEntry                   lang_id, flags, code, own_name, patch_count
//     StringRef x own_text_count      the runtime's own texts (own_texts.h order);
//                                     a negative one: the built-in English text
//     LanguagePatch x patch_count     a text slot of the header := StringRef
//   int32_t table_length              bytes from LanguageTableHead to here, this word included
//
// The header's length and table_length are multiples of 4. The table lies
// inside the StringBlock's bytes (the header ends there), which still end with
// a zero byte: the length word's high byte. A patch's slot is, in an
// installer, 0-17 for the InstallHeader's words 0-17 (the texts from name to
// the install type names) and 18 + i for section i's name; in an uninstaller
// 0 and 1 for the UninstallHeader's name and confirm_text.
// ---------------------------------------------------------------------------

constexpr int32_t LANGUAGE_RTL = 1;                 // pages read right to left
constexpr int32_t kMaxLanguages = 64;

struct LanguageTableHead {
  int32_t language_count;
  int32_t own_text_count;
};

struct LanguageEntry {
  int32_t lang_id;        // the Windows language identifier
  int32_t flags;          // LANGUAGE_RTL
  StringRef code;         // what /lang= names it by ("de", "pt-BR")
  StringRef own_name;     // its name in itself, for the language dialog
  int32_t patch_count;
};
static_assert(sizeof(LanguageEntry) == 20, "LanguageEntry is 5 words");

struct LanguagePatch {
  int32_t slot;
  StringRef text;
};
constexpr int32_t kInstallTextSlots = 18;  // then one per section
constexpr int32_t kUninstallTextSlots = 2;

// ---------------------------------------------------------------------------
// The instruction set. Opcodes 0, 8, 9 and everything above 37 (compared
// unsigned) are invalid and abort.
// ---------------------------------------------------------------------------

enum Opcode : int32_t {
  OP_INVALID = 0,
  OP_JUMP = 1,
  OP_ADD_DETAIL_LINE = 2,
  OP_SET_OUTPUT_DIR = 3,
  OP_CREATE_DIR = 4,
  OP_EXTRACT_FILE = 5,
  OP_RUN_PROCESS = 6,
  OP_SHELL_OPEN = 7,
  OP_INVALID_8 = 8,
  OP_INVALID_9 = 9,
  OP_WRITE_REG_VALUE = 10,
  OP_DELETE_REG = 11,
  OP_WRITE_INI = 12,
  OP_CREATE_SHORTCUT = 13,
  OP_DELETE_FILES = 14,
  OP_FIND_WINDOW = 15,
  OP_MESSAGE_BOX = 16,
  OP_REMOVE_DIR = 17,
  OP_COPY_FILES = 18,
  OP_SLEEP = 19,
  OP_BRING_TO_FRONT = 20,
  OP_HIDE_WINDOW = 21,
  OP_IF_FILE_EXISTS = 22,
  OP_RENAME = 23,
  OP_SET_ATTRIBUTES = 24,
  OP_ABORT = 25,
  OP_SET_DETAILS_VIEW = 26,
  OP_IF_ERRORS = 27,
  OP_SET_VAR = 28,
  OP_READ_REG_STRING = 29,
  OP_READ_INI = 30,
  OP_COMPARE_TEXT = 31,
  OP_CALL_RANGE = 32,
  OP_GET_MODULE_PATH = 33,
  OP_COMPARE_VERSIONS = 34,
  OP_COMPARE_FILE_TIMES = 35,
  OP_CHANGE_ENVIRONMENT = 36,
  OP_NOTIFY_ASSOCIATIONS = 37,
};
constexpr uint32_t kLastOpcode = 37;

// OP_CHANGE_ENVIRONMENT's actions (parameter 4) on a value that is a list
// of parts separated by ';'.
constexpr int32_t kEnvironmentAppend = 0;
constexpr int32_t kEnvironmentPrepend = 1;
constexpr int32_t kEnvironmentSet = 2;     // the whole value
constexpr int32_t kEnvironmentRemove = 3;  // the first equal part

// The result of an instruction that stops every running range.
constexpr int32_t AbortCode = 0x10000000;

// The twelve process-wide text slots: $0-$9, then $INSTDIR and $OUTDIR.
constexpr int32_t kVariableCount = 12;
constexpr int32_t kInstallDirSlot = 10;
constexpr int32_t kOutputDirSlot = 11;

// Fixed text buffer sizes.
constexpr int32_t kTextSize = 1024;        // paths and expanded texts
constexpr int32_t kCaptionSize = 256;      // captions
constexpr int32_t kDetailLineSize = 4096;  // one detail line

}  // namespace quolvera
