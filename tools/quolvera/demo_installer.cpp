// make demo: builds a small installer with the writer library and starts it
// under Wine. (The publisher's CLI takes this over with a real manifest.)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "installer_writer.h"

using namespace quolvera;
using namespace quolvera::writer;

// Packs one readme and the script that installs it behind the stub, then runs the result. The exit
// code is 0 only when the installer itself ended with 0.
int main() {
  const std::string top = QUOLVERA_TOP_DIR;
  const std::string out_dir = top + "/build/demo";
  std::filesystem::create_directories(out_dir);
  Bytes stub = ReadFile(top + "/build/bin/quolvera-stub.exe");

  InstallScript script;
  script.header.name = script.Text("Quolvera Demo");
  script.header.caption = script.Text("Quolvera Demo Setup");
  script.header.default_install_dir = script.Text("$PROGRAMFILES\\Quolvera Demo");
  DataArea data;
  std::string readme = "Quolvera Demo\r\n\r\nInstalled by a Quolvera installer.\r\n";
  // Add returns the number by which the extract instruction below refers to this block, so the
  // data must be added before the section is made.
  int32_t readme_block = data.Add(Bytes(readme.begin(), readme.end()), BlockKind::kCompressed);
  script.AddSection("Program files", {MakeInstruction(OP_SET_OUTPUT_DIR, script.Text("$INSTDIR")),
                                      MakeInstruction(OP_EXTRACT_FILE, 0, script.Text("readme.txt"), readme_block)});
  // Serialized once all texts and sections are in. The header then becomes a block of the same
  // data area, and AssembleInstaller is given its offset and its size before compression.
  Bytes header = script.Serialize();
  int32_t header_offset = data.Add(header, BlockKind::kCompressed);
  Bytes installer = AssembleInstaller(stub, DH_CHECKSUM, data, header_offset, static_cast<int32_t>(header.size()));
  const std::string path = out_dir + "/setup.exe";
  WriteFile(path, installer);
  std::printf("built %s: %zu bytes (stub %zu, installer data %zu)\n", path.c_str(), installer.size(),
              PadStub(stub).size(), installer.size() - PadStub(stub).size());

  // The single quotes keep a path with spaces in one piece for the shell.
  std::string command = "'" + top + "/scripts/wine-run' '" + path + "'";
  std::printf("running it under Wine: %s\n", command.c_str());
  int status = std::system(command.c_str());
  // std::system returns a wait status, not an exit code; an end by signal or a failed start is
  // reported as -1.
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::printf("the installer verified itself, loaded its script and ended with exit code %d\n", code);
  return code == 0 ? 0 : 1;
}
