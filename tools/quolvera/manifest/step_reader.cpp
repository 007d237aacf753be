// Reading raw steps: each parameter by its kind in the instruction set.
#include "step_reader.h"


#include <algorithm>
#include <cctype>

#include "codepage.h"
#include "file_set.h"
#include "host_file.h"
#include "instruction_set.h"
#include "toml_table.h"
#include "windows_names.h"

namespace quolvera::tool {
namespace {

using script::Operand;
using script::ParamDef;
using script::ParamKind;
using script::Step;

// A label starts with a letter or '_' and goes on with letters, digits, '_' or '-': "retry-2"
// passes, "2nd" and the empty string do not. The casts to unsigned char matter because the
// character tests are undefined for negative values, which bytes above 127 can have where char is
// signed.
bool IsLabelName(std::string_view name) {
  if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) return false;
  for (char c : name) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) return false;
  }
  return true;
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counting years from March puts the leap day at the end of the year, so January and February
  // belong to the year before.
  y -= m <= 2;
  // Integer division rounds toward zero, so negative years are shifted by 399 first to round down
  // to the start of their 400-year era.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // The term with 153 gives the days in the whole months since March, whose lengths repeat in runs
  // of five: March gives 0, April 31, January 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era has 146097 days, and 719468 is the day count at 1970-01-01. That date itself checks it:
  // y becomes 1969, era 4, yoe 369, doy 306 and doe 135080, so 584388 + 135080 - 719468 is 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

std::string Quoted(std::string_view key) { return "'" + std::string(key) + "'"; }

class StepBuilder {
 public:
  StepBuilder(const TomlTable& table, const script::OpcodeDef& op, const StepContext& context)
      : t_(table), op_(op), context_(context) {
    step_.opcode = op.opcode;
    step_.pos = table.Pos();
  }

  // Goes through the op's parameters in the order of its definition, not in the order of the
  // manifest's keys, and packs or defaults each. It works for one call only, because the finished
  // step is moved out.
  Step Build() {
    bool literal = false;
    std::vector<int> groups_given;
    for (const ParamDef& p : op_.params) {
      const toml::node* node = t_.Get(p.name);
      if (!node) {
        // There is no value to point at here, so the error carries the position of the step's
        // table.
        if (p.required) throw ManifestError(t_.Pos(), t_.what() + " needs the parameter " + Quoted(p.name));
        ApplyDefault(p);
        continue;
      }
      if (p.group) {
        // A group is a set of alternatives, of which one must be given. This loop refuses the
        // second one, and the loop after the reading refuses a group with none; group 0 means that
        // the parameter stands alone.
        for (int g : groups_given) {
          if (g == p.group) t_.Fail(*node, "give only one of " + GroupNames(p.group));
        }
        groups_given.push_back(p.group);
      }
      if (p.presence == script::Presence::kWhenLiteral) literal = true;
      Read(p, *node);
    }
    for (const ParamDef& p : op_.params) {
      if (p.group && std::find(groups_given.begin(), groups_given.end(), p.group) == groups_given.end()) {
        throw ManifestError(t_.Pos(), t_.what() + " needs one of " + GroupNames(p.group));
      }
    }
    // The flag waits until every parameter is read, because a defaulted text or a source file
    // replaces its whole operand and would drop a bit set earlier.
    if (literal) step_.params[1].word |= static_cast<int32_t>(script::kLiteralFlag);
    // The finishers come last so that they work whatever order the op lists its parameters in, for
    // example when a file time is read before the source file.
    if (op_.opcode == OP_EXTRACT_FILE) FinishExtractFile();
    if (op_.opcode == OP_WRITE_REG_VALUE) FinishRegValue();
    // step_ is a member, so without the move it would be copied on return.
    return std::move(step_);
  }

 private:
  std::string GroupNames(int group) const {
    std::string out;
    for (const ParamDef& p : op_.params) {
      if (p.group == group) out += (out.empty() ? "" : " or ") + Quoted(p.name);
    }
    return out;
  }

