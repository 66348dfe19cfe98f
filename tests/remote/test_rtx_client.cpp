/*
 * Plays both ends of the client's conversation over loopback sockets: a scripted server answers on
 * one side, and the test examines the client's status, progress, console text and files on the
 * other. The usual course is to write the request, start a ScriptServer whose handler holds the
 * whole script, build a client for its address, start it, wait for the outcome and stop it.
 * Handlers run beside the test, so their findings come back through atomics or promises. The last
 * test uses a console that blocks, to hold one of the client's two threads still.
 */
#include <dirent.h>
#include <netdb.h>
#include <sys/socket.h>

#include <future>
#include <string>
#include <vector>

#include "client_fixture.h"
#include "full_disk.h"
#include "remote/net_status.h"
#include "script_server.h"

namespace korvane::test {
namespace {

// This is an array and not a pointer, so that sizeof minus one gives the byte count expected in
// the console text.
const char kRequest[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config>\n\t<version> 3.0 </version>\n"
    "\t<request_id> 305419896 </request_id>\n\t<method> 0 </method>\n</config>\n";

// The whole document has 256 bytes; the test with the trickled result depends on it taking far
// longer to send than its deadline allows.
const char kLossGrid[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<signal>\n\t<request_id> 305419896 </request_id>\n"
    "\t<ray_time> 1.5 </ray_time>\n\t<loss_db>\n\t\t<num_x> 2 </num_x>\n\t\t<num_y> 1 </num_y>\n"
    "\t\t<rx>\n\t\t\t<y>\n\t\t\t\t<x> 61.25 </x>\n\t\t\t\t<x> 1000 </x>\n\t\t\t</y>\n\t\t</rx>\n"
    "\t</loss_db>\n</signal>\n";

const char kCir[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<cir>\n\t<request_id> 305419896 </request_id>\n"
    "\t<taps>\n\t\t<num> 1 </num>\n\t\t<tap>\n\t\t\t<delay> 1.2e-8 </delay>\n\t\t\t<Re> 0.5 </Re>\n"
    "\t\t\t<Im> -0.25 </Im>\n\t\t\t<refl> 1 </refl>\n\t\t</tap>\n\t</taps>\n</cir>\n";

// Counts the open descriptors of this process through the proc file system, to compare the number
// before and after a test. It gives -1 if the directory cannot be opened.
int open_fd_count() {
  int n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return -1;
  while (dirent* e = ::readdir(d)) {
    // Skips the entries for the folder itself and its parent, which are not descriptors.
    if (e->d_name[0] != '.') ++n;
  }
  ::closedir(d);
  return n - 1;  // the directory stream itself
}

// Reads a TASK and its document; returns false when anything is off.
bool read_task(Peer& peer, const RequestId& id, const std::string& expected_document) {
  // The header is checked before the body is read: with a wrong size, waiting for the expected
  // number of bytes could block the handler.
  auto h = peer.read_header();
  if (!h || h->type != static_cast<uint32_t>(MessageType::kTask) || h->id != id ||
      h->value != expected_document.size())
    return false;
  auto doc = peer.read_bytes(h->value);
  return doc && *doc == expected_document;
}

// The whole good course of a calculation, with the console text compared to the last character.
TEST_F(ClientTest, ProgressThenCompletedLossGridOverIpv4) {
  RequestId id = write_request(kRequest);
  std::atomic<bool> task_ok{false};
  ScriptServer server(AF_INET, [&](Peer& peer) {
    task_ok = read_task(peer, id, kRequest);
    peer.send_header(MessageType::kProgress, 10, id);
    peer.send_header(MessageType::kProgress, 55, id);
    std::string doc = kLossGrid;
    // Header and document leave in one send, so the client may receive the start of the document
    // together with the header and must not lose it.
    peer.send_raw(Peer::header_bytes(MessageType::kCompleted, doc.size(), id) + doc);
    // Keeps the connection open until the client ends it, so that a close by the server cannot be
    // mistaken for the end of the result.
    peer.read_until_close();
  });
  ASSERT_TRUE(server.ok());
  make_client(config(server.address(), server.port()));
  client->start(id);
  ASSERT_TRUE(wait_done());
  // The handler returns only after the client side has closed, so the client is stopped before the
  // server is joined.
  client->stop();
  server.join();

  EXPECT_TRUE(task_ok);
  EXPECT_EQ(report->status(), kNetNoError);
  EXPECT_EQ(report->progress(), 55);
  // Completion reports the last known progress once more and does not raise it to 100, hence the
  // second 55.
  std::vector<int> expected_progress = {10, 55, 55};  // two progress reports, then completion
  EXPECT_EQ(progress_seen(), expected_progress);
  EXPECT_EQ(read_file(out_path), kLossGrid);
  std::string w = hex_word(id);
  EXPECT_EQ(capture->get_out(),
            "Client starting...\n"
            "Connecting to AF_INET (IPv4) address 127.0.0.1:" +
                server.port() +
                "\n"
                "Connected\n"
                "Sending TASK message (" +
                std::to_string(sizeof kRequest - 1) + " bytes, " + w +
                ")\n"
                "Received COMPLETED message (" +
                std::to_string(sizeof kLossGrid - 1) + " bytes, " + w +
                ")\n"
                "Client stopped\n");
  EXPECT_EQ(capture->get_err(), "");
  // Nothing but the result document is left in the work folder.
  int files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++files;
  // The request and the result; a temporary file from the download would make it three.
  EXPECT_EQ(files, 2);
}

TEST_F(ClientTest, CompletedCirOverIpv6) {
  RequestId id = write_request(kRequest);
  ScriptServer server(AF_INET6, [&](Peer& peer) {
    if (!read_task(peer, id, kRequest)) return;
    std::string doc = kCir;
    peer.send_header(MessageType::kCompleted, doc.size(), id);
    peer.send_raw(doc);
    peer.read_until_close();
  });
  // The skip leaves the test before a client exists. Machines without IPv6 are common enough that
  // this is not a failure.
  if (!server.ok()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  make_client(config(server.address(), server.port()));
  client->start(id);
  ASSERT_TRUE(wait_done());
  client->stop();
  EXPECT_EQ(report->status(), kNetNoError);
  EXPECT_EQ(read_file(out_path), kCir);
  // The address is printed in brackets, because its own colons would otherwise run into the one
  // before the port.
  EXPECT_NE(capture->get_out().find("Connecting to AF_INET6 (IPv6) address [::1]:" + server.port() +
                                    "\nConnected\n"),
            std::string::npos)
      << capture->get_out();
  EXPECT_EQ(capture->get_err(), "");
}

// One row of the mapping: the number the server sends, the status the client reports for it, and
// the name and message that belong to that status.
struct FailedCase {
  uint32_t server_status;
  int32_t client_status;
  const char* name;
  const char* message;
};

TEST_F(ClientTest, FailedStatusesMapToClientStatuses) {
  // In each row the client status is the server status plus 3, which leaves the numbers below 3 to
  // the client itself. Status 15 is one the client has no name for: it becomes 18 and gets the
  // general texts, so a newer server still yields a readable failure.
  const FailedCase cases[] = {
      {0, 3, "NET_SERVER_FAILED with NET_STATUS_UNKNOWN\n", "Server failed for unknown reasons"},
      {1, 4, "NET_SERVER_FAILED with NET_STATUS_INV_METHOD\n", "Server refused invalid request"},
      {2, 5, "NET_SERVER_FAILED with NET_STATUS_INV_DEPTH\n", "Server refused invalid request"},
      {3, 6, "NET_SERVER_FAILED with NET_STATUS_INV_XML\n", "Server refused invalid request"},
      {4, 7, "NET_SERVER_FAILED with NET_STATUS_INV_ID\n", "Server refused invalid request"},
      {5, 8, "NET_SERVER_FAILED with NET_STATUS_INV_RESUME\n", "Task cannot be resumed"},
      {6, 9, "NET_SERVER_FAILED with NET_STATUS_INV_MATERIAL\n",
       "Server's material catalogue does not match this one"},
      {7, 10, "NET_SERVER_FAILED with NET_STATUS_LIMIT_REQUEST\n",
       "Server limit: request size (--max-request)"},
      {13, 16, "NET_SERVER_FAILED with NET_STATUS_LIMIT_MEMORY\n",
       "Server limit: memory (--memory-mb)"},
      {14, 17, "NET_SERVER_FAILED with NET_STATUS_BUSY\n", "Server busy: queue full (--max-queue)"},
      {15, 18, "UNKNOWN\n", "Signal prediction failed for unknown reasons"},
  };
  RequestId id = write_request(kRequest);
  for (const FailedCase& c : cases) {
    SCOPED_TRACE(c.server_status);
    // An old result lies in the way in each round, so that the last check can show start()
    // removing it even though the calculation then fails.
    write_file(out_path, "stale result");
    report->clear();
    ScriptServer server(AF_INET, [&](Peer& peer) {
      if (!read_task(peer, id, kRequest)) return;
      peer.send_header(MessageType::kFailed, c.server_status, id);
      peer.read_until_close();
    });
    ASSERT_TRUE(server.ok());
    auto cap = std::make_shared<Capture>();
    RemoteReport rep(capture_console(cap));
    // The report lives on the stack, so the shared pointer gets a deleter that does nothing. The
    // client must be gone before the report, which holds because it is declared after it.
    auto shared = std::shared_ptr<RemoteReport>(&rep, [](RemoteReport*) {});
    RtxClient c2(config(server.address(), server.port()), shared, capture_console(cap));
    c2.start(id);
    // Waits at most 2000 * 5 ms = 10 s. The result is checked only after the client has stopped
    // and the server is joined, so a failure leaves no thread using the locals.
    for (int i = 0; i < 2000 && !rep.done(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    c2.stop();
    server.join();
    ASSERT_TRUE(rep.done());
    EXPECT_EQ(rep.status(), c.client_status);
    EXPECT_STREQ(net_status_name(rep.status()), c.name);
    EXPECT_STREQ(net_status_message(rep.status()), c.message);
    std::string out = cap->get_out();
    std::string failed_line =
        "Received FAILED message (" + std::to_string(c.server_status) + ", " + hex_word(id) + ")\n";
    // The two lines must follow each other directly, the received number first and its meaning
    // after it.
    EXPECT_NE(out.find(failed_line + "Gui: Signal prediction failed with error: " + c.name),
              std::string::npos)
        << out;
    EXPECT_EQ(cap->get_err(), "");
    EXPECT_FALSE(out_exists()) << "start() removes an old result";
  }
}

// A close without an answer counts as the server's status 0, which is 3 on the client's side. The
// progress reached before it stays readable.
TEST_F(ClientTest, ServerClosingEarlyIsAnUnknownServerFailure) {
  RequestId id = write_request(kRequest);
  ScriptServer server(AF_INET, [&](Peer& peer) {
    read_task(peer, id, kRequest);
    peer.send_header(MessageType::kProgress, 20, id);
    peer.close();
  });
  ASSERT_TRUE(server.ok());
  make_client(config(server.address(), server.port()));
  client->start(id);
  ASSERT_TRUE(wait_done());
  client->stop();
  EXPECT_EQ(report->status(), 3);
  EXPECT_EQ(report->progress(), 20);
  EXPECT_NE(capture->get_out().find("Connection closed by server or socket shutdown\n"
                                    "Gui: Signal prediction failed with error: "
                                    "NET_SERVER_FAILED with NET_STATUS_UNKNOWN\n"),
            std::string::npos)
      << capture->get_out();
  EXPECT_FALSE(out_exists());
}

// A server that refuses a request while it is still arriving (larger than its limit) answers
// FAILED and closes without reading the rest, so the upload breaks (the peer's close resets the
// connection): the user still gets the server's answer, not the broken upload, and the
// connection is not tried again.
TEST_F(ClientTest, ARefusalDuringTheUploadIsTheOutcome) {
  // 8 MiB is more than the socket buffers are expected to take, so the upload is still running
  // when the refusal comes.
  const std::string large(8 << 20, 'x');
  RequestId id = write_request(large);
  ScriptServer server(AF_INET, [&](Peer& peer) {
    // Only the header is read. Closing with unread data waiting is what makes the system reset the
    // connection and break the client's upload.
    auto h = peer.read_header();
    if (!h) return;
    peer.send_header(MessageType::kFailed, kNetStatusLimitRequest, id);
    peer.close();
  });
  ASSERT_TRUE(server.ok());
  make_client(config(server.address(), server.port()));
  client->start(id);
  ASSERT_TRUE(wait_done());
  client->stop();
  server.join();
  // If the failed send decided the outcome, the status would be a socket error and the user would
  // not learn that the request was too large.
  EXPECT_EQ(report->status(), client_status_from_server(kNetStatusLimitRequest))
      << capture->get_out() << capture->get_err();
  EXPECT_STREQ(net_status_message(report->status()), "Server limit: request size (--max-request)");
}

TEST_F(ClientTest, HeadersWithAnotherIdAreIgnored) {
  RequestId id = write_request(kRequest);
  ScriptServer server(AF_INET, [&](Peer& peer) {
    if (!read_task(peer, id, kRequest)) return;
    // Every byte of the id differs once; each type a server sends is tried.
    const MessageType types[] = {MessageType::kProgress, MessageType::kFailed, MessageType::kTask};
    for (size_t i = 0; i < id.size(); ++i) {
      // Flips the lowest bit of one byte, so that an id comparison which stops short of the full
      // length would let one of these headers through. The value 99 would then show up as
      // progress, or the calculation would fail.
      RequestId other = id;
      other[i] ^= 0x01;
      peer.send_header(types[i % 3], 99, other);
    }
    // A COMPLETED header with a foreign id is ignored as well; what follows is taken as headers,
    // so it is sent without a document here.
    RequestId other = id;
    // The last byte again, this time with its highest bit.
    other[15] ^= 0x80;
    peer.send_header(MessageType::kCompleted, 0, other);
    peer.send_header(MessageType::kProgress, 42, id);
    std::string doc = kLossGrid;
    peer.send_header(MessageType::kCompleted, doc.size(), id);
    peer.send_raw(doc);
    peer.read_until_close();
  });
  ASSERT_TRUE(server.ok());
  make_client(config(server.address(), server.port()));
  client->start(id);
  ASSERT_TRUE(wait_done());
  client->stop();
  EXPECT_EQ(report->status(), kNetNoError);
  // The 42 from the only progress header with the right id, and the same number once more at
  // completion.
  std::vector<int> expected = {42, 42};
  EXPECT_EQ(progress_seen(), expected);
  EXPECT_EQ(read_file(out_path), kLossGrid);
  EXPECT_EQ(capture->get_out().find("Received FAILED"), std::string::npos);
  EXPECT_EQ(capture->get_out().find("unknown header"), std::string::npos);
}

TEST_F(ClientTest, UnknownHeaderTypeIsReportedAndSkipped) {
  RequestId id = write_request(kRequest);
  ScriptServer server(AF_INET, [&](Peer& peer) {
    if (!read_task(peer, id, kRequest)) return;
    // ABORT is a known type, but one that the client sends and does not expect to receive, so it
    // is treated like the made-up type 77.
    peer.send_header(MessageType::kAbort, 0, id);
    peer.send_header(static_cast<MessageType>(77), 0, id);
    // A size of 0 is valid: no document follows, and the result is an empty file rather than a
    // missing one.
    peer.send_header(MessageType::kCompleted, 0, id);
    peer.read_until_close();
  });
  ASSERT_TRUE(server.ok());
  make_client(config(server.address(), server.port()));
  client->start(id);
  ASSERT_TRUE(wait_done());
  client->stop();
  EXPECT_EQ(report->status(), kNetNoError);
  EXPECT_NE(capture->get_out().find("Received unknown header\nReceived unknown header\n"
                                    "Received COMPLETED message (0 bytes"),
            std::string::npos);
  EXPECT_TRUE(out_exists());
  EXPECT_EQ(read_file(out_path), "");
}

// A server repeating messages the client does not know gets one line per kind and a count,
// not a line per message.
TEST_F(ClientTest, RepeatedUnknownHeadersAreCounted) {
  RequestId id = write_request(kRequest);
  ScriptServer server(AF_INET, [&](Peer& peer) {
    if (!read_task(peer, id, kRequest)) return;
    std::string flood;
    // All headers are joined into one block first, so that the client meets many of them in a
    // single read.
    for (int i = 0; i < 5000; ++i) flood += Peer::header_bytes(static_cast<MessageType>(77), 0, id);
    for (int i = 0; i < 3; ++i) flood += Peer::header_bytes(static_cast<MessageType>(78), 0, id);
    peer.send_raw(flood);
    peer.send_header(MessageType::kCompleted, 0, id);
    peer.read_until_close();
  });
  ASSERT_TRUE(server.ok());
  make_client(config(server.address(), server.port()));
  client->start(id);
  ASSERT_TRUE(wait_done());
  client->stop();
  EXPECT_EQ(report->status(), kNetNoError);
  const std::string out = capture->get_out();
  size_t lines = 0;
  for (size_t at = out.find("Received unknown header"); at != std::string::npos;
       at = out.find("Received unknown header", at + 1)) {
    ++lines;
  }
  // The first header of type 77 and the first of type 78 each give a line at once. The totals,
  // 5000 and 3, give the other two.
  EXPECT_EQ(lines, 4u) << out;  // one per kind, and the two counts
  EXPECT_NE(out.find("Received unknown header of type 77 5000 times\n"), std::string::npos);
  EXPECT_NE(out.find("Received unknown header of type 78 3 times\n"), std::string::npos);
}

// A server that goes silent, wherever it does, ends the calculation after the stall limit
// instead of keeping it waiting for ever; no partial result is left.
TEST_F(ClientTest, SilentServerEndsAtTheStallLimit) {
  struct Case {
    const char* name;
    bool reads_task;
    std::string sends;  // before going silent
  };
  const RequestId small = write_request(kRequest);
  // The first 10 bytes leave the client waiting in the middle of a header.
  const std::string half = Peer::header_bytes(MessageType::kProgress, 5, small).substr(0, 10);
  // 100 bytes are announced and 8 are sent, so the client waits in the middle of the document.
  const std::string body = Peer::header_bytes(MessageType::kCompleted, 100, small) + "<signal>";
  const Case cases[] = {
      {"never answers", true, ""},
      {"half a header", true, half},
      {"stalls in the result", true, body},
      {"never reads", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_report();
    // A server that does not read is sent more than the socket buffers take.
    const std::string doc = c.reads_task ? std::string(kRequest) : std::string(32 << 20, 'z');
    const RequestId id = write_request(doc);
    std::promise<void> release;
    // The handler keeps the connection open in silence until the test lets go. The limit of 20 s
    // in the handler lets the server end even when a failed ASSERT leaves the loop before the
    // release.
    std::shared_future<void> released = release.get_future().share();
    ScriptServer server(AF_INET, [&](Peer& peer) {
      if (c.reads_task && !read_task(peer, id, doc)) return;
      peer.send_raw(c.sends);
      released.wait_for(std::chrono::seconds(20));
    });
    ASSERT_TRUE(server.ok());
    RtxClientConfig limited = config(server.address(), server.port());
    // Short enough to keep the test quick; the error text states the same limit as 0.3 s.
    limited.stall_timeout = std::chrono::milliseconds(300);
    make_client(limited);
    client->start(id);
    ASSERT_TRUE(wait_done());
    client->stop();
    // Released only after the client has ended by itself, so the outcome cannot come from the
    // server closing.
    release.set_value();
    server.join();
    EXPECT_EQ(report->status(), kNetErrStalled);
    // Position 0 means that the stall is the first error printed. Errors that follow from it may
    // come after.
    EXPECT_EQ(capture->get_err().find("Error: No data from the server for 0.3 s\n"), 0u)
        << capture->get_err();
    EXPECT_FALSE(out_exists());
  }
}

TEST_F(ClientTest, ConnectionResetFailsTheCalculation) {
  RequestId id = write_request(kRequest);
  ScriptServer server(AF_INET, [&](Peer& peer) {
    if (!read_task(peer, id, kRequest)) return;
    peer.send_header(MessageType::kProgress, 5, id);
    // Unlike a close, a reset makes recv fail, so the status is the client's own socket error and
    // not the unknown server failure.
    peer.reset();
  });
  ASSERT_TRUE(server.ok());
  make_client(config(server.address(), server.port()));
  client->start(id);
  ASSERT_TRUE(wait_done());
  client->stop();
  EXPECT_EQ(report->status(), kNetErrSocket);
  // Only one line is expected, although both threads of the client lose the connection.
  EXPECT_EQ(capture->get_err(),
            "Error: <recv> failed with error: " + std::to_string(ECONNRESET) + "\n");
  EXPECT_FALSE(out_exists());
}

TEST_F(ClientTest, PartialHeaderThenCloseIsAnOrderlyClose) {
  RequestId id = write_request(kRequest);
  ScriptServer server(AF_INET, [&](Peer& peer) {
    if (!read_task(peer, id, kRequest)) return;
    std::string h = Peer::header_bytes(MessageType::kCompleted, 0, id);
    // 10 bytes of a COMPLETED header must not be acted on. The client treats the incomplete header
    // like no header at all and reports the close.
    peer.send_raw(h.substr(0, 10));
    peer.close();
  });
  ASSERT_TRUE(server.ok());
  make_client(config(server.address(), server.port()));
  client->start(id);
  ASSERT_TRUE(wait_done());
  client->stop();
  EXPECT_EQ(report->status(), 3);
  EXPECT_NE(capture->get_out().find("Connection closed by server or socket shutdown\n"),
            std::string::npos);
  EXPECT_EQ(capture->get_out().find("Received COMPLETED"), std::string::npos);
  EXPECT_FALSE(out_exists());
}

TEST_F(ClientTest, HeaderSplitAcrossSegmentsIsPutTogether) {
  RequestId id = write_request(kRequest);
  ScriptServer server(AF_INET, [&](Peer& peer) {
    if (!read_task(peer, id, kRequest)) return;
    std::string h = Peer::header_bytes(MessageType::kProgress, 33, id);
    // Cuts after the first byte, in the middle and late in the header. The pauses make it likely
    // that the pieces arrive in separate reads; without them the system could join them.
    for (size_t cut : {1u, 7u, 23u}) {
      peer.send_raw(h.substr(0, cut));
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      peer.send_raw(h.substr(cut));
    }
    std::string doc = kCir;
    std::string c = Peer::header_bytes(MessageType::kCompleted, doc.size(), id);
    peer.send_raw(c.substr(0, 12));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // The rest of the header and the document come together, so the client has to finish the
    // header and still treat what follows as the document.
    peer.send_raw(c.substr(12) + doc);
    peer.read_until_close();
  });
  ASSERT_TRUE(server.ok());
  make_client(config(server.address(), server.port()));
  client->start(id);
  ASSERT_TRUE(wait_done());
  client->stop();
  EXPECT_EQ(report->status(), kNetNoError);
  // Three progress headers with 33, one for each cut, and the repeat at completion.
  std::vector<int> expected = {33, 33, 33, 33};
  EXPECT_EQ(progress_seen(), expected);
  EXPECT_EQ(read_file(out_path), kCir);
}

// One way for a download to fail after a correct COMPLETED header has arrived.
struct DownloadFailure {
  const char* what;
  std::string tail;         // sent after the COMPLETED header in one send
  uint32_t announced;       // size in the COMPLETED header
  bool close_after;         // the server closes after the tail
  const char* error_lines;  // standard error of the client
};

TEST_F(ClientTest, FailedDownloadsLeaveNoResult) {
  std::string doc = kLossGrid;
  // Surplus bytes spoil a result even though all the announced bytes came. In the last case
  // 0x20000000 is 536870912 bytes, 512 MiB against a limit of 256 MiB, and it is refused from the
  // header alone, so no tail is needed.
  const DownloadFailure cases[] = {
      {"bytes after the result", doc + "trailing", static_cast<uint32_t>(doc.size()), false,
       "Error: File receive failed\n"},
      {"close before the end", doc.substr(0, 50), static_cast<uint32_t>(doc.size()), true,
       "Error: Connection closed by peer\nError: File receive failed\n"},
      {"result above the size limit", "", 0x20000000u, false,
       "Error: Result of 536870912 bytes exceeds the limit of 268435456 bytes\n"
       "Error: File receive failed\n"},
  };
  RequestId id = write_request(kRequest);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The report and the captured lines start anew in each round, because the error text is
    // compared as a whole.
    fresh_report();
    ScriptServer server(AF_INET, [&](Peer& peer) {
      if (!read_task(peer, id, kRequest)) return;
      // Sending both parts together brings the surplus bytes in close behind the result, before
      // the client can have finished with it.
      peer.send_raw(Peer::header_bytes(MessageType::kCompleted, c.announced, id) + c.tail);
      if (c.close_after) peer.close();
      peer.read_until_close();
    });
    ASSERT_TRUE(server.ok());
    make_client(config(server.address(), server.port()));
    client->start(id);
    ASSERT_TRUE(wait_done());
    client->stop();
    server.join();
    EXPECT_EQ(report->status(), kNetErrSocket);
    EXPECT_EQ(capture->get_err(), c.error_lines);
    EXPECT_NE(capture->get_out().find("Gui: Signal prediction failed with error: NET_ERR_SOCKET\n"),
              std::string::npos);
    EXPECT_FALSE(out_exists());
    int files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++files;
    EXPECT_EQ(files, 1) << "only in.xml: no partial or temporary result";
  }
}

// A server that trickles the result a byte at a time, never silent for the stall limit, still
// ends the calculation as a stalled one: the whole document must arrive within the stall limit
// plus its size at the least rate. The client waited as long as the server cared to trickle.
TEST_F(ClientTest, ATrickledResultEndsAtItsDeadline) {
  const RequestId id = write_request(kRequest);
  const std::string doc = kLossGrid;
  std::atomic<size_t> sent{0};
  std::atomic<bool> ended{false};
  ScriptServer server(AF_INET, [&](Peer& peer) {
    if (!read_task(peer, id, kRequest)) return;
    peer.send_header(MessageType::kCompleted, static_cast<uint32_t>(doc.size()), id);
    // One byte each 50 ms stays well below the silence limit of 300 ms, so that limit never
    // applies. The flag ends the loop early once the test has its outcome; otherwise the 256 bytes
    // would take almost 13 s.
    for (size_t i = 0; i < doc.size() && !ended.load(); ++i) {
      peer.send_raw(doc.substr(i, 1));
      sent = i + 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  ASSERT_TRUE(server.ok());
  RtxClientConfig c = config(server.address(), server.port());
  c.stall_timeout = std::chrono::milliseconds(300);
  // With 256 bytes at 1000 bytes per second the deadline is 0.3 + 0.256, or about 0.56 s, in which
  // some 11 bytes are sent.
  c.min_result_rate = 1000;  // 0.3 s + the document's size in milliseconds
  make_client(c);
  client->start(id);
  ASSERT_TRUE(wait_done());
  // Read at once after the outcome and before the client is stopped, so the number shows how far
  // the server had come by then.
  const size_t arrived = sent.load();
  ended = true;
  client->stop();
  server.join();
  EXPECT_EQ(report->status(), kNetErrStalled);
  EXPECT_LT(arrived, doc.size());
  EXPECT_EQ(capture->get_err().find("Error: The result did not arrive within "), 0u)
      << capture->get_err();
  // Both limits give the same status, and only the text tells the user which one was passed.
  EXPECT_EQ(capture->get_err().find("No data from the server"), std::string::npos);
  EXPECT_FALSE(out_exists());
}

// A result that arrives on a full disk (a real one: a small tmpfs of a child process) fails
// saying the disk is full, and leaves neither a partial nor a temporary result.
TEST_F(ClientTest, AResultOnAFullDiskSaysSoAndLeavesNothing) {
  const RequestId id = write_request(kRequest);
  // The function runs in the child process, where a failed gtest check would not reach the parent.
  // It therefore collects its faults as text, and an empty text means success.
  const auto faults = test::on_small_disk(64, [&](const std::string& disk) {
    std::string f;
    if (!test::fill_disk(disk)) return std::string("the disk could not be filled\n");
    ScriptServer server(AF_INET, [&](Peer& peer) {
      if (!read_task(peer, id, kRequest)) return;
      const std::string doc = kLossGrid;
      peer.send_raw(
          Peer::header_bytes(MessageType::kCompleted, static_cast<uint32_t>(doc.size()), id) + doc);
      peer.read_until_close();
    });
    if (!server.ok()) return std::string("no server\n");
    RtxClientConfig c = config(server.address(), server.port());
    // Only the result goes to the full disk; the request stays in the usual folder, where it can
    // be read.
    c.result_path = disk + "/out.xml";
    make_client(c);
    client->start(id);
    if (!wait_done()) f += "no outcome\n";
    client->stop();
    server.join();
    if (report->status() != kNetErrSocket) f += "status " + std::to_string(report->status()) + "\n";
    const std::string expected =
        "Error: Writing file to disk\nError! The disk is full, nothing "
        "was written: (" +
        c.result_path + ")\nError: File receive failed\n";
    if (capture->get_err() != expected) f += "lines: " + capture->get_err();
    for (const auto& e : std::filesystem::directory_iterator(disk)) {
      // The filler is the file that used up the space. Whatever else lies there was left by the
      // download.
      if (e.path().filename() != "filler") f += "left " + e.path().filename().string() + "\n";
    }
    return f;
  });
  // No value at all means that the small disk could not be set up, which is different from an
  // empty list of faults.
  if (!faults) GTEST_SKIP() << "no mount namespace with a tmpfs here";
  EXPECT_EQ(*faults, "");
}

TEST_F(ClientTest, DocumentOf1024BytesIsSentWhole) {
  std::string doc(1024, 'x');
  // A repeating alphabet instead of one letter, so that bytes lost, doubled or moved inside the
  // document would show in the comparison.
  for (size_t i = 0; i < doc.size(); ++i) doc[i] = static_cast<char>('a' + i % 26);
  RequestId id = write_request(doc);
  std::promise<std::string> after_document;
  ScriptServer server(AF_INET, [&](Peer& peer) {
    bool ok = read_task(peer, id, doc);
    // The next thing on the wire is the ABORT header: nothing beyond the 1024 bytes was sent.
    auto h = peer.read_header();
    // The findings are put into one string so that a failure shows the task, type, value and id
    // together.
    std::string seen = ok ? "task" : "bad task";
    if (h)
      seen += " type " + std::to_string(h->type) + " value " + std::to_string(h->value) +
              (h->id == id ? " id" : " other id");
    after_document.set_value(seen);
    peer.read_until_close();
  });
  ASSERT_TRUE(server.ok());
  make_client(config(server.address(), server.port()));
  client->start(id);
  // Abort only once the upload has surely been read by the server: wait for the output line.
  for (int i = 0; i < 2000 && capture->get_out().find("Sending TASK") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  client->abort();
  auto result = after_document.get_future();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // Type 4 is ABORT. A single extra byte after the document would shift this header and change all
  // of its numbers.
  EXPECT_EQ(result.get(), "task type 4 value 0 id");
  EXPECT_NE(capture->get_out().find("Sending TASK message (1024 bytes, " + hex_word(id) + ")\n"),
            std::string::npos);
  EXPECT_NE(capture->get_out().find("Sending ABORT message (" + hex_word(id) + ")\n"),
            std::string::npos);
}

// The document goes out in many sends, and an ABORT between two of them would be taken by the
// server as part of the document. It has to wait until the last byte has gone.
TEST_F(ClientTest, AbortDuringUploadSendsAbortAfterIt) {
  std::string doc(4 << 20, '\0');
  // 7 and 23 have no common factor, so the pattern runs through 23 letters before it repeats, and
  // a shifted piece would not match.
  for (size_t i = 0; i < doc.size(); ++i) doc[i] = static_cast<char>('A' + (i * 7) % 23);
  RequestId id = write_request(doc);
  std::promise<void> header_read;
  std::promise<void> go;
  std::shared_future<void> go_future = go.get_future().share();
  std::atomic<bool> document_ok{false}, abort_ok{false};
  ScriptServer server(AF_INET, [&](Peer& peer) {
    auto h = peer.read_header();
    // Tells the test that the upload has begun. The handler then holds back until the abort has
    // been requested, which fixes the order of the two events.
    header_read.set_value();
    go_future.wait();
    if (!h || h->value != doc.size()) return;
    auto body = peer.read_bytes(h->value);
    document_ok = body && *body == doc;
    auto a = peer.read_header();
    abort_ok =
        a && a->type == static_cast<uint32_t>(MessageType::kAbort) && a->value == 0 && a->id == id;
    peer.read_until_close();
  });
  ASSERT_TRUE(server.ok());
  // The upload takes a while under the sanitizers; stop() must wait for it to end by itself.
  RtxClientConfig c = config(server.address(), server.port());
  c.join_timeout = std::chrono::seconds(15);
  make_client(c);
  client->start(id);
  ASSERT_EQ(header_read.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // The server has not read the document yet: the client is still uploading.
  client->request_abort();
  // Comes after the abort request: only now can the upload go on, with the abort already waiting
  // behind it.
  go.set_value();
  client->stop();
  server.join();
  EXPECT_TRUE(document_ok);
  EXPECT_TRUE(abort_ok);
  EXPECT_NE(capture->get_out().find("Sending ABORT message (" + hex_word(id) + ")\n"),
            std::string::npos);
  // The word would appear if stop() had given up a thread instead of waiting for the upload to
  // end.
  EXPECT_EQ(capture->get_err().find("forcefully"), std::string::npos);
  EXPECT_NE(capture->get_out().find("Client stopped\n"), std::string::npos);
}

TEST_F(ClientTest, StopInterruptsAnUploadTheServerDoesNotRead) {
  // 32 MiB are far more than the socket buffers take, so the client's send is blocked for as long
  // as the handler does not read.
  std::string doc(32 << 20, 'z');
  RequestId id = write_request(doc);
  std::promise<void> header_read;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ScriptServer server(AF_INET, [&](Peer& peer) {
    peer.read_header();
    header_read.set_value();
    released.wait();
  });
  ASSERT_TRUE(server.ok());
  RtxClientConfig c = config(server.address(), server.port());
  // The time stop() allows the upload to end by itself. After these 200 ms the client shuts the
  // socket down, which frees the blocked send.
  c.join_timeout = std::chrono::milliseconds(200);
  make_client(c);
  client->start(id);
  ASSERT_EQ(header_read.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  client->abort();
  // abort() has already returned at this point, so it did not need any help from the server.
  release.set_value();
  server.join();
  EXPECT_FALSE(client->started());
  EXPECT_TRUE(report->done());
  // The write thread's send fails and the read thread sees the shut-down socket; whichever
  // reports first gives the status.
  EXPECT_TRUE(report->status() == kNetErrSocket || report->status() == kNetServerFailed)
      << report->status();
  EXPECT_NE(capture->get_err().find("Error: File send failed\nError: <send> failed with error: "),
            std::string::npos)
      << capture->get_err();
  EXPECT_EQ(capture->get_err().find("forcefully"), std::string::npos);
  // The upload was cut off in the middle, and an ABORT header there would have been read as
  // document bytes.
  EXPECT_EQ(capture->get_out().find("Sending ABORT"), std::string::npos);
}

TEST_F(ClientTest, ResumeSendsResumeInsteadOfTask) {
  RequestId id = write_request(kRequest);
  std::atomic<bool> resume_ok{false};
  ScriptServer server(AF_INET, [&](Peer& peer) {
    auto h = peer.read_header();
    // A RESUME names the calculation by its id only: its value is 0, no document follows, and the
    // handler goes straight on to the result.
    resume_ok =
        h && h->type == static_cast<uint32_t>(MessageType::kResume) && h->value == 0 && h->id == id;
    std::string doc = kLossGrid;
    peer.send_raw(Peer::header_bytes(MessageType::kCompleted, doc.size(), id) + doc);
    peer.read_until_close();
  });
  ASSERT_TRUE(server.ok());
  make_client(config(server.address(), server.port()));
  client->start(id, /*resume=*/true);
  ASSERT_TRUE(wait_done());
  client->stop();
  EXPECT_TRUE(resume_ok);
  EXPECT_EQ(report->status(), kNetNoError);
  EXPECT_NE(capture->get_out().find("Connected\nSending RESUME message (" + hex_word(id) + ")\n"),
            std::string::npos);
  EXPECT_EQ(read_file(out_path), kLossGrid);
}

TEST_F(ClientTest, NoServerListening) {
  // A port that was free a moment ago: bind, read it back, close.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  // The port stays 0 from the initialiser, which makes bind choose a free one; getsockname then
  // tells which.
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), len), 0);
  ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len), 0);
  ::close(s);
  std::string port = std::to_string(ntohs(a.sin_port));

  RequestId id = write_request(kRequest);
  // The old result has to go even when no connection comes about.
  write_file(out_path, "stale");
  make_client(config("127.0.0.1", port));
  client->start(id);
  ASSERT_TRUE(wait_done());
  client->stop();
  EXPECT_EQ(report->status(), kNetErrConnect);
  EXPECT_STREQ(net_status_message(report->status()), "Connection to server failed");
  EXPECT_EQ(capture->get_err(),
            "Warning: <connect> failed with error: 111\nError: Unable to connect to server\n");
  EXPECT_EQ(capture->get_out(),
            "Client starting...\nConnecting to AF_INET (IPv4) address 127.0.0.1:" + port +
                "\nGui: Signal prediction failed with error: NET_ERR_CONNECT\nClient stopped\n");
  EXPECT_FALSE(out_exists());
}

TEST_F(ClientTest, UnresolvableServiceFailsToConnect) {
  RequestId id = write_request(kRequest);
  // The service may be a name as well as a number, and this one is in no services list, so the
  // lookup fails before any connection is tried. The output therefore has a single error line and
  // no warning.
  make_client(config("127.0.0.1", "no-such-korvane-service"));
  client->start(id);
  ASSERT_TRUE(wait_done());
  client->stop();
  EXPECT_EQ(report->status(), kNetErrConnect);
  EXPECT_EQ(capture->get_err(),
            "Error: <getaddrinfo> failed with error: " + std::to_string(EAI_SERVICE) + "\n");
}

TEST_F(ClientTest, MissingRequestDocumentIsASendFailure) {
  // The request is never written in this test, so the client finds no document to send.
  RequestId id{};
  // Starts as true, so the check below also fails if the handler never ran.
  std::atomic<bool> got_anything{true};
  ScriptServer server(AF_INET,
                      [&](Peer& peer) { got_anything = !peer.read_until_close().empty(); });
  ASSERT_TRUE(server.ok());
  make_client(config(server.address(), server.port()));
  client->start(id);
  ASSERT_TRUE(wait_done());
  client->stop();
  server.join();
  // The file is examined before the header is sent. Otherwise the server would be left with a TASK
  // whose document never comes.
  EXPECT_FALSE(got_anything);
  EXPECT_EQ(report->status(), kNetErrSocket);
  EXPECT_EQ(capture->get_err(), "Error: File size not known\nError: <send> failed with error: " +
                                    std::to_string(ENOENT) + "\n");
}

TEST_F(ClientTest, StopWithoutStartDoesNothing) {
  make_client(config("127.0.0.1", "5001"));
  // Without a start there is nothing to stop, so not even the closing line is printed; the same
  // holds for the destructor called next.
  client->stop();
  client.reset();
  EXPECT_EQ(capture->get_out(), "");
  EXPECT_EQ(capture->get_err(), "");
  EXPECT_FALSE(report->done());
}

// Many start/abort cycles in every phase: while resolving and connecting, during the upload,
// while waiting for the result. No descriptor may be left open and every
// stop must return without giving a thread up.
TEST_F(ClientTest, StartAbortCyclesLeakNothing) {
  std::string doc(256 << 10, 'q');
  RequestId id = write_request(doc);
  // Taken before the server exists, so the server's own descriptors must be closed again before
  // the second count.
  const int before = open_fd_count();
  ScriptServer server(
      AF_INET, [&](Peer& peer) { peer.read_until_close(); }, 0);
  ASSERT_TRUE(server.ok());
  for (int cycle = 0; cycle < 40; ++cycle) {
    report->clear();
    RtxClientConfig c = config(server.address(), server.port());
    c.join_timeout = std::chrono::milliseconds(300);
    make_client(c);
    client->start(id);
    // The pause decides the phase in which the abort arrives: none in two of every four cycles,
    // then 2 ms and 20 ms in the other two. That makes ten cycles for each pause and twenty
    // without one.
    if (cycle % 4 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (cycle % 4 == 2) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    client->abort();
    // Destroys the client in each cycle, so that whatever it still held would add up over the 40
    // cycles and show in the count.
    client.reset();
  }
  server.join();
  EXPECT_EQ(open_fd_count(), before);
  EXPECT_EQ(capture->get_err().find("forcefully"), std::string::npos);
}

}  // namespace
}  // namespace korvane::test

namespace korvane::test {
namespace {

// A console whose output stream blocks the thread that prints a line starting with `prefix`
// until released: a stand-in for a thread stuck in a call that cannot be interrupted.
struct BlockingConsole {
  std::string prefix;
  std::mutex mutex;
  std::condition_variable cv;
  // Set by the stuck thread, read by the test. Both flags are guarded by the mutex and announced
  // through cv.
  bool blocked = false;
  bool released = false;
  std::string out, err;
};

// Both callbacks share ownership of the console state, because a thread that was given up may
// still print after the test has dropped its own pointer.
NetConsole blocking_console(const std::shared_ptr<BlockingConsole>& b) {
  return NetConsole(
      [b](std::string_view s) {
        std::unique_lock lock(b->mutex);
        b->out.append(s);
        if (s.substr(0, b->prefix.size()) == b->prefix) {
          b->blocked = true;
          b->cv.notify_all();
          // The wait gives the mutex back, so other threads can go on printing and the test can
          // read the lines while this thread hangs. Once released is set, later lines with the
          // same prefix pass without waiting.
          b->cv.wait(lock, [&] { return b->released; });
        }
      },
      [b](std::string_view s) {
        std::lock_guard lock(b->mutex);
        b->err.append(s);
      });
}

struct StuckCase {
  const char* prefix;      // the line the stuck thread prints
  const char* forcefully;  // what stop() then says
};

TEST(RtxClientStuckThread, IsGivenUpAndFinishesSafelyLater) {
  // The prefix chooses the thread that hangs: the write thread prints the line about connecting,
  // and the read thread the one about an unknown header.
  const StuckCase cases[] = {
      {"Connecting to", "Error: Net write thread must be terminated forcefully\n"},
      {"Received unknown header", "Error: Net read thread must be terminated forcefully\n"},
  };
  std::string dir = ::testing::TempDir();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    const int before = open_fd_count();
    std::string in_path = dir + "/korvane_stuck_in.xml";
    write_file(in_path, kRequest);
    RequestId id = md5_text_file(in_path);
    {
      ScriptServer server(AF_INET, [&](Peer& peer) {
        if (!read_task(peer, id, kRequest)) return;
        // Nothing but this header of an unknown type makes the read thread print its line. In the
        // first case the write thread is held before it connects, so no task is read.
        peer.send_header(static_cast<MessageType>(9), 0, id);
        peer.read_until_close();
      });
      ASSERT_TRUE(server.ok());
      auto console = std::make_shared<BlockingConsole>();
      console->prefix = c.prefix;
      auto report = std::make_shared<RemoteReport>(blocking_console(console));
      RtxClientConfig config;
      config.server_address = server.address();
      config.service = server.port();
      config.request_path = in_path;
      config.result_path = dir + "/korvane_stuck_out.xml";
      // How long stop() waits for a thread before giving it up.
      config.join_timeout = std::chrono::milliseconds(100);
      RtxClient client(config, report, blocking_console(console));
      client.start(id);
      {
        std::unique_lock lock(console->mutex);
        // stop() may only be called once the thread really hangs; otherwise it could end in time
        // and the case would test nothing.
        ASSERT_TRUE(
            console->cv.wait_for(lock, std::chrono::seconds(20), [&] { return console->blocked; }));
      }
      // Has to return although one thread is still blocked. What that thread goes on using must
      // therefore not belong to the client alone.
      client.stop();
      EXPECT_FALSE(client.started());
      {
        std::lock_guard lock(console->mutex);
        EXPECT_NE(console->err.find(c.forcefully), std::string::npos) << console->err;
        EXPECT_NE(console->out.find("Client stopped\n"), std::string::npos);
        // Let go only after stop() has returned and the lines are checked, so the thread finishes
        // its work when the client already counts as stopped.
        console->released = true;
      }
      console->cv.notify_all();
      server.join();
    }
    // The thread that was given up ends by itself and its socket is closed with it.
    for (int i = 0; i < 400 && open_fd_count() != before; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The descriptor count is the sign that the thread has ended, since the test has no handle on
    // it. The loop above allows up to 400 * 10 ms = 4 s for that.
    EXPECT_EQ(open_fd_count(), before);
  }
}

}  // namespace
}  // namespace korvane::test
