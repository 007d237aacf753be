// Running a program in a check's prefix and answering its windows.
#include "program_run.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>

namespace quolvera::tool::check {
namespace {

namespace fs = std::filesystem;

constexpr double kStartSeconds = 60;
constexpr double kPollSeconds = 30;
constexpr const char* kDriver = "Q:\\quolvera-driver.exe";
constexpr int kMessageTextId = 65535;
constexpr int kFrameFooterId = 1028;  // only the wizard frame has it
constexpr int kNextButtonId = 1;
constexpr int kInstallTypeListId = 1017;
// How long the programs an installer started may take to end after it.
constexpr double kLeftRunningSeconds = 5;
// A page is drawn a moment after its dialog exists.
constexpr int kPaintMs = 300;
constexpr int kSettleMs = 200;

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    if (c == 'n')
      out += '\n';
    else if (c == 'r')
      out += '\r';
    else if (c == 'x' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else
      out += c;
  }
  return out;
}

struct Control {
  int id = 0;
  std::string class_name, text;
  bool enabled = false, visible = false;
  std::vector<std::string> items;  // of a list or combo box
};

struct Dumped {
  bool found = false;
  std::string hwnd, title;
  std::vector<Control> controls;
};

// The text of the "..." field that follows `field` in line (escapes kept for
// Unescape), and the position after it.
std::string QuotedField(const std::string& line, const std::string& field, size_t* after = nullptr) {
  size_t at = line.find(field + "\"");
  if (at == std::string::npos) return "";
  size_t i = at + field.size() + 1;
  std::string raw;
  while (i < line.size() && line[i] != '"') {
    if (line[i] == '\\' && i + 1 < line.size()) raw += line[i++];
    raw += line[i++];
  }
  if (after) *after = i + 1;
  return raw;
}

std::string WordField(const std::string& line, const std::string& field, size_t from = 0) {
  size_t at = line.find(field, from);
  if (at == std::string::npos) return "";
  at += field.size();
  return line.substr(at, line.find(' ', at) - at);
}

// The driver's `attach ... dump` output:
//   attached PID window 0x00010062 class=#32770 title="..."
//   control id=1 class=Button text="Next >" enabled=1 visible=1
Dumped ParseDump(const std::string& output) {
  Dumped d;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("attached ", 0) == 0) {
      d.found = true;
      d.hwnd = WordField(line, " window ");
      d.title = Unescape(QuotedField(line, " title="));
    } else if (line.rfind("control id=", 0) == 0 && d.found) {
      Control c;
      c.id = std::atoi(line.c_str() + 11);
      c.class_name = WordField(line, " class=");
      size_t after = 0;
      c.text = Unescape(QuotedField(line, " text=", &after));
      c.enabled = WordField(line, " enabled=", after) == "1";
      c.visible = WordField(line, " visible=", after) == "1";
      d.controls.push_back(c);
    } else if (line.rfind("  item ", 0) == 0 && !d.controls.empty()) {
      d.controls.back().items.push_back(Unescape(QuotedField(line, " ")));
    }
  }
  return d;
}

std::string Slug(const std::string& title) {
  std::string out;
  for (char c : title) {
    if (std::isalnum(static_cast<unsigned char>(c)))
      out += static_cast<char>(std::tolower(c));
    else if (!out.empty() && out.back() != '-')
      out += '-';
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out.substr(0, 60);
}

bool IsMessageBox(const Dumped& d) {
  bool text = false;
  for (const Control& c : d.controls) {
    if (c.id == kFrameFooterId) return false;
    text = text || (c.id == kMessageTextId && c.class_name == "Static");
  }
  return text;
}

// The button a window's default choice presses, or nullptr.
const Control* DefaultButton(const Dumped& d) {
  bool box = IsMessageBox(d);
  for (const Control& c : d.controls) {
    if (c.class_name != "Button" || !c.visible) continue;
    if (box || c.id == kNextButtonId) return c.enabled ? &c : nullptr;
  }
  return nullptr;
}

std::string LastLine(const std::string& output, const char* start) {
  std::string found;
  size_t at = 0;
  while ((at = output.find(start, at)) != std::string::npos) {
    if (at == 0 || output[at - 1] == '\n') {
      size_t end = output.find('\n', at);
      found = output.substr(at, end == std::string::npos ? std::string::npos : end - at);
    }
    ++at;
  }
  return found;
}

// Saves the whole screen (Wine's desktop window with the page in it) as a
// 24-bit PNG; the file's name, or "" when none was written.
std::string Picture(CheckSession& session, const RunRequest& request, const std::string& title) {
  Sleep(kPaintMs);
  char number[16];
  std::snprintf(number, sizeof number, "%02d", ++*request.screen_counter);
  std::string name = std::string(number) + "-" + request.screen_label + "-" + Slug(title) + ".png";
  std::string path = request.screens_dir + "/" + name;
  RunProgram({session.tools().import, "-display", session.display(), "-window", "root", "PNG24:" + path},
             session.Options("screenshot"), kPollSeconds, session.logs_dir() + "/screenshot.out");
  return fs::exists(path) ? name : "";
}

}  // namespace