  // Puts a value into its bit field of a word that several parameters may share. With width 8 and
  // shift 16, the value 3 adds 0x00030000 and -1 adds 0x00FF0000. Bits are only ORed in, never
  // cleared, so packing the same field twice would mix both values.
  void Pack(const ParamDef& p, int64_t value) {
    // Width 32 has its own case because shifting a 32-bit number by 32 is undefined.
    uint32_t mask = p.width >= 32 ? 0xFFFFFFFFu : ((1u << p.width) - 1);
    Operand& o = step_.params[p.slot];
    o.word = static_cast<int32_t>(static_cast<uint32_t>(o.word) | ((static_cast<uint32_t>(value) & mask) << p.shift));
  }

  void ApplyDefault(const ParamDef& p) {
    if (p.group) return;  // the one given of its group fills the slot
    switch (p.kind) {
      case ParamKind::kText:
      case ParamKind::kRawText:
      case ParamKind::kOptionalText:
        // The word -1 marks a text that was not given. FinishExtractFile relies on it: a slot that
        // still holds a word there means that no name was set.
        step_.params[p.slot] = Operand::Word(-1);
        break;
      case ParamKind::kFileTime:
      case ParamKind::kRegData:
      case ParamKind::kVersion:
      case ParamKind::kTimeLiteral:
      case ParamKind::kSourceFile:
      case ParamKind::kSubroutine:
        break;  // required, in a group, or finished by the op
      default:
        Pack(p, p.default_value);
    }
  }

  // Both limits are inclusive. The check is made on the full 64-bit value, before a caller narrows
  // it.
  int64_t Integer(const ParamDef& p, const toml::node& node, int64_t min, int64_t max) {
    if (!node.is_integer()) t_.Fail(node, Quoted(p.name) + " must be an integer, not " + TypeName(node));
    int64_t v = node.as_integer()->get();
    if (v < min || v > max) {
      t_.Fail(node, Quoted(p.name) + " must lie between " + std::to_string(min) + " and " + std::to_string(max));
    }
    return v;
  }

  // Numbers stored in a whole word may be given signed or as unsigned bit patterns.
  int64_t Word(const ParamDef& p, const toml::node& node) {
    // A narrower field takes no negative numbers: width 4 accepts 0 to 15. At full width -1 and
    // 4294967295 are both accepted and pack to the same bits.
    if (p.width < 32) return Integer(p, node, 0, (int64_t{1} << p.width) - 1);
    return Integer(p, node, INT32_MIN, UINT32_MAX);
  }

  std::string Text(const ParamDef& p, const toml::node& node) { return t_.TextOf(node, Quoted(p.name)); }

  // The names come from the parameter's own table, and an unknown one is answered with the full
  // list of them. The dereference at the end depends on Fail throwing rather than returning.
  int32_t Named(const ParamDef& p, const toml::node& node, std::string_view name) {
    std::optional<int32_t> v = script::ValueOfName(p.names, name);
    if (!v) {
      std::string names;
      for (const script::NamedValue& n : p.names) names += (names.empty() ? "" : ", ") + std::string(n.name);
      t_.Fail(node, "unknown " + Quoted(p.name) + " value \"" + std::string(name) + "\"; it takes: " + names +
                        ", or a number");
    }
    return *v;
  }

  void CheckPath(const ParamDef& p, const toml::node& node, const std::string& text) {
    PathRules rules{.wildcards = p.path == script::PathUse::kPattern, .expanded = p.kind != ParamKind::kRawText};
    if (std::optional<std::string> problem = WindowsPathProblem(ShownText(text), rules)) {
      t_.Fail(node, Quoted(p.name) + ": " + *problem);
    }
  }

