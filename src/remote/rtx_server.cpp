#include "remote/rtx_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <numbers>

#include <nlohmann/json.hpp>

#include "engine/ray_launcher.h"
#include "model/materials.h"
#include "model/scene.h"
#include "model/scene_file.h"
#include "model/wall.h"
#include "platform/atomic_file.h"
#include "platform/md5.h"
#include "remote/import_document.h"
#include "remote/net_status.h"
#include "remote/result_writer.h"

namespace korvane {

namespace {

// A header that announces a large document therefore costs at most one piece of memory beyond the
// bytes received.
constexpr size_t kReadPiece = 64 * 1024;  // a document grows by at most this per read
// A finished calculation can be noticed this much late, since the relay loop looks at the finished
// flag between waits.
constexpr int kWatchMs = 50;              // how often a running request looks at its client
// Subdividing an icosahedron n times gives 10 * 4^n + 2 vertices, so one more level would roughly
// quadruple the rays.
constexpr int kMaxIcosahedronDepth = 12;  // 167 772 162 rays
constexpr int32_t kMaxRandomSteps = 65536;

// Ages of kept results are measured with the steady clock, so setting the system time neither
// expires nor prolongs them.
int64_t steady_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Only differences between two calls mean anything; they give the elapsed times in the log.
double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The most taps a single-point result keeps: the user's `max_taps`. The request document
// carries it as the size of the Bloom filter the client derived from it (`bloom_m` bits for
// `max_taps` paths at one false positive in ten thousand), which gives it back exactly up to the
// 32-bit rounding: the smallest count whose sizing is `bloom_m`, so the limit is never above
// what the user set. A document may also name it (`<bloom><taps>`, as an import document
// does); `named` is that value, 0 when absent.
int32_t requested_taps(const CalcSettings& s, int32_t named) {
  constexpr int32_t kMost = 40000;
  int32_t taps = kMost;
  if (named > 0) {
    taps = std::min(named, kMost);
  } else if (s.bloom_m >= 32) {
    CalcSettings sizing = s;
    sizing.depth = std::max(sizing.depth, 1);
    // Bits per path for a false-positive rate p are -ln(p) / ln(2)^2, here about 19.17.
    const double per_tap = -std::log(0.0001) / (std::numbers::ln2 * std::numbers::ln2);
    // Rounding up to whole 32-bit words can add nearly 32 bits, or about 1.7 paths, so the search
    // begins that far below. For bloom_m 1920, low is 98, the counts 98 to 101 are tried, and the
    // fallback estimate is 100.
    const auto low = static_cast<int32_t>(std::floor((s.bloom_m - 32.0) / per_tap));
    taps = std::clamp(static_cast<int32_t>(std::floor(s.bloom_m / per_tap)), 1, kMost);
    for (int32_t n = std::max(low, 1); n <= std::min(low + 3, kMost); ++n) {
      sizing.max_taps = n;
      // The sizing runs on a copy, so the search leaves the caller's filter settings untouched.
      sizing.update_bloom();
      if (sizing.bloom_m == s.bloom_m) {
        taps = n;
        break;
      }
    }
  }
  return taps;
}

std::string hex_id(const RequestId& id) {
  return md5_hex(id);
}

// The digest of a document as the client takes it: each CR LF pair counts as LF.
RequestId document_digest(const std::string& doc) {
  if (doc.find("\r\n") == std::string::npos) return md5_bytes(doc.data(), doc.size());
  std::string text;
  text.reserve(doc.size());
  for (size_t i = 0; i < doc.size(); ++i) {
    // Only the CR of a CR LF pair is dropped: "a\r\nb" is digested as "a\nb", while a lone CR
    // stays part of the text.
    if (doc[i] == '\r' && i + 1 < doc.size() && doc[i + 1] == '\n') continue;
    text.push_back(doc[i]);
  }
  return md5_bytes(text.data(), text.size());
}

// An address of another family yields "?:0". IPv6 addresses get no brackets, so port 5000 on ::1
// reads "::1:5000".
std::string peer_name(const sockaddr_storage& addr) {
  char host[INET6_ADDRSTRLEN] = "?";
  uint16_t port = 0;
  if (addr.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
    inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
    port = ntohs(a->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
    inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
    port = ntohs(a->sin6_port);
  }
  return std::string(host) + ":" + std::to_string(port);
}

const char* status_name(uint32_t status) {
  switch (status) {
    case kNetStatusInvMethod:
      return "INV_METHOD";
    case kNetStatusInvDepth:
      return "INV_DEPTH";
    case kNetStatusInvXml:
      return "INV_XML";
    case kNetStatusInvId:
      return "INV_ID";
    case kNetStatusInvResume:
      return "INV_RESUME";
    case kNetStatusInvMaterial:
      return "INV_MATERIAL";
    case kNetStatusLimitRequest:
      return "LIMIT_REQUEST";
    case kNetStatusLimitObjects:
      return "LIMIT_OBJECTS";
    case kNetStatusLimitTriangles:
      return "LIMIT_TRIANGLES";
    case kNetStatusLimitPoints:
      return "LIMIT_POINTS";
    case kNetStatusLimitRaySteps:
      return "LIMIT_RAY_STEPS";
    case kNetStatusLimitResult:
      return "LIMIT_RESULT";
    case kNetStatusLimitMemory:
      return "LIMIT_MEMORY";
    case kNetStatusBusy:
      return "BUSY";
    default:
      return "UNKNOWN";
  }
}

}  // namespace

struct RtxServer::Client {
  using Clock = std::chrono::steady_clock;
  int fd = -1;
  std::string peer;
  std::thread thread;
  std::atomic<bool> done{false};
  std::atomic<bool> abort{false};
  int timeout_ms = 30000;
  // For the choice of a connection to close when the slots are full: bytes received so far,
  // since when, and whether a message is still arriving (a request that runs, waits or sends
  // its result is never closed for room).
  std::atomic<uint64_t> received{0};
  Clock::time_point since = Clock::now();
  std::atomic<bool> receiving{true};
  std::atomic<bool> evicted{false};
  // The message being read must be in by then.
  Clock::time_point deadline = Clock::time_point::max();
  bool late = false;

