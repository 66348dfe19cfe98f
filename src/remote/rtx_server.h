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
//   LIMIT_...   the request is beyond one of the server's limits, each named by a
//               status of its own (request size, objects, triangles, grid points,
//               rays x depth, result size, memory); BUSY: the queue of waiting
//               requests is full;
//   UNKNOWN     anything else (an unexpected message, an empty TASK, a run that
//               could not start).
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
  int threads = 0;       // launcher threads per request; 0: one per core
  std::string work_dir;  // where results are kept as files; empty: memory only
  // Largest request document, bytes: room for the largest building the window edits (a
  // 10,000-wall office on four floors sends about 46 MB).
  uint64_t max_request = 128u << 20;
  int max_clients = 64;              // connections served at once
  int client_timeout_ms = 30000;     // longest silence within a message
  int keep_results_s = 3600;         // how long a result stays for RESUME
  uint64_t keep_bytes = 256u << 20;  // results kept in memory, bytes
  int64_t max_points = 1 << 22;      // largest receiver grid

  // What one request may cost, checked before the part it bounds is built (0: no limit);
  // beyond one the request gets FAILED and the log line names the limit.
  uint64_t max_objects = 20000;        // scene objects and openings together
  uint64_t max_triangles = 2000000;    // wall surface triangles
  double max_ray_steps = 1e10;         // rays launched x (depth + 1)
  uint64_t max_result = 256ull << 20;  // result document, bytes (estimated from the grid)
  // Budget of the requests running at once, estimated from each one's document, grid,
  // filters and result before its scene is built. A request that does not fit waits (its
  // client sees PROGRESS 0) until the running ones end; one larger than the whole budget is
  // refused. Documents count from their first byte: an upload holds three times its announced
  // size (the document and what reading it makes) until its request runs or ends, and one that
  // finds no room waits for it (PROGRESS 0) as long as the client time-out, then is refused.
  uint64_t memory_budget = 2560ull << 20;
  // Requests whose rays run at once, each on `threads` threads; the others wait in turn in
  // a queue of at most `max_queue` (FAILED beyond it). The log line says how long each waited.
  int max_running = 2;
  int max_queue = 16;
  // A whole message must arrive within `client_timeout_ms` plus its size at `min_byte_rate`
  // bytes a second, and never take longer than `message_timeout_ms`.
  uint64_t min_byte_rate = 4096;
  int message_timeout_ms = 300000;
  // Results kept as files in `work_dir`: those older than `keep_results_s` and, over this
  // total (0: no limit), the oldest go, at start and as results are added.
  uint64_t max_results_bytes = 1024ull << 20;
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
  // Requests whose launcher is running now, and those waiting for their turn.
  int running_requests() const { return running_.load(); }
  int queued_requests() const { return queued_.load(); }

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
  // Waits for a turn to run a request that needs `bytes` of the memory budget, relaying
  // PROGRESS 0 meanwhile; false (with the reason) when it is refused or the client left.
  // `held` is what the request's upload holds already, which its turn takes over. A refusal
  // gives its FAILED status in `status`.
  bool admit(Client* client, const RequestId& id, uint64_t bytes, uint64_t held, const char** why,
             uint32_t* status);
  void release(uint64_t bytes);
  // Holds `bytes` of the memory budget for a document about to be uploaded, waiting for room
  // (PROGRESS 0 each second) at most the client time-out; false (with the reason, or none when
  // the client left) when it gets none.
  bool reserve_upload(Client* client, const RequestId& id, uint64_t bytes, const char** why);
  void release_upload(uint64_t bytes);
  // Closes the receiving connection that has sent least for longest; false when none is.
  bool evict_one();
  // Answers a connection beyond the limits with FAILED for the id of its first header.
  void refuse(int fd, const std::string& peer);
  // Removes expired result files and the oldest over the work folder's budget.
  void sweep_results();

  RtxServerOptions options_;
  std::vector<int> listeners_;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> active_{0};
  std::atomic<int> running_{0};
  std::atomic<int> queued_{0};
  std::atomic<int> refusing_{0};

  std::mutex admission_mutex_;
  std::condition_variable admission_changed_;
  uint64_t budget_used_ = 0;
  int admitted_ = 0;
  std::list<const Client*> waiting_;  // turns are taken in arrival order
  std::mutex sweep_mutex_;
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