  void Read(const ParamDef& p, const toml::node& node) {
    Operand& slot = step_.params[p.slot];
    switch (p.kind) {
      case ParamKind::kText:
      case ParamKind::kRawText:
      case ParamKind::kOptionalText: {
        int32_t bits = slot.word;
        slot = Operand::Text(Text(p, node), bits);
        slot.keep_empty = p.kind == ParamKind::kOptionalText;
        slot.pos = t_.PosOf(node);
        if (p.kind != ParamKind::kRawText) CheckExpansion(slot.text, slot.pos, context_.warnings);
        if (p.path != script::PathUse::kNone) CheckPath(p, node, slot.text);
        break;
      }
      case ParamKind::kNumber:
        Pack(p, Word(p, node));
        break;
      case ParamKind::kFlag:
        if (node.is_boolean()) {
          Pack(p, node.as_boolean()->get() ? 1 : 0);
        } else if (node.is_integer()) {
          Pack(p, Word(p, node));
        } else {
          t_.Fail(node, Quoted(p.name) + " must be a boolean, not " + TypeName(node));
        }
        break;
      case ParamKind::kJump:
        if (node.is_integer()) {
          Pack(p, Word(p, node));
        } else if (node.is_string()) {
          std::string label(node.as_string()->get());
          if (label != script::kEndLabel && !IsLabelName(label)) {
            t_.Fail(node, Quoted(p.name) + ": \"" + label + "\" is not a label name");
          }
          slot.kind = Operand::Kind::kLabel;
          slot.text = label;
          slot.pos = t_.PosOf(node);
        } else {
          t_.Fail(node, Quoted(p.name) + " must be a label (a string) or a relative jump (an integer), not " +
                            TypeName(node));
        }
        break;
      case ParamKind::kRootKey:
        if (node.is_integer()) {
          Pack(p, Word(p, node));
        } else {
          std::string name = t_.Utf8Of(node, Quoted(p.name));
          std::optional<int32_t> root = script::ParseRootKey(name);
          if (!root) t_.Fail(node, "unknown registry root \"" + name + "\"; use HKCR, HKCU, HKLM, HKU or HKCC");
          Pack(p, *root);
        }
        break;
      case ParamKind::kVariable:
        if (node.is_integer()) {
          Pack(p, Integer(p, node, 0, kVariableCount - 1));
        } else {
          std::string name = t_.Utf8Of(node, Quoted(p.name));
          std::optional<int32_t> v = script::ParseVariable(name);
          if (!v) t_.Fail(node, "unknown variable \"" + name + "\"; use $0 to $9, $INSTDIR or $OUTDIR");
          Pack(p, *v);
        }
        break;
      case ParamKind::kChoice:
        if (node.is_integer()) {
          Pack(p, Word(p, node));
        } else {
          Pack(p, Named(p, node, t_.Utf8Of(node, Quoted(p.name))));
        }
        break;
      case ParamKind::kBits:
        if (node.is_integer()) {
          Pack(p, Word(p, node));
        } else if (node.is_string()) {
          Pack(p, Named(p, node, node.as_string()->get()));
        } else if (node.is_array()) {
          int32_t bits = 0;
          for (const toml::node& element : *node.as_array()) {
            bits |= Named(p, element, t_.Utf8Of(element, "every element of " + Quoted(p.name)));
          }
          Pack(p, bits);
        } else {
          t_.Fail(node, Quoted(p.name) + " must be an array of names, a name or a number, not " + TypeName(node));
        }
        break;
      case ParamKind::kSourceFile: {
        std::filesystem::path path = BuildMachinePath(context_.base_dir, t_.Utf8Of(node, Quoted(p.name)));
        std::optional<HostFileInfo> st = StatHostFile(path.string());
        if (!st) t_.Fail(node, "source file " + path.string() + " does not exist");
        if (!st->regular) t_.Fail(node, path.string() + " is not a file");
        if (st->size > kBlockLengthMask) t_.Fail(node, path.string() + " is over 2 GB");
        auto block = std::make_shared<script::BlockData>();
        block->path = path.string();
        block->from_file = true;
        block->size = st->size;
        slot = Operand();
        slot.kind = Operand::Kind::kBlock;
        slot.block = block;
        slot.pos = t_.PosOf(node);
        source_time_ = script::FiletimeFromUnix(st->unix_seconds, st->nanoseconds);
        source_name_ = path.filename().string();
        source_node_ = &node;
        break;
      }
      case ParamKind::kFileTime:
        time_node_ = &node;
        break;
      case ParamKind::kRegData:
        data_node_ = &node;
        break;
      case ParamKind::kVersion: {
        std::string text = t_.Utf8Of(node, Quoted(p.name));
        std::optional<uint64_t> version = script::ParseVersion(text);
        if (!version) t_.Fail(node, Quoted(p.name) + " must be a version like \"1.2.0.0\", not \"" + text + "\"");
        step_.params[0] = Operand::Word(static_cast<int32_t>(*version & 0xFFFFFFFF));
        step_.params[4] = Operand::Word(static_cast<int32_t>(*version >> 32));
        break;
      }
      case ParamKind::kTimeLiteral: {
        uint64_t filetime = Filetime(p.name, node);
        step_.params[0] = Operand::Word(static_cast<int32_t>(filetime & 0xFFFFFFFF));
        step_.params[4] = Operand::Word(static_cast<int32_t>(filetime >> 32));
        break;
      }
      case ParamKind::kHotkey:
        if (node.is_integer()) {
          Pack(p, Word(p, node));
        } else {
          std::string text = t_.Utf8Of(node, Quoted(p.name));
          std::optional<uint16_t> key = script::ParseHotkey(text);
          if (!key) t_.Fail(node, Quoted(p.name) + ": \"" + text + "\" is no hot key (for example \"Ctrl+Alt+K\")");
          Pack(p, *key);
        }
        break;
      case ParamKind::kSubroutine: {
        std::string name = t_.Utf8Of(node, Quoted(p.name));
        for (Operand::Kind kind : {Operand::Kind::kSubroutineFirst, Operand::Kind::kSubroutineEnd}) {
          Operand& o = step_.params[kind == Operand::Kind::kSubroutineFirst ? 0 : 1];
          o = Operand();
          o.kind = kind;
          o.text = name;
          o.pos = t_.PosOf(node);
        }
        break;
      }
    }
  }

