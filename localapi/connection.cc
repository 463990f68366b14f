#include "localapi/connection.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>

#include <algorithm>
#include <cerrno>

#include <limits>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <fmt/format.h>

#include "localapi/reply.h"
#include "localapi/reply_head.h"

namespace localapi {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

constexpr size_t kHeaderLimit = 64 * 1024;
constexpr size_t kKeptBufferCapacity = 16 * 1024;  // an idle connection keeps no more than this
constexpr size_t kFirstRead = 4096;
constexpr size_t kJoinedBodyLimit = 16 * 1024;

// "Sun, 06 Nov 1994 08:49:37 GMT", independent of the locale; made once a second per thread.
const std::string& http_date() {
  thread_local std::string date;
  thread_local time_t date_second = -1;
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  time_t now = ::time(nullptr);
  if (now != date_second) {
    struct tm t{};
    ::gmtime_r(&now, &t);
    date = fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} GMT", kDays[t.tm_wday], t.tm_mday, kMonths[t.tm_mon],
                           t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    date_second = now;
  }
  return date;
}

ApiRequest request_head(const http::request<http::empty_body>& msg) {
  ApiRequest r;
  r.method = std::string(msg.method_string());
  r.target = std::string(msg.target());
  for (const auto& field : msg) {
    if (field.name() == http::field::host) r.hosts.emplace_back(field.value());
    else if (field.name() == http::field::origin) r.has_origin = true;
    else if (field.name() == http::field::authorization && !r.authorization) r.authorization = std::string(field.value());
  }
  return r;
}

ApiReply body_too_large() { return api_error_response("request body is larger than the limit", 400); }

// A body is framed by its transfer coding only when that ends in "chunked" (applied once);
// otherwise the parser reads no body at all and its bytes would run as the next request.
bool transfer_coding_frames_body(const http::request<http::empty_body>& msg) {
  auto [begin, end] = msg.equal_range(http::field::transfer_encoding);
  if (begin == end) return true;
  size_t chunked = 0;
  bool last_is_chunked = false;
  for (auto field = begin; field != end; ++field) {
    for (auto coding : http::token_list(field->value())) {
      last_is_chunked = beast::iequals(coding, "chunked");
      if (last_is_chunked) ++chunked;
    }
  }
  return last_is_chunked && chunked == 1;
}

}  // namespace

ApiConnection::ApiConnection(ConnectionHub& hub, asio::ip::tcp::socket socket) : hub_(hub), socket_(std::move(socket)) {}

void ApiConnection::start() {
  open_at_ = hub_.open.insert(hub_.open.end(), shared_from_this());
  // A client's first request has usually arrived by the time it is accepted: taken at once, it
  // is in hand before the next newcomer could push this connection out as idle.
  ssize_t n = ::recv(socket_.native_handle(), buffer_.prepare(kFirstRead).data(), kFirstRead, MSG_DONTWAIT);
  if (n > 0) buffer_.commit(static_cast<size_t>(n));
  read_head();
}

void ApiConnection::expire_in(std::chrono::milliseconds d) { deadline_ = std::chrono::steady_clock::now() + d; }

void ApiConnection::set_idle(bool idle) {
  if (idle_at_) {
    hub_.idle.erase(*idle_at_);
    idle_at_.reset();
  }
  if (idle) idle_at_ = hub_.idle.insert(hub_.idle.end(), this);
  hub_.idle_count.store(hub_.idle.size(), std::memory_order_relaxed);
}

void ApiConnection::close() {
  if (closed_) return;
  closed_ = true;
  set_idle(false);
  deadline_ = SteadyTime::max();
  beast::error_code ec;
  socket_.close(ec);  // pending operations end with an error and find closed_ set
  hub_.placed.fetch_sub(1, std::memory_order_relaxed);
  if (answered_ > 0) hub_.answered_count.fetch_sub(1, std::memory_order_relaxed);
  hub_.open.erase(open_at_);
}

// Keep-alive: nothing is read (and nothing kept) until the next request starts to arrive.
void ApiConnection::await_next() {
  head_method_ = false;
  close_after_ = false;
  if (buffer_.size() > 0) return read_head();  // pipelined
  if (buffer_.capacity() > kKeptBufferCapacity) buffer_.shrink_to_fit();
  set_idle(true);
  expire_in(hub_.limits.idle_timeout);
  socket_.async_read_some(buffer_.prepare(kFirstRead), [self = shared_from_this()](beast::error_code ec, size_t n) {
    if (self->closed_) return;
    if (ec) return self->close();
    self->buffer_.commit(n);
    self->read_head();
  });
}

