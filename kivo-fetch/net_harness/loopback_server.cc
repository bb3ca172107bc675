/*
 * Serves one scripted answer per connection, one connection at a time, on a thread started by the
 * constructor. The constructor binds a listening socket on loopback to a port the system picks,
 * reads that port back and creates the eventfd used to stop. serve() accepts a connection, reads
 * the request head, records it under the mutex, plays the next answer and closes the connection.
 * The destructor signals the eventfd, which wakes every wait in serve() and pause(), then joins
 * the thread before closing the descriptors. seen() copies the records under the same mutex.
 */
#include "net_harness/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kivo_fetch_net_harness {

namespace {

void send_all(int fd, const std::string& s) {
  std::size_t off = 0;
  while (off < s.size()) {
    // send may write only part of the data, hence the loop. MSG_NOSIGNAL keeps a departed client
    // from raising SIGPIPE, and any error or zero return simply stops sending.
    ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<std::size_t>(n);
  }
}

}  // namespace

LoopbackServer::LoopbackServer(std::vector<Answer> script) : script_(std::move(script)) {
  // An empty script becomes one default answer (status 200, empty body), so script_.size() - 1 in
  // serve() cannot wrap around.
  if (script_.empty()) script_.push_back(Answer{});
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  // sin_port stays zero, so bind picks a free port and getsockname reads it back into addr.
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) ||
      ::listen(listen_fd_, 16) || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len))
    throw std::runtime_error("loopback server: cannot listen");
  port_ = ntohs(addr.sin_port);
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
  thread_ = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer() {
  std::uint64_t one = 1;
  (void)!::write(stop_fd_, &one, sizeof one);
  thread_.join();
  ::close(listen_fd_);
  ::close(stop_fd_);
}

std::string LoopbackServer::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<Seen> LoopbackServer::seen() const {
  std::lock_guard lock(mu_);
  return seen_;
}

bool LoopbackServer::pause(int fd, int ms) {
  // Ends early when the server stops or the client hangs up.
  pollfd p[2] = {{stop_fd_, POLLIN, 0}, {fd, POLLIN, 0}};
  // Returns true only on a timeout: readiness of either descriptor, whether stop, client data or a
  // hangup, and a poll error all give false.
  return ::poll(p, 2, ms) == 0;
}

void LoopbackServer::serve() {
  std::size_t next = 0;
  for (;;) {
    pollfd p[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    // Stop is checked before accepting, so a connection still pending once stop is signalled is
    // not served.
    if (::poll(p, 2, -1) < 0 || (p[1].revents & POLLIN)) return;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Read the request head.
    std::string head;
    char buf[4096];
    // Each wait is capped at 5000 ms and ends on stop. On a timeout, a close or a stop the partial
    // head is still recorded and answered.
    while (head.find("\r\n\r\n") == std::string::npos) {
      pollfd q[2] = {{fd, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
      if (::poll(q, 2, 5000) <= 0 || (q[1].revents & POLLIN)) break;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<std::size_t>(n));
    }
    Seen s;
    s.at = std::chrono::steady_clock::now();
    auto eol = head.find("\r\n");
    s.request_line = head.substr(0, eol);
    // Header lines start after the request line and end at the blank line; a name is the text
    // before the colon. For example, "GET /x HTTP/1.1\r\nHost: a\r\n\r\n" gives the names
    // {"Host"}.
    for (auto pos = eol; pos != std::string::npos && pos + 2 < head.size();) {
      auto start = pos + 2;
      auto end = head.find("\r\n", start);
      if (end == std::string::npos || end == start) break;
      std::string line = head.substr(start, end - start);
      s.header_names.push_back(line.substr(0, line.find(':')));
      pos = end;
    }
    {
      std::lock_guard lock(mu_);
      seen_.push_back(s);
    }
    // With a two-answer script, the third and every later connection get the second answer.
    const Answer& a = script_[std::min(next, script_.size() - 1)];
    ++next;
    answer(fd, a);
    ::close(fd);
  }
}

void LoopbackServer::answer(int fd, const Answer& a) {
  // When a stall is cut short, nothing at all is sent.
  if (a.stall_before_head_ms && !pause(fd, a.stall_before_head_ms)) return;
  // Adding short_by to Content-Length leaves the client waiting for bytes that never arrive, until
  // the connection is closed.
  std::string head = "HTTP/1.1 " + std::to_string(a.status) + " Scripted\r\n" + "Content-Type: application/json\r\n" +
                     "Content-Length: " + std::to_string(a.body.size() + a.short_by) + "\r\n" +
                     "Connection: close\r\n\r\n";
  if (a.stall_after_head_ms) {
    // For a 5-byte body, 2 bytes go with the head and the other 3 follow the pause.
    send_all(fd, head + a.body.substr(0, a.body.size() / 2));
    if (!pause(fd, a.stall_after_head_ms)) return;
    send_all(fd, a.body.substr(a.body.size() / 2));
    return;
  }
  send_all(fd, head + a.body);
}

}  // namespace kivo_fetch_net_harness
