#include "remote/rtx_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <system_error>

#include "platform/atomic_file.h"
#include "platform/file_handle.h"
#include "remote/net_status.h"

namespace korvane {

namespace detail {

// Wake-up semaphore of the write thread: initial count 0, maximum 1. A release beyond the
// maximum is ignored, as calculation control may release it twice (abort, then stop).
class WakeupSemaphore {
 public:
  void release() {
    {
      std::lock_guard lock(mutex_);
      count_ = 1;
    }
    cv_.notify_all();
  }
  void acquire() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return count_ > 0; });
    count_ = 0;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int count_ = 0;
};

// Everything the client threads use. The threads hold it by shared pointer, so a thread that
// stop() had to give up on can still finish safely; the socket is closed when the last user
// lets go, never while a thread may still be inside a call on it.
struct RtxSession {
  RtxSession(const RtxClientConfig& c, std::shared_ptr<RemoteReport> r, const NetConsole& n,
             const RequestId& i, bool res)
      : config(c), report(std::move(r)), console(n), id(i), resume(res) {}
  ~RtxSession() {
    if (socket >= 0) ::close(socket);
  }

  const RtxClientConfig config;
  const std::shared_ptr<RemoteReport> report;
  const NetConsole console;
  const RequestId id;
  const bool resume;

  std::atomic<bool> abort{false};
  std::atomic<bool> cancelled{false};
  // The upload failed: the read thread reports only an answer of the server, the write
  // thread the failure.
  std::atomic<bool> send_broken{false};
  WakeupSemaphore wakeup;

  std::mutex mutex;
  std::condition_variable cv;
  int socket = -1;           // the connected socket once published
  bool socket_shut = false;  // shut down in both directions
  bool abandoned = false;    // stop() no longer waits for new threads
  bool write_done = false;
  bool read_done = false;
  std::thread reader;

  // Publishes the connected socket; false (and the socket closed) when stop() came first.
  bool publish_socket(int fd) {
    std::lock_guard lock(mutex);
    if (cancelled.load()) {
      ::close(fd);
      return false;
    }
    socket = fd;
    return true;
  }

  // "Closes" the socket for the threads: shuts it down in both directions, which ends every
  // blocked send and receive on it. The descriptor itself is closed once no thread can use it.
  void shut_socket() {
    std::lock_guard lock(mutex);
    if (socket >= 0 && !socket_shut) {
      ::shutdown(socket, SHUT_RDWR);
      socket_shut = true;
    }
  }

  // Interrupts whatever the threads are blocked in: a connection attempt, a send, a receive.
  void cancel() {
    cancelled.store(true);
    shut_socket();
    wakeup.release();
  }

  bool wait_done(bool RtxSession::*flag, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, timeout, [&] { return this->*flag; });
  }
};

}  // namespace detail

namespace {

using detail::RtxSession;
using SessionPtr = std::shared_ptr<RtxSession>;

constexpr size_t kChunk = 512;

// Sets a thread's done flag when the thread body returns, however it returns.
class DoneGuard {
 public:
  DoneGuard(RtxSession& s, bool RtxSession::*flag) : s_(s), flag_(flag) {}
  ~DoneGuard() {
    {
      std::lock_guard lock(s_.mutex);
      s_.*flag_ = true;
    }
    s_.cv.notify_all();
  }