  void start_message(int extra_ms) {
    deadline = Clock::now() + std::chrono::milliseconds(timeout_ms + std::max(0, extra_ms));
    late = false;
  }
  std::mutex fd_mutex;  // the owner closes the socket; stop() may shut it down meanwhile

  // Shutting down wakes a poll, recv or send blocked in the owning thread but keeps the descriptor
  // number reserved until the owner closes it.
  void shutdown_socket() {
    std::lock_guard guard(fd_mutex);
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  }
  void close_socket() {
    std::lock_guard guard(fd_mutex);
    if (fd >= 0) ::close(fd);
    // Once closed, the number may be given to another connection. Setting -1 under the lock keeps
    // a later shutdown_socket() from hitting that one.
    fd = -1;
  }

  // Waits for the socket to become readable; false on time-out or error.
  bool wait_readable(int ms) const {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
      const int r = ::poll(&p, 1, ms);
      // A hang-up or socket error also makes poll return a positive count, so true can mean that
      // the next recv will report the end of the connection.
      if (r > 0) return true;
      if (r == 0) return false;
      if (errno != EINTR) return false;
    }
  }

  // Reads exactly n bytes, each piece within the time-out and all of them before the
  // message's deadline.
  bool read_exact(void* out, size_t n) {
    auto* p = static_cast<uint8_t*>(out);
    while (n > 0) {
      int wait = timeout_ms;
      bool by_deadline = false;
      if (deadline != Clock::time_point::max()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
          late = true;
          return false;
        }
        by_deadline = left <= wait;
        wait = static_cast<int>(std::min<int64_t>(wait, left));
      }
      if (abort.load()) return false;
      if (!wait_readable(wait)) {
        late = by_deadline;
        return false;
      }
      const ssize_t r = ::recv(fd, p, n, 0);
      if (r == 0) return false;
      if (r < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return false;
      }
      p += r;
      n -= static_cast<size_t>(r);
      received += static_cast<uint64_t>(r);
    }
    return true;
  }

  bool send_all(const void* data, size_t n) const {
    const auto* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
      // SIGPIPE, which by default would end the whole server. A send may take only part of the
      // data, hence the loop.
      const ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
      if (r < 0) {
        if (errno == EINTR) continue;
        // This includes EAGAIN, which the send time-out set in serve() produces when the client
        // stops reading.
        return false;
      }
      p += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }

  // Only the connection's own thread sends, so a progress header cannot land in the middle of a
  // result document.
  bool send_header(MessageType type, uint32_t value, const RequestId& id) const {
    MessageHeader h;
    h.type = static_cast<uint32_t>(type);
    h.value = value;
    h.id = id;
    const HeaderBytes b = encode_header(h);
    return send_all(b.data(), b.size());
  }
};

RtxServer::RtxServer(RtxServerOptions options) : options_(std::move(options)) {
  if (!options_.log) {
    options_.log = [](std::string_view line) {
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fflush(stdout);
    };
  }
  // With a limit below 1 the server would refuse every connection, and a negative time-out would
  // make poll wait for ever.
  if (options_.max_clients < 1) options_.max_clients = 1;
  if (options_.client_timeout_ms < 1) options_.client_timeout_ms = 1;
}

RtxServer::~RtxServer() {
  // The threads must have ended before the descriptors they poll are closed.
  stop();
  for (int fd : listeners_) ::close(fd);
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
}

std::string format_log_line(bool json, std::string_view time, std::string_view peer,
                            std::string_view request, std::string_view message) {
  std::string line;
  if (json) {
    nlohmann::ordered_json record;
    record["time"] = time;
    if (!peer.empty()) record["peer"] = peer;
    if (!request.empty()) record["request"] = request;
    // A message cut in the middle of a UTF-8 sequence still makes a valid line.
    record["message"] = message;
    line = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    line += '\n';
    return line;
  }
  line = time;
  for (std::string_view part : {peer, request, message}) {
    if (part.empty()) continue;
    line += ' ';
    line += part;
  }
  line += '\n';
  return line;
}

void RtxServer::log_line(const std::string& peer, const std::string& request, const char* format,
                         ...) {
  char time[32];
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::strftime(time, sizeof time, "%Y-%m-%dT%H:%M:%SZ", &tm);
  char message[1024];
  va_list args;
  va_start(args, format);
  const int m = std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  const size_t n = m < 0 ? 0 : std::min(sizeof message - 1, static_cast<size_t>(m));
  const std::string line =
      format_log_line(options_.log_json, time, peer, request, std::string_view(message, n));
  std::lock_guard guard(log_mutex_);
  options_.log(line);
}

