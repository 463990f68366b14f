/*
 * Serves scripted HTTP replies on a loopback port: an accept thread gives each connection a thread
 * running serve, which reads one request, records it, and writes the next queued reply or the
 * fallback, chunked or with one Content-Length. One mutex guards the queue, requests, release
 * count, stop flag and last-byte time; held_ wakes held-open replies when release_held bumps the
 * count or the destructor sets stopping_.
 */
#include "tests/support/fake_messages_service.h"

#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include <fmt/format.h>

#include "tests/support/loopback_socket.h"

namespace testing_support {

namespace {

// Loops because send may take only part of the bytes; MSG_NOSIGNAL turns a write to a closed peer
// into a failed return rather than SIGPIPE.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads one request: the head up to the blank line, then Content-Length bytes of body.
std::optional<ReceivedRequest> read_request(int fd) {
  std::string data;
  char buf[65536];
  size_t head_end = std::string::npos;
  while (head_end == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return std::nullopt;
    data.append(buf, static_cast<size_t>(n));
    head_end = data.find("\r\n\r\n");
  }
  ReceivedRequest req;
  std::string_view head(data.data(), head_end);
  size_t line_end = head.find("\r\n");
  std::string_view first = head.substr(0, line_end);
  size_t sp1 = first.find(' ');
  // The request line splits at its first two spaces: "GET /x HTTP/1.1" gives method "GET" and
  // target "/x".
  size_t sp2 = first.find(' ', sp1 + 1);
  req.method = std::string(first.substr(0, sp1));
  req.target = std::string(first.substr(sp1 + 1, sp2 - sp1 - 1));
  size_t content_length = 0;
  // Each header line starts two bytes past the previous CRLF; the last line has no CRLF, so end
  // becomes npos and the loop stops.
  for (size_t at = line_end; at != std::string_view::npos && at < head.size();) {
    size_t start = at + 2;
    size_t end = head.find("\r\n", start);
    std::string_view line = head.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string name(line.substr(0, colon));
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      // Matched without case; a later Content-Length overrides an earlier one, and a non-numeric
      // value makes std::stoul throw.
      if (strcasecmp(name.c_str(), "Content-Length") == 0) content_length = std::stoul(std::string(value));
      req.headers.emplace_back(std::move(name), std::string(value));
    }
    at = end;
  }
  // Skips the four-byte blank line; what the head reads brought in may already be part or all of
  // the body.
  req.body = data.substr(head_end + 4);
  while (req.body.size() < content_length) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return std::nullopt;
    req.body.append(buf, static_cast<size_t>(n));
  }
  return req;
}

}  // namespace

std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    // Sizes are compared first so strncasecmp covers the whole name: "Content-Type" does not match
    // "Content-Typ".
    if (n.size() == name.size() && strncasecmp(n.data(), name.data(), n.size()) == 0) return v;
  }
  return std::nullopt;
}

FakeMessagesService::FakeMessagesService() {
  uint16_t port = 0;
  listen_fd_ = listen_loopback(port, 64);
  if (listen_fd_ < 0) std::abort();
  port_ = port;
  fallback_ = text_answer({"（默认回答）"});
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeMessagesService::~FakeMessagesService() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // Wakes held replies; shutting the listening socket makes accept4 return so the acceptor can be
  // joined before the close, and the connection list is final before those threads are joined.
  held_.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  ::close(listen_fd_);
  for (auto& t : connections_) t.join();
}

std::string FakeMessagesService::base_url() const { return fmt::format("http://127.0.0.1:{}", port_); }

void FakeMessagesService::push(FakeReply reply) {
  std::lock_guard lock(mutex_);
  // Pairs the reply with the current release count, so only release_held calls made after this
  // push end it if it is held.
  queue_.emplace_back(std::move(reply), release_count_);
}

void FakeMessagesService::set_fallback(FakeReply reply) {
  std::lock_guard lock(mutex_);
  fallback_ = std::move(reply);
}

std::vector<ReceivedRequest> FakeMessagesService::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

size_t FakeMessagesService::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

void FakeMessagesService::release_held() {
  {
    std::lock_guard lock(mutex_);
    ++release_count_;
  }
  held_.notify_all();
}

FakeMessagesService::Clock::time_point FakeMessagesService::last_byte_at() const {
  std::lock_guard lock(mutex_);
  return last_byte_at_;
}

std::pair<FakeReply, uint64_t> FakeMessagesService::next_reply() {
  std::lock_guard lock(mutex_);
  // The fallback takes the current count, so a held fallback waits for the next release.
  if (queue_.empty()) return {fallback_, release_count_};
  auto next = std::move(queue_.front());
  queue_.pop_front();
  return next;
}

void FakeMessagesService::accept_loop() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    std::lock_guard lock(mutex_);
    // Checked under the lock the destructor sets it with, so no connection thread starts once
    // stopping begins; other accept errors retry.
    if (stopping_) {
      if (fd >= 0) ::close(fd);
      return;
    }
    if (fd < 0) continue;
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

