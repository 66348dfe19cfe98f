/*
 * Converts message headers to and from their 24-byte wire form, building each integer byte by byte
 * so that the layout does not depend on the host's byte order or struct padding.
 */
#include "remote/wire.h"

#include <cstring>

namespace korvane {

namespace {

void put_u32(uint8_t* p, uint32_t v) {
  // Lowest byte first: 0x01020304 is stored as 04 03 02 01.
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t get_u32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

HeaderBytes encode_header(const MessageHeader& header) {
  HeaderBytes bytes{};
  put_u32(bytes.data(), header.type);
  put_u32(bytes.data() + 4, header.value);
  std::memcpy(bytes.data() + 8, header.id.data(), header.id.size());
  return bytes;
}

// The caller must supply at least 24 readable bytes; type is not checked against MessageType.
MessageHeader decode_header(const uint8_t* bytes) {
  MessageHeader header;
  header.type = get_u32(bytes);
  header.value = get_u32(bytes + 4);
  std::memcpy(header.id.data(), bytes + 8, header.id.size());
  return header;
}

uint32_t first_id_word(const RequestId& id) {
  return get_u32(id.data());
}

}  // namespace korvane
