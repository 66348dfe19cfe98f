#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "remote/net_console.h"
#include "remote/remote_report.h"
#include "remote/wire.h"

namespace korvane {

namespace detail {
struct RtxSession;
}

// Largest result document the client accepts. A loss-grid line ("\t\t\t\t<x> -123.45678901 </x>\n")
// takes about 30 bytes, so 256 MiB holds roughly nine million grid points, far beyond any grid
// the settings produce in practice; an impulse response of the maximum 40000 taps is below
// 20 MiB. A COMPLETED message announcing more is refused as a failed download instead of
// filling the disk.
inline constexpr uint32_t kMaxResultBytes = 256u << 20;

// The server the program uses when the command line names none.
inline constexpr const char* kDefaultServerAddress = "localhost";
// How long the client waits for a silent server by default.
inline constexpr std::chrono::milliseconds kDefaultStallTimeout{300000};

struct RtxClientConfig {
  std::string server_address;  // host name or numeric IPv4/IPv6 address
  std::string request_path;    // the request document to upload ("in.xml" in the work folder)
  std::string result_path;     // where the result document goes ("out.xml" in the work folder)
  std::string service = kDefaultService;
  uint32_t max_result_bytes = kMaxResultBytes;
  // How long stop() waits for each client thread before it gives it up.
  std::chrono::milliseconds join_timeout{1000};
  // Stall limit: when no byte comes from the server for this long (while it is
  // expected to answer, send progress or the result), the calculation fails with
  // kNetErrStalled. 0 waits for ever.
  std::chrono::milliseconds stall_timeout = kDefaultStallTimeout;
  // With a stall limit, the result document must also arrive whole within the stall limit
  // plus its size at this rate (bytes a second), so a server that trickles it a byte at a time
  // ends the calculation as a stalled one does.
  uint32_t min_result_rate = 4096;
};

// Client of the remote ray-tracing server, one per remote calculation. start() uploads the
// request document from a write thread and a read thread relays progress and downloads the
// result; both report through the RemoteReport. stop() ends both threads: every blocking call
// of the threads can be interrupted, so stop() returns within about twice the join timeout per
// thread, leaves no thread running and no descriptor open.
class RtxClient {
 public:
  RtxClient(RtxClientConfig config, std::shared_ptr<RemoteReport> report, NetConsole console = {});
  ~RtxClient();

  RtxClient(const RtxClient&) = delete;
  RtxClient& operator=(const RtxClient&) = delete;

  // Prints "Client starting...", deletes an old result document and starts the write thread.
  // With resume, the client asks the server to resume the request instead of uploading it.
  // A client that is still running is stopped first.
  void start(const RequestId& request_id, bool resume = false);

  // Asks the write thread to send ABORT once its upload is done (sets the abort flag, then
  // releases the wake-up semaphore). Follow with stop().
  void request_abort();

  // request_abort() then stop().
  void abort();

  // Releases the write thread, waits for it, shuts the socket down, waits for the read thread,
  // closes the socket and prints "Client stopped". Does nothing when not started.
  void stop();

  bool started() const { return session_ != nullptr; }

 private:
  RtxClientConfig config_;
  std::shared_ptr<RemoteReport> report_;
  NetConsole console_;
  std::shared_ptr<detail::RtxSession> session_;
  std::thread writer_;
};

}  // namespace korvane