  // An integer is taken as a ready FILETIME with no range check, so -1 becomes all ones, the same
  // value that "none" gives in FinishExtractFile. The date-time test must come before
  // UnixSecondsOf, which reads the node as a date-time without testing it.
  uint64_t Filetime(std::string_view key, const toml::node& node) {
    if (node.is_integer()) return static_cast<uint64_t>(node.as_integer()->get());
    if (!node.is_date_time()) {
      t_.Fail(node, Quoted(key) + " must be a date-time such as 2024-05-01T12:00:00Z or a FILETIME number, not " +
                        TypeName(node));
    }
    int64_t seconds = UnixSecondsOf(node, context_.file, Quoted(key));
    // UnixSecondsOf returns whole seconds, so the fraction is passed on separately.
    int64_t nanoseconds = node.as_date_time()->get().time.nanosecond;
    return script::FiletimeFromUnix(seconds, nanoseconds);
  }

  void FinishExtractFile() {
    if (step_.params[1].kind == Operand::Kind::kWord) {
      if (std::optional<std::string> problem = WindowsNameProblem(source_name_)) {
        t_.Fail(*source_node_, "the file name " + source_name_ + ": " + *problem + " (give the step a 'name')");
      }
      AnsiText name = StoredText(source_name_);
      if (!name.ok()) t_.Fail(*source_node_, "the file name " + source_name_ + ": " + name.problem);
      step_.params[1] = Operand::Text(name.text);
    }
    uint64_t filetime = source_time_;
    if (time_node_) {
      if (time_node_->is_string()) {
        std::string rule = t_.Utf8Of(*time_node_, "'file_time'");
        if (rule == "none") {
          filetime = UINT64_MAX;  // -1, -1: no stored time
        } else if (rule != "source") {
          t_.Fail(*time_node_, "'file_time' must be \"source\", \"none\", a date-time or a FILETIME number");
        }
      } else {
        filetime = Filetime("file_time", *time_node_);
      }
    }
    step_.params[3] = Operand::Word(static_cast<int32_t>(filetime >> 32));
    step_.params[4] = Operand::Word(static_cast<int32_t>(filetime & 0xFFFFFFFF));
  }

  // Turns the remembered data node into params[3] according to the kind in params[4]. The node is
  // dereferenced at once, so the op's definition must make sure that its data parameter was given.
  void FinishRegValue() {
    const toml::node& data = *data_node_;
    int32_t kind = step_.params[4].word;
    // Kind 0 means that none was chosen, and the TOML type decides: an integer becomes 2 and a
    // string 1. Binary data, kind 3, has to be asked for because hex digits are a string too.
    // Other types stay 0 and end in the last error below.
    if (kind == 0) kind = data.is_integer() ? 2 : data.is_string() ? 1 : 0;
    if (kind == 2) {
      if (!data.is_integer()) t_.Fail(data, "'data' of a dword value must be an integer, not " + TypeName(data));
      int64_t v = data.as_integer()->get();
      // Signed and unsigned spellings are both allowed, so -1 and 4294967295 store the same dword.
      if (v < INT32_MIN || v > UINT32_MAX) t_.Fail(data, "'data' does not fit a dword");
      step_.params[3] = Operand::Word(static_cast<int32_t>(v));
    } else if (kind == 1) {
      step_.params[3] = Operand::Text(t_.TextOf(data, "'data' of a string value"));
      step_.params[3].pos = t_.PosOf(data);
      CheckExpansion(step_.params[3].text, step_.params[3].pos, context_.warnings);
    } else if (kind == 3) {
      auto block = std::make_shared<script::BlockData>();
      block->bytes = ParseHexBytes(t_, data);
      block->size = block->bytes.size();
      step_.params[3] = Operand();
      step_.params[3].kind = Operand::Kind::kBlock;
      step_.params[3].block = block;
      step_.params[3].pos = t_.PosOf(data);
    } else {
      t_.Fail(data, "'data' must be a string, an integer, or hex bytes with kind = \"binary\"");
    }
    // Writes the kind back, since it may have been worked out from the data rather than given.
    step_.params[4] = Operand::Word(kind);
  }