bool RtxServer::listen(std::string* error) {
  // The pipe lets stop() wake the poll in serve() at once. Both ends are non-blocking, so the
  // write in stop() cannot hang.
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* list = nullptr;
  const char* host = options_.listen.empty() ? nullptr : options_.listen.c_str();
  const int rc = ::getaddrinfo(host, options_.port.c_str(), &hints, &list);
  if (rc != 0) {
    *error = std::string("cannot resolve the listening address: ") + gai_strerror(rc);
    return false;
  }
  // Holds the latest failure, reported only if no address works in the end; one listening socket
  // is enough for success.
  std::string last = "no address to listen on";
  // IPv6 first: a dual-stack IPv6 socket also takes IPv4, and with port 0 the
  // IPv4 socket then reuses the port the first one got.
  std::vector<addrinfo*> order;
  for (addrinfo* a = list; a; a = a->ai_next)
    if (a->ai_family == AF_INET6) order.push_back(a);
  for (addrinfo* a = list; a; a = a->ai_next)
    if (a->ai_family == AF_INET) order.push_back(a);
  for (addrinfo* a : order) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      last = std::string("socket: ") + std::strerror(errno);
      continue;
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (a->ai_family == AF_INET6) {
      // Let IPv4 in through this socket only when no IPv4 socket follows.
      ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    }
    sockaddr_storage addr{};
    std::memcpy(&addr, a->ai_addr, a->ai_addrlen);
    // After the first successful bind port_ holds the real port. If the system chose 40123 for
    // port 0, the next socket asks for 40123 too.
    if (port_ != 0) {
      if (addr.ss_family == AF_INET) reinterpret_cast<sockaddr_in*>(&addr)->sin_port = htons(port_);
      if (addr.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port = htons(port_);
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), a->ai_addrlen) != 0 ||
        ::listen(fd, 128) != 0) {
      last = std::string("bind: ") + std::strerror(errno);
      ::close(fd);
      continue;
    }
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
    port_ = bound.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port)
                                       : ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
    listeners_.push_back(fd);
  }
  ::freeaddrinfo(list);
  if (listeners_.empty()) {
    *error = last;
    return false;
  }
  return true;
}

void RtxServer::start() {
  sweep_results();
  serve_thread_ = std::thread([this] { serve(); });
}

