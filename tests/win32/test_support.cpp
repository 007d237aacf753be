// Fixtures of the Win32 unit tests.
#include "test_support.h"

#include <cstring>

#include "detail_log.h"
#include "installer_file.h"
#include "script_header.h"

namespace quolvera::test {

std::wstring Wide(const std::string& utf8) {
  std::wstring wide(utf8.size() + 1, L'\0');
  const int length = utf8.empty() ? 0
                                   : MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                                         wide.data(), static_cast<int>(wide.size()));
  wide.resize(length);
  return wide;
}

std::string Utf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string utf8(size > 0 ? size : 1, '\0');
  if (size > 0) WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), size, nullptr, nullptr);
  utf8.resize(utf8.size() - 1);
  return utf8;
}

void PutText(wchar_t* buffer, const std::string& utf8) { lstrcpynW(buffer, Wide(utf8).c_str(), kTextSize); }


LoadedScript::LoadedScript(const writer::InstallScript& script) : bytes_(script.Serialize()) {
  ScriptView view;
  if (LoadScriptView(bytes_.data(), static_cast<int32_t>(bytes_.size()), false, &view) != 0) {
    throw std::runtime_error("the test's script header does not load");
  }
  InstallHeaderPtr = reinterpret_cast<InstallHeader*>(bytes_.data());
  SectionTable = reinterpret_cast<Section*>(bytes_.data() + sizeof(InstallHeader));
  InstructionTable = view.instructions;
  InstructionCount = view.instruction_count;
  StringBlockBase = view.strings;
  StringBlockLength = view.strings_length;
  // The texts' code page, as start-up takes it from the header.
  TextCodePage = view.install->text_form == kTextFormUtf8 ? CP_UTF8 : CP_ACP;
}

LoadedScript::~LoadedScript() {
  TextCodePage = CP_ACP;
  InstallHeaderPtr = nullptr;
  SectionTable = nullptr;
  InstructionTable = nullptr;
  InstructionCount = 0;
  StringBlockBase = nullptr;
  StringBlockLength = 0;
}

namespace {
// Bytes placed before the data area, so offset 0 of the data lies at file position 64 and a read
// that leaves out data_base lands in the 0xEE filler.
constexpr int32_t kFiller = 64;
}

