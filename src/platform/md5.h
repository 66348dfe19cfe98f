#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace korvane {

// A 16-byte MD5 digest (RFC 1321), in digest byte order.
using Md5Digest = std::array<uint8_t, 16>;

// Digest of a block of bytes.
Md5Digest md5_bytes(const void* data, size_t size);

// Digest of a file read as text: every CR LF pair counts as a single LF, any other byte as
// itself. When the file cannot be opened, `opened` (if given) is set to false and the digest of
// no data is returned; the caller decides what to print.
Md5Digest md5_text_file(const std::string& path, bool* opened = nullptr);

// The 32 lower-case hexadecimal characters of a digest ("%02x" per byte).
std::string md5_hex(const Md5Digest& digest);

}  // namespace korvane
