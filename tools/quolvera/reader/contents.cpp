// Files and uninstaller of an installer.
#include "contents.h"

#include "installer_writer.h"

namespace quolvera::tool {

// Lists the files an installer's instructions extract and rebuilds the uninstaller it carries.
// FilesOf makes one pass over the instruction table, carrying along the output directory set last.
// UninstallerOf checks the icon's place and size, reads the data block behind the icon block, has
// the writer assemble the bytes and loads them as an image of their own. An installer without an
// install header or icon block gives null, while unusable blocks raise an InstallerError.
std::vector<InstalledFile> FilesOf(const InstallerImage& image) {
  std::vector<InstalledFile> files;
  const ScriptView& v = image.view();
  std::string output_dir;
  for (int32_t i = 0; i < v.instruction_count; ++i) {
    const Instruction& ins = v.instructions[i];
    if (ins.opcode == OP_SET_OUTPUT_DIR) {
      output_dir = image.Text(ins.params[0]);
    } else if (ins.opcode == OP_SET_VAR && ins.params[0] == kOutputDirSlot) {
      output_dir = image.Text(ins.params[1]);
    } else if (ins.opcode == OP_EXTRACT_FILE) {
      InstalledFile f;
      f.instruction = i;
      f.output_dir = output_dir;
      f.name = image.Text(ins.params[1]);
      // No separator is added after an empty directory or one that already ends in a backslash, so
      // "$INSTDIR\" and "a.txt" give "$INSTDIR\a.txt" without a doubled one.
      f.path = output_dir.empty() || output_dir.back() == '\\' ? output_dir + f.name : output_dir + "\\" + f.name;
      f.block = ins.params[2];
      f.overwrite = ins.params[0];
      // Only both words at -1 mean that no time is stored; a single -1 is part of a real time.
      f.has_time = !(ins.params[3] == -1 && ins.params[4] == -1);
      // The low word goes through uint32_t so that a negative one is not sign-extended over the
      // high half: 1 and -1 give 0x1FFFFFFFF.
      f.filetime =
          static_cast<uint64_t>(static_cast<uint32_t>(ins.params[3])) << 32 | static_cast<uint32_t>(ins.params[4]);
      files.push_back(std::move(f));
    }
  }
  return files;
}

// Reads the install header directly, so the image must have one; UninstallerOf checks that before
// it calls.
int32_t UninstallerDataOffset(const InstallerImage& installer) {
  return installer.BlockEnd(installer.view().install->uninstaller_icon_block);
}

std::unique_ptr<InstallerImage> UninstallerOf(const InstallerImage& installer) {
  const InstallHeader* h = installer.view().install;
  if (!h || h->uninstaller_icon_block == -1) return nullptr;
  const char* kWriteFails = "Error creating: ";
  writer::Bytes icon;
  if (h->uninstaller_icon_offset > 0) {
    // The sum is made in 64 bits so that a large offset cannot overflow. The icon may end exactly
    // at the data header but not beyond it.
    if (static_cast<int64_t>(h->uninstaller_icon_offset) + kIconImageSize > installer.data_header_offset()) {
      throw InstallerError(
          "the uninstaller's icon offset " + std::to_string(h->uninstaller_icon_offset) + " lies outside the stub",
          kWriteFails);
    }
    // The size first: a block of any other size is refused before it is read
    // into memory.
    int64_t icon_size = installer.Block(h->uninstaller_icon_block).content_length;
    if (icon_size != kIconImageSize) {
      throw InstallerError("the uninstaller's icon block " +
                               (icon_size < 0 ? std::string("cannot be read")
                                              : "holds " + std::to_string(icon_size) + " bytes, not " +
                                                    std::to_string(kIconImageSize)),
                           kWriteFails);
    }
    icon = installer.BlockContent(h->uninstaller_icon_block);
  } else {
    throw InstallerError("the installer writes an uninstaller but gives no icon offset in the stub", kWriteFails);
  }
  int32_t data_offset = UninstallerDataOffset(installer);
  BlockInfo data = installer.Block(data_offset);
  if (data.read_result < 0) {
    throw InstallerError("the uninstaller data block behind the icon block cannot be read", kWriteFails);
  }
  writer::Bytes payload = installer.BlockContent(data_offset);
  writer::Bytes stub(installer.file().begin(), installer.file().begin() + installer.data_header_offset());
  writer::Bytes file = writer::ExpectedUninstaller(stub, icon, h->uninstaller_icon_offset, payload);
  std::unique_ptr<InstallerImage> uninstaller = InstallerImage::Load(std::move(file));
  if (!uninstaller->is_uninstaller()) {
    throw InstallerError("the uninstaller data holds an installer, not an uninstaller", kWriteFails);
  }
  return uninstaller;
}

}  // namespace quolvera::tool