void FakeMessagesService::serve(int fd) {
  // TCP_NODELAY sends each piece at once, so the gaps reach the client as timed.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  auto request = read_request(fd);
  if (!request) {
    ::close(fd);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    // Recorded before a reply is chosen, so close_at_once requests are counted too.
    requests_.push_back(*request);
  }
  auto [reply, release_seen] = next_reply();
  if (reply.close_at_once) {
    ::close(fd);
    return;
  }
  std::string head = fmt::format("HTTP/1.1 {} {}\r\nContent-Type: {}\r\nConnection: close\r\n", reply.status,
                                 reply.reason, reply.content_type);
  if (reply.chunked) {
    head += "Transfer-Encoding: chunked\r\n\r\n";
  } else {
    size_t total = 0;
    for (const auto& p : reply.pieces) total += p.size();
    head += fmt::format("Content-Length: {}\r\n\r\n", total);
  }
  bool ok = send_all(fd, head);
  for (size_t i = 0; ok && i < reply.pieces.size(); ++i) {
    // Sleeps only between pieces, including before an empty piece that then sends nothing.
    if (i > 0 && reply.gap.count() > 0) std::this_thread::sleep_for(reply.gap);
    const auto& piece = reply.pieces[i];
    // In chunked encoding a zero-size chunk would end the body early.
    if (piece.empty()) continue;
    // Chunk size in hex: a 26-byte piece goes out as "1a\r\n", the bytes, then "\r\n".
    ok = reply.chunked ? send_all(fd, fmt::format("{:x}\r\n{}\r\n", piece.size(), piece)) : send_all(fd, piece);
  }
  if (reply.hold_open) {
    std::unique_lock lock(mutex_);
    // Waits with the lock until release_held moves the count past the value taken at push, or the
    // service stops.
    held_.wait(lock, [&] { return stopping_ || release_count_ != release_seen; });
  }
  // The terminating chunk follows the hold, so a held chunked reply looks unfinished to the client
  // until released.
  if (ok && reply.chunked) ok = send_all(fd, "0\r\n\r\n");
  {
    std::lock_guard lock(mutex_);
    last_byte_at_ = Clock::now();
  }
  ::shutdown(fd, SHUT_WR);
  // Let the client read everything before the socket goes.
  pollfd p{fd, POLLIN, 0};
  char sink[4096];
  // Drains until the client closes or two seconds pass with nothing to read.
  while (::poll(&p, 1, 2000) > 0 && ::recv(fd, sink, sizeof sink, 0) > 0) {
  }
  ::close(fd);
}

std::string FakeMessagesService::sse(std::string_view name, const core::json& data) {
  return fmt::format("event: {}\ndata: {}\n\n", name, core::to_compact(data));
}

FakeReply FakeMessagesService::text_answer(const std::vector<std::string>& deltas) {
  FakeReply reply;
  reply.pieces.push_back(sse("message_start", {{"type", "message_start"},
                                               {"message", {{"id", "msg_1"}, {"role", "assistant"}, {"content", core::json::array()}}}}));
  reply.pieces.push_back(
      sse("content_block_start", {{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "text"}, {"text", ""}}}}));
  for (const auto& d : deltas)
    reply.pieces.push_back(sse("content_block_delta",
                               {{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", d}}}}));
  reply.pieces.push_back(sse("content_block_stop", {{"type", "content_block_stop"}, {"index", 0}}));
  reply.pieces.push_back(sse("message_stop", {{"type", "message_stop"}}));
  return reply;
}

FakeReply FakeMessagesService::tool_answer(const std::string& id, const std::string& name,
                                           const std::vector<std::string>& input_pieces, const std::string& text) {
  FakeReply reply;
  int index = 0;
  // A leading text block takes index 0 and moves the tool_use block to 1; unlike text_answer, no
  // message_start is sent.
  if (!text.empty()) {
    reply.pieces.push_back(sse("content_block_start",
                               {{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "text"}, {"text", ""}}}}));
    reply.pieces.push_back(sse("content_block_delta",
                               {{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", text}}}}));
    reply.pieces.push_back(sse("content_block_stop", {{"type", "content_block_stop"}, {"index", 0}}));
    index = 1;
  }
  reply.pieces.push_back(sse("content_block_start",
                             {{"type", "content_block_start"},
                              {"index", index},
                              {"content_block", {{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", core::json::object()}}}}));
  for (const auto& p : input_pieces)
    reply.pieces.push_back(sse("content_block_delta", {{"type", "content_block_delta"},
                                                       {"index", index},
                                                       {"delta", {{"type", "input_json_delta"}, {"partial_json", p}}}}));
  reply.pieces.push_back(sse("content_block_stop", {{"type", "content_block_stop"}, {"index", index}}));
  reply.pieces.push_back(sse("message_stop", {{"type", "message_stop"}}));
  return reply;
}

std::string closed_port_url() {
  uint16_t port = 0;
  // Binds a port the system picks and closes it, so connections to the URL are refused unless
  // something else binds it meanwhile.
  int fd = listen_loopback(port);
  if (fd < 0) std::abort();
  ::close(fd);
  return fmt::format("http://127.0.0.1:{}", port);
}

}  // namespace testing_support