// Takes the ended clients, or all of them, off the list under the lock and joins them after
// releasing it, so a slow join does not block the list. With all set, the caller must already have
// told the clients to end, or the join lasts as long as their work.
void RtxServer::reap(bool all) {
  std::list<std::unique_ptr<Client>> finished;
  {
    std::lock_guard guard(clients_mutex_);
    for (auto it = clients_.begin(); it != clients_.end();) {
      if (all || (*it)->done.load()) {
        finished.push_back(std::move(*it));
        it = clients_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : finished) {
    if (c->thread.joinable()) c->thread.join();
  }
}

void RtxServer::serve() {
  std::vector<pollfd> fds;
  for (int fd : listeners_) fds.push_back({fd, POLLIN, 0});
  fds.push_back({wake_[0], POLLIN, 0});
  while (!stopping_.load()) {
    for (auto& p : fds) p.revents = 0;
    const int r = ::poll(fds.data(), fds.size(), 1000);
    reap(false);
    if (r <= 0) continue;
    for (size_t i = 0; i + 1 < fds.size(); ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      sockaddr_storage addr{};
      socklen_t len = sizeof addr;
      const int fd = ::accept4(fds[i].fd, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC);
      if (fd < 0) continue;
      if (stopping_.load()) {
        ::close(fd);
        continue;
      }
      if (active_.load() >= options_.max_clients && !evict_one()) {
        log_line(peer_name(addr), "", "refused: %d clients already", active_.load());
        refuse(fd, peer_name(addr));
        continue;
      }
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      timeval tv{options_.client_timeout_ms / 1000, (options_.client_timeout_ms % 1000) * 1000};
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      auto client = std::make_unique<Client>();
      client->fd = fd;
      client->peer = peer_name(addr);
      client->timeout_ms = options_.client_timeout_ms;
      Client* c = client.get();
      ++active_;
      {
        std::lock_guard guard(clients_mutex_);
        clients_.push_back(std::move(client));
        c->thread = std::thread([this, c] {
          handle(c);
          c->shutdown_socket();
          c->close_socket();
          // Each connection frees its slot once: here, or when it was closed for room.
          if (!c->evicted.exchange(true)) --active_;
          c->done = true;
          // Memory a request took goes back to the system, not only to the allocator.
          malloc_trim(0);
        });
      }
    }
  }
}

void RtxServer::stop() {
  // Only the first call does the shutdown; a repeated one, such as the destructor's after an
  // explicit stop(), finds the flag set.
  if (stopping_.exchange(true)) {
    if (serve_thread_.joinable()) serve_thread_.join();
    return;
  }
  if (wake_[1] >= 0) {
    const char b = 1;
    [[maybe_unused]] const ssize_t w = ::write(wake_[1], &b, 1);
  }
  // The serving thread must end first. After that no client can be added, so the loop below
  // reaches all that remain.
  if (serve_thread_.joinable()) serve_thread_.join();
  {
    std::lock_guard guard(clients_mutex_);
    for (auto& c : clients_) {
      // The flag ends a calculation through the relay loop in handle_task(), and the shutdown ends
      // a blocked read or send. Both are needed before reap(true) waits for the threads.
      c->abort = true;
      c->shutdown_socket();
    }
  }
  reap(true);
}

bool RtxServer::evict_one() {
  std::lock_guard guard(clients_mutex_);
  const auto now = Client::Clock::now();
  Client* victim = nullptr;
  double least = 0;
  for (auto& c : clients_) {
    if (c->done.load() || !c->receiving.load() || c->evicted.load()) continue;
    // Bytes a second since it connected: the idle have sent nothing, a trickle little. Only
    // a connection older than a second and slower than the least byte rate may go.
    const double age = std::chrono::duration<double>(now - c->since).count();
    if (age < 1.0) continue;
    const double rate = static_cast<double>(c->received.load()) / age;
    if (rate >= static_cast<double>(options_.min_byte_rate)) continue;
    if (victim == nullptr || rate < least || (rate == least && c->since < victim->since)) {
      victim = c.get();
      least = rate;
    }
  }
  if (victim == nullptr || victim->evicted.exchange(true)) return false;
  victim->abort = true;
  victim->shutdown_socket();
  log_line(victim->peer, "", "closed to make room: %llu bytes in %.1f s",
           static_cast<unsigned long long>(victim->received.load()),
           std::chrono::duration<double>(now - victim->since).count());
  // Its slot is free once its thread has seen the shutdown.
  --active_;
  return true;
}

void RtxServer::refuse(int fd, const std::string& peer) {
  // A few refusals are answered at once on their own threads; more are closed.
  constexpr int kMostRefusing = 16;
  if (refusing_.fetch_add(1) >= kMostRefusing) {
    --refusing_;
    ::close(fd);
    return;
  }
  auto client = std::make_unique<Client>();
  client->fd = fd;
  client->peer = peer;
  client->timeout_ms = std::min(options_.client_timeout_ms, 2000);
  client->receiving = false;
  Client* c = client.get();
  std::lock_guard guard(clients_mutex_);
  clients_.push_back(std::move(client));
  c->thread = std::thread([this, c] {
    // The client ignores a header without its own id: read its first one to answer with it.
    c->start_message(0);
    uint8_t bytes[kHeaderSize];
    if (c->read_exact(bytes, sizeof bytes))
      c->send_header(MessageType::kFailed, kNetStatusUnknown, decode_header(bytes).id);
    c->shutdown_socket();
    c->close_socket();
    --refusing_;
    c->done = true;
  });
}

void RtxServer::handle(Client* c) {
  uint8_t bytes[kHeaderSize];
  c->start_message(0);
  if (!c->read_exact(bytes, sizeof bytes)) return;
  const MessageHeader header = decode_header(bytes);
  switch (static_cast<MessageType>(header.type)) {
    case MessageType::kTask:
      handle_task(c, header);
      break;
    case MessageType::kResume:
      c->receiving = false;
      handle_resume(c, header);
      break;
    default:
      log_line(c->peer, hex_id(header.id), "FAILED %s: unexpected message type %u",
               status_name(kNetStatusUnknown), header.type);
      c->send_header(MessageType::kFailed, kNetStatusUnknown, header.id);
      break;
  }
}

void RtxServer::handle_resume(Client* c, const MessageHeader& header) {
  std::string doc;
  if (!lookup_result(header.id, &doc)) {
    log_line(c->peer, hex_id(header.id), "RESUME FAILED %s", status_name(kNetStatusInvResume));
    c->send_header(MessageType::kFailed, kNetStatusInvResume, header.id);
    return;
  }
  log_line(c->peer, hex_id(header.id), "RESUME COMPLETED %zu bytes", doc.size());
  if (c->send_header(MessageType::kCompleted, static_cast<uint32_t>(doc.size()), header.id))
    c->send_all(doc.data(), doc.size());
}

void RtxServer::handle_task(Client* c, const MessageHeader& header) {
  const double t0 = now_seconds();
  const std::string id = hex_id(header.id);
  auto fail = [&](uint32_t status, const char* why) {
    log_line(c->peer, id, "TASK FAILED %s: %s", status_name(status), why);
    c->send_header(MessageType::kFailed, status, header.id);
  };
  if (header.value == 0 || header.value > options_.max_request) {
    char why[128];
    std::snprintf(why, sizeof why, "document of %u bytes out of range (--max-request %llu MB)",
                  header.value, static_cast<unsigned long long>(options_.max_request >> 20));
    fail(header.value == 0 ? kNetStatusUnknown : kNetStatusLimitRequest, why);
    // The client is still sending: the rest is read and dropped (in the time a document of its
    // size gets), so that the connection ends without a reset that could take the answer with
    // it.
    c->receiving = false;
    c->start_message(static_cast<int>(std::min<uint64_t>(
        header.value * 1000 / std::max<uint64_t>(1, options_.min_byte_rate),
        static_cast<uint64_t>(std::max(0, options_.message_timeout_ms - c->timeout_ms)))));
    ::shutdown(c->fd, SHUT_WR);
    uint8_t sink[kReadPiece];
    for (uint64_t left = header.value; left > 0;) {
      const size_t piece = static_cast<size_t>(std::min<uint64_t>(sizeof sink, left));
      if (!c->read_exact(sink, piece)) break;
      left -= piece;
    }
    return;
  }
  // The upload counts against the memory budget from its first byte, so that many large
  // documents arriving at once cannot take more memory than the requests may.
  const uint64_t upload_bytes = options_.memory_budget > 0 ? uint64_t{header.value} * 3 : 0;
  {
    const char* refused = nullptr;
    if (!reserve_upload(c, header.id, upload_bytes, &refused)) {
      if (refused != nullptr) fail(kNetStatusLimitMemory, refused);
      return;
    }
  }
  struct UploadHold {
    RtxServer* server;
    uint64_t bytes;  // 0 once the request's turn took it over
    ~UploadHold() {
      if (bytes > 0) server->release_upload(bytes);
    }
  } upload_hold{this, upload_bytes};
  // The document grows only as its bytes arrive, and all of it must arrive in time: the
  // silence limit plus its size at the least byte rate, never more than the message limit.
  const uint64_t rate = std::max<uint64_t>(1, options_.min_byte_rate);
  c->start_message(static_cast<int>(std::min<uint64_t>(
      header.value * 1000 / rate,
      static_cast<uint64_t>(std::max(0, options_.message_timeout_ms - c->timeout_ms)))));
  // Its room in the budget is held, so the whole buffer is taken at once: pages become resident
  // only as bytes arrive, and no growth copies the document or strands freed pieces of it.
  std::string doc;
  doc.reserve(header.value);
  while (doc.size() < header.value) {
    const size_t piece = std::min<size_t>(kReadPiece, header.value - doc.size());
    const size_t at = doc.size();
    doc.resize(at + piece);
    if (!c->read_exact(doc.data() + at, piece)) {
      log_line(c->peer, id, "TASK dropped: the client %s after %zu of %u bytes",
               c->late ? "was too slow" : "stopped", at, header.value);
      return;
    }
  }
  c->receiving = false;
  c->deadline = Client::Clock::time_point::max();
  if (document_digest(doc) != header.id) {
    fail(kNetStatusInvId, "the document's digest is not the id");
    return;
  }
  std::string kept;
  if (lookup_result(header.id, &kept)) {
    log_line(c->peer, id, "TASK COMPLETED from a kept result, %zu bytes", kept.size());
    if (c->send_header(MessageType::kCompleted, static_cast<uint32_t>(kept.size()), header.id))
      c->send_all(kept.data(), kept.size());
    return;
  }

  RequestDocument request;
  request.settings.max_taps = 0;  // stays 0 unless the document names it
  const ImportResult read = read_request_document(doc.data(), doc.size(), request);
  if (!read.ok()) {
    // A depth above 30 is the only limit the reader itself enforces.
    const bool depth =
        read.status == ImportResult::kFatal && read.message.find("DEPTH") != std::string::npos;
    std::string why = read.message;
    if (!why.empty() && why.back() == '\n') why.pop_back();
    fail(depth ? kNetStatusInvDepth : kNetStatusInvXml, why.c_str());
    return;
  }
  CalcSettings& s = request.settings;
  s.max_taps = requested_taps(s, s.max_taps);
  if (s.method != Method::kRtx && s.method != Method::kRandom) {
    fail(kNetStatusInvMethod, "not a server method");
    return;
  }
  const bool depth_ok =
      s.depth >= 0 && s.depth <= 30 &&
      (s.method == Method::kRtx
           ? s.icosahedron_depth >= 0 && s.icosahedron_depth <= kMaxIcosahedronDepth
           : s.random_step_depth >= 0 && s.random_step_depth <= kMaxIcosahedronDepth &&
                 s.random_steps >= 1 && s.random_steps <= kMaxRandomSteps);
  if (!depth_ok) {
    fail(kNetStatusInvDepth, "depth out of range");
    return;
  }
  // The receiver grid must be a real, bounded grid before anything is sized by it.
  const double nx = s.ppm == 0 ? 1 : std::floor(s.rx_dimension[0] * s.ppm + 0.5);
  const double ny = s.ppm == 0 ? 1 : std::floor(s.rx_dimension[1] * s.ppm + 0.5);
  const bool grid_ok = std::isfinite(nx) && std::isfinite(ny) && s.ppm >= 0 && nx >= 1 && ny >= 1 &&
                       nx * ny <= static_cast<double>(INT32_MAX) && std::isfinite(s.wavelength) &&
                       s.wavelength > 0;
  if (!grid_ok) {
    fail(kNetStatusInvXml, "receiver grid out of range");
    return;
  }
  s.update_grid_counts();
  s.num = s.numx * s.numy;
  // A tile of a prediction split by rows: its own rows of the grid, of a grid of more than one
  // point (a single point's answer is an impulse response, never a tile).
  const GridRows rows = request.rows;
  if (!rows.whole() &&
      (s.num <= 1 || rows.first + static_cast<int64_t>(rows.count - 1) * rows.step >= s.numy)) {
    fail(kNetStatusInvXml, "receiver rows out of range");
    return;
  }
  const int32_t band_rows = rows.whole() ? s.numy : rows.count;
  // The points this request computes: the whole grid's, or its tile's.
  const int64_t band_points = static_cast<int64_t>(s.numx) * band_rows;
  if (band_points > options_.max_points) {
    fail(kNetStatusLimitPoints, "receiver grid over the limit (--max-points)");
    return;
  }
  if (!options_.catalogue) {
    fail(kNetStatusUnknown, "no material catalogue");
    return;
  }
  // The client took its material constants at the request's frequency; the catalogue is
  // evaluated at the same carrier, so both must name it alike.
  if (request.frequency_ghz > 0 &&
      std::fabs(request.frequency_ghz - material_frequency_ghz(s.wavelength)) > 0.005) {
    fail(kNetStatusInvXml, "the frequency does not match the wavelength");
    return;
  }
  if (s.num == 1 && s.depth > 0) {
    // One point: its filter is sized for every path the response may choose from, so that
    // a small `max_taps` keeps the strongest paths rather than the first ones found before
    // the filter filled up.
    CalcSettings sized = s;
    sized.max_taps = std::clamp(std::max(s.cir_entries, s.max_taps), 1, 40000);
    sized.update_bloom();
    if (sized.bloom_m > s.bloom_m) {
      s.bloom_m = sized.bloom_m;
      s.bloom_k = sized.bloom_k;
    }
  }

  // What the request will cost, bounded before any of it is built.
  const double rays = s.method == Method::kRandom
                          ? static_cast<double>(s.random_steps) *
                                static_cast<double>(icosahedron_count(s.random_step_depth))
                          : static_cast<double>(icosahedron_count(s.icosahedron_depth));
  if (options_.max_ray_steps > 0 && rays * (s.depth + 1) > options_.max_ray_steps) {
    fail(kNetStatusLimitRaySteps, "rays x depth over the limit (--max-ray-steps)");
    return;
  }
  // A grid value takes about 25 bytes of the result document; an impulse response at most
  // 40000 taps of about 400.
  const uint64_t result_bytes =
      s.num == 1 ? 40000u * 400u : 40u * static_cast<uint64_t>(band_points);
  if (options_.max_result > 0 && result_bytes > options_.max_result) {
    fail(kNetStatusLimitResult, "result over the limit (--max-result-mb)");
    return;
  }
  CalcSettings filters = s;
  if (filters.bloom_k == 0 || filters.bloom_m < 32) {
    filters.depth = std::max(filters.depth, 1);
    filters.update_bloom();
  }
  // The document and its copies, the scene built from it (about 900 bytes per element, and
  // never more objects than the limit lets in), each point's filter and value, the result
  // with its copy, and the launcher's threads.
  const uint64_t scene_bytes = std::min<uint64_t>(
      doc.size() * 150, options_.max_objects > 0 ? options_.max_objects * 16384 : UINT64_MAX);
  const uint64_t memory = doc.size() * 3 + scene_bytes +
                          static_cast<uint64_t>(band_points) * (filters.bloom_m / 8 + 64) +
                          result_bytes * 2 + (64u << 20);
  const char* refused = nullptr;
  const double queued_at = now_seconds();
  uint32_t refused_status = kNetStatusUnknown;
  if (!admit(c, header.id, memory, upload_hold.bytes, &refused, &refused_status)) {
    if (refused != nullptr) fail(refused_status, refused);
    return;
  }
  upload_hold.bytes = 0;  // the request's own share of the budget holds its document now
  struct Release {
    RtxServer* server;
    uint64_t bytes;
    ~Release() { server->release(bytes); }
  } release_budget{this, memory};
  const double waited = now_seconds() - queued_at;

  Scene scene;
  const SceneReadResult scene_read = read_scene_memory(
      request.architecture.data(), request.architecture.size(), scene, options_.max_objects);
  if (!scene_read.ok()) {
    std::string why = scene_read.message;
    if (!why.empty() && why.back() == '\n') why.pop_back();
    const bool over = why.find("too many objects") != std::string::npos;
    if (over) why += " (--max-objects)";
    fail(over ? kNetStatusLimitObjects : kNetStatusInvXml, why.c_str());
    return;
  }
  if (scene_read.tessellated > 0) {
    log_line(c->peer, id, "%d wall%s without surfaces, tessellated from %s", scene_read.tessellated,
             scene_read.tessellated == 1 ? "" : "s",
             scene_read.tessellated == 1 ? "its outline" : "their outlines");
  }
  request.architecture.clear();
  request.architecture.shrink_to_fit();
  uint64_t triangles = 0;
  for (const auto& o : scene.objects)
    if (o->kind == ObjectKind::kWall) triangles += static_cast<const Wall&>(*o).triangle_count();
  if (options_.max_triangles > 0 && triangles > options_.max_triangles) {
    fail(kNetStatusLimitTriangles, "triangles over the limit (--max-triangles)");
    return;
  }
  // A code this catalogue does not hold would silently become free space.
  for (uint32_t i = 0; i < scene.size(); ++i) {
    const Wall* w = scene.wall_at(i);
    if (w == nullptr || options_.catalogue->material_at(w->material) != nullptr) continue;
    char why[96];
    std::snprintf(why, sizeof why, "unknown material code %d", static_cast<int>(w->material));
    fail(kNetStatusInvMaterial, why);
    return;
  }
  if (s.accumulate & kAccumulateDiffraction) scene.build_edges_all();
  // A document without the power limit's amplitude takes it from the limit.
  if (s.max_d_to_a <= 0) s.update_power_limit_amplitudes();
  std::atomic<uint8_t> progress{0};
  std::atomic<bool> abort{false};
  EngineInputs inputs;
  inputs.scene = &scene;
  inputs.settings = std::make_shared<const CalcSettings>(s);
  inputs.catalogue = options_.catalogue;
  const MediumTable media = options_.catalogue->wave_constants(s.wavelength);
  inputs.media = &media;
  inputs.progress = &progress;
  inputs.abort = &abort;
  inputs.threads = options_.threads > 0
                       ? options_.threads
                       : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  EngineResult result;
  ++running_;
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    // A tile launches every ray of the whole prediction but receives at its own rows only (see
    // RayLauncherEngine): the trace is repeated by each tile, the per-point work is split.
    result = RayLauncherEngine(rows).run(inputs);
    finished = true;
  });
  // Relay progress and watch the client: ABORT for this id, or a closed
  // connection, stops the work.
  bool client_gone = false, aborted = false;
  int sent = -1;
  for (;;) {
    const int p = progress.load();
    if (p != sent && p < 100) {
      if (!c->send_header(MessageType::kProgress, static_cast<uint32_t>(p), header.id)) {
        client_gone = true;
      }
      sent = p;
    }
    if (client_gone || c->abort.load()) break;
    if (finished.load()) break;
    if (c->wait_readable(kWatchMs)) {
      // A client that starts a message must finish it within the time-out.
      c->start_message(0);
      uint8_t b[kHeaderSize];
      if (!c->read_exact(b, sizeof b)) {
        client_gone = true;
        break;
      }
      const MessageHeader m = decode_header(b);
      if (m.type == static_cast<uint32_t>(MessageType::kAbort) && m.id == header.id) {
        aborted = true;
        break;
      }
    }
  }
  if (client_gone || aborted || c->abort.load()) abort = true;
  worker.join();
  --running_;
  if (abort.load()) {
    log_line(c->peer, id, "TASK %s after %.3f s (%lld rays)",
             aborted ? "ABORTED" : "dropped: the client went away", now_seconds() - t0,
             static_cast<long long>(result.rays));
    return;
  }

  if (result.status == EngineStatus::kFailed) {
    fail(kNetStatusUnknown, result.message.c_str());
    return;
  }
  std::string out;
  if (s.num == 1) {
    CirTaps taps;
    std::vector<PathTap> found = std::move(result.taps);
    // The user's `max_taps`, and never more than the `cir_entries` asked for.
    const size_t limit =
        static_cast<size_t>(std::clamp(std::min(s.max_taps, s.cir_entries), 1, 40000));
    if (found.size() > limit) {
      std::partial_sort(found.begin(), found.begin() + static_cast<ptrdiff_t>(limit), found.end(),
                        [](const PathTap& a, const PathTap& b) {
                          return std::norm(a.amplitude) > std::norm(b.amplitude);
                        });
      found.resize(limit);
      std::sort(found.begin(), found.end(),
                [](const PathTap& a, const PathTap& b) { return a.delay < b.delay; });
    }
    taps.resize(found.size());
    for (size_t i = 0; i < found.size(); ++i) {
      const PathTap& t = found[i];
      taps.delay[i] = static_cast<float>(t.delay);
      taps.re[i] = static_cast<float>(t.amplitude.real());
      taps.im[i] = static_cast<float>(t.amplitude.imag());
      taps.refl[i] = t.reflections;
      taps.refr[i] = t.transmissions;
      taps.diff[i] = t.diffractions;
      taps.air[i] = static_cast<float>(t.air);
      taps.mat[i] = static_cast<float>(t.inside);
      const double gain = std::abs(t.amplitude);
      taps.l[i] = static_cast<float>(gain > 0 ? -20 * std::log10(gain) : 1000.0);
    }
    out = write_cir_result(s.request_id, taps, 0, result.seconds);
  } else {
    SignalResultHeader h;
    h.ray_time = result.seconds;
    h.surfaces = result.surfaces;
    h.interactions = result.interactions;
    out = write_signal_result(s.request_id, s.numx, band_rows, result.loss_db, h);
  }
  keep_result(header.id, out);
  char band[64] = "";
  if (!rows.whole() && rows.step == 1)
    std::snprintf(band, sizeof band, " (rows %d to %d of %d)", rows.first, rows.last(), s.numy);
  if (!rows.whole() && rows.step > 1)
    std::snprintf(band, sizeof band, " (rows %d to %d step %d of %d)", rows.first, rows.last(),
                  rows.step, s.numy);
  log_line(c->peer, id,
           "TASK COMPLETED method %d, %lld points%s, %lld rays, %lld paths, %.3f s (waited %.3f s)",
           static_cast<int>(s.method), static_cast<long long>(band_points), band,
           static_cast<long long>(result.rays), static_cast<long long>(result.paths),
           now_seconds() - t0, waited);
  if (c->send_header(MessageType::kCompleted, static_cast<uint32_t>(out.size()), header.id))
    c->send_all(out.data(), out.size());
}