RunOutcome RunInPrefix(CheckSession& session, const RunRequest& request) {
  RunOutcome outcome;
  double start = Now();
  double deadline = start + request.timeout;
  std::string name = session.NextLogName("run");
  std::string watch_out = session.logs_dir() + "/" + name + ".out";
  int watch_ms = static_cast<int>(request.timeout * 1000) + 5000;
  auto watch =
      session.StartWine({kDriver, "start", request.command_line, "watch", std::to_string(watch_ms)}, name, watch_out);
  // The started program is there once the driver says so.
  while (watch->Running() && ReadWholeFile(watch_out).find("started ") == std::string::npos &&
         Now() < start + kStartSeconds) {
    Sleep(20);
  }
  std::string early = ReadWholeFile(watch_out);
  if (early.find("started ") == std::string::npos) {
    watch->Kill();
    std::string error = LastLine(early, "error: ");
    outcome.problem = "could not start " + request.command_line + (error.empty() ? "" : ": " + error.substr(7));
    return outcome;
  }
  outcome.started = true;
  std::vector<std::string> handled;
  bool type_chosen = request.install_type.empty();
  double ended_at = -1;
  for (;;) {
    ThrowIfInterrupted();
    if (Now() >= deadline) {
      outcome.timed_out = true;
      outcome.problem = "did not end within " + std::to_string(static_cast<int>(request.timeout)) + " s";
      session.KillAll();
      break;
    }
    if (!watch->Running()) {
      std::vector<std::string> running = session.UserProcesses();
      if (running.empty()) {
        // Looked at twice, a moment apart: a program that hands over to another
        // starts it before it ends, but the new one may still be on its way.
        Sleep(kSettleMs);
        if (session.UserProcesses().empty()) break;
      } else if (!request.wait_for_every_program) {
        if (ended_at < 0) ended_at = Now();
        if (Now() - ended_at > kLeftRunningSeconds) {
          outcome.left_running = running;
          break;
        }
      }
    }
    ProcessOutcome poll = session.RunWine({kDriver, "attach", "class=#32770", "300", "dump"}, kPollSeconds, "poll");
    Dumped d = ParseDump(poll.output);
    if (!d.found) {
      Sleep(50);
      continue;
    }
    std::string key = d.hwnd + " " + d.title;
    const Control* button = DefaultButton(d);
    WindowSeen* w = nullptr;
    for (size_t i = 0; i < handled.size(); ++i) {
      if (handled[i] == key) w = &outcome.windows[i];
    }
    if (!w) {
      // A window seen for the first time: pictured at once, also while busy
      // (the install page before its Close button is there).
      handled.push_back(key);
      outcome.windows.push_back({});
      w = &outcome.windows.back();
      w->title = d.title;
      for (const Control& c : d.controls) {
        if (IsMessageBox(d) && c.id == kMessageTextId) w->text = c.text;
      }
      if (!request.screens_dir.empty()) w->screen = Picture(session, request, d.title);
      if (request.policy == WindowPolicy::kRefuse) {
        outcome.problem = "showed a window in a silent run: \"" + w->title + "\"" +
                          (w->text.empty() ? "" : " saying \"" + w->text + "\"");
        session.KillAll();
        break;
      }
    }
    if (!type_chosen) {
      for (const Control& c : d.controls) {
        // An empty list is a page still being filled.
        if (c.id != kInstallTypeListId || c.class_name != "ComboBox" || !c.visible || c.items.empty()) continue;
        auto item = std::find(c.items.begin(), c.items.end(), request.install_type);
        if (item == c.items.end()) {
          std::string offered;
          for (const std::string& i : c.items) offered += (offered.empty() ? "\"" : ", \"") + i + "\"";
          outcome.problem = "offers no install type \"" + request.install_type + "\" (it offers " + offered + ")";
          session.KillAll();
          break;
        }
        session.RunWine({kDriver, "attach", "=" + d.title, "5000", "select", std::to_string(kInstallTypeListId),
                         std::to_string(item - c.items.begin())},
                        kPollSeconds, "select");
        outcome.install_type = request.install_type;
        type_chosen = true;
      }
      if (!outcome.problem.empty()) break;
      if (type_chosen) continue;  // Next on the next look, with the type in place
    }
    if (!w->answer.empty() || !button) {
      Sleep(100);  // an answered window on its way out, or a page that is busy
      continue;
    }
    w->answer = button->text;
    session.RunWine({kDriver, "attach", "=" + d.title, "5000", "click", std::to_string(button->id)}, kPollSeconds,
                    "click");
  }
  if (!type_chosen && outcome.problem.empty()) {
    outcome.problem = "showed no list of install types, so \"" + request.install_type + "\" could not be chosen";
  }
  watch->Wait(10);
  std::string watched = ReadWholeFile(watch_out);
  std::string exit_line = LastLine(watched, "exit ");
  if (!exit_line.empty()) {
    outcome.exit_known = true;
    outcome.exit_code = std::stoi(exit_line.substr(5));
  }
  outcome.seconds = Now() - start;
  return outcome;
}

}  // namespace quolvera::tool::check
