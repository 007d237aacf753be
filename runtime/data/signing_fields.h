// The two fields of a PE32 file's own header that code signing writes: the
// optional header's CheckSum and the certificate-table entry of the data
// directory. The signature itself goes after the last byte of the file.
//
// The whole-file checksum treats both fields as zero, so that a signed
// installer verifies like the unsigned one it was made from. A stub that has
// both fields zero (ours, see scripts/zero-pe-signing-fields) gives the plain
// sum. Portable: no <windows.h>.
#pragma once

#include <stdint.h>

namespace quolvera {

// File offsets of the two fields, from the DOS header's e_lfanew (at 0x3C).
constexpr int32_t kPeChecksumField = 88;      // e_lfanew + 88, 4 bytes
constexpr int32_t kPeCertificateEntry = 152;  // e_lfanew + 152, 8 bytes: file offset, size
constexpr int32_t kPeChecksumFieldSize = 4;
constexpr int32_t kPeCertificateEntrySize = 8;

struct SigningFields {
  int32_t checksum_at = -1;     // file offset of CheckSum; -1: not a PE32 file
  int32_t certificate_at = -1;  // file offset of the certificate-table entry; -1: none
};

// Finds the fields in the first length bytes of a file (its headers). Nothing
// (both -1) unless the bytes hold an MZ header whose e_lfanew leads to "PE\0\0"
// and a PE32 optional header, all inside those bytes.
SigningFields FindSigningFields(const uint8_t* head, int32_t length);

// Zeroes whatever part of the two fields lies in buffer, which holds length
// bytes of the file starting at file_offset (not negative).
void ZeroSigningFields(uint8_t* buffer, int32_t length, int32_t file_offset, const SigningFields& fields);

// The certificate table named by the header (file offset and size), or false
// when there is none (no field, or offset or size 0).
bool ReadCertificateEntry(const uint8_t* head, int32_t length, uint32_t* offset, uint32_t* size);

}  // namespace quolvera