 private:
  // Referring to the table also keeps the node pointers below valid while the step is being built.
  const TomlTable& t_;
  const script::OpcodeDef& op_;
  const StepContext& context_;
  Step step_;
  // Read fills these fields and the Finish methods use them. A null time_node_ means that
  // 'file_time' was not given.
  uint64_t source_time_ = 0;
  std::string source_name_;
  const toml::node* source_node_ = nullptr;
  const toml::node* time_node_ = nullptr;
  const toml::node* data_node_ = nullptr;
};

// Takes the opcode and its words as plain numbers, without looking them up in the instruction set,
// so no defaults, names or groups apply. Words that are not listed keep the value a new Step gives
// them.
Step ReadRawOp(const TomlTable& t) {
  Step step;
  step.pos = t.Pos();
  // This has to precede the next read, which dereferences an optional that would be empty without
  // the key.
  t.Require("opcode");
  step.opcode = static_cast<int32_t>(*t.Integer("opcode", INT32_MIN, UINT32_MAX));
  if (const toml::array* params = t.Array("params")) {
    // The limit also keeps the index in the loop below within the step's five operands.
    if (params->size() > 5) t.Fail(*params, "'params' holds at most 5 words");
    for (size_t i = 0; i < params->size(); ++i) {
      const toml::node& p = *params->get(i);
      if (!p.is_integer()) t.Fail(p, "every element of 'params' must be an integer, not " + TypeName(p));
      step.params[i] = script::Operand::Word(static_cast<int32_t>(p.as_integer()->get()));
    }
  }
  return step;
}

}  // namespace

// Pairs up hex digits, with high holding the first digit of a pair, or -1 between pairs. "01 ff
// 7a" gives 1, 255 and 122. Spaces, ':' and '-' are skipped wherever they stand, even inside a
// pair, and an empty string gives no bytes.
std::vector<uint8_t> ParseHexBytes(const TomlTable& t, const toml::node& node) {
  std::string text = t.Utf8Of(node, "binary data");
  std::vector<uint8_t> bytes;
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == ':' || c == '-') continue;
    int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
            : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
            : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                        : -1;
    if (v < 0)
      t.Fail(node, "binary data must be hex digits (for example \"01 ff 7a\"), not '" + std::string(1, c) + "'");
    if (high < 0) {
      high = v;
    } else {
      bytes.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  if (high >= 0) t.Fail(node, "binary data has an odd number of hex digits");
  if (bytes.size() > static_cast<size_t>(kTextSize)) t.Fail(node, "binary registry data holds at most 1024 bytes");
  return bytes;
}

// The node must already be known to hold a date-time. The file name is a parameter because no
// TomlTable is at hand to supply the position for the error.
int64_t UnixSecondsOf(const toml::node& node, const std::string& file, const std::string& what) {
  const toml::date_time& dt = node.as_date_time()->get();
  // Without an offset the same manifest could mean different moments in different places, so it is
  // refused rather than guessed.
  if (!dt.offset) {
    throw ManifestError(
        SourcePos{file, static_cast<int>(node.source().begin.line), static_cast<int>(node.source().begin.column)},
        what + " needs a time zone offset (for example 2024-05-01T12:00:00Z)");
  }
  int64_t days = DaysFromCivil(dt.date.year, dt.date.month, dt.date.day);
  // The offset is subtracted to reach UTC. 2024-05-01T14:00:00+02:00 is day 19844, so 1714521600 +
  // 50400 - 7200 gives 1714564800, which is 12:00 UTC.
  return days * 86400 + dt.time.hour * 3600 + dt.time.minute * 60 + dt.time.second - dt.offset->minutes * 60;
}