 private:
  RtxSession& s_;
  bool RtxSession::*flag_;
};

// Sends all bytes; a short send prints "Error: Bytes left" and the rest is sent after it.
// Returns 0 or the errno of the failed send.
int send_all(const RtxSession& s, int fd, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (static_cast<size_t>(n) < size) s.console.err("Error: Bytes left\n");
    p += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

int send_header(const RtxSession& s, int fd, MessageType type, uint32_t value) {
  MessageHeader h;
  h.type = static_cast<uint32_t>(type);
  h.value = value;
  h.id = s.id;
  HeaderBytes bytes = encode_header(h);
  return send_all(s, fd, bytes.data(), bytes.size());
}

// How long a failed upload waits for the server's answer before it reports the failure.
constexpr std::chrono::milliseconds kAnswerGrace{2000};

// Send failure of the write thread: the calculation fails with a socket error and the socket
// goes. A server that refuses a request while it is still arriving (larger than its limit)
// answers FAILED and closes: when the server closed the connection, the read thread gets a
// moment to take that answer, which is then
// the outcome the user sees, and it reports nothing else once the upload has failed. The
// failure is reported before the socket is shut down, so that the read thread cannot report
// the consequence first.
void send_failed(RtxSession& s, int error) {
  s.send_broken.store(true);
  if (error == EPIPE || error == ECONNRESET || error == ECONNABORTED)
    s.wait_done(&RtxSession::read_done, kAnswerGrace);
  s.console.err("Error: <send> failed with error: %d\n", error);
  s.report->on_failed(kNetErrSocket);
  s.shut_socket();
}

void print_address(const RtxSession& s, const addrinfo* ai) {
  char text[INET6_ADDRSTRLEN] = {};
  switch (ai->ai_family) {
    case AF_UNSPEC:
      s.console.out("Connecting to unspecified\n");
      break;
    case AF_INET: {
      const auto* a = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
      inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
      s.console.out("Connecting to AF_INET (IPv4) address %s:%d\n", text, ntohs(a->sin_port));
      break;
    }
    case AF_INET6: {
      const auto* a = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr);
      if (!inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text)) {
        s.console.out("WSAAddressToString failed with %u\n", static_cast<unsigned>(errno));
        break;
      }
      s.console.out("Connecting to AF_INET6 (IPv6) address [%s]:%d\n", text, ntohs(a->sin6_port));
      break;
    }
    default:
      s.console.out("Connecting to %ld\n", static_cast<long>(ai->ai_family));
  }
}

// Connects a non-blocking socket, waiting in short steps so that stop() can interrupt it.
// Returns 0, the connection error, or ECANCELED.
int connect_interruptible(const RtxSession& s, int fd, const addrinfo* ai) {
  if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) return 0;
  if (errno != EINPROGRESS && errno != EINTR) return errno;
  for (;;) {
    if (s.cancelled.load()) return ECANCELED;
    pollfd p{fd, POLLOUT, 0};
    int r = ::poll(&p, 1, 50);
    if (r < 0 && errno != EINTR) return errno;
    if (r > 0) break;
  }
  int error = 0;
  socklen_t len = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return errno;
  return error;
}

// Receives into `buffer` once bytes are there, waiting at most the stall limit for them (no
// limit when it is 0), and never past `deadline` (`late` then says it was the deadline that
// ended the wait). Returns recv's result, or -1 with errno ETIMEDOUT when nothing came in time.
// stop() shuts the socket down, which ends the wait at once.
ssize_t receive_some(
    const RtxSession& s, int fd, void* buffer, size_t size,
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max(),
    bool* late = nullptr) {
  auto limit = s.config.stall_timeout.count();
  if (limit > 0 && deadline != std::chrono::steady_clock::time_point::max()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left < limit && late != nullptr) *late = true;  // unless bytes come first
    limit = std::max<decltype(limit)>(0, std::min<decltype(limit)>(limit, left));
    if (limit == 0) {
      errno = ETIMEDOUT;
      return -1;
    }
  }
  if (limit > 0) {
    pollfd p{fd, POLLIN, 0};
    int r;
    do {
      r = ::poll(&p, 1, limit > INT32_MAX ? INT32_MAX : static_cast<int>(limit));
    } while (r < 0 && errno == EINTR);
    if (r < 0) return -1;
    if (r == 0) {
      errno = ETIMEDOUT;
      return -1;
    }
  }
  return ::recv(fd, buffer, size, 0);
}

// The line and the report of a server that sent nothing for the stall limit.
void report_stall(const RtxSession& s) {
  s.console.err("Error: No data from the server for %g s\n",
                static_cast<double>(s.config.stall_timeout.count()) / 1000);
  s.report->on_failed(kNetErrStalled);
}

