#include "tooling/api_server.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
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

// Who runs the I/O context. The serving thread runs it whenever it has no route to run, so a
// request is read, served and answered on one thread with no hand-over between threads. While
// a route runs nobody does; a route still running after kTakeOver (a long /api/exec, a very
// large book) hands the I/O to the standby thread until it ends, so that connections are
// accepted, refused and timed out meanwhile. Only one thread ever runs the context at a time.
enum class IoOwner { Serving, None, Standby };

constexpr milliseconds kTakeOver{20};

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
  std::thread standby_thread;
  bool sweeping = false;
  bool stopping = false;  // I/O only
  bool started = false;

  std::mutex turn_mutex;                  // guards the turn fields below
  std::condition_variable standby_wake;   // a route began, or the server stops
  std::condition_variable serving_wake;   // the standby thread gave the I/O back
  IoOwner owner = IoOwner::Serving;
  bool route_running = false;
  uint64_t route_number = 0;
  std::chrono::steady_clock::time_point route_started;
  bool standby_waits_for_route = false;
  std::atomic<bool> give_back{false};
  std::atomic<bool> threads_stop{false};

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

  // One handler of the I/O context, or a wait for one.
  void run_io_once() {
    try {
      io.run_one();
    } catch (...) {
      // A handler ran out of memory; its connection is left to its deadline.
    }
  }

  void begin_route() {
    std::lock_guard lock(turn_mutex);
    owner = IoOwner::None;
    route_running = true;
    ++route_number;
    route_started = std::chrono::steady_clock::now();
    if (standby_waits_for_route) standby_wake.notify_one();
  }

  // Takes the I/O back from the standby thread if it has it.
  void end_route() {
    std::unique_lock lock(turn_mutex);
    route_running = false;
    if (owner == IoOwner::Standby) {
      give_back = true;
      asio::post(io, [] {});  // ends the standby thread's wait for I/O
      serving_wake.wait(lock, [&] { return owner == IoOwner::None; });
      give_back = false;
    }
    owner = IoOwner::Serving;
  }

  void serving_loop() {
    while (!threads_stop) {
      auto job = queue.try_pop();
      if (!job) {
        run_io_once();
        continue;
      }
      begin_route();
      beast::error_code sent;
      bool handed = true;
      try {
        sent = job->connection->answer(run_route(handler, job->request));
      } catch (...) {
        handed = false;  // out of memory while building the reply: the connection goes
      }
      end_route();
      try {
        if (handed) {
          job->connection->after_answer(sent);
        } else {
          job->connection->close();
        }
      } catch (...) {
      }
    }
  }

  void standby_loop() {
    std::unique_lock lock(turn_mutex);
    while (!threads_stop) {
      if (!route_running) {
        standby_waits_for_route = true;
        standby_wake.wait(lock);
        standby_waits_for_route = false;
        continue;
      }
      // Routes that end in time cost this thread one wake-up per kTakeOver at most.
      uint64_t number = route_number;
      auto due = route_started + kTakeOver;
      if (std::chrono::steady_clock::now() < due) {
        standby_wake.wait_until(lock, due);
        continue;
      }
      if (!route_running || route_number != number || owner != IoOwner::None) continue;
      owner = IoOwner::Standby;
      lock.unlock();
      while (!give_back && !threads_stop) run_io_once();
      lock.lock();
      owner = IoOwner::None;
      serving_wake.notify_one();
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
    queue.close();
    {
      std::lock_guard lock(turn_mutex);
      threads_stop = true;
      standby_wake.notify_all();
    }
    asio::post(io, [] {});  // ends a wait for I/O; a running route is waited for
    if (serving_thread.joinable()) serving_thread.join();
    if (standby_thread.joinable()) standby_thread.join();
    // No thread runs the context any more, and no route holds a connection.
    shut_down_io();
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
    impl_->accept();
    impl_->standby_thread = std::thread([this] { impl_->standby_loop(); });
    impl_->serving_thread = std::thread([this] { impl_->serving_loop(); });
  } catch (const std::exception& e) {
    impl_->stop();
    return core::fail(e.what());
  }
  return {};
}

}  // namespace tooling
