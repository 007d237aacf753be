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

#ifdef QUOLVERA_LZMA_DATA
constexpr uint32_t kStubDataFlags = DH_LZMA;  // the LZMA stub reads LZMA data sets only
#else
constexpr uint32_t kStubDataFlags = 0;
#endif

// The words are read where they are, not copied into a DataHeader first.
// data_flags are the flags the data set must carry beside the usual ones.
__attribute__((always_inline)) inline int32_t CheckHeaderWords(const void* bytes32, uint32_t data_flags) {
  const uint8_t* bytes = static_cast<const uint8_t*>(bytes32);
  if ((WordAt(bytes, offsetof(DataHeader, flags)) ^ data_flags) & ~static_cast<uint32_t>(kDataHeaderFlagMask))
    return 0;
  if (WordAt(bytes, offsetof(DataHeader, signature_word)) != kSignatureWord) return 0;
  for (int i = 0; i < 3; ++i) {
    if (~WordAt(bytes, offsetof(DataHeader, signature) + 4 * i) != kSignatureComplement[i]) return 0;
  }
  return static_cast<int32_t>(WordAt(bytes, offsetof(DataHeader, total_length)));
}

}  // namespace

int32_t CheckDataHeader(const void* bytes32) { return CheckHeaderWords(bytes32, kStubDataFlags); }

int32_t CheckLzmaDataHeader(const void* bytes32) { return CheckHeaderWords(bytes32, DH_LZMA); }

bool DecodeSolidReference(const uint8_t* payload, int32_t length, SolidReference* reference) {
  uint32_t fields[3];
  int32_t at = 0;
  for (uint32_t& field : fields) {
    field = 0;
    for (uint32_t shift = 0;; shift += 7) {
      if (at == length || shift > 28) return false;
      const uint8_t byte = payload[at++];
      field |= static_cast<uint32_t>(byte & 0x7F) << shift;
      if (!(byte & 0x80)) break;
    }
  }
  reference->block = static_cast<int32_t>(fields[0]);
  reference->offset = fields[1];
  reference->size = fields[2] >> 1 | fields[2] << 31;
  return at == length;
}

}  // namespace quolvera
