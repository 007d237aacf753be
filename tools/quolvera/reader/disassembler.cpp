// Decoding instruction words back into named parameters.
#include "disassembler.h"

#include <cstdio>

#include "instruction_set.h"

namespace quolvera::tool {
namespace {

using script::ParamDef;
using script::ParamKind;

// Turns one instruction of an image into named parameters, each with a display text for people and
// a JSON value for machines. Decoder copies the instruction into out_, looks up the opcode's
// definition, cuts each parameter's bit field out of its word and hands it to Add, which formats
// it by kind. Kinds that span several words, or depend on another one, read these from out_.raw.
// An opcode without a definition ends as "invalid" with no parameters. FormatInstruction and
// InstructionJson work on the finished result and no longer need the image.
std::string Escape(const std::string& utf8) {
  std::string out = "\"";
  for (char c : utf8) {
    switch (c) {
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '"':
        out += "\\\"";
        break;
      default:
        out += c;  // backslashes as they are: they are Windows paths' separators
    }
  }
  return out + "\"";
}

// Zero gets a plus sign too, so a jump by nothing shows as "+0".
std::string Signed(int32_t value) { return value >= 0 ? "+" + std::to_string(value) : std::to_string(value); }

// Splits the text form at its bars, so that the JSON and the display agree on the names. Parts
// written in hex become numbers: "yes-no|0x40" gives ["yes-no", 64].
Json BitsJson(std::span<const script::NamedValue> names, int32_t value) {
  Json array = Json::Array();
  std::string text = script::NamesOfBits(names, value);
  size_t start = 0;
  // bar starts at 0 only to let the loop begin. After the last part it is npos, and the start =
  // bar + 1 that follows wraps to 0 without effect, since the loop then ends.
  for (size_t bar = 0; bar != std::string::npos; start = bar + 1) {
    bar = text.find('|', start);
    std::string part = text.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    if (part.rfind("0x", 0) == 0) {
      array.Push(static_cast<int64_t>(std::stoul(part, nullptr, 16)));
    } else {
      array.Push(part);
    }
  }
  return array;
}

// A value without a name stays a number, so the JSON does not lose it.
Json NameOrNumber(std::span<const script::NamedValue> names, int32_t value) {
  for (const script::NamedValue& n : names) {
    if (n.value == value) return Json(n.name);
  }
  return Json(static_cast<int64_t>(value));
}

std::string HexBytes(const writer::Bytes& bytes) {
  std::string out;
  // Room for a blank, two hex digits and the terminating zero.
  char two[4];
  for (uint8_t b : bytes) {
    std::snprintf(two, sizeof two, "%s%02x", out.empty() ? "" : " ", b);
    out += two;
  }
  return out;
}

// Both halves pass through uint32_t, because sign extension of a negative low word would overwrite
// the high half: Pair(0, -1) is 0xFFFFFFFF.
uint64_t Pair(int32_t high, int32_t low) {
  return static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32 | static_cast<uint32_t>(low);
}

class Decoder {
 public:
  Decoder(const InstallerImage& image, int32_t index, const BlockDescriber& describe)
      : image_(image), index_(index), describe_(describe) {
    // index must name an existing instruction; it is used here as it comes.
    const Instruction& ins = image.view().instructions[index];
    out_.index = index;
    out_.opcode = ins.opcode;
    out_.raw = ins;
  }

  DecodedInstruction Decode() {
    const Instruction& ins = out_.raw;
    const script::OpcodeDef* op = script::OpcodeDefFor(ins.opcode);
    if (!op) {
      out_.op = "invalid";
      return std::move(out_);
    }
    out_.op = op->name;
    bool literal = (static_cast<uint32_t>(ins.params[1]) & script::kLiteralFlag) != 0;
    for (const ParamDef& p : op->params) {
      if (p.presence == script::Presence::kWhenLiteral && !literal) continue;
      if (p.presence == script::Presence::kWhenNotLiteral && literal) continue;
      uint32_t word = static_cast<uint32_t>(ins.params[p.slot]);
      uint32_t mask = p.width >= 32 ? 0xFFFFFFFFu : (1u << p.width) - 1;
      int32_t value = static_cast<int32_t>((word >> p.shift) & mask);
      // Not set: a flag of 0, an optional text that is absent (or 0, as a
      // builder that fills no parameter it does not use leaves it).
      const bool unset = value == 0 || (p.kind == script::ParamKind::kOptionalText && value < 0);
      if (p.presence == script::Presence::kWhenSet && unset) continue;
      Add(p, value);
    }
    return std::move(out_);
  }

