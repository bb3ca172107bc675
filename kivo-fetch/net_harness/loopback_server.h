// A scripted plain-http server on 127.0.0.1 for tests of the HTTP client: each
// connection plays the next answer of its script (the last one again once the
// script is used up) and is closed after it; every request is recorded.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kivo_fetch_net_harness {

struct Answer {
  int status = 200;
  std::string body;
  int stall_before_head_ms = 0;  // pause after the request, before anything is sent
  int stall_after_head_ms = 0;   // pause after the head and half the body
  std::size_t short_by = 0;      // Content-Length claims this many more bytes than sent
};

// One request as the server read it.
struct Seen {
  std::string request_line;               // "GET /x HTTP/1.1"
  std::vector<std::string> header_names;  // in arrival order
  std::chrono::steady_clock::time_point at;
};

class LoopbackServer {
 public:
  explicit LoopbackServer(std::vector<Answer> script);
  ~LoopbackServer();  // stops and joins the server thread
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string base() const;
  std::vector<Seen> seen() const;

 private:
  void serve();
  void answer(int fd, const Answer& a);
  bool pause(int fd, int ms);  // false when stopping or the client left

  std::vector<Answer> script_;
  int listen_fd_ = -1;
  int stop_fd_ = -1;  // an eventfd that wakes the server to stop
  std::uint16_t port_ = 0;
  mutable std::mutex mu_;
  std::vector<Seen> seen_;
  std::thread thread_;
};

}  // namespace kivo_fetch_net_harness