bool RtxServer::admit(Client* c, const RequestId& id, uint64_t bytes, uint64_t held,
                      const char** why, uint32_t* status) {
  if (options_.memory_budget > 0 && bytes > options_.memory_budget) {
    *why = "memory over the budget (--memory-mb)";
    *status = kNetStatusLimitMemory;
    return false;
  }
  std::unique_lock lock(admission_mutex_);
  // With nothing running the first in turn always runs: the uploads held by the requests
  // waiting behind it could otherwise keep it waiting for ever.
  const auto fits = [&] {
    return waiting_.front() == c && admitted_ < std::max(1, options_.max_running) &&
           (options_.memory_budget == 0 || admitted_ == 0 ||
            budget_used_ - held + bytes <= options_.memory_budget);
  };
  const bool turn_now = waiting_.empty() && admitted_ < std::max(1, options_.max_running);
  if (!turn_now && static_cast<int>(waiting_.size()) >= options_.max_queue) {
    *why = "the queue is full (--max-queue)";
    *status = kNetStatusBusy;
    return false;
  }
  waiting_.push_back(c);
  ++queued_;
  bool ok = true;
  while (!fits()) {
    // The client sees that its request waits, and a client that leaves or aborts is let go.
    if (admission_changed_.wait_for(lock, std::chrono::seconds(1), fits)) break;
    lock.unlock();
    bool gone =
        !c->send_header(MessageType::kProgress, 0, id) || c->abort.load() || stopping_.load();
    if (!gone && c->wait_readable(0)) {
      uint8_t b[kHeaderSize];
      c->start_message(0);
      gone = !c->read_exact(b, sizeof b) ||
             (decode_header(b).type == static_cast<uint32_t>(MessageType::kAbort) &&
              decode_header(b).id == id);
    }
    lock.lock();
    if (gone) {
      ok = false;
      break;
    }
  }
  waiting_.remove(c);
  --queued_;
  if (ok) {
    ++admitted_;
    budget_used_ += bytes - held;
  }
  lock.unlock();
  admission_changed_.notify_all();
  return ok;
}