 private:
  void Put(const char* name, std::string display, Json json) {
    out_.params.push_back({name, std::move(display), std::move(json)});
  }

  void PutText(const char* name, StringRef ref) {
    std::string text = image_.Utf8Text(ref);
    Put(name, DisplayText(text), Json(text));
  }

  void PutBlock(const char* name, int32_t offset) {
    // An empty describer is allowed; the block is then shown by its offset alone, as "@" and the
    // number.
    BlockDescription d = describe_ ? describe_(offset) : BlockDescription{"@" + std::to_string(offset), Json()};
    Json json = Json::Object();
    json.Set("block", static_cast<int64_t>(offset));
    // Only an object from the describer replaces the plain one, so the JSON is an object in either
    // case.
    if (d.json.type() == Json::Type::kObject) json = d.json;
    Put(name, d.display, std::move(json));
  }

  void Add(const ParamDef& p, int32_t value) {
    const Instruction& ins = out_.raw;
    switch (p.kind) {
      case ParamKind::kText:
      case ParamKind::kRawText:
        PutText(p.name, value);
        break;
      case ParamKind::kOptionalText:
        // write_ini takes every negative reference as none; delete_reg only -1
        // (the whole key), other negative ones as the empty (default) name.
        if (value == -1 || (value < 0 && out_.opcode == OP_WRITE_INI)) {
          Put(p.name, "none", Json());
        } else {
          PutText(p.name, value);
        }
        break;
      case ParamKind::kNumber:
        Put(p.name, std::to_string(value), Json(static_cast<int64_t>(value)));
        break;
      case ParamKind::kFlag:
        // A flag word other than 0 or 1 is shown as its number, so an odd value stays visible.
        Put(p.name, value ? (value == 1 ? "true" : std::to_string(value)) : "false",
            value == 0 || value == 1 ? Json(value == 1) : Json(static_cast<int64_t>(value)));
        break;
      case ParamKind::kJump: {
        // A jump counts from the instruction after this one: at index 14 a value of 2 leads to 17.
        // The sum is made in 64 bits, so extreme values cannot overflow.
        int64_t target = static_cast<int64_t>(index_) + 1 + value;
        Json json = Json::Object();
        json.Set("jump", static_cast<int64_t>(value)).Set("target", target);
        Put(p.name, Signed(value) + " (-> " + std::to_string(target) + ")", std::move(json));
        break;
      }
      case ParamKind::kRootKey:
        Put(p.name, script::RootKeyName(value), NameOrNumber(script::kRootKeyNames, value));
        break;
      case ParamKind::kVariable:
        Put(p.name, script::VariableName(value), Json(script::VariableName(value)));
        break;
      case ParamKind::kChoice:
        Put(p.name, script::NameOfValue(p.names, value), NameOrNumber(p.names, value));
        break;
      case ParamKind::kBits:
        Put(p.name, script::NamesOfBits(p.names, value), BitsJson(p.names, value));
        break;
      case ParamKind::kSourceFile:
        PutBlock(p.name, value);
        break;
      case ParamKind::kFileTime:
        // The time takes words 3 and 4 together, so value, which is cut from one slot, is not
        // used.
        if (ins.params[3] == -1 && ins.params[4] == -1) {
          Put(p.name, "none", Json());
        } else {
          uint64_t t = Pair(ins.params[3], ins.params[4]);
          Json json = Json::Object();
          json.Set("filetime", t).Set("utc", script::FiletimeName(t));
          Put(p.name, script::FiletimeName(t), std::move(json));
        }
        break;
      case ParamKind::kRegData:
        // Word 4 tells how value is to be read: 1 as a text reference, 2 as a number, 3 as the
        // data offset of a block. Any other type shows the bare number.
        if (ins.params[4] == 1) {
          PutText(p.name, value);
        } else if (ins.params[4] == 2) {
          Put(p.name, std::to_string(value), Json(static_cast<int64_t>(value)));
        } else if (ins.params[4] == 3) {
          // The stub writes what one text buffer takes of the block.
          if (std::optional<writer::Bytes> read = image_.ReadBlock(value, kTextSize)) {
            const writer::Bytes& bytes = *read;
            Json json = Json::Object();
            json.Set("block", static_cast<int64_t>(value)).Set("hex", HexBytes(bytes));
            Put(p.name, "@" + std::to_string(value) + " [" + HexBytes(bytes) + "]", std::move(json));
          } else {
            // Without readable bytes the parameter still names its block, through the describer.
            PutBlock(p.name, value);
          }
        } else {
          Put(p.name, std::to_string(value), Json(static_cast<int64_t>(value)));
        }
        break;
      case ParamKind::kVersion: {
        // Here the high half comes from word 4 and the low half from word 0, unlike the file
        // time's words 3 and 4. The literal time below uses the same order.
        std::string v = script::VersionName(Pair(ins.params[4], ins.params[0]));
        Put(p.name, v, Json(v));
        break;
      }
      case ParamKind::kTimeLiteral: {
        uint64_t t = Pair(ins.params[4], ins.params[0]);
        Json json = Json::Object();
        json.Set("filetime", t).Set("utc", script::FiletimeName(t));
        Put(p.name, script::FiletimeName(t), std::move(json));
        break;
      }
      case ParamKind::kHotkey:
        if (value == 0) {
          Put(p.name, "none", Json());
        } else {
          std::string name = script::HotkeyName(static_cast<uint16_t>(value));
          Put(p.name, name, Json(name));
        }
        break;
      case ParamKind::kSubroutine: {
        Json json = Json::Object();
        json.Set("first", static_cast<int64_t>(ins.params[0])).Set("end", static_cast<int64_t>(ins.params[1]));
        // The range is half-open: "[3, 9)" covers instructions 3 to 8.
        Put(p.name, "[" + std::to_string(ins.params[0]) + ", " + std::to_string(ins.params[1]) + ")", std::move(json));
        break;
      }
    }
  }