// Receives a whole header; TCP may deliver it in pieces, which are put together.
// Returns 24, 0 when the connection was closed (a partial header included) or -1 on error
// (errno ETIMEDOUT when the server stalled).
ssize_t receive_header(const RtxSession& s, int fd, uint8_t* buffer) {
  size_t got = 0;
  while (got < kHeaderSize) {
    ssize_t n = receive_some(s, fd, buffer + got, kHeaderSize - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) return 0;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

bool write_fully(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (w == 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Downloads `size` bytes into a temporary file beside the result path and renames it into
// place on success, so a result document is either complete or absent. With a stall limit the
// whole document must arrive within it plus its size at the least result rate; `stalled` tells
// a download that ran out of time, `stalled_late` one that ran out of it while bytes came.
bool receive_result(const RtxSession& s, int fd, uint32_t size, bool& stalled, bool& stalled_late) {
  const std::string& path = s.config.result_path;
  if (size > s.config.max_result_bytes) {
    s.console.err("Error: Result of %u bytes exceeds the limit of %u bytes\n", size,
                  s.config.max_result_bytes);
    return false;
  }
  std::string temp = path + ".XXXXXX";
  int out = ::mkostemp(temp.data(), O_CLOEXEC);
  if (out < 0) {
    const int why = errno;
    s.console.err("Error: File cannot be opened: (%s)\n", path.c_str());
    s.console.err("%s", disk_full_line(path, why).c_str());
    return false;
  }
  uint8_t buffer[kChunk];
  uint64_t total = 0;
  bool ok = true;
  auto deadline = std::chrono::steady_clock::time_point::max();
  if (s.config.stall_timeout.count() > 0) {
    const uint64_t rate = std::max<uint32_t>(1, s.config.min_result_rate);
    deadline = std::chrono::steady_clock::now() + s.config.stall_timeout +
               std::chrono::milliseconds(uint64_t{size} * 1000 / rate);
  }
  while (total < size) {
    bool late = false;
    ssize_t n = receive_some(s, fd, buffer, sizeof buffer, deadline, &late);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == ETIMEDOUT && !s.cancelled.load()) {
        stalled = true;
        if (late) {
          // Bytes kept coming, too slowly for the result ever to arrive in reasonable time.
          s.console.err(
              "Error: The result did not arrive within %g s (%llu of %u bytes)\n",
              std::chrono::duration<double>(s.config.stall_timeout).count() +
                  static_cast<double>(size) / std::max<uint32_t>(1, s.config.min_result_rate),
              static_cast<unsigned long long>(total), size);
          stalled_late = true;
        }
      } else {
        s.console.err("Error: <recv> failed with error: %d\n", errno);
      }
      ok = false;
      break;
    }
    if (n == 0) {
      s.console.err("Error: Connection closed by peer\n");
      ok = false;
      break;
    }
    if (!write_fully(out, buffer, static_cast<size_t>(n))) {
      const int why = errno;
      s.console.err("Error: Writing file to disk\n");
      s.console.err("%s", disk_full_line(path, why).c_str());
      ok = false;
      break;
    }
    total += static_cast<uint64_t>(n);
  }
  // Bytes beyond the announced size in the last receive make the download fail.
  if (ok && total != size) ok = false;
  if (ok && ::fsync(out) != 0) {
    const int why = errno;
    s.console.err("Error: Writing file to disk\n");
    s.console.err("%s", disk_full_line(path, why).c_str());
    ok = false;
  }
  if (::close(out) != 0 && ok) {
    const int why = errno;
    s.console.err("Error: Writing file to disk\n");
    s.console.err("%s", disk_full_line(path, why).c_str());
    ok = false;
  }
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    s.console.err("Error: File cannot be opened: (%s)\n", path.c_str());
    ok = false;
  }
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

// Messages of kinds the client does not know: the first of each kind is printed, the rest
// counted and summed up when the read thread ends, so a server repeating one cannot flood the
// console.
class UnknownHeaders {
 public:
  explicit UnknownHeaders(const NetConsole& console) : console_(console) {}
  ~UnknownHeaders() {
    for (const auto& [type, count] : counts_) {
      if (count > 1) {
        console_.out("Received unknown header of type %u %llu times\n", type,
                     static_cast<unsigned long long>(count));
      }
    }
  }
  void seen(uint32_t type) {
    if (counts_[type]++ == 0) console_.out("Received unknown header\n");
  }

 private:
  const NetConsole& console_;
  std::map<uint32_t, uint64_t> counts_;
};

void read_thread(SessionPtr session, int fd) {
  RtxSession& s = *session;
  DoneGuard done(s, &RtxSession::read_done);
  UnknownHeaders unknown(s.console);
  const uint32_t word = first_id_word(s.id);
  for (;;) {
    uint8_t buffer[kHeaderSize] = {};
    ssize_t n = receive_header(s, fd, buffer);
    if (n == 0) {
      s.console.out("Connection closed by server or socket shutdown\n");
      // After a failed upload the write thread reports the failure.
      if (!s.send_broken.load()) s.report->on_failed(kNetServerFailed);
      return;
    }
    if (n < 0) {
      // A failed receive while the client is being stopped is the stop itself. Otherwise the
      // connection broke (reset, time-out): the calculation would wait forever, so it fails.
      int error = errno;
      if (s.cancelled.load() || s.send_broken.load()) return;
      if (error == ETIMEDOUT) {
        report_stall(s);
        s.shut_socket();
        return;
      }
      s.console.err("Error: <recv> failed with error: %d\n", error);
      s.report->on_failed(kNetErrSocket);
      return;
    }
    MessageHeader h = decode_header(buffer);
    if (h.id != s.id) continue;
    switch (static_cast<MessageType>(h.type)) {
      case MessageType::kProgress:
        s.report->on_progress(h.value);
        break;
      case MessageType::kFailed:
        s.console.out("Received FAILED message (%i, %0x)\n", static_cast<int>(h.value), word);
        s.report->on_failed(client_status_from_server(h.value));
        return;
      case MessageType::kCompleted: {
        s.console.out("Received COMPLETED message (%i bytes, %0x)\n", static_cast<int>(h.value),
                      word);
        bool stalled = false, late = false;
        if (receive_result(s, fd, h.value, stalled, late)) {
          s.report->on_completed();
        } else if (stalled) {
          if (late)
            s.report->on_failed(kNetErrStalled);
          else
            report_stall(s);
          s.shut_socket();
        } else {
          s.console.err("Error: File receive failed\n");
          s.shut_socket();
          s.report->on_failed(kNetErrSocket);
        }
        return;
      }
      default:
        unknown.seen(h.type);
    }
  }
}

struct AddrInfoList {
  addrinfo* head = nullptr;
  ~AddrInfoList() {
    if (head) ::freeaddrinfo(head);
  }
};

// Uploads the request document behind a TASK header. Returns 0 or the error to report.
int send_task(RtxSession& s, int fd) {
  const std::string& path = s.config.request_path;
  const uint32_t word = first_id_word(s.id);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > UINT32_MAX) {
    int error = errno;
    s.console.err("Error: File size not known\n");
    return error != 0 ? error : EINVAL;
  }
  const auto size = static_cast<uint32_t>(st.st_size);
  s.console.out("Sending TASK message (%i bytes, %0x)\n", static_cast<int>(size), word);
  if (int e = send_header(s, fd, MessageType::kTask, size)) return e;

  UniqueFile file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    int error = errno;
    s.console.err("Error: File not found: (%s)\n", path.c_str());
    s.console.err("Error: File send failed\n");
    return error;
  }
  uint8_t chunk[kChunk];
  uint64_t sent = 0;
  for (;;) {
    size_t n = std::fread(chunk, 1, sizeof chunk, file.get());
    // The document must be exactly as long as announced, or the server would read past it.
    if (sent + n > size || (n < sizeof chunk && std::ferror(file.get()))) {
      s.console.err("Error: File send failed\n");
      return EIO;
    }
    if (n > 0) {
      if (int e = send_all(s, fd, chunk, n)) {
        s.console.err("Error: File send failed\n");
        return e;
      }
    }
    sent += n;
    if (n < sizeof chunk) break;
  }
  if (sent != size) {
    s.console.err("Error: File send failed\n");
    return EIO;
  }
  return 0;
}

