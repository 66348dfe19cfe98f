#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace korvane {

// The 16-byte id every message carries: the MD5 digest of the request document.
using RequestId = std::array<uint8_t, 16>;

enum class MessageType : uint32_t {
  kTask = 0,       // client to server, followed by the request document
  kProgress = 1,   // server to client
  kFailed = 2,     // server to client
  kCompleted = 3,  // server to client, followed by the result document
  kAbort = 4,      // client to server
  kResume = 5,     // client to server
};

// The server's TCP service, where the client looks and the server listens by default.
inline constexpr const char* kDefaultService = "5001";

inline constexpr size_t kHeaderSize = 24;

// Message header: type, value and request id; integers are 32-bit little-endian.
struct MessageHeader {
  uint32_t type = 0;
  uint32_t value = 0;
  RequestId id{};
};

using HeaderBytes = std::array<uint8_t, kHeaderSize>;

HeaderBytes encode_header(const MessageHeader& header);
MessageHeader decode_header(const uint8_t* bytes);

// The first 32-bit word of an id, as the console lines print it.
uint32_t first_id_word(const RequestId& id);

}  // namespace korvane
