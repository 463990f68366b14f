#include "tooling/api_server.h"

#include <sys/socket.h>
#include <time.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "tooling/api_reply.h"

namespace tooling {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr size_t kHeaderLimit = 64 * 1024;
constexpr uint64_t kBodyLimit = 64ULL * 1024 * 1024;

struct Job {
  ApiRequest request;
  std::promise<std::optional<ApiReply>> reply;  // none: the server is stopping
};

// Requests parsed by the connection threads, taken by the one serving thread in arrival order.
class ServingQueue {
 public:
  bool push(std::shared_ptr<Job> job) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    jobs_.push_back(std::move(job));
    wake_.notify_one();
    return true;
  }

  std::shared_ptr<Job> pop() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return closed_ || !jobs_.empty(); });
    if (closed_) return nullptr;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    return job;
  }

  void close() {
    std::deque<std::shared_ptr<Job>> dropped;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      dropped.swap(jobs_);
      wake_.notify_all();
    }
    for (auto& job : dropped) job->reply.set_value(std::nullopt);
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Job>> jobs_;
  bool closed_ = false;
};

struct Connection {
  explicit Connection(tcp::socket s) : socket(std::move(s)) {}
  tcp::socket socket;
  std::thread thread;
  std::mutex close_mutex;  // the stopping server must not shut down a reused descriptor
  bool closed = false;
  std::atomic<bool> done{false};
};

// "Sun, 06 Nov 1994 08:49:37 GMT", independent of the locale.
std::string http_date() {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  time_t now = ::time(nullptr);
  struct tm t{};
  ::gmtime_r(&now, &t);
  return fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} GMT", kDays[t.tm_wday], t.tm_mday, kMonths[t.tm_mon],
                     t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
}

ApiRequest to_api_request(http::request<http::string_body>&& msg, std::optional<std::string> body_error) {
  ApiRequest r;
  r.method = std::string(msg.method_string());
  r.target = std::string(msg.target());
  for (const auto& field : msg) {
    if (field.name() == http::field::host) r.hosts.emplace_back(field.value());
    else if (field.name() == http::field::origin) r.has_origin = true;
    else if (field.name() == http::field::authorization && !r.authorization) r.authorization = std::string(field.value());
  }
  if (body_error) r.body_error = std::move(body_error);
  else r.body = std::move(msg.body());
  return r;
}

}  // namespace