bool RtxServer::reserve_upload(Client* c, const RequestId& id, uint64_t bytes, const char** why) {
  if (bytes == 0) return true;  // no budget
  if (bytes > options_.memory_budget) {
    *why = "document over the memory budget (--memory-mb)";
    return false;
  }
  std::unique_lock lock(admission_mutex_);
  const auto fits = [&] { return budget_used_ + bytes <= options_.memory_budget; };
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(std::max(1000, options_.client_timeout_ms));
  while (!fits()) {
    if (admission_changed_.wait_for(lock, std::chrono::seconds(1), fits)) break;
    if (stopping_.load() || std::chrono::steady_clock::now() >= until) {
      *why = "the uploads and requests in progress fill the memory budget (--memory-mb)";
      return false;
    }
    lock.unlock();
    const bool gone = !c->send_header(MessageType::kProgress, 0, id) || stopping_.load();
    lock.lock();
    if (gone) return false;
  }
  budget_used_ += bytes;
  return true;
}

void RtxServer::release_upload(uint64_t bytes) {
  if (bytes == 0) return;
  {
    std::lock_guard guard(admission_mutex_);
    budget_used_ -= bytes;
  }
  admission_changed_.notify_all();
}

void RtxServer::release(uint64_t bytes) {
  {
    std::lock_guard guard(admission_mutex_);
    --admitted_;
    budget_used_ -= bytes;
  }
  admission_changed_.notify_all();
}

