// The DataHeader validity rule.
#include "format.h"

#include <string.h>

namespace quolvera {
namespace {

// Bitwise complements of the three signature words; the stub compares the
// complement of each word read against these, so the signature text itself is
// nowhere in the stub for the scan to trip over.
const uint32_t kSignatureComplement[3] = {0x93908AAEu, 0x9E8D9A89u, 0x8B8C91B6u};

uint32_t WordAt(const uint8_t* bytes, size_t offset) {
  uint32_t word;
  memcpy(&word, bytes + offset, sizeof word);
  return word;
}

}  // namespace

// The words are read where they are, not copied into a DataHeader first.
int32_t CheckDataHeader(const void* bytes32) {
  const uint8_t* bytes = static_cast<const uint8_t*>(bytes32);
  if (WordAt(bytes, offsetof(DataHeader, flags)) & ~static_cast<uint32_t>(kDataHeaderFlagMask)) return 0;
  if (WordAt(bytes, offsetof(DataHeader, signature_word)) != kSignatureWord) return 0;
  for (int i = 0; i < 3; ++i) {
    if (~WordAt(bytes, offsetof(DataHeader, signature) + 4 * i) != kSignatureComplement[i]) return 0;
  }
  return static_cast<int32_t>(WordAt(bytes, offsetof(DataHeader, total_length)));
}

}  // namespace quolvera
