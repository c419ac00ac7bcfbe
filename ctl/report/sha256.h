// SHA-256 (FIPS 180-4), for the report's record of a downloaded file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace k4::ctl {

// The digest in 64 lowercase hex digits.
std::string Sha256Hex(const uint8_t* data, size_t length);

}  // namespace k4::ctl
