#pragma once

// A scripted loopback server for the network client's tests: it listens on 127.0.0.1 or ::1 on
// a free port, accepts connections on a thread of its own and plays a script against each.
// Every wait is bounded, so a client that misbehaves makes a test fail instead of hang.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "remote/wire.h"

namespace korvane::test {

inline constexpr int kPeerTimeoutMs = 10000;

// One accepted connection, as the script sees it.
class Peer {
 public:
  explicit Peer(int fd) : fd_(fd) {}
  ~Peer() { close(); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // Reads exactly n bytes; false on close, error or time-out.
  bool read_exact(void* buffer, size_t n) {
    if (fd_ < 0) return false;
    auto* p = static_cast<uint8_t*>(buffer);
    while (n > 0) {
      pollfd pfd{fd_, POLLIN, 0};
      if (::poll(&pfd, 1, kPeerTimeoutMs) <= 0) return false;
      ssize_t r = ::recv(fd_, p, n, 0);
      if (r <= 0) return false;
      p += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }

  std::optional<MessageHeader> read_header() {
    uint8_t bytes[kHeaderSize];
    if (!read_exact(bytes, sizeof bytes)) return std::nullopt;
    return decode_header(bytes);
  }

  std::optional<std::string> read_bytes(size_t n) {
    std::string data(n, '\0');
    if (!read_exact(data.data(), n)) return std::nullopt;
    return data;
  }

  // Reads until the client closes (or the time-out), returning what arrived.
  std::string read_until_close() {
    std::string data;
    char buffer[4096];
    while (fd_ >= 0) {
      pollfd pfd{fd_, POLLIN, 0};
      if (::poll(&pfd, 1, kPeerTimeoutMs) <= 0) break;
      ssize_t r = ::recv(fd_, buffer, sizeof buffer, 0);
      if (r <= 0) break;
      data.append(buffer, static_cast<size_t>(r));
    }
    return data;
  }

  void send_raw(std::string_view bytes) {
    const char* p = bytes.data();
    size_t n = bytes.size();
    while (n > 0) {
      ssize_t w = ::send(fd_, p, n, MSG_NOSIGNAL);
      if (w <= 0) return;
      p += w;
      n -= static_cast<size_t>(w);
    }
  }

  static std::string header_bytes(MessageType type, uint32_t value, const RequestId& id) {
    MessageHeader h;
    h.type = static_cast<uint32_t>(type);
    h.value = value;
    h.id = id;
    HeaderBytes b = encode_header(h);
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
  }

  void send_header(MessageType type, uint32_t value, const RequestId& id) {
    send_raw(header_bytes(type, value, id));
  }

  void close() {
    if (fd_ >= 0) {
      ::shutdown(fd_, SHUT_RDWR);
      ::close(fd_);
      fd_ = -1;
    }
  }

 private:
  int fd_;
};

class ScriptServer {
 public:
  using Script = std::function<void(Peer&)>;

  // Serves `connections` connections (or until destroyed) with the script.
  ScriptServer(int family, Script script, int connections = 1)
      : family_(family), script_(std::move(script)) {
    listen_fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) return;
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage ss{};
    socklen_t len = 0;
    if (family == AF_INET) {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      len = sizeof *a;
    }
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&ss), len) != 0 ||
        ::listen(listen_fd_, 8) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
      ::close(listen_fd_);
      listen_fd_ = -1;
      return;
    }
    port_ = family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port)
                              : ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
    thread_ = std::thread([this, connections] { serve(connections); });
  }

  ~ScriptServer() { join(); }

  bool ok() const { return listen_fd_ >= 0; }
  std::string address() const { return family_ == AF_INET ? "127.0.0.1" : "::1"; }
  std::string port() const { return std::to_string(port_); }
  int accepted() const { return accepted_.load(); }

  // Waits for the script(s) to end and closes the listening socket.
  void join() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    if (listen_fd_ >= 0) {
      ::close(listen_fd_);
      listen_fd_ = -1;
    }
  }

 private:
  void serve(int connections) {
    for (int served = 0; connections <= 0 || served < connections;) {
      pollfd pfd{listen_fd_, POLLIN, 0};
      int r = ::poll(&pfd, 1, 50);
      if (r <= 0) {
        // Without a limit the server runs until join(); with one it waits at most the
        // peer time-out for each connection.
        if (stop_.load() && (connections <= 0 || waited_ms_ >= kPeerTimeoutMs)) return;
        waited_ms_ += 50;
        continue;
      }
      waited_ms_ = 0;
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      accepted_.fetch_add(1);
      Peer peer(fd);
      script_(peer);
      ++served;
    }
  }

  int family_;
  Script script_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  int waited_ms_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

}  // namespace korvane::test
