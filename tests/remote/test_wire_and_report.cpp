/*
 * Checks the client side of the remote protocol without opening a connection: header bytes, status
 * texts, the shift from server codes to client codes, and the report that keeps progress and
 * outcome. Status numbers tie the parts together, since a failed report logs the name that the
 * status table gives for its code. The report and console tests route their text through callbacks
 * into a shared Lines buffer, so whole log lines can be compared exactly.
 */
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <mutex>
#include <string>

#include "remote/net_console.h"
#include "remote/net_status.h"
#include "remote/remote_report.h"
#include "remote/wire.h"

namespace korvane {
namespace {

// The value 0x01020304 has four different bytes, so a swapped byte order shows up: it must be
// stored as 4, 3, 2, 1. The id is copied as plain bytes from offset 8, and its first word reads a0
// a1 a2 a3 as 0xa3a2a1a0.
TEST(Wire, HeaderIsLittleEndianTypeValueId) {
  MessageHeader h;
  h.type = static_cast<uint32_t>(MessageType::kCompleted);
  h.value = 0x01020304;
  for (size_t i = 0; i < h.id.size(); ++i) h.id[i] = static_cast<uint8_t>(0xa0 + i);
  HeaderBytes b = encode_header(h);
  const uint8_t expected[24] = {3,    0,    0,    0,    4,    3,    2,    1,
                                0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
                                0xa8, 0xa9, 0xaa, 0xab, 0xac, 0xad, 0xae, 0xaf};
  for (size_t i = 0; i < b.size(); ++i) EXPECT_EQ(b[i], expected[i]) << i;
  MessageHeader back = decode_header(b.data());
  EXPECT_EQ(back.type, h.type);
  EXPECT_EQ(back.value, h.value);
  EXPECT_EQ(back.id, h.id);
  EXPECT_EQ(first_id_word(h.id), 0xa3a2a1a0u);
}

struct StatusCase {
  int32_t status;
  const char* name;
  const char* message;
};

// Names carry their own newline because they end a log line; messages do not. Codes 18 and -2 lie
// outside the known values and must fall back to the unknown texts instead of indexing past a
// table.
TEST(NetStatus, NamesAndMessages) {
  const StatusCase cases[] = {
      {0, "NET_NO_ERROR\n", ""},
      {1, "NET_ERR_CONNECT\n", "Connection to server failed"},
      {2, "NET_ERR_SOCKET\n", "IP socket failed for unknown reasons"},
      {3, "NET_SERVER_FAILED with NET_STATUS_UNKNOWN\n", "Server failed for unknown reasons"},
      {4, "NET_SERVER_FAILED with NET_STATUS_INV_METHOD\n", "Server refused invalid request"},
      {5, "NET_SERVER_FAILED with NET_STATUS_INV_DEPTH\n", "Server refused invalid request"},
      {6, "NET_SERVER_FAILED with NET_STATUS_INV_XML\n", "Server refused invalid request"},
      {7, "NET_SERVER_FAILED with NET_STATUS_INV_ID\n", "Server refused invalid request"},
      {8, "NET_SERVER_FAILED with NET_STATUS_INV_RESUME\n", "Task cannot be resumed"},
      {9, "NET_SERVER_FAILED with NET_STATUS_INV_MATERIAL\n",
       "Server's material catalogue does not match this one"},
      {10, "NET_SERVER_FAILED with NET_STATUS_LIMIT_REQUEST\n",
       "Server limit: request size (--max-request)"},
      {11, "NET_SERVER_FAILED with NET_STATUS_LIMIT_OBJECTS\n",
       "Server limit: objects (--max-objects)"},
      {12, "NET_SERVER_FAILED with NET_STATUS_LIMIT_TRIANGLES\n",
       "Server limit: triangles (--max-triangles)"},
      {13, "NET_SERVER_FAILED with NET_STATUS_LIMIT_POINTS\n",
       "Server limit: grid points (--max-points)"},
      {14, "NET_SERVER_FAILED with NET_STATUS_LIMIT_RAY_STEPS\n",
       "Server limit: rays (--max-ray-steps)"},
      {15, "NET_SERVER_FAILED with NET_STATUS_LIMIT_RESULT\n",
       "Server limit: result size (--max-result-mb)"},
      {16, "NET_SERVER_FAILED with NET_STATUS_LIMIT_MEMORY\n",
       "Server limit: memory (--memory-mb)"},
      {17, "NET_SERVER_FAILED with NET_STATUS_BUSY\n", "Server busy: queue full (--max-queue)"},
      {18, "UNKNOWN\n", "Signal prediction failed for unknown reasons"},
      {kNetErrStalled, "NET_ERR_STALLED\n", "Server stopped answering"},
      {-2, "UNKNOWN\n", "Signal prediction failed for unknown reasons"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(net_status_name(c.status), c.name) << c.status;
    EXPECT_STREQ(net_status_message(c.status), c.message) << c.status;
  }
}

// 0x7ffffffc + 3 is exactly the largest int32_t, the last code that fits. 0xffffffff + 3 would
// wrap to 2 in 32 bits and pass for a socket error, so larger codes must stop at the maximum,
// which has no name of its own.
TEST(NetStatus, ServerStatusesShiftByThreeAndSaturate) {
  EXPECT_EQ(client_status_from_server(0), 3);
  EXPECT_EQ(client_status_from_server(kNetStatusInvXml), 6);
  EXPECT_EQ(client_status_from_server(9), 12);
  EXPECT_EQ(client_status_from_server(0x7ffffffcu), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(client_status_from_server(0xffffffffu), std::numeric_limits<int32_t>::max());
  EXPECT_STREQ(net_status_name(client_status_from_server(0xffffffffu)), "UNKNOWN\n");
}

struct Lines {
  std::mutex mutex;
  std::string out, err;
};

// The callbacks hold the shared pointer by value, so the buffer stays alive as long as a console
// made here still has them.
NetConsole console_into(const std::shared_ptr<Lines>& l) {
  return NetConsole([l](std::string_view s) { l->out.append(s); },
                    [l](std::string_view s) { l->err.append(s); });
}

// Progress 100 does not mean done; only an outcome sets that. The callback count of 3 comes from
// two progress calls and one failure.
TEST(RemoteReport, StoresValuesAndInvalidates) {
  auto lines = std::make_shared<Lines>();
  int invalidated = 0;
  RemoteReport r(console_into(lines), [&] { ++invalidated; });
  r.on_progress(37);
  EXPECT_EQ(r.progress(), 37);
  r.on_progress(250);  // a server value above 100 is full progress, not a wrapped byte
  EXPECT_EQ(r.progress(), 100);
  EXPECT_FALSE(r.done());
  r.on_failed(6);
  EXPECT_TRUE(r.done());
  EXPECT_EQ(r.status(), 6);
  EXPECT_EQ(invalidated, 3);
  EXPECT_EQ(lines->out,
            "Gui: Signal prediction failed with error: NET_SERVER_FAILED with "
            "NET_STATUS_INV_XML\n");
  EXPECT_EQ(lines->err, "");
}

// The first outcome fixes the status and prints the only line; later ones change nothing until
// clear() makes the report ready for a new run. After a completion, a late failure must leave the
// status at 0.
TEST(RemoteReport, FirstOutcomeCounts) {
  auto lines = std::make_shared<Lines>();
  RemoteReport r(console_into(lines));
  r.on_failed(2);
  r.on_failed(3);
  r.on_completed();
  EXPECT_EQ(r.status(), 2);
  EXPECT_EQ(lines->out, "Gui: Signal prediction failed with error: NET_ERR_SOCKET\n");

  r.clear();
  EXPECT_FALSE(r.done());
  EXPECT_EQ(r.status(), 0);
  EXPECT_EQ(r.progress(), 0);
  r.on_completed();
  r.on_failed(3);
  EXPECT_TRUE(r.done());
  EXPECT_EQ(r.status(), 0);
}

// The 1000-character argument would be cut short by a small fixed formatting buffer.
TEST(NetConsole, FormatsLongLines) {
  auto lines = std::make_shared<Lines>();
  NetConsole c = console_into(lines);
  std::string long_text(1000, 'p');
  c.out("Error: File not found: (%s)\n", long_text.c_str());
  c.err("Warning: <connect> failed with error: %ld\n", 111L);
  EXPECT_EQ(lines->out, "Error: File not found: (" + long_text + ")\n");
  EXPECT_EQ(lines->err, "Warning: <connect> failed with error: 111\n");
}

}  // namespace
}  // namespace korvane
