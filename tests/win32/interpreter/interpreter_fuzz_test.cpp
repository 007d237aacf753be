// Bounded fuzz runs: random instructions with random parameters and random
// texts for the expansion. The loaded header, the texts and the output buffers
// end right at an inaccessible page, so any read or write past them faults
// and fails the run. A run is a fixed number of rounds from a fixed seed, so
// that it takes the same time and finds the same thing every time;
// QUOLVERA_FUZZ_ROUNDS and QUOLVERA_FUZZ_SEED make longer or other runs by
// hand.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "installer_file.h"
#include "interpreter.h"
#include "interpreter_state.h"
#include "script_header.h"
#include "test_support.h"
#include "text_expansion.h"

namespace quolvera {
namespace {

using test::PutText;
using test::Utf8;
using test::Wide;

using writer::MakeInstruction;

// Memory of `size` bytes whose last byte is followed by an inaccessible page.
class GuardedBlock {
 public:
  explicit GuardedBlock(size_t size) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    size_t page = info.dwPageSize;
    size_t pages = (size + page - 1) / page;
    base_ = static_cast<uint8_t*>(VirtualAlloc(nullptr, (pages + 1) * page, MEM_COMMIT, PAGE_READWRITE));
    DWORD old;
    VirtualProtect(base_ + pages * page, page, PAGE_NOACCESS, &old);
    data_ = base_ + pages * page - size;
  }
  ~GuardedBlock() { VirtualFree(base_, 0, MEM_RELEASE); }
  uint8_t* data() { return data_; }

 private:
  uint8_t* base_;
  uint8_t* data_;
};

// Texts the instructions may use: names inside the scratch directory, $-names
// of every kind, texts that expand past a buffer.
std::vector<std::string> TextPool() {
  return {"a.txt", "sub\\b.txt", "$0", "$1\\c.txt", "$INSTDIR\\d.txt", "$OUTDIR", "$$", "$FOO", "$instdir", "x$",
          "$QUICKLAUNCH", "$TEMP", "$HWNDPARENT", "$EXEDIR", std::string(1000, 'L'), "$0$0$0$0", "$9$9$9$9$9",
          "$PROGRAMFILES\\$STARTMENU", "", "\\\\server\\share\\x", "$INSTDIR$INSTDIR$INSTDIR"};
}

// The opcodes the run draws from: every one whose effects stay inside the
// scratch directory and the process, and invalid ones. Those that delete,
// rename, run programs, touch the registry or other windows would act on the
// machine running the tests.
const int32_t kFuzzedOpcodes[] = {OP_INVALID, OP_JUMP, OP_ADD_DETAIL_LINE, OP_SET_OUTPUT_DIR, OP_CREATE_DIR,
                                  OP_EXTRACT_FILE, OP_INVALID_8, OP_INVALID_9, OP_SLEEP, OP_IF_FILE_EXISTS,
                                  OP_ABORT, OP_SET_DETAILS_VIEW, OP_IF_ERRORS, OP_SET_VAR, OP_COMPARE_TEXT,
                                  OP_CALL_RANGE, OP_COMPARE_VERSIONS, OP_COMPARE_FILE_TIMES, 38, 1000, -1};

// A positive number from the environment, or the default.
unsigned long FromEnvironment(const char* name, unsigned long otherwise) {
  const char* text = std::getenv(name);
  if (!text || !*text) return otherwise;
  unsigned long value = std::strtoul(text, nullptr, 10);
  return value > 0 ? value : otherwise;
}

// Each round runs a few milliseconds of instructions (every step pauses 1 ms);
// this many keep the run at a few seconds in make test.
constexpr unsigned long kDefaultRounds = 150;

TEST(InterpreterFuzz, RandomInstructionsStayInsideTheirBuffers) {
  test::ScratchDirectory dir("fuzz");
  const unsigned long rounds = FromEnvironment("QUOLVERA_FUZZ_ROUNDS", kDefaultRounds);
  const unsigned long seed = FromEnvironment("QUOLVERA_FUZZ_SEED", 12345);
  RecordProperty("rounds", static_cast<int>(rounds));
  RecordProperty("seed", static_cast<int>(seed));
  std::mt19937 random(seed);
  auto pool = TextPool();

  writer::DataArea data;
  std::vector<int32_t> blocks = {data.Add(std::vector<uint8_t>(100, 'p'), writer::BlockKind::kStored),
                                 data.Add(std::vector<uint8_t>(5000, 'q'), writer::BlockKind::kCompressed)};
  blocks.push_back(data.AddRaw(std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0x8F, 0x78}));  // cut short
  test::OwnDataFile own(data);
  test::MessageBoxAnswerer answerer({}, IDIGNORE);