void ApiConnection::read_head() {
  set_idle(true);
  expire_in(hub_.limits.head_timeout);
  head_.emplace();
  head_->header_limit(kHeaderLimit);
  head_->body_limit(std::numeric_limits<uint64_t>::max());  // the declared length is judged after admission
  // A head that is already whole in the buffer (the usual case) is taken from it here,
  // without a further round through the I/O context.
  if (buffer_.size() > 0) {
    beast::error_code ec;
    size_t used = head_->put(buffer_.data(), ec);
    buffer_.consume(used);
    if (ec && ec != http::error::need_more) return on_head(ec);
    if (head_->is_header_done()) return on_head({});
  }
  http::async_read_header(socket_, buffer_, *head_,
                          [self = shared_from_this()](beast::error_code ec, size_t) { self->on_head(ec); });
}

void ApiConnection::on_head(beast::error_code ec) {
  if (closed_) return;
  if (ec) return close();  // a malformed or cut head, or the client left
  const auto& msg = head_->get();
  request_ = request_head(msg);
  version_ = msg.version();
  keep_alive_ = msg.keep_alive();
  head_method_ = msg.method_string() == "HEAD";
  bool expects_continue = beast::iequals(msg[http::field::expect], "100-continue");

  Admission admission = hub_.gate(request_);
  if (admission.refusal) return answer_and_close(std::move(*admission.refusal));
  if (!transfer_coding_frames_body(msg))
    return answer_and_close(api_error_response("Transfer-Encoding does not end in chunked", 400));
  auto length = head_->content_length();
  if (length && *length > hub_.limits.body_limit) return answer_and_close(body_too_large());
  keep_body_ = admission.keep_body;
  if (head_->is_done()) return dispatch(false);
  if (!expects_continue) return read_body();
  interim_ = fmt::format("HTTP/{}.{} 100 Continue\r\n\r\n", version_ / 10, version_ % 10);
  asio::async_write(socket_, asio::buffer(interim_), [self = shared_from_this()](beast::error_code ec, size_t) {
    if (self->closed_) return;
    if (ec) return self->close();
    self->read_body();
  });
}

void ApiConnection::read_body() {
  if (keep_body_) {
    // Only an admitted request's body is stored.
    set_idle(false);
    body_.emplace(std::move(*head_));
    head_.reset();
    body_->body_limit(hub_.limits.body_limit);
    // One deadline for the whole body: a client that trickles it keeps no connection for long.
    expire_in(hub_.limits.body_timeout);
    read_kept_body_some();
  } else {
    // The head's deadline keeps running: a body nobody keeps buys no extra time.
    discard_.emplace(std::move(*head_));
    head_.reset();
    discard_->body_limit(hub_.limits.body_limit);
    http::async_read(socket_, buffer_, *discard_,
                     [self = shared_from_this()](beast::error_code ec, size_t) { self->on_body(ec); });
  }
}

void ApiConnection::read_kept_body_some() {
  http::async_read_some(socket_, buffer_, *body_, [self = shared_from_this()](beast::error_code ec, size_t) {
    if (!ec && !self->closed_ && !self->body_->is_done()) return self->read_kept_body_some();
    self->on_body(ec);
  });
}

void ApiConnection::on_body(beast::error_code ec) {
  if (closed_) return;  // timed out, pushed out for a newcomer, or the server stops
  if (ec == http::error::body_limit) return answer_and_close(body_too_large());
  if (ec) {
    // The head arrived: a route that reads the body answers 400 with the reason (a client
    // that half-closed still gets it); the stream is out of step, so it ends after the reply.
    request_.body_error = ec.message();
    return dispatch(true);
  }
  if (body_) request_.body = std::move(body_->get().body());
  dispatch(false);
}

void ApiConnection::dispatch(bool close_after) {
  set_idle(false);
  deadline_ = SteadyTime::max();  // a running /api/exec may hold the serving thread for long
  close_after_ = close_after;
  handed_ = true;
  head_.reset();
  body_.reset();
  discard_.reset();
  ServingJob job{std::move(request_), shared_from_this()};
  request_ = {};
  // From here the serving thread may answer at any moment; the I/O leaves the connection be.
  auto pushed = hub_.queue->push(std::move(job), answered_ == 0);
  if (pushed == ServingQueue::Pushed::Refused) return close();
  // On the serving thread's own I/O the pusher is that thread, which is not waiting then.
  if (pushed == ServingQueue::Pushed::QueuedWake && !hub_.served_inline) hub_.wake_serving();
}

beast::error_code ApiConnection::answer(ApiReply reply) {
  prepare_reply(std::move(reply), keep_alive_ && !close_after_);
  return send_now();
}

void ApiConnection::answer_elsewhere(ApiReply reply) {
  auto self = shared_from_this();
  auto& io = *hub_.io;
  // From here the serving thread touches nothing of the connection: its I/O may close it.
  answer_posted_.store(true, std::memory_order_release);
  asio::post(io, [self = std::move(self), reply = std::move(reply)]() mutable {
    self->after_answer(self->closed_ ? beast::error_code() : self->answer(std::move(reply)));
  });
}