void write_thread(SessionPtr session) {
  RtxSession& s = *session;
  DoneGuard done(s, &RtxSession::write_done);
  const uint32_t word = first_id_word(s.id);

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  AddrInfoList list;
  int rc =
      ::getaddrinfo(s.config.server_address.c_str(), s.config.service.c_str(), &hints, &list.head);
  if (rc != 0) {
    s.console.err("Error: <getaddrinfo> failed with error: %d\n", rc);
    s.report->on_failed(kNetErrConnect);
    return;
  }

  int fd = -1;
  for (const addrinfo* ai = list.head; ai != nullptr; ai = ai->ai_next) {
    if (s.cancelled.load()) return;
    int c =
        ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (c < 0) {
      s.console.err("Error: <socket> failed with error: %ld\n", static_cast<long>(errno));
      s.report->on_failed(kNetErrConnect);
      return;
    }
    print_address(s, ai);
    int error = connect_interruptible(s, c, ai);
    if (error == 0) {
      fd = c;
      break;
    }
    ::close(c);
    if (error == ECANCELED) return;
    s.console.err("Warning: <connect> failed with error: %ld\n", static_cast<long>(error));
  }
  if (fd < 0) {
    s.console.err("Error: Unable to connect to server\n");
    s.report->on_failed(kNetErrConnect);
    return;
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    int error = errno;
    ::close(fd);
    s.console.err("Error: <socket> failed with error: %ld\n", static_cast<long>(error));
    s.report->on_failed(kNetErrConnect);
    return;
  }
  if (!s.publish_socket(fd)) return;

  s.console.out("Connected\n");
  {
    std::lock_guard lock(s.mutex);
    if (!s.abandoned) {
      try {
        s.reader = std::thread(read_thread, session, fd);
      } catch (const std::system_error& e) {
        s.console.err("Error: Net read thread cannot be started: %s\n", e.what());
      }
    }
  }

  int error = 0;
  if (s.resume) {
    s.console.out("Sending RESUME message (%0x)\n", word);
    error = send_header(s, fd, MessageType::kResume, 0);
  } else {
    error = send_task(s, fd);
  }
  if (error != 0) {
    send_failed(s, error);
    return;
  }

  s.wakeup.acquire();
  if (!s.abort.load() || s.cancelled.load()) return;
  s.console.out("Sending ABORT message (%0x)\n", word);
  if (int e = send_header(s, fd, MessageType::kAbort, 0)) send_failed(s, e);
}

}  // namespace