  for (unsigned long round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round) + " of seed " + std::to_string(seed));
    writer::InstallScript s;
    std::vector<StringRef> refs;
    for (const std::string& text : pool) refs.push_back(s.Text(text));
    auto param = [&]() -> int32_t {
      switch (random() % 8) {
        case 0: return static_cast<int32_t>(random());
        case 1: return refs[random() % refs.size()];
        case 2: return refs[random() % refs.size()] + 1;  // inside a text
        case 3: return -1;
        case 4: return static_cast<int32_t>(random() % 5);
        case 5: return blocks[random() % blocks.size()];
        case 6: return random() % 2 ? INT32_MAX : INT32_MIN;
        default: return static_cast<int32_t>(random() % 40) - 20;
      }
    };
    // A leaf range without calls, then a range that may call it.
    std::vector<Instruction> leaf, body;
    for (int i = 0; i < 3; ++i) leaf.push_back(MakeInstruction(OP_SET_VAR, random() % 12, param(), param()));
    InstructionRange leaf_range = s.AddRange(leaf);
    int length = 1 + random() % 6;
    for (int i = 0; i < length; ++i) {
      Instruction in = MakeInstruction(kFuzzedOpcodes[random() % (sizeof kFuzzedOpcodes / sizeof *kFuzzedOpcodes)],
                                       param(), param(), param(), param(), param());
      switch (in.opcode) {
        case OP_SLEEP: in.params[0] = random() % 3; break;
        // Forward jumps only, so that every range ends.
        case OP_JUMP: in.params[0] = random() % 3; break;
        case OP_IF_ERRORS: in.params[0] = random() % 3; in.params[1] = random() % 3; break;
        case OP_COMPARE_TEXT:
        case OP_COMPARE_VERSIONS:
        case OP_COMPARE_FILE_TIMES: in.params[2] = random() % 3; in.params[3] = random() % 3; break;
        case OP_IF_FILE_EXISTS: in.params[1] = random() % 3; in.params[2] = random() % 3; break;
        case OP_CALL_RANGE:
          if (random() % 2) {
            in.params[0] = leaf_range.first;
            in.params[1] = leaf_range.end;
          } else if (in.params[0] < in.params[1] && in.params[0] >= 0 && in.params[1] > leaf_range.end + 1) {
            // Never a range that could reach this body: calls that call
            // themselves would multiply without end.
            in.params[0] = in.params[1];
          }
          break;
        default: break;
      }
      body.push_back(in);
    }
    InstructionRange body_range = s.AddRange(body);
    writer::Bytes bytes = s.Serialize();
    GuardedBlock memory(bytes.size());
    std::memcpy(memory.data(), bytes.data(), bytes.size());
    ScriptView view;
    ASSERT_EQ(LoadScriptView(memory.data(), static_cast<int32_t>(bytes.size()), false, &view), 0);
    InstallHeaderPtr = const_cast<InstallHeader*>(view.install);
    InstructionTable = view.instructions;
    InstructionCount = view.instruction_count;
    StringBlockBase = view.strings;
    StringBlockLength = view.strings_length;
    PutText(InstallDirectory(), dir.path().c_str());
    PutText(OutputDirectory(), dir.path().c_str());
    for (int v = 0; v < 10; ++v) PutText(VariableTable[v], dir.path().c_str());

    int32_t result = RunInstructionRange(InstructionTable, body_range, nullptr);
    EXPECT_TRUE(result == 0 || result == AbortCode) << result;
    for (auto& slot : VariableTable) ASSERT_LT(wcsnlen(slot, kTextSize), static_cast<size_t>(kTextSize));
  }
  InstallHeaderPtr = nullptr;
  InstructionTable = nullptr;
  InstructionCount = 0;
  StringBlockBase = nullptr;
  StringBlockLength = 0;
}

TEST(InterpreterFuzz, RandomTextsExpandWithinTheOutputBuffer) {
  std::mt19937 random(777);
  const char* fragments[] = {"$", "$$", "$0", "$5", "$9", "$INSTDIR", "$OUTDIR", "$EXEDIR", "$TEMP", "$WINDIR",
                             "$SYSDIR", "$PROGRAMFILES", "$HWNDPARENT", "$DESKTOP", "$STARTMENU", "$SMPROGRAMS",
                             "$SMSTARTUP", "$QUICKLAUNCH", "$instdir", "$INST", "\\", "x", "\\\\", "$$$"};
  GuardedBlock output_memory(kTextSize * sizeof(wchar_t));
  wchar_t* output = reinterpret_cast<wchar_t*>(output_memory.data());
  for (int round = 0; round < 3000; ++round) {
    for (int v = 0; v < kVariableCount; ++v) {
      std::string value(random() % 2 ? 1023 : random() % 40, static_cast<char>('a' + v));
      if (random() % 4 == 0 && !value.empty()) value.back() = '\\';
      PutText(VariableTable[v], value.c_str());
    }
    std::string text;
    int pieces = random() % 30;
    for (int i = 0; i < pieces; ++i) text += fragments[random() % (sizeof fragments / sizeof *fragments)];
    if (random() % 5 == 0) text += std::string(random() % 1500, 'y');
    if (text.size() > 1023) text.resize(1023);  // a text the header could hand to an instruction
    const std::wstring wide = Wide(text);
    GuardedBlock input_memory((wide.size() + 1) * sizeof(wchar_t));
    std::memcpy(input_memory.data(), wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
    ExpandText(output, reinterpret_cast<const wchar_t*>(input_memory.data()));
    ASSERT_NE(std::wmemchr(output, 0, kTextSize), nullptr) << text;
  }
  for (auto& slot : VariableTable) slot[0] = 0;
}

}  // namespace
}  // namespace quolvera