struct ApiServer::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  uint16_t port = 0;
  Handler handler;
  ServingQueue queue;
  std::thread accept_thread;
  std::thread serving_thread;
  std::mutex connections_mutex;
  std::list<std::unique_ptr<Connection>> connections;
  bool stopping = false;
  bool started = false;

  void accept_loop() {
    while (true) {
      tcp::socket socket(io);
      beast::error_code ec;
      acceptor.accept(socket, ec);
      if (ec) {
        {
          std::lock_guard lock(connections_mutex);
          if (stopping) return;
        }
        // A full descriptor table or an aborted handshake passes; anything else ends the listener.
        if (ec == asio::error::no_descriptors || ec == asio::error::connection_aborted ||
            ec == asio::error::interrupted || ec == asio::error::no_buffer_space) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          continue;
        }
        return;
      }
      socket.set_option(tcp::no_delay(true), ec);
      std::lock_guard lock(connections_mutex);
      if (stopping) return;
      reap_finished();
      auto conn = std::make_unique<Connection>(std::move(socket));
      Connection* raw = conn.get();
      connections.push_back(std::move(conn));
      raw->thread = std::thread([this, raw] { serve_connection(*raw); });
    }
  }

  // Joins the threads of connections that have ended. Called with connections_mutex held.
  void reap_finished() {
    for (auto it = connections.begin(); it != connections.end();) {
      if ((*it)->done.load()) {
        (*it)->thread.join();
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
  }

  void serve_connection(Connection& conn) {
    try {
      read_and_answer(conn);
    } catch (...) {
      // Only allocation failures can get here; the connection is dropped.
    }
    {
      std::lock_guard lock(conn.close_mutex);
      beast::error_code ec;
      conn.socket.shutdown(tcp::socket::shutdown_send, ec);
      conn.socket.close(ec);
      conn.closed = true;
    }
    conn.done.store(true);
  }

  void read_and_answer(Connection& conn) {
    beast::flat_buffer buffer;
    while (true) {
      beast::error_code ec;
      http::request_parser<http::string_body> parser;
      parser.header_limit(kHeaderLimit);
      parser.body_limit(kBodyLimit);
      http::read_header(conn.socket, buffer, parser, ec);
      if (ec) return;
      unsigned version = parser.get().version();
      if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
        http::response<http::empty_body> interim{http::status::continue_, version};
        http::write(conn.socket, interim, ec);
        if (ec) return;
      }
      std::optional<std::string> body_error;
      bool close_after = false;
      if (!parser.is_done()) http::read(conn.socket, buffer, parser, ec);
      if (ec == http::error::body_limit) {
        // The rest of the body is still on the wire, so the connection ends after the reply.
        body_error = "request body is larger than the limit";
        close_after = true;
      } else if (ec) {
        // The request itself arrived: a route that reads the body answers 400 with the reason
        // (a client that half-closed still gets it); the stream is out of step, so it ends.
        body_error = ec.message();
        close_after = true;
      }
      bool keep_alive = parser.get().keep_alive() && !close_after;
      bool head = parser.get().method_string() == "HEAD";
      auto job = std::make_shared<Job>();
      job->request = to_api_request(parser.release(), std::move(body_error));
      auto answer = job->reply.get_future();
      if (!queue.push(job)) return;
      std::optional<ApiReply> reply = answer.get();
      if (!reply) return;

      http::response<http::string_body> res{static_cast<http::status>(reply->status), version};
      res.set(http::field::server, "tandrel");
      res.set(http::field::date, http_date());
      res.set(http::field::content_type, kApiContentType);
      res.body() = std::move(reply->body);
      res.keep_alive(keep_alive);
      res.prepare_payload();
      if (head) {
        http::response_serializer<http::string_body> serializer{res};
        http::write_header(conn.socket, serializer, ec);
      } else {
        http::write(conn.socket, res, ec);
      }
      if (ec || !keep_alive) return;
    }
  }

  void serving_loop() {
    while (auto job = queue.pop()) {
      ApiReply reply;
      try {
        reply = handler(job->request);
      } catch (const std::exception& e) {
        reply = api_error_response(e.what(), 500);
      } catch (...) {
        reply = api_error_response("Internal error", 500);
      }
      job->reply.set_value(std::move(reply));
    }
  }

  void stop() {
    {
      std::lock_guard lock(connections_mutex);
      stopping = true;
    }
    beast::error_code ec;
    if (acceptor.is_open()) ::shutdown(acceptor.native_handle(), SHUT_RDWR);
    if (accept_thread.joinable()) accept_thread.join();
    acceptor.close(ec);
    queue.close();
    if (serving_thread.joinable()) serving_thread.join();
    std::lock_guard lock(connections_mutex);
    for (auto& conn : connections) {
      std::lock_guard close_lock(conn->close_mutex);
      if (!conn->closed) ::shutdown(conn->socket.native_handle(), SHUT_RDWR);
    }
    for (auto& conn : connections)
      if (conn->thread.joinable()) conn->thread.join();
    connections.clear();
  }
};

ApiServer::ApiServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ApiServer::~ApiServer() { impl_->stop(); }

uint16_t ApiServer::port() const { return impl_->port; }

core::Result<std::unique_ptr<ApiServer>> ApiServer::listen(uint16_t first, uint16_t last) {
  auto impl = std::make_unique<Impl>();
  auto loopback = asio::ip::make_address_v4("127.0.0.1");
  auto try_port = [&](uint16_t port) -> beast::error_code {
    beast::error_code ec;
    tcp::endpoint endpoint(loopback, port);
    impl->acceptor.open(endpoint.protocol(), ec);
    if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) impl->acceptor.bind(endpoint, ec);
    if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      beast::error_code ignored;
      impl->acceptor.close(ignored);
    }
    return ec;
  };
  // The listener itself is the probe: no window in which another program can take the port.
  bool bound = false;
  for (uint32_t p = first; p <= last && p != 0 && !bound; ++p) bound = !try_port(static_cast<uint16_t>(p));
  if (!bound) {
    if (auto ec = try_port(0)) return core::fail(ec.message());
  }
  beast::error_code ec;
  auto local = impl->acceptor.local_endpoint(ec);
  if (ec) return core::fail(ec.message());
  impl->port = local.port();
  return std::unique_ptr<ApiServer>(new ApiServer(std::move(impl)));
}

void ApiServer::start(Handler handler) {
  if (impl_->started) return;
  impl_->started = true;
  impl_->handler = std::move(handler);
  impl_->serving_thread = std::thread([this] { impl_->serving_loop(); });
  impl_->accept_thread = std::thread([this] { impl_->accept_loop(); });
}

}  // namespace tooling
