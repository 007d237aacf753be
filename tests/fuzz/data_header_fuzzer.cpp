// The DataHeader check at every 512-byte unit of a file, as the start-up scan
// calls it: only a header with the signature and known flags is taken, and
// what it gives back is its total_length.
#include <memory>

#include "format.h"
#include "fuzz_support.h"

using namespace quolvera;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (size_t at = 0; at + sizeof(DataHeader) <= size; at += kUnitSize) {
    // A copy of exactly 32 bytes, so that a read past them is caught.
    std::unique_ptr<uint8_t[]> unit(new uint8_t[sizeof(DataHeader)]);
    std::memcpy(unit.get(), data + at, sizeof(DataHeader));
    int32_t total = CheckDataHeader(unit.get());
    DataHeader h;
    std::memcpy(&h, data + at, sizeof h);
    if (total != 0) {
      FUZZ_CHECK(total == h.total_length);
      FUZZ_CHECK(h.signature_word == kSignatureWord);
      FUZZ_CHECK((static_cast<uint32_t>(h.flags) & ~static_cast<uint32_t>(kDataHeaderFlagMask)) == 0);
    }
  }
  return 0;
}
