// Helpers the fuzz programs share: checks that stop the run with a message,
// and the checksum repair that lets mutated installers get past the start.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "format.h"
#include "installer_writer.h"

namespace quolvera::fuzz {

// A broken invariant is a finding like a crash: report it and abort.
#define FUZZ_CHECK(condition)                                                                  \
  do {                                                                                         \
    if (!(condition)) {                                                                        \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);      \
      std::abort();                                                                            \
    }                                                                                          \
  } while (0)

// Writes the checksum word that the first DataHeader at a 512-byte boundary
// asks for, when the file holds it, so that a mutation of the data is read
// on rather than refused at the checksum.
inline void RepairChecksum(writer::Bytes& file) {
  for (size_t at = 0; at + sizeof(DataHeader) <= file.size(); at += kUnitSize) {
    int32_t total = CheckDataHeader(file.data() + at);
    if (!total) continue;
    DataHeader h;
    std::memcpy(&h, file.data() + at, sizeof h);
    if (!(h.flags & DH_CHECKSUM) || total < kMinChecksumTotalLength) return;
    uint64_t end = at + static_cast<uint64_t>(total);
    if (end > file.size()) return;
    uint32_t sum = writer::Checksum(std::span(file).first(static_cast<size_t>(end - 4)));
    std::memcpy(file.data() + end - 4, &sum, 4);
    return;
  }
}

// A new directory below the system's temporary directory, for the whole run;
// removed with what it holds when the run ends.
inline std::string MakeScratchDir() {
  static std::string made;  // one per fuzz program
  if (!made.empty()) std::abort();
  made = (std::filesystem::temp_directory_path() / "quolvera-fuzz-XXXXXX").string();
  if (!mkdtemp(made.data())) std::abort();
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(made, ec);
  });
  return made;
}

}  // namespace quolvera::fuzz