  const InstallerImage& image_;
  int32_t index_;
  const BlockDescriber& describe_;
  DecodedInstruction out_;
};

}  // namespace

std::string DisplayText(const std::string& utf8) { return Escape(utf8); }

DecodedInstruction Disassemble(const InstallerImage& image, int32_t index, const BlockDescriber& describe_block) {
  return Decoder(image, index, describe_block).Decode();
}

std::string FormatInstruction(const DecodedInstruction& instruction) {
  std::string out = instruction.op;
  if (instruction.op == "invalid") {
    out += " opcode=" + std::to_string(instruction.opcode);
    // An invalid opcode has no named parameters, so its five words are printed as they are.
    for (int i = 0; i < 5; ++i) out += " " + std::to_string(instruction.raw.params[i]);
    return out;
  }
  for (const DecodedParam& p : instruction.params) out += " " + p.name + "=" + p.display;
  return out;
}

Json InstructionJson(const DecodedInstruction& instruction) {
  Json json = Json::Object();
  json.Set("index", static_cast<int64_t>(instruction.index));
  json.Set("op", instruction.op);
  json.Set("opcode", static_cast<int64_t>(instruction.opcode));
  Json params = Json::Object();
  for (const DecodedParam& p : instruction.params) params.Set(p.name, p.json);
  json.Set("params", std::move(params));
  // The raw words go out for each instruction, so those that params leaves out, or an invalid
  // opcode's, can still be seen.
  Json raw = Json::Array();
  for (int32_t word : instruction.raw.params) raw.Push(static_cast<int64_t>(word));
  json.Set("raw", std::move(raw));
  return json;
}

}  // namespace quolvera::tool
