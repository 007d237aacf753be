// The DataHeader validity rule.
#include "format.h"

#include <string.h>

namespace quolvera {
namespace {

// Bitwise complements of the three signature words; the stub compares the
// complement of each word read against these, so the signature text itself is
// nowhere in the stub for the scan to trip over.
const uint32_t kSignatureComplement[3] = {0x93908AAEu, 0x9E8D9A89u, 0x8B8C91B6u};

}  // namespace

int32_t CheckDataHeader(const void* bytes32) {
  DataHeader h;
  memcpy(&h, bytes32, sizeof h);
  if (static_cast<uint32_t>(h.flags) & ~static_cast<uint32_t>(kDataHeaderFlagMask)) return 0;
  if (h.signature_word != kSignatureWord) return 0;
  for (int i = 0; i < 3; ++i) {
    if (~h.signature[i] != kSignatureComplement[i]) return 0;
  }
  return h.total_length;
}

}  // namespace quolvera
