// Installer verification.
#include "verify.h"

#include <algorithm>
#include <cstdio>
#include <tuple>
#include <set>

#include "contents.h"
#include "installer_image.h"
#include "pe_resources.h"
#include "product_info.h"
#include "signing_fields.h"

namespace quolvera::tool {
namespace {

// Checks an installer by loading it as the stub would and then reading what the stub would touch
// later. A failed load ends the run with a single problem, since the other checks need the loaded
// image. After that, findings are collected rather than thrown: the signature's place, the blocks
// that instructions name, and the uninstaller built from the image. Notes and problems go into one
// VerifyReport, which is ok when it has no problems.
std::string Hex(uint32_t value) {
  char text[12];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// Walks the instruction table in order, so a bad block is reported under the first instruction
// that names it.
void CheckBlocks(const InstallerImage& image, VerifyReport& report) {
  const ScriptView& v = image.view();
  std::set<int32_t> checked;
  for (int32_t i = 0; i < v.instruction_count; ++i) {
    const Instruction& ins = v.instructions[i];
    int32_t offset;
    // The data offset sits in a different parameter for each opcode. A registry write names a
    // block just for kind 3, "binary" in the instruction set's table; for other kinds the loop
    // moves on.
    if (ins.opcode == OP_EXTRACT_FILE) {
      offset = ins.params[2];
    } else if (ins.opcode == OP_WRITE_REG_VALUE && ins.params[4] == 3) {
      offset = ins.params[3];
    } else {
      continue;
    }
    // A negative offset is no position in the file, so there is nothing to look up and it is a
    // note, not a problem.
    if (offset < 0) {
      report.notes.push_back("instruction " + std::to_string(i) +
                             " reads the block at the current read position, which only a run can tell");
      continue;
    }
    // Several instructions may share a block. insert reports false for an offset seen before, so
    // each is checked and counted once: offsets 0, 500, 0 give two blocks.
    if (!checked.insert(offset).second) continue;
    BlockInfo info = image.Block(offset);
    // Negative results are the reader's error codes; zero or more is a count, so an empty block
    // passes.
    if (info.read_result < 0) {
      report.problems.push_back("instruction " + std::to_string(i) + ": the block at data offset " +
                                std::to_string(offset) + " cannot be read (result " + std::to_string(info.read_result) +
                                ")");
    } else if (!info.inside) {
      report.problems.push_back("instruction " + std::to_string(i) + ": the block at data offset " +
                                std::to_string(offset) + " lies outside the installer data");
    }
  }
  report.notes.push_back(std::to_string(checked.size()) + " data blocks named by instructions read back");
}

// Whether the carried uninstaller is the one this installer writes but for
// the icons of its stub (an [uninstaller] icon of its own), and so for the
// checksum at its data's end: its stub with the written one's resources is
// the written stub, and its data is the written data.
bool DiffersOnlyInIcons(const InstallerImage& carried, const InstallerImage& written) {
  const writer::Bytes& file = carried.file();
  const writer::Bytes& plain = written.file();
  const size_t offset = static_cast<size_t>(carried.data_header_offset());
  const size_t plain_offset = static_cast<size_t>(written.data_header_offset());
  const size_t data = plain.size() - plain_offset;
  if (data < 4 || file.size() < offset + data ||
      !std::equal(plain.begin() + static_cast<std::ptrdiff_t>(plain_offset), plain.end() - 4,
                  file.begin() + static_cast<std::ptrdiff_t>(offset))) {
    return false;
  }
  writer::Bytes stub(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(offset));
  const writer::Bytes plain_stub(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(plain_offset));
  ZeroSigningFields(stub.data(), static_cast<int32_t>(stub.size()), 0,
                    FindSigningFields(stub.data(), static_cast<int32_t>(stub.size())));
  // Its resources but the icons, in a comparable form.
  auto others = [](const writer::Bytes& pe) {
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t, std::vector<uint8_t>>> kept;
    for (writer::Resource& r : writer::ReadResources(pe)) {
      if (r.type == writer::kResourceTypeIcon || r.type == writer::kResourceTypeGroupIcon) continue;
      kept.emplace_back(r.type, r.id, r.language, std::move(r.data));
    }
    std::sort(kept.begin(), kept.end());
    return kept;
  };
  try {
    return others(stub) == others(plain_stub) &&
           writer::ReplaceResources(stub, writer::ReadResources(plain_stub)) == plain_stub;
  } catch (const writer::PeError&) {
    return false;
  }
}

// A signed build carries its uninstaller signed: the success hook begins with
// set_output_dir and extract_file of the uninstaller's own name, whose block
// must then be the uninstaller the stub writes (`written`), and signed when
// the installer is. A block that is no installer at all is a file of the
// publisher's own.
void CheckCarriedUninstaller(const InstallerImage& image, const InstallerImage& written, VerifyReport& report) {
  const ScriptView& v = image.view();
  const InstructionRange& hook = v.install->success_hook;
  if (hook.end - hook.first < 2 || hook.first < 0 || hook.end > v.instruction_count) return;
  const Instruction& dir = v.instructions[hook.first];
  const Instruction& extract = v.instructions[hook.first + 1];
  if (dir.opcode != OP_SET_OUTPUT_DIR || extract.opcode != OP_EXTRACT_FILE ||
      std::string(image.Text(extract.params[1])) != image.Text(v.install->uninstaller_name)) {
    return;
  }
  const std::string what = "the carried uninstaller " + image.Utf8Text(v.install->uninstaller_name);
  std::unique_ptr<InstallerImage> carried;
  try {
    carried = InstallerImage::Load(image.BlockContent(extract.params[2]));
  } catch (const InstallerError& e) {
    report.notes.push_back("the success hook writes a file of its own over the uninstaller (" + std::string(e.what()) +
                           ")");
    return;
  }
  writer::Bytes head = carried->file();
  head.resize(written.file().size());
  writer::Bytes plain = written.file();
  SigningFields fields = FindSigningFields(plain.data(), written.data_header_offset());
  ZeroSigningFields(head.data(), static_cast<int32_t>(head.size()), 0, fields);
  ZeroSigningFields(plain.data(), static_cast<int32_t>(plain.size()), 0, fields);
  if (head != plain) {
    if (!DiffersOnlyInIcons(*carried, written)) {
      report.problems.push_back(what + " is not the uninstaller this installer writes");
      return;
    }
    report.notes.push_back(what + ": the uninstaller this installer writes, with an icon of its own");
  }
  if (!carried->signature().present) {
    if (image.signature().present)
      report.problems.push_back(what + " is not signed");
    else
      report.notes.push_back(what + ": not signed");
    return;
  }
  report.notes.push_back(what + ": signed (" + SignatureText(carried->signature()) + "), checksum " +
                         Hex(carried->checksum()) + " matches; the install writes it over its own");
}

}  // namespace

VerifyReport VerifyInstaller(writer::Bytes file) {
  VerifyReport report;
  std::unique_ptr<InstallerImage> image;
  try {
    image = InstallerImage::Load(std::move(file));
  } catch (const InstallerError& e) {
    report.problems.push_back(std::string(e.what()) + " (the stub would show \"" + e.stub_message() + "\")");
    return report;
  }
  const DataHeader& dh = image->data_header();
  report.notes.push_back("data header at " + std::to_string(image->data_header_offset()) + ", " +
                         std::to_string(dh.total_length) + " bytes of installer data");
  report.notes.push_back(image->checksum_present() ? "checksum " + Hex(image->checksum()) + " matches"
                                                   : "no checksum (DH_CHECKSUM not set)");
  const SignatureInfo& signature = image->signature();
  report.notes.push_back(signature.present ? "signed: " + SignatureText(signature) : "not signed");
  if (signature.present && !signature.after_data) {
    report.problems.push_back("the certificate table lies inside the installer data");
  }
  if (signature.present && !signature.inside_file) {
    report.problems.push_back("the certificate table reaches past the end of the file");
  }
  const ScriptView& v = image->view();
  report.notes.push_back("script header of " + std::to_string(dh.header_length) +
                         " bytes: " + (v.install ? std::to_string(v.install->section_count) + " components, " : "") +
                         std::to_string(v.instruction_count) + " instructions, " + std::to_string(v.strings_length) +
                         " bytes of texts");
  CheckBlocks(*image, report);
  const std::string damage = ReadProductInfo(image->file()).damage;
  if (!damage.empty()) report.problems.push_back("the stub's resources cannot be read: " + damage);
  if (v.install && v.install->uninstaller_icon_block != -1) {
    try {
      std::unique_ptr<InstallerImage> u = UninstallerOf(*image);
      report.notes.push_back("uninstaller " + image->Utf8Text(v.install->uninstaller_name) + ": " +
                             std::to_string(u->file().size()) + " bytes, checksum " +
                             (u->checksum_present() ? Hex(u->checksum()) + " matches" : "none") + ", " +
                             std::to_string(u->view().instruction_count) + " instructions");
      CheckCarriedUninstaller(*image, *u, report);
    } catch (const InstallerError& e) {
      report.problems.push_back(std::string("uninstaller: ") + e.what());
    }
  }
  return report;
}

}  // namespace quolvera::tool
