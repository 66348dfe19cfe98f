#pragma once

// The ray-tracing server's side of the wire protocol: it accepts connections,
// reads a TASK with its request document (or a RESUME), checks it, runs the ray
// launcher while it relays PROGRESS and watches for ABORT, and answers with
// COMPLETED and the result document or with FAILED and the status of what was
// wrong:
//   INV_ID      the MD5 digest of the received document is not the header's id;
//   INV_XML     the document does not read (or its scene, or its receiver grid);
//   INV_METHOD  the method is not a server method (0 or 1);
//   INV_DEPTH   a depth (interactions, icosahedron subdivision, random steps)
//               is out of range;
//   INV_RESUME  a RESUME names an id whose result the server does not hold;
//   INV_MATERIAL a wall's material code names nothing in the server's catalogue
//               (client and server catalogues differ);
//   UNKNOWN     anything else (an unexpected message, a TASK larger than the
//               limit, a run that could not start).
//
// Nothing from the wire is trusted: a document is read in pieces into memory
// that grows only as its bytes arrive, never beyond the request limit; every
// read waits at most the client time-out; the number of clients is limited and
// a client beyond it is closed at once. Finished results are kept by request
// id (in memory, and as files in the work folder when one is given, which
// several servers may share) so that a RESUME returns them.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "remote/wire.h"

namespace korvane {

class MaterialCatalogue;

struct RtxServerOptions {
  std::string listen;  // address to bind; empty: every address (IPv6 and IPv4)
  // Service name or number; "0" picks a free port.
  std::string port = kDefaultService;
  int threads = 0;                   // launcher threads per request; 0: one per core
  std::string work_dir;              // where results are kept as files; empty: memory only
  uint64_t max_request = 16u << 20;  // largest request document, bytes
  int max_clients = 64;              // connections served at once
  int client_timeout_ms = 30000;     // longest silence within a message
  int keep_results_s = 3600;         // how long a result stays for RESUME
  uint64_t keep_bytes = 256u << 20;  // results kept in memory, bytes
  int64_t max_points = 1 << 22;      // largest receiver grid
  const MaterialCatalogue* catalogue = nullptr;  // the materials the scenes' codes name
  // One line per request (and the server's own messages); standard output by default.
  std::function<void(std::string_view)> log;
  // The lines as one JSON object each ({"time", "peer", "request", "message"}),
  // for a journal or a log collector, instead of plain text.
  bool log_json = false;
};

// One log line: "TIME PEER REQUEST MESSAGE" (the parts that are empty left
// out), or as a JSON object on one line. Both end in a newline; `message` has
// none of its own.
std::string format_log_line(bool json, std::string_view time, std::string_view peer,
                            std::string_view request, std::string_view message);

class RtxServer {
 public:
  explicit RtxServer(RtxServerOptions options);
  ~RtxServer();
  RtxServer(const RtxServer&) = delete;
  RtxServer& operator=(const RtxServer&) = delete;

  // Binds the listening sockets; false with the reason in `error`.
  bool listen(std::string* error);
  // The port bound (after listen()).
  uint16_t port() const { return port_; }
  // Serves until stop(); call after listen(). start() runs it on a thread.
  void serve();
  void start();
  // Stops accepting, aborts the running requests, closes every connection and
  // waits for their threads. Safe to call from any thread, more than once.
  void stop();

  // Connections being served now.
  int active_clients() const { return active_.load(); }
  // Requests whose launcher is running now.
  int running_requests() const { return running_.load(); }

 private:
  struct Client;
  void handle(Client* client);
  void handle_task(Client* client, const MessageHeader& header);
  void handle_resume(Client* client, const MessageHeader& header);
  bool lookup_result(const RequestId& id, std::string* document);
  void keep_result(const RequestId& id, const std::string& document);
  // A line about the request `request` (hex id, may be empty) of `peer` (may
  // be empty); `format` makes the message, without a final newline.
  void log_line(const std::string& peer, const std::string& request, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  void reap(bool all);

  RtxServerOptions options_;
  std::vector<int> listeners_;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> active_{0};
  std::atomic<int> running_{0};
  std::thread serve_thread_;

  std::mutex clients_mutex_;
  std::list<std::unique_ptr<Client>> clients_;

  struct Kept {
    std::string document;
    int64_t time = 0;  // steady clock seconds
  };
  std::mutex results_mutex_;
  std::map<RequestId, Kept> results_;
  uint64_t kept_bytes_ = 0;
  std::mutex log_mutex_;
};

}  // namespace korvane