OwnDataFile::OwnDataFile(const writer::DataArea& data) {
  char dir[MAX_PATH];
  GetTempPathA(MAX_PATH, dir);
  char name[MAX_PATH];
  GetTempFileNameA(dir, "qdf", 0, name);
  path_ = name;
  std::string bytes(kFiller, '\xEE');
  bytes.append(reinterpret_cast<const char*>(data.bytes().data()), data.bytes().size());
  // GetTempFileNameA has already created the file, and this overwrites it. The writing handle is
  // closed again before OwnFile opens, which shares reading only.
  WriteWholeFile(path_, bytes);
  OwnFile = CreateFileA(path_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  data_base = kFiller;
}

OwnDataFile::~OwnDataFile() {
  // Must come before the deletion: OwnFile was opened without FILE_SHARE_DELETE, so DeleteFileA
  // would fail while it is open.
  CloseHandle(OwnFile);
  OwnFile = INVALID_HANDLE_VALUE;
  DeleteFileA(path_.c_str());
}

CapturedDetails::CapturedDetails() {
  // Neither window is made visible. Without LBS_SORT the list keeps its lines in the order they
  // were added, which Lines() relies on.
  list_ = CreateWindowA("LISTBOX", "", WS_POPUP | LBS_NOSEL, 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
  status_ = CreateWindowA("STATIC", "", WS_POPUP, 0, 0, 300, 20, nullptr, nullptr, nullptr, nullptr);
  DetailsList = list_;
  StatusText = status_;
}

CapturedDetails::~CapturedDetails() {
  DetailsList = nullptr;
  StatusText = nullptr;
  DestroyWindow(list_);
  DestroyWindow(status_);
}

std::vector<std::string> CapturedDetails::Lines() const {
  std::vector<std::string> lines;
  int count = static_cast<int>(SendMessageW(list_, LB_GETCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    std::wstring line(SendMessageW(list_, LB_GETTEXTLEN, i, 0) + 1, L'\0');
    SendMessageW(list_, LB_GETTEXT, i, reinterpret_cast<LPARAM>(line.data()));
    lines.push_back(Utf8(line.c_str()));
  }
  return lines;
}

std::string CapturedDetails::Status() const {
  wchar_t text[4096];
  GetWindowTextW(status_, text, sizeof text / sizeof *text);
  return Utf8(text);
}

// The thread starts inside the initializer list, so the members Run() uses have to be declared
// before thread_.
MessageBoxAnswerer::MessageBoxAnswerer(std::vector<int> answers, int otherwise)
    : answers_(std::move(answers)), otherwise_(otherwise), thread_([this] { Run(); }) {}

MessageBoxAnswerer::~MessageBoxAnswerer() {
  stop_ = true;
  thread_.join();
}

std::vector<SeenBox> MessageBoxAnswerer::Seen() {
  std::lock_guard<std::mutex> lock(mutex_);
  return seen_;
}

namespace {

struct Search {
  DWORD pid;
  std::vector<HWND> boxes;
};

// Collects this process's visible dialogs that have a control 0xFFFF, the one Run() reads the
// message from. Returning TRUE keeps the enumeration going.
BOOL CALLBACK CollectBoxes(HWND window, LPARAM parameter) {
  Search* search = reinterpret_cast<Search*>(parameter);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  char class_name[64];
  GetClassNameA(window, class_name, sizeof class_name);
  if (pid == search->pid && IsWindowVisible(window) && std::strcmp(class_name, "#32770") == 0 &&
      GetDlgItem(window, 0xFFFF)) {
    search->boxes.push_back(window);
  }
  return TRUE;
}

}  // namespace

void MessageBoxAnswerer::Run() {
  while (!stop_) {
    Search search{GetCurrentProcessId(), {}};
    EnumWindows(CollectBoxes, reinterpret_cast<LPARAM>(&search));
    for (HWND box : search.boxes) {
      std::lock_guard<std::mutex> lock(mutex_);
      bool known = false;
      // An answered box can stay visible for further passes until it handles the posted click.
      // Without this check it would use up answers meant for later boxes.
      for (HWND h : handled_) known = known || h == box;
      if (known) continue;
      handled_.push_back(box);
      SeenBox seen;
      char text[4096];
      GetWindowTextA(box, text, sizeof text);
      seen.title = text;
      GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
      seen.text = text;
      seen.answer = otherwise_;
      // Answers are used up in order, then otherwise_ applies: with {IDYES, IDNO} and IDOK, a
      // third box gets IDOK.
      if (!answers_.empty()) {
        seen.answer = answers_.front();
        answers_.erase(answers_.begin());
      }
      // Recorded before the click is posted, so once the box returns with this answer, Seen()
      // already includes it.
      seen_.push_back(seen);
      PostMessageA(box, WM_COMMAND, MAKEWPARAM(seen.answer, BN_CLICKED), 0);
    }
    Sleep(2);
  }
}

ScratchDirectory::ScratchDirectory(const std::string& name) {
  wchar_t dir[MAX_PATH];
  GetTempPathW(MAX_PATH, dir);
  path_ = Utf8(dir) + "quolvera-test-" + name;
  RemoveTree(path_);
  CreateDirectoryW(Wide(path_).c_str(), nullptr);
}

ScratchDirectory::~ScratchDirectory() { RemoveTree(path_); }

Stopwatch::Stopwatch() { QueryPerformanceCounter(&start_); }

double Stopwatch::ElapsedMs() const {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  // Multiplied as a double before dividing, so fractions survive: 25,000 ticks at 10,000,000 per
  // second give 2.5 ms.
  return static_cast<double>(now.QuadPart - start_.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

// Paths are UTF-8 here and wide at the system, so that a test can work in
// folders whose names the ANSI code page lacks.
void RemoveTree(const std::string& path) {
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(Wide(path + "\\*").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::string name = Utf8(found.cFileName);
      if (name == "." || name == "..") continue;
      std::string child = path + "\\" + name;
      SetFileAttributesW(Wide(child).c_str(), FILE_ATTRIBUTE_NORMAL);
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(child);
      } else {
        DeleteFileW(Wide(child).c_str());
      }
    } while (FindNextFileW(find, &found));
    FindClose(find);
  }
  RemoveDirectoryW(Wide(path).c_str());
}

bool WriteWholeFile(const std::string& path, const std::string& content) {
  HANDLE f = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  WriteFile(f, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  CloseHandle(f);
  return written == content.size();
}

std::string ReadWholeFile(const std::string& path) {
  HANDLE f = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return "<missing>";
  std::string content(GetFileSize(f, nullptr), '\0');
  DWORD got = 0;
  if (!content.empty()) ReadFile(f, content.data(), static_cast<DWORD>(content.size()), &got, nullptr);
  CloseHandle(f);
  content.resize(got);
  return content;
}

bool FileExists(const std::string& path) { return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace quolvera::test
