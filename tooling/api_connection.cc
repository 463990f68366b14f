#include "tooling/api_connection.h"

#include <time.h>

#include <limits>

#include <boost/beast/core/string.hpp>
#include <fmt/format.h>

#include "tooling/api_reply.h"

namespace tooling {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

constexpr size_t kHeaderLimit = 64 * 1024;
constexpr size_t kKeptBufferCapacity = 16 * 1024;  // an idle connection keeps no more than this

// "Sun, 06 Nov 1994 08:49:37 GMT", independent of the locale; made once a second.
const std::string& http_date(ConnectionHub& hub) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  time_t now = ::time(nullptr);
  if (now != hub.date_second) {
    struct tm t{};
    ::gmtime_r(&now, &t);
    hub.date = fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} GMT", kDays[t.tm_wday], t.tm_mday, kMonths[t.tm_mon],
                           t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    hub.date_second = now;
  }
  return hub.date;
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

}  // namespace

ApiConnection::ApiConnection(ConnectionHub& hub, asio::ip::tcp::socket socket) : hub_(hub), socket_(std::move(socket)) {}

void ApiConnection::start() {
  open_at_ = hub_.open.insert(hub_.open.end(), shared_from_this());
  read_head();
}

void ApiConnection::expire_in(std::chrono::milliseconds d) { deadline_ = std::chrono::steady_clock::now() + d; }

void ApiConnection::set_idle(bool idle) {
  if (idle_at_) {
    hub_.idle.erase(*idle_at_);
    idle_at_.reset();
  }
  if (idle) idle_at_ = hub_.idle.insert(hub_.idle.end(), this);
}

void ApiConnection::close() {
  if (closed_) return;
  closed_ = true;
  set_idle(false);
  deadline_ = SteadyTime::max();
  beast::error_code ec;
  socket_.close(ec);  // pending operations end with an error and find closed_ set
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
  socket_.async_wait(asio::ip::tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
    if (self->closed_) return;
    if (ec) return self->close();
    self->read_head();
  });
}

void ApiConnection::read_head() {
  set_idle(true);
  expire_in(hub_.limits.head_timeout);
  head_.emplace();
  head_->header_limit(kHeaderLimit);
  head_->body_limit(std::numeric_limits<uint64_t>::max());  // the declared length is judged after admission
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
    // Only an admitted request's body is stored; it is the client's own, so each read gets
    // its deadline rather than the whole body one.
    set_idle(false);
    body_.emplace(std::move(*head_));
    head_.reset();
    body_->body_limit(hub_.limits.body_limit);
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
  expire_in(hub_.limits.body_read_timeout);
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
  head_.reset();
  body_.reset();
  discard_.reset();
  if (!hub_.queue->push(ServingJob{std::move(request_), shared_from_this()})) close();
  request_ = {};
}

void ApiConnection::deliver(ApiReply reply) {
  if (closed_) return;
  write_reply(std::move(reply), keep_alive_ && !close_after_);
}

void ApiConnection::answer_and_close(ApiReply reply) {
  set_idle(false);
  head_.reset();
  body_.reset();
  discard_.reset();
  request_ = {};
  write_reply(std::move(reply), false);
}

void ApiConnection::write_reply(ApiReply reply, bool keep_alive) {
  response_.emplace(static_cast<http::status>(reply.status), version_);
  response_->set(http::field::server, "tandrel");
  response_->set(http::field::date, http_date(hub_));
  response_->set(http::field::content_type, kApiContentType);
  response_->body() = std::move(reply.body);
  response_->keep_alive(keep_alive);
  response_->prepare_payload();
  serializer_.emplace(*response_);
  expire_in(hub_.limits.write_timeout);
  auto done = [self = shared_from_this(), keep_alive](beast::error_code ec, size_t) { self->on_written(ec, keep_alive); };
  if (head_method_) http::async_write_header(socket_, *serializer_, std::move(done));
  else http::async_write(socket_, *serializer_, std::move(done));
}

void ApiConnection::on_written(beast::error_code ec, bool keep_alive) {
  serializer_.reset();
  response_.reset();
  if (closed_) return;
  if (ec) return close();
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

}  // namespace tooling