uint64_t FiletimeOfFile(const std::filesystem::path& path) {
  std::optional<HostFileInfo> st = StatHostFile(path.string());
  return st ? script::FiletimeFromUnix(st->unix_seconds, st->nanoseconds) : 0;
}

void CheckExpansion(const std::string& text, const SourcePos& pos, std::vector<Warning>* warnings) {
  if (!warnings) return;
  // Counted in the installer's buffer units: UTF-16 units of a UTF-8 text.
  size_t length = StoredLength(text, ManifestTextForm());
  if (length >= static_cast<size_t>(kTextSize)) {
    warnings->push_back({pos, "the text is " + std::to_string(length) +
                                  " characters long; the installer works with at most " +
                                  std::to_string(kTextSize - 1)});
  }
  if (std::optional<std::string> problem = script::ExpansionProblem(text)) {
    warnings->push_back({pos, *problem + ": the installer will use this text unexpanded"});
  }
}

script::Step ReadStep(const toml::table& table, const StepContext& context, const std::string& where) {
  // The allowed keys depend on the op, so this first view of the table serves only to read 'op'
  // and report errors in it. Unknown keys are checked later, on a second view that knows the op's
  // parameters.
  TomlTable probe(table, where, context.file, {"op"});
  const toml::node* op_node = table.get("op");
  if (!op_node) throw ManifestError(probe.Pos(), "a step in " + where + " needs the key 'op'");
  std::string op_name = probe.Utf8Of(*op_node, "'op'");
  const std::string what = "the " + op_name + " step in " + where;
  // The raw op is handled before the lookup because its keys are fixed and it needs no definition
  // from the instruction set.
  if (op_name == kRawOpName) {
    TomlTable t(table, what, context.file, {"op", "label", "opcode", "params"});
    t.RejectUnknownKeys();
    Step step = ReadRawOp(t);
    if (std::optional<std::string> label = t.Utf8("label")) {
      step.label = *label;
      step.label_pos = t.KeyPos("label");
    }
    return step;
  }
  const script::OpcodeDef* op = script::FindOpcode(op_name);
  if (!op) {
    std::string names;
    for (const script::OpcodeDef& s : script::InstructionSet())
      names += std::string(names.empty() ? "" : ", ") + s.name;
    probe.Fail(*op_node, "unknown op \"" + op_name + "\"; the ops are: " + names + ", " + std::string(kRawOpName));
  }
  std::vector<std::string> keys = {"op", "label"};
  for (const ParamDef& p : op->params) keys.emplace_back(p.name);
  TomlTable t(table, what, context.file, keys);
  // Checked before building, so that a misspelled parameter is reported as an unknown key and not
  // as a missing one.
  t.RejectUnknownKeys();
  Step step = StepBuilder(t, *op, context).Build();
  if (const toml::node* label = t.Get("label")) {
    step.label = t.Utf8Of(*label, "'label'");
    step.label_pos = t.PosOf(*label);
    if (!IsLabelName(step.label)) {
      t.Fail(*label, "\"" + step.label + "\" is not a label name (letters, digits, '_' and '-', not first a digit)");
    }
  }
  return step;
}

// Steps keep the order of the array, and an empty array gives an empty list. The first faulty step
// ends the reading with an exception, so no partial list is returned.
script::StepList ReadSteps(const toml::node& node, const StepContext& context, const std::string& where) {
  script::StepList steps;
  if (!node.is_array()) {
    // The position is assembled by hand because a TomlTable exists only once a step's own table is
    // being read.
    throw ManifestError(SourcePos{context.file, static_cast<int>(node.source().begin.line),
                                  static_cast<int>(node.source().begin.column)},
                        where + " must be an array of steps, not " + TypeName(node));
  }
  for (const toml::node& element : *node.as_array()) {
    if (!element.is_table()) {
      throw ManifestError(
          SourcePos{context.file, static_cast<int>(element.source().begin.line),
                    static_cast<int>(element.source().begin.column)},
          "every step in " + where + " must be a table such as { op = \"...\" }, not " + TypeName(element));
    }
    steps.push_back(ReadStep(*element.as_table(), context, where));
  }
  return steps;
}

}  // namespace quolvera::tool