void ApiConnection::after_answer(beast::error_code ec) {
  handed_ = false;
  answer_posted_.store(false, std::memory_order_relaxed);
  if (closed_) return;
  if (ec) return close();
  finish_sending();
}

void ApiConnection::answer_and_close(ApiReply reply) {
  set_idle(false);
  head_.reset();
  body_.reset();
  discard_.reset();
  request_ = {};
  prepare_reply(std::move(reply), false);
  if (send_now()) return close();
  finish_sending();
}

void ApiConnection::prepare_reply(ApiReply reply, bool keep_alive) {
  out_ = Outgoing{};
  out_.reply = std::move(reply);
  out_.keep_alive = keep_alive;
  out_.head_only = head_method_;
  std::string_view bytes = out_.reply.shared_body ? *out_.reply.shared_body : out_.reply.body;
  out_.head = reply_head(out_.reply.status, version_, keep_alive, bytes.size(), http_date());
  if (out_.head_only) return;
  // A small body goes out in one piece with its head; a large one is sent from where it lies.
  if (bytes.size() <= kJoinedBodyLimit) {
    out_.head.append(bytes);
  } else {
    out_.body = bytes;
  }
}

std::array<asio::const_buffer, 2> ApiConnection::unsent() const {
  size_t head_sent = std::min(out_.sent, out_.head.size());
  size_t body_sent = out_.sent - head_sent;
  return {asio::const_buffer(out_.head.data() + head_sent, out_.head.size() - head_sent),
          asio::const_buffer(out_.body.data() + body_sent, out_.body.size() - body_sent)};
}

// What the socket takes at once, without waiting. The serving thread may call it: while a
// request is with that thread, nothing else touches the socket (no operation is pending, no
// deadline runs, the connection cannot be pushed out, and the server stops that thread first).
// A hub the serving thread does not run calls it on its own I/O, once the reply is handed over.
beast::error_code ApiConnection::send_now() {
  while (out_.sent < out_.head.size() + out_.body.size()) {
    auto parts = unsent();
    iovec iov[2];
    for (size_t i = 0; i < 2; ++i) iov[i] = {const_cast<void*>(parts[i].data()), parts[i].size()};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = parts[1].size() == 0 ? 1 : 2;
    ssize_t n = ::sendmsg(socket_.native_handle(), &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return beast::error_code(errno, boost::system::system_category());
    }
    out_.sent += static_cast<size_t>(n);
  }
  return {};
}

// The rest of a reply that did not fit the socket at once.
void ApiConnection::finish_sending() {
  if (out_.sent == out_.head.size() + out_.body.size()) return on_written({});
  expire_in(hub_.limits.write_timeout);
  asio::async_write(socket_, unsent(), [self = shared_from_this()](beast::error_code ec, size_t) { self->on_written(ec); });
}

void ApiConnection::on_written(beast::error_code ec) {
  bool keep_alive = out_.keep_alive;
  out_ = Outgoing{};
  if (closed_) return;
  if (ec) return close();
  if (answered_++ == 0) hub_.answered_count.fetch_add(1, std::memory_order_relaxed);
  if (keep_alive) return await_next();
  linger();
}

// Closing with unread input would reset the connection and could destroy the reply before
// the client reads it; so the sending side ends first and what still comes is dropped.
void ApiConnection::linger() {
  beast::error_code ec;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  if (ec) return close();
  set_idle(true);
  expire_in(hub_.limits.linger_timeout);
  drain();
}

void ApiConnection::drain() {
  socket_.async_read_some(asio::buffer(hub_.scratch), [self = shared_from_this()](beast::error_code ec, size_t) {
    if (self->closed_) return;
    if (ec) return self->close();
    self->drain();
  });
}

// The connection that goes for a newcomer at the limit. A connection that has had an answer
// has had its turn, so it gives way before one that has not: first the longest waiting of
// those without a request in hand, then the one answered most often (a flood) that no route
// holds: its request still queued (taken back), its reply handed back to this I/O, or reading
// or sending. Only then the
// longest waiting of the rest, those that have sent nothing yet.
bool make_room(ConnectionHub& hub) {
  for (ApiConnection* c : hub.idle) {
    if (c->answered_ > 0) {
      c->shared_from_this()->close();
      return true;
    }
  }
  std::vector<ApiConnection*> answered;
  for (const auto& c : hub.open)
    if (c->answered_ > 0 && !c->idle_at_) answered.push_back(c.get());
  std::sort(answered.begin(), answered.end(), [](auto* a, auto* b) { return a->answered_ > b->answered_; });
  for (ApiConnection* c : answered) {
    auto keep = c->shared_from_this();
    if (c->handed_ && !c->answer_posted_.load(std::memory_order_acquire)) {
      auto job = hub.queue->withdraw(c);
      if (!job) continue;  // a route has it: it cannot be closed now
    }
    keep->close();
    return true;
  }
  if (hub.idle.empty()) return false;
  hub.idle.front()->shared_from_this()->close();
  return true;
}

}  // namespace localapi