void RtxServer::sweep_results() {
  if (options_.work_dir.empty()) return;
  std::lock_guard guard(sweep_mutex_);
  struct Kept {
    std::string path;
    int64_t mtime;
    int64_t mtime_ns;
    uint64_t size;
  };
  std::vector<Kept> files;
  DIR* dir = ::opendir(options_.work_dir.c_str());
  if (dir == nullptr) return;
  while (const dirent* e = ::readdir(dir)) {
    // Only the results' own names: 32 hexadecimal digits and ".xml".
    const std::string name = e->d_name;
    if (name.size() != 36 || !name.ends_with(".xml") ||
        name.find_first_not_of("0123456789abcdef") != 32)
      continue;
    struct stat st {};
    const std::string path = options_.work_dir + "/" + name;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    files.push_back({path, static_cast<int64_t>(st.st_mtim.tv_sec),
                     static_cast<int64_t>(st.st_mtim.tv_nsec), static_cast<uint64_t>(st.st_size)});
  }
  ::closedir(dir);
  std::sort(files.begin(), files.end(), [](const Kept& a, const Kept& b) {
    return a.mtime != b.mtime ? a.mtime < b.mtime : a.mtime_ns < b.mtime_ns;
  });
  uint64_t total = 0;
  for (const Kept& f : files) total += f.size;
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  int removed = 0;
  for (const Kept& f : files) {
    const bool expired = now - f.mtime > options_.keep_results_s;
    const bool over = options_.max_results_bytes > 0 && total > options_.max_results_bytes;
    if (!expired && !over) continue;
    if (::unlink(f.path.c_str()) == 0) ++removed;
    total -= f.size;
  }
  if (removed > 0)
    log_line("", "", "removed %d kept result files (expired or over the budget)", removed);
}

