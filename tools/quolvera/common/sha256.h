// SHA-256 (FIPS 180-4), for the installer's hash that package managers check
// against the file they download.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace quolvera::tool {

std::array<uint8_t, 32> Sha256(std::span<const uint8_t> data);

// The digest as 64 upper-case hexadecimal digits.
std::string Sha256Hex(std::span<const uint8_t> data);

}  // namespace quolvera::tool