RtxClient::RtxClient(RtxClientConfig config, std::shared_ptr<RemoteReport> report,
                     NetConsole console)
    : config_(std::move(config)), report_(std::move(report)), console_(std::move(console)) {
  if (!report_) report_ = std::make_shared<RemoteReport>(console_);
}

RtxClient::~RtxClient() {
  stop();
}

void RtxClient::start(const RequestId& request_id, bool resume) {
  if (session_) stop();
  console_.out("Client starting...\n");
  ::unlink(config_.result_path.c_str());
  auto session = std::make_shared<RtxSession>(config_, report_, console_, request_id, resume);
  try {
    writer_ = std::thread(write_thread, session);
  } catch (const std::system_error& e) {
    console_.err("Error: Net write thread cannot be started: %s\n", e.what());
    report_->on_failed(kNetErrConnect);
    return;
  }
  session_ = std::move(session);
}

void RtxClient::request_abort() {
  if (!session_) return;
  session_->abort.store(true);
  session_->wakeup.release();
}

void RtxClient::abort() {
  request_abort();
  stop();
}

void RtxClient::stop() {
  if (!session_) return;
  SessionPtr s = std::move(session_);
  const auto timeout = config_.join_timeout;

  // The write thread ends by itself once released (or after sending ABORT). If it is still
  // blocked after the time-out (connecting, or sending to a server that does not read), its
  // socket is shut down and it gets the same time again.
  s->wakeup.release();
  bool write_ended = s->wait_done(&RtxSession::write_done, timeout);
  if (!write_ended) {
    s->cancel();
    write_ended = s->wait_done(&RtxSession::write_done, timeout);
  }
  if (write_ended) {
    writer_.join();
  } else {
    console_.err("Error: Net write thread must be terminated forcefully\n");
    writer_.detach();
  }

  std::thread reader;
  {
    std::lock_guard lock(s->mutex);
    s->abandoned = true;
    reader = std::move(s->reader);
  }
  s->cancel();
  if (reader.joinable()) {
    if (s->wait_done(&RtxSession::read_done, timeout)) {
      reader.join();
    } else {
      console_.err("Error: Net read thread must be terminated forcefully\n");
      reader.detach();
    }
  }
  // The socket is closed with the session, by the last thread that still holds it.
  s.reset();
  console_.out("Client stopped\n");
}

}  // namespace korvane
