// The inspection report. The JSON form is built first; the text form is
// written from the same facts in the same order.
#include "inspect.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "contents.h"
#include "disassembler.h"
#include "instruction_set.h"
#include "languages.h"
#include "product_info.h"
#include "run_facts.h"

namespace quolvera::tool {
namespace {

// Two renderings of one loaded image: InspectJson fills a Json object and InspectText appends
// lines to a string, each with the help of small formatters for flags, ranges and blocks. Both
// branch on the view: when it holds an uninstall header the report ends after the instruction
// listing, otherwise it goes on through product, wizard, components, hooks and files. An
// installer's report then opens the uninstaller as an image of its own and calls the same public
// function on it. Block sizes come from image.Block, which remembers its results, so describing a
// block again does not extract it again.
std::string Hex(uint32_t value) {
  char text[12];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// The installer's text form, as [build] text names it (docs/text-form.md).
const char* TextFormName(const InstallerImage& image) { return image.utf8_texts() ? "utf8" : "ansi"; }

// The product's machine and whose shortcut folders $DESKTOP, $SMPROGRAMS, ...
// name (docs/platform.md); an installer without the platform word is an x86
// one with the current user's.
const char* ArchitectureName(const InstallerImage& image) {
  const int32_t machine = image.platform() & PLATFORM_MACHINE;
  return machine == PLATFORM_X64 ? "x64" : machine == PLATFORM_ARM64 ? "arm64" : machine ? "unknown" : "x86";
}
const char* ShortcutFoldersName(const InstallerImage& image) {
  return (image.platform() & PLATFORM_ALL_USERS) ? "all_users" : "current_user";
}

// "de (1031, Deutsch)", one per language, or none.
std::string LanguagesText(const InstallerImage& image) {
  std::vector<std::string> parts;
  for (const LanguageFacts& l : LanguagesOf(image)) {
    parts.push_back(l.code + " (" + std::to_string(l.lang_id) + ", " + l.name + (l.right_to_left ? ", rtl" : "") + ")");
  }
  if (parts.empty()) return "none (English)";
  std::string text;
  for (const std::string& p : parts) text += (text.empty() ? "" : ", ") + p;
  return text;
}

Json LanguagesJson(const InstallerImage& image) {
  Json list = Json::Array();
  for (const LanguageFacts& l : LanguagesOf(image)) {
    list.Push(Json::Object()
                  .Set("code", l.code)
                  .Set("id", static_cast<int64_t>(l.lang_id))
                  .Set("name", l.name)
                  .Set("right_to_left", l.right_to_left));
  }
  return list;
}

std::string FlagNames(int32_t flags) {
  std::string out;
  if (flags & DH_CHECKSUM) out += "checksum";
  if (flags & DH_UNINSTALL) out += std::string(out.empty() ? "" : " ") + "uninstall";
  if (flags & DH_SILENT) out += std::string(out.empty() ? "" : " ") + "silent";
  if (flags & DH_LZMA) out += std::string(out.empty() ? "" : " ") + "lzma";
  return out.empty() ? "none" : out;
}

Json FlagsJson(int32_t flags) {
  Json array = Json::Array();
  if (flags & DH_CHECKSUM) array.Push("checksum");
  if (flags & DH_UNINSTALL) array.Push("uninstall");
  if (flags & DH_SILENT) array.Push("silent");
  if (flags & DH_LZMA) array.Push("lzma");
  return array;
}

Json Utf8(const InstallerImage& image, StringRef ref) { return Json(image.Utf8Text(ref)); }

// Ranges are half-open, so first >= end means no instructions, and the result is then an empty
// Json() in place of an object with two bounds.
Json RangeJson(InstructionRange r) {
  if (r.first >= r.end) return Json();
  Json json = Json::Object();
  json.Set("first", static_cast<int64_t>(r.first)).Set("end", static_cast<int64_t>(r.end));
  return json;
}

// {3, 7} covers instructions 3 to 6 and prints as "[3, 7)"; {5, 5} is empty and prints as "none".
std::string RangeText(InstructionRange r) {
  if (r.first >= r.end) return "none";
  return "[" + std::to_string(r.first) + ", " + std::to_string(r.end) + ")";
}

// Builds both forms of a block's description from one BlockInfo, so the JSON and the text cannot
// disagree. The first request for an offset extracts the whole block to measure it.
BlockDescription DescribeBlock(const InstallerImage& image, int32_t offset) {
  BlockInfo info = image.Block(offset);
  BlockDescription d;
  d.json = Json::Object();
  d.json.Set("block", static_cast<int64_t>(offset));
  // An unreadable block gets only "block" and "error". The size keys stay absent, and InspectJson
  // relies on that when it copies them into its file entries.
  if (info.read_result < 0) {
    d.display = "@" + std::to_string(offset) + " (unreadable: " + std::to_string(info.read_result) + ")";
    d.json.Set("error", static_cast<int64_t>(info.read_result));
    return d;
  }
  // "size" counts the bytes the block yields, "stored_size" the payload without its four-byte
  // length word. A block at 96 that yields 1000 bytes from 400 displays as "@96 (1000 bytes,
  // compressed to 400)".
  d.json.Set("size", info.content_length)
      .Set("stored_size", static_cast<int64_t>(info.payload_length))
      .Set("compressed", info.compressed);
  d.display = "@" + std::to_string(offset) + " (" + std::to_string(info.content_length) + " bytes, " +
              (info.compressed ? "compressed to " + std::to_string(info.payload_length) : std::string("stored")) + ")";
  return d;
}

// The listing of a whole instruction table with its ranges.
Json RangesJson(const InstallerImage& image) {
  Json ranges = Json::Array();
  // RangesOf leaves empty ranges out, so first and end are set here without the test RangeJson
  // makes.
  for (const NamedRange& r : RangesOf(image)) {
    Json range = Json::Object();
    range.Set("name", r.name)
        .Set("first", static_cast<int64_t>(r.range.first))
        .Set("end", static_cast<int64_t>(r.range.end));
    ranges.Push(std::move(range));
  }
  return ranges;
}

// Goes through the whole table and not range by range, so instructions outside every range are
// listed as well. The callback lets Disassemble ask for a block's facts by its data offset.
Json InstructionsJson(const InstallerImage& image) {
  Json list = Json::Array();
  BlockDescriber describe = [&](int32_t offset) { return DescribeBlock(image, offset); };
  for (int32_t i = 0; i < image.view().instruction_count; ++i) {
    list.Push(InstructionJson(Disassemble(image, i, describe)));
  }
  return list;
}

// Works in two passes: the first records where each range starts and which instructions lie in
// one, the second prints the table in order with a heading at each start.
void ListInstructions(const InstallerImage& image, std::string& out, const std::string& indent) {
  std::vector<NamedRange> ranges = RangesOf(image);
  // A multimap, because several ranges can start at one instruction, such as [0, 5) and [0, 3).
  // Equal keys keep their insertion order, so headings follow RangesOf. The pointers aim into
  // `ranges`, which must not change while they are in use.
  std::multimap<int32_t, const NamedRange*> starts;
  std::vector<bool> inside(static_cast<size_t>(image.view().instruction_count), false);
  for (const NamedRange& r : ranges) {
    starts.emplace(r.range.first, &r);
    for (int32_t i = r.range.first; i < r.range.end && i < image.view().instruction_count; ++i) {
      inside[static_cast<size_t>(i)] = true;
    }
  }
  BlockDescriber describe = [&](int32_t offset) { return DescribeBlock(image, offset); };
  char number[16];
  for (int32_t i = 0; i < image.view().instruction_count; ++i) {
    // All headings that start at i come before instruction i, so nested ranges show their names
    // together and each heading carries its own end.
    auto [from, to] = starts.equal_range(i);
    for (auto it = from; it != to; ++it) {
      out += indent + it->second->name + " " + RangeText(it->second->range) + ":\n";
    }
    std::snprintf(number, sizeof number, "%6d  ", i);
    const Instruction& ins = image.view().instructions[i];
    // The end of a range is exclusive, so an OP_INVALID that closes [0, 3) sits at 3, outside the
    // range, and is shown as its terminator. Inside a range the same opcode is disassembled like
    // any other.
    if (!inside[static_cast<size_t>(i)] && ins.opcode == OP_INVALID) {
      out += indent + number + "(end of range)\n";
      continue;
    }
    out += indent + number + FormatInstruction(Disassemble(image, i, describe)) +
           (inside[static_cast<size_t>(i)] ? "" : "   (outside every range)") + "\n";
  }
}

// Pads the label, indent included, to 22 characters so that values line up: "stub" takes 6 and
// gets 16 spaces. A longer label is kept whole and pushes its value to the right.
void Line(std::string& out, const std::string& label, const std::string& value) {
  std::string padded = "  " + label;
  if (padded.size() < 22) padded.resize(22, ' ');
  out += padded + value + "\n";
}

std::string Yes(bool value) { return value ? "yes" : "no"; }

// {"a", "b"} becomes "a, b", and an empty list becomes "none", so the line never ends in a bare
// label.
std::string Joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out.empty() ? "none" : out;
}

// What the stub says of the product to Windows.
void ProductResourcesText(const InstallerImage& image, std::string& out) {
  ProductInfo info = ReadProductInfo(image.file());
  for (const auto& [key, text] : info.texts) Line(out, key, "\"" + text + "\"");
  Line(out, "execution level", info.execution_level.empty() ? "none" : info.execution_level);
  Line(out, "icon", Joined(info.icons));
  if (!info.damage.empty()) Line(out, "resources", "damaged: " + info.damage);
}

Json ProductResourcesJson(const InstallerImage& image, Json product) {
  ProductInfo info = ReadProductInfo(image.file());
  Json texts = Json::Object();
  for (const auto& [key, text] : info.texts) texts.Set(key, text);
  Json icons = Json::Array();
  for (const std::string& icon : info.icons) icons.Push(icon);
  product.Set("version_info", std::move(texts))
      .Set("execution_level", info.execution_level.empty() ? Json() : Json(info.execution_level))
      .Set("icons", std::move(icons))
      .Set("resources_damage", info.damage.empty() ? Json() : Json(info.damage));
  return product;
}

// An LZMA data set's streams and what extracting takes: the largest
// dictionary, and beside it the decoder's probabilities (lc + lp of the
// streams; 32 KB for the tool's, the stub's decoder keeps each in 32 bits),
// its cursor and two areas of kBlockChunk.
struct LzmaFacts {
  int64_t streams = 0;
  int64_t solid_references = 0;
  uint32_t largest_dictionary = 0;
  int64_t memory = 0;  // bytes the stub sets aside while extracting
};

LzmaFacts LzmaFactsOf(const InstallerImage& image) {
  LzmaFacts facts;
  const writer::Bytes& f = image.file();
  int64_t at = image.data_base();
  int64_t probabilities = 0;
  while (at + 4 <= image.data_end()) {
    uint32_t word;
    std::memcpy(&word, f.data() + at, 4);
    int64_t length = word & kBlockLengthMask;
    if ((word & BLOCK_SOLID_REFERENCE) == BLOCK_SOLID_REFERENCE) {
      length = word & kLzmaLengthMask;
      facts.solid_references += 1;
    } else if (word & BLOCK_COMPRESSED) {
      length = word & kLzmaLengthMask;
      facts.streams += 1;
      if (at + 9 <= static_cast<int64_t>(f.size())) {
        uint32_t dictionary;
        std::memcpy(&dictionary, f.data() + at + 5, 4);
        facts.largest_dictionary = std::max(facts.largest_dictionary, dictionary);
        const int lc_lp = f[static_cast<size_t>(at + 4)] % 9 + f[static_cast<size_t>(at + 4)] / 9 % 5;
        probabilities = std::max<int64_t>(probabilities, 4 * (1846 + (768ll << lc_lp)));
      }
    }
    at += 4 + length;
  }
  facts.memory = facts.largest_dictionary + probabilities + 2 * kBlockChunk + 128;
  return facts;
}

std::string LzmaText(const LzmaFacts& facts) {
  return std::to_string(facts.streams) + " LZMA streams, " + std::to_string(facts.solid_references) +
         " files in solid blocks, largest dictionary " + std::to_string(facts.largest_dictionary >> 10) +
         " KB; memory while extracting " + std::to_string((facts.memory + 1023) >> 10) + " KB";
}

// Only 0 and 2 have names of their own; 1 and any other value read as "list".
const char* DetailsName(int8_t mode) { return mode == 0 ? "button" : mode == 2 ? "none" : "list"; }

// As the manifest names it, from the tagged platform word; the installer
// shows radio buttons for the value it has no name for.
const char* LicenseAcceptName(int32_t platform) {
  const int32_t accept = platform >> PLATFORM_LICENSE_SHIFT & kLicenseAcceptMask;
  return accept == kLicenseAcceptNext ? "next" : accept == kLicenseAcceptCheckBox ? "checkbox" : "radio";
}

}  // namespace

Json InspectJson(const InstallerImage& image, const std::string& name) {
  Json json = Json::Object();
  const DataHeader& dh = image.data_header();
  json.Set("file", name).Set("size", static_cast<int64_t>(image.file().size()));
  json.Set("kind", image.is_uninstaller() ? "uninstaller" : "installer");
  json.Set("stub_size", static_cast<int64_t>(image.data_header_offset()));
  Json header = Json::Object();
  header.Set("offset", static_cast<int64_t>(image.data_header_offset()))
      .Set("flags", FlagsJson(dh.flags))
      .Set("header_length", static_cast<int64_t>(dh.header_length))
      .Set("header_offset", static_cast<int64_t>(dh.header_offset))
      .Set("total_length", static_cast<int64_t>(dh.total_length));
  json.Set("data_header", std::move(header));
  json.Set("checksum", image.checksum_present() ? Json(Hex(image.checksum())) : Json());
  json.Set("text_form", TextFormName(image));
  json.Set("architecture", ArchitectureName(image)).Set("shortcut_folders", ShortcutFoldersName(image));
  json.Set("languages", LanguagesJson(image));
  if (image.lzma()) {
    const LzmaFacts lzma = LzmaFactsOf(image);
    json.Set("lzma", Json::Object()
                         .Set("streams", lzma.streams)
                         .Set("solid_files", lzma.solid_references)
                         .Set("largest_dictionary", static_cast<int64_t>(lzma.largest_dictionary))
                         .Set("extraction_memory", lzma.memory));
  }
  const SignatureInfo& signature = image.signature();
  json.Set("signature", signature.present ? Json::Object()
                                                .Set("offset", static_cast<int64_t>(signature.offset))
                                                .Set("size", static_cast<int64_t>(signature.size))
                                                .Set("after_data", signature.after_data)
                                                .Set("inside_file", signature.inside_file)
                                          : Json());
  json.Set("run", RunFactsJson(image.is_uninstaller()));
  const ScriptView& v = image.view();
  if (const UninstallHeader* u = v.uninstall) {
    json.Set("name", Utf8(image, u->name)).Set("confirm_text", Utf8(image, u->confirm_text));
    json.Set("body", RangeJson(u->body));
    json.Set("ranges", RangesJson(image));
    json.Set("instructions", InstructionsJson(image));
    return json;
  }
  const InstallHeader& h = *v.install;
  Json product = Json::Object().Set("name", Utf8(image, h.name)).Set("caption", Utf8(image, h.caption));
  json.Set("product", ProductResourcesJson(image, std::move(product)));
  Json wizard = Json::Object();
  wizard.Set("license_heading", Utf8(image, h.license_text))
      .Set("license_text", Utf8(image, h.license_data))
      .Set("components_text", Utf8(image, h.components_text))
      .Set("directory_text", Utf8(image, h.directory_text))
      .Set("install_dir", Utf8(image, h.default_install_dir));
  if (h.install_dir_key >= 0) {
    wizard.Set("remember_dir", Json::Object()
                                   .Set("root", script::RootKeyName(h.install_dir_root))
                                   .Set("key", Utf8(image, h.install_dir_key))
                                   .Set("value", Utf8(image, h.install_dir_value)));
  } else {
    wizard.Set("remember_dir", Json());
  }
  wizard.Set("custom_type", h.hide_custom_type == 0)
      .Set("silent", h.silent != 0)
      .Set("auto_close", h.auto_advance != 0)
      .Set("details", DetailsName(h.details_mode))
      .Set("skip_valid_directory", h.skip_valid_dir_page != 0)
      .Set("license_accept", LicenseAcceptName(image.platform()))
      .Set("run_after", (image.platform() & PLATFORM_RUN_AFTER) != 0)
      .Set("ask_language", (image.platform() & PLATFORM_ASK_LANGUAGE) != 0);
  json.Set("wizard", std::move(wizard));
  Json types = Json::Array();
  int type_count = 0;
  while (type_count < kInstallTypeCount && h.install_type_names[type_count] >= 0) {
    types.Push(Utf8(image, h.install_type_names[type_count++]));
  }
  json.Set("install_types", std::move(types));
  Json components = Json::Array();
  for (int32_t i = 0; i < h.section_count; ++i) {
    const Section& s = v.sections[i];
    Json c = Json::Object();
    c.Set("index", static_cast<int64_t>(i)).Set("name", Utf8(image, s.name)).Set("hidden", s.name < 0);
    c.Set("selected", (static_cast<uint32_t>(s.flags) & SECTION_SELECTED) != 0);
    Json member = Json::Array();
    for (int t = 0; t < type_count; ++t) {
      if (s.flags & (1 << t)) member.Push(image.Utf8Text(h.install_type_names[t]));
    }
    c.Set("types", std::move(member)).Set("required_kb", static_cast<int64_t>(s.required_kb));
    c.Set("body", RangeJson(s.body));
    components.Push(std::move(c));
  }
  json.Set("components", std::move(components));
  json.Set("hooks", Json::Object()
                        .Set("init", RangeJson(h.init_hook))
                        .Set("success", RangeJson(h.success_hook))
                        .Set("failure", RangeJson(h.failure_hook))
                        .Set("cancel", RangeJson(h.cancel_hook))
                        .Set("verify_directory", RangeJson(h.verify_dir_hook)));
  json.Set("ranges", RangesJson(image));
  json.Set("instructions", InstructionsJson(image));
  Json files = Json::Array();
  for (const InstalledFile& f : FilesOf(image)) {
    Json file = DescribeBlock(image, f.block).json;
    Json entry = Json::Object();
    entry.Set("path", image.ToUtf8(f.path)).Set("instruction", static_cast<int64_t>(f.instruction));
    if (const Json* size = file.Find("size")) entry.Set("size", *size);
    if (const Json* stored = file.Find("stored_size")) entry.Set("stored_size", *stored);
    if (const Json* compressed = file.Find("compressed")) entry.Set("compressed", *compressed);
    entry.Set("block", static_cast<int64_t>(f.block));
    entry.Set("time", f.has_time ? Json(script::FiletimeName(f.filetime)) : Json());
    entry.Set("overwrite", Json(script::NameOfValue(script::FindOpcode("extract_file")->params[0].names, f.overwrite)));
    files.Push(std::move(entry));
  }
  json.Set("files", std::move(files));
  if (h.uninstaller_icon_block == -1) {
    json.Set("uninstaller", Json());
    return json;
  }
  Json uninstaller = Json::Object();
  uninstaller.Set("file", Utf8(image, h.uninstaller_name));
  uninstaller.Set("icon", DescribeBlock(image, h.uninstaller_icon_block).json);
  uninstaller.Set("icon_offset", static_cast<int64_t>(h.uninstaller_icon_offset));
  int32_t data_offset = UninstallerDataOffset(image);
  uninstaller.Set("data", DescribeBlock(image, data_offset).json);
  try {
    std::unique_ptr<InstallerImage> u = UninstallerOf(image);
    uninstaller.Set("contents", InspectJson(*u, image.Utf8Text(h.uninstaller_name)));
  } catch (const InstallerError& e) {
    uninstaller.Set("error", e.what());
  }
  json.Set("uninstaller", std::move(uninstaller));
  return json;
}

std::string InspectText(const InstallerImage& image, const std::string& name) {
  std::string out;
  const DataHeader& dh = image.data_header();
  const ScriptView& v = image.view();
  out += name + ": " + (image.is_uninstaller() ? "uninstaller" : "installer") + ", " +
         std::to_string(image.file().size()) + " bytes\n";
  Line(out, "stub", std::to_string(image.data_header_offset()) + " bytes");
  Line(out, "data header",
       "at " + std::to_string(image.data_header_offset()) + ": flags " + FlagNames(dh.flags) + ", header_length " +
           std::to_string(dh.header_length) + ", header_offset " + std::to_string(dh.header_offset) +
           ", total_length " + std::to_string(dh.total_length));
  Line(out, "checksum", image.checksum_present() ? Hex(image.checksum()) + " (valid)" : "none");
  Line(out, "signature", SignatureText(image.signature()));
  Line(out, "text form", TextFormName(image));
  Line(out, "architecture", ArchitectureName(image));
  Line(out, "shortcut folders", std::string(ShortcutFoldersName(image)) == "all_users" ? "all users" : "current user");
  Line(out, "languages", LanguagesText(image));
  if (image.lzma()) Line(out, "compression", LzmaText(LzmaFactsOf(image)));

  if (const UninstallHeader* u = v.uninstall) {
    Line(out, "name", DisplayText(image.Utf8Text(u->name)));
    Line(out, "confirm text", DisplayText(image.Utf8Text(u->confirm_text)));
    Line(out, "body", RangeText(u->body));
    out += RunFactsText(true);
    out += "instructions\n";
    ListInstructions(image, out, "  ");
    return out;
  }
  const InstallHeader& h = *v.install;
  out += "product\n";
  Line(out, "name", DisplayText(image.Utf8Text(h.name)));
  Line(out, "caption", DisplayText(image.Utf8Text(h.caption)));
  ProductResourcesText(image, out);
  out += "wizard\n";
  Line(out, "license heading", DisplayText(image.Utf8Text(h.license_text)));
  Line(out, "license text", std::to_string(std::string(image.Text(h.license_data)).size()) + " bytes");
  Line(out, "components text", DisplayText(image.Utf8Text(h.components_text)));
  Line(out, "directory text", DisplayText(image.Utf8Text(h.directory_text)));
  Line(out, "install dir", DisplayText(image.Utf8Text(h.default_install_dir)));
  Line(out, "remember dir",
       h.install_dir_key >= 0
           ? script::RootKeyName(h.install_dir_root) + " " + DisplayText(image.Utf8Text(h.install_dir_key)) + " " +
                 DisplayText(image.Utf8Text(h.install_dir_value))
           : "none");
  Line(out, "custom type", Yes(h.hide_custom_type == 0));
  Line(out, "silent", Yes(h.silent != 0));
  Line(out, "auto close", Yes(h.auto_advance != 0));
  Line(out, "details", DetailsName(h.details_mode));
  Line(out, "skip valid dir", Yes(h.skip_valid_dir_page != 0));
  Line(out, "license accept", LicenseAcceptName(image.platform()));
  Line(out, "run after", Yes((image.platform() & PLATFORM_RUN_AFTER) != 0));
  Line(out, "ask language", Yes((image.platform() & PLATFORM_ASK_LANGUAGE) != 0));
  out += RunFactsText(false);
  out += "install types\n";
  int type_count = 0;
  while (type_count < kInstallTypeCount && h.install_type_names[type_count] >= 0) {
    Line(out, std::to_string(type_count), DisplayText(image.Utf8Text(h.install_type_names[type_count])));
    ++type_count;
  }
  if (type_count == 0) out += "  none\n";
  out += "components\n";
  for (int32_t i = 0; i < h.section_count; ++i) {
    const Section& s = v.sections[i];
    std::string text = s.name < 0 ? "(hidden)" : DisplayText(image.Utf8Text(s.name));
    text += (static_cast<uint32_t>(s.flags) & SECTION_SELECTED) ? ", selected" : ", not selected";
    std::string member;
    for (int t = 0; t < type_count; ++t) {
      if (s.flags & (1 << t))
        member += (member.empty() ? "" : " ") + DisplayText(image.Utf8Text(h.install_type_names[t]));
    }
    if (!member.empty()) text += ", types " + member;
    text += ", " + std::to_string(s.required_kb) + " KB, instructions " + RangeText(s.body);
    Line(out, std::to_string(i), text);
  }
  if (h.section_count == 0) out += "  none\n";
  out += "hooks\n";
  Line(out, "init", RangeText(h.init_hook));
  Line(out, "success", RangeText(h.success_hook));
  Line(out, "failure", RangeText(h.failure_hook));
  Line(out, "cancel", RangeText(h.cancel_hook));
  Line(out, "verify_directory", RangeText(h.verify_dir_hook));
  out += "instructions\n";
  ListInstructions(image, out, "  ");
  out += "files\n";
  std::set<int32_t> blocks;
  int64_t total = 0, stored = 0;
  std::vector<InstalledFile> files = FilesOf(image);
  for (const InstalledFile& f : files) {
    BlockInfo info = image.Block(f.block);
    std::string text =
        (info.read_result < 0
             ? "unreadable (result " + std::to_string(info.read_result) + ")"
             : std::to_string(info.content_length) + " bytes, " +
                   (info.compressed ? "compressed to " + std::to_string(info.payload_length) : "stored")) +
        ", block @" + std::to_string(f.block) + ", " + (f.has_time ? script::FiletimeName(f.filetime) : "no time");
    out += "  " + image.ToUtf8(f.path) + "  " + text + "\n";
    total += info.content_length > 0 ? info.content_length : 0;
    if (blocks.insert(f.block).second) stored += 4 + static_cast<int64_t>(info.payload_length);
  }
  out += "  " + std::to_string(files.size()) + " files, " + std::to_string(total) + " bytes in " +
         std::to_string(blocks.size()) + " blocks of " + std::to_string(stored) + " bytes\n";
  out += "uninstaller\n";
  if (h.uninstaller_icon_block == -1) {
    out += "  none\n";
    return out;
  }
  Line(out, "file", DisplayText(image.Utf8Text(h.uninstaller_name)));
  Line(out, "icon",
       DescribeBlock(image, h.uninstaller_icon_block).display + ", placed at stub offset " +
           std::to_string(h.uninstaller_icon_offset));
  Line(out, "data", DescribeBlock(image, UninstallerDataOffset(image)).display);
  try {
    std::unique_ptr<InstallerImage> u = UninstallerOf(image);
    std::string inner = InspectText(*u, image.Utf8Text(h.uninstaller_name));
    for (size_t start = 0; start < inner.size();) {
      size_t end = inner.find('\n', start);
      out += "  " + inner.substr(start, end - start) + "\n";
      start = end + 1;
    }
  } catch (const InstallerError& e) {
    Line(out, "error", e.what());
  }
  return out;
}

}  // namespace quolvera::tool
