#include "tooling/api_server.h"

#include <sys/resource.h>

#include <algorithm>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "tooling/api_connection.h"
#include "tooling/api_reply.h"

namespace tooling {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using std::chrono::milliseconds;

// The API keeps to a quarter of the descriptors the process may open, so that a flood of
// connections never starves the application's own files.
size_t connection_budget(size_t wanted) {
  struct rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return wanted;
  return std::clamp<size_t>(limit.rlim_cur / 4, 4, std::max<size_t>(wanted, 4));
}

// How often deadlines are looked at: a fraction of the shortest one.
milliseconds sweep_period(const ServerLimits& l) {
  auto shortest = std::min({l.head_timeout, l.body_read_timeout, l.idle_timeout, l.write_timeout, l.linger_timeout});
  return std::clamp(shortest / 4, milliseconds(5), milliseconds(250));
}

ApiReply run_route(const ApiServer::Handler& handler, const ApiRequest& request) {
  try {
    return handler(request);
  } catch (const std::exception& e) {
    return api_error_response(e.what(), 500);
  } catch (...) {
    return api_error_response("Internal error", 500);
  }
}

}  // namespace

struct ApiServer::Impl {
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  tcp::acceptor acceptor{io};
  asio::steady_timer sweep_timer{io};
  asio::steady_timer accept_retry{io};
  uint16_t port = 0;
  ServingQueue queue;
  ConnectionHub hub;
  Handler handler;
  std::thread serving_thread;
  std::thread io_thread;
  bool sweeping = false;
  bool stopping = false;  // I/O thread only
  bool started = false;

  void accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) { on_accept(ec, std::move(socket)); });
  }

  void on_accept(beast::error_code ec, tcp::socket socket) {
    if (stopping) return;
    if (ec) {
      // Out of descriptors or memory, or an aborted handshake: never the end of the listener.
      if (ec == asio::error::connection_aborted || ec == asio::error::interrupted) return accept();
      accept_retry.expires_after(milliseconds(100));
      accept_retry.async_wait([this](beast::error_code wait_ec) {
        if (!wait_ec && !stopping) accept();
      });
      return;
    }
    if (hub.open.size() >= hub.limits.max_connections) {
      if (hub.idle.empty()) {
        // Every connection has a request in hand: the newcomer is closed at once.
        beast::error_code ignored;
        socket.close(ignored);
        return accept();
      }
      // Otherwise the one that has waited longest without a request in hand makes room.
      auto oldest = hub.idle.front()->shared_from_this();
      oldest->close();
    }
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    std::make_shared<ApiConnection>(hub, std::move(socket))->start();
    arm_sweep();
    accept();
  }

  void arm_sweep() {
    if (sweeping || hub.open.empty() || stopping) return;
    sweeping = true;
    sweep_timer.expires_after(sweep_period(hub.limits));
    sweep_timer.async_wait([this](beast::error_code ec) {
      sweeping = false;
      if (ec || stopping) return;
      auto now = std::chrono::steady_clock::now();
      std::vector<std::shared_ptr<ApiConnection>> late;
      for (const auto& conn : hub.open)
        if (conn->deadline() <= now) late.push_back(conn);
      for (const auto& conn : late) conn->close();
      arm_sweep();
    });
  }

  void serving_loop() {
    while (auto job = queue.pop()) {
      try {
        ApiReply reply = run_route(handler, job->request);
        job->connection->answer(std::move(reply));
      } catch (...) {
        // Out of memory while handing the reply over: the connection goes, the thread stays.
        try {
          asio::post(io, [conn = std::move(job->connection)] { conn->close(); });
        } catch (...) {
        }
      }
    }
  }

  void io_loop() {
    while (true) {
      try {
        io.run();
        return;
      } catch (...) {
        // A handler ran out of memory; its connection is left to its deadline.
      }
    }
  }

  void shut_down_io() {
    stopping = true;
    beast::error_code ignored;
    acceptor.close(ignored);
    sweep_timer.cancel();
    accept_retry.cancel();
    std::vector<std::shared_ptr<ApiConnection>> all(hub.open.begin(), hub.open.end());
    for (const auto& conn : all) conn->close();
    work.reset();
    io.stop();
  }

  void stop() {
    queue.close();  // the serving thread ends after the route it runs
    if (serving_thread.joinable()) serving_thread.join();
    if (io_thread.joinable()) {
      asio::post(io, [this] { shut_down_io(); });
      io_thread.join();
    }
  }
};

ApiServer::ApiServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ApiServer::~ApiServer() { impl_->stop(); }

uint16_t ApiServer::port() const { return impl_->port; }

size_t ApiServer::max_connections() const { return impl_->hub.limits.max_connections; }

core::Result<std::unique_ptr<ApiServer>> ApiServer::listen(uint16_t first, uint16_t last, ServerLimits limits) {
  std::unique_ptr<Impl> impl;
  try {
    impl = std::make_unique<Impl>();  // the I/O context needs descriptors of its own
  } catch (const std::exception& e) {
    return core::fail(e.what());
  }
  limits.max_connections = connection_budget(limits.max_connections);
  impl->hub.limits = limits;
  impl->hub.queue = &impl->queue;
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

core::Status ApiServer::start(Gate gate, Handler handler) {
  if (impl_->started) return {};
  impl_->started = true;
  impl_->hub.gate = std::move(gate);
  impl_->handler = std::move(handler);
  try {
    impl_->serving_thread = std::thread([this] { impl_->serving_loop(); });
    impl_->accept();
    impl_->io_thread = std::thread([this] { impl_->io_loop(); });
  } catch (const std::exception& e) {
    impl_->stop();
    return core::fail(e.what());
  }
  return {};
}

}  // namespace tooling