bool RtxServer::lookup_result(const RequestId& id, std::string* document) {
  {
    std::lock_guard guard(results_mutex_);
    const int64_t now = steady_seconds();
    for (auto it = results_.begin(); it != results_.end();) {
      if (now - it->second.time > options_.keep_results_s) {
        kept_bytes_ -= it->second.document.size();
        it = results_.erase(it);
      } else {
        ++it;
      }
    }
    const auto it = results_.find(id);
    if (it != results_.end()) {
      *document = it->second.document;
      return true;
    }
  }
  if (options_.work_dir.empty()) return false;
  const std::string path = options_.work_dir + "/" + hex_id(id) + ".xml";
  // A result file past its age is gone for RESUME, whoever wrote it.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 ||
      static_cast<int64_t>(std::time(nullptr)) - static_cast<int64_t>(st.st_mtime) >
          options_.keep_results_s)
    return false;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::string text;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0 && text.size() <= UINT32_MAX)
    text.append(buffer, n);
  std::fclose(f);
  if (text.empty() || text.size() > UINT32_MAX) return false;
  *document = std::move(text);
  return true;
}

void RtxServer::keep_result(const RequestId& id, const std::string& document) {
  {
    std::lock_guard guard(results_mutex_);
    auto& slot = results_[id];
    kept_bytes_ -= slot.document.size();
    slot.document = document;
    slot.time = steady_seconds();
    kept_bytes_ += document.size();
    // Over the budget the oldest results go first.
    while (kept_bytes_ > options_.keep_bytes && results_.size() > 1) {
      auto oldest = results_.begin();
      for (auto it = results_.begin(); it != results_.end(); ++it)
        if (it->second.time < oldest->second.time) oldest = it;
      kept_bytes_ -= oldest->second.document.size();
      results_.erase(oldest);
    }
  }
  if (!options_.work_dir.empty()) {
    const std::string path = options_.work_dir + "/" + hex_id(id) + ".xml";
    if (!atomic_write_file(path, document)) {
      const int why = errno;
      log_line("", "", "cannot keep the result in %s%s", path.c_str(),
               is_disk_full(why) ? ": the disk is full" : "");
    }
    sweep_results();
  }
}

}  // namespace korvane
