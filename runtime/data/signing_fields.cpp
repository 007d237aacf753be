// Locating and zeroing the header fields that code signing writes.
#include "signing_fields.h"

#include <string.h>

namespace quolvera {
namespace {

constexpr int32_t kLfanewAt = 0x3C;
constexpr int32_t kOptionalHeaderAt = 24;  // after "PE\0\0" and the file header
constexpr int32_t kRvaCountAt = 24 + 92;   // NumberOfRvaAndSizes of a PE32 header
constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint16_t kDosMagic = 0x5A4D;     // "MZ", read as a little-endian word
constexpr uint32_t kPeSignature = 0x4550;  // "PE\0\0", read as a little-endian word
constexpr uint32_t kCertificateDirectoryIndex = 4;

uint32_t Word(const uint8_t* at) {
  uint32_t value;
  memcpy(&value, at, 4);
  return value;
}

// Offsets and length are never negative, so the difference cannot overflow;
// a position before the buffer wraps round to one past its end.
void ZeroRange(uint8_t* buffer, int32_t length, int32_t file_offset, int32_t at, int32_t size) {
  if (at < 0 || length <= 0) return;
  for (int32_t i = 0; i < size; ++i) {
    const uint32_t position = static_cast<uint32_t>(at - file_offset + i);
    if (position < static_cast<uint32_t>(length)) buffer[position] = 0;
  }
}

}  // namespace

SigningFields FindSigningFields(const uint8_t* head, int32_t length) {
  SigningFields fields;
  if (length < kLfanewAt + 4) return fields;
  uint16_t dos_magic;
  memcpy(&dos_magic, head, 2);
  if (dos_magic != kDosMagic) return fields;
  const uint32_t pe = Word(head + kLfanewAt);
  // The whole PE32 header up to the end of the certificate entry must be there.
  if (pe < kLfanewAt + 4 || pe > static_cast<uint32_t>(length) ||
      static_cast<uint32_t>(length) - pe < static_cast<uint32_t>(kPeCertificateEntry + kPeCertificateEntrySize)) {
    return fields;
  }
  // "PE\0\0" as one word (the stub links no C library, so no memcmp).
  if (Word(head + pe) != kPeSignature) return fields;
  uint16_t magic;
  memcpy(&magic, head + pe + kOptionalHeaderAt, 2);
  if (magic != kPe32Magic) return fields;
  fields.checksum_at = static_cast<int32_t>(pe) + kPeChecksumField;
  if (Word(head + pe + kRvaCountAt) > kCertificateDirectoryIndex) {
    fields.certificate_at = static_cast<int32_t>(pe) + kPeCertificateEntry;
  }
  return fields;
}

void ZeroSigningFields(uint8_t* buffer, int32_t length, int32_t file_offset, const SigningFields& fields) {
  ZeroRange(buffer, length, file_offset, fields.checksum_at, kPeChecksumFieldSize);
  ZeroRange(buffer, length, file_offset, fields.certificate_at, kPeCertificateEntrySize);
}

bool ReadCertificateEntry(const uint8_t* head, int32_t length, uint32_t* offset, uint32_t* size) {
  SigningFields fields = FindSigningFields(head, length);
  if (fields.certificate_at < 0) return false;
  *offset = Word(head + fields.certificate_at);
  *size = Word(head + fields.certificate_at + 4);
  return *offset != 0 && *size != 0;
}

}  // namespace quolvera
