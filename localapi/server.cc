#include "localapi/server.h"

#include <sys/resource.h>
#include <unistd.h>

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

#include "localapi/connection.h"
#include "localapi/reply.h"

namespace localapi {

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
  auto shortest = std::min({l.head_timeout, l.body_timeout, l.idle_timeout, l.write_timeout, l.linger_timeout});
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

// One I/O context with the connections it runs. Shard 0 holds the listener and is run by the
// serving thread itself whenever it has no route to run (and, while routes follow one another
// without a pause, for a few handlers every kIoTurn), so that a request of one of its
// connections is read, served and answered on one thread with no hand-over. While a route
// runs nobody runs it; a route still running after kTakeOver (a long /api/exec, a very large
// book) hands it to the standby thread until the route ends, so that connections are
// accepted, refused and timed out meanwhile. Only one thread ever runs shard 0 at a time.
// Every other shard has a thread of its own: under many connections their reading and
// parsing run beside the serving thread, which still runs every route, one at a time.
struct IoShard {
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  ConnectionHub hub;
  asio::steady_timer sweep_timer{io};
  bool sweeping = false;  // this shard's I/O only
  bool stopping = false;  // this shard's I/O only
  std::thread thread;     // none for shard 0
};

enum class IoOwner { Serving, None, Standby };

constexpr milliseconds kTakeOver{20};

// While routes follow one another without a pause, the serving thread still turns to its own
// I/O (the listener among it) this often, for at most this many handlers at a time.
constexpr milliseconds kIoTurn{1};
constexpr size_t kIoTurnHandlers = 64;

// Unless told: up to four shards on a machine with eight cores, one where there are two or
// fewer; and one where the connection budget is small, since each costs descriptors of its own.
size_t shard_count(const ServerLimits& limits) {
  if (limits.io_shards > 0) return std::clamp<size_t>(limits.io_shards, 1, std::min<size_t>(limits.max_connections, 16));
  size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::clamp<size_t>(std::min(cores / 2, limits.max_connections / 16), 1, 4);
}

std::vector<std::unique_ptr<IoShard>> make_shards(size_t n) {
  std::vector<std::unique_ptr<IoShard>> shards;
  for (size_t i = 0; i < n; ++i) shards.push_back(std::make_unique<IoShard>());
  return shards;
}

constexpr size_t kNowhere = static_cast<size_t>(-1);

}  // namespace

struct ApiServer::Impl {
  explicit Impl(size_t shard_total)
      : shards(make_shards(shard_total)), acceptor(shards[0]->io), accept_retry(shards[0]->io) {}

  std::vector<std::unique_ptr<IoShard>> shards;  // [0] is run by the serving thread
  size_t active = 1;                             // shards that take connections: their thread runs
  tcp::acceptor acceptor;                        // on shard 0
  asio::steady_timer accept_retry;
  uint16_t port = 0;
  ServerLimits limits;  // max_connections: the whole server's
  ServingQueue queue;
  Handler handler;
  std::thread serving_thread;
  std::thread standby_thread;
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

  asio::io_context& serving_io() { return shards[0]->io; }

  // Each active shard takes an equal share of the connection limit.
  void share_limits(Gate gate) {
    for (size_t i = 0; i < shards.size(); ++i) {
      ConnectionHub& hub = shards[i]->hub;
      hub.limits = limits;
      hub.limits.max_connections =
          i < active ? limits.max_connections / active + (i < limits.max_connections % active ? 1 : 0) : 0;
      hub.gate = gate;
      hub.queue = &queue;
      hub.io = &shards[i]->io;
      hub.served_inline = i == 0;
      hub.wake_serving = [this] { asio::post(serving_io(), [] {}); };
    }
  }

  void accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) { on_accept(ec, std::move(socket)); });
  }

  // The serving thread's own shard while it is empty (one client then never waits for a
  // hand-over between threads), else the least loaded other shard with room, else any shard
  // with room. When all are full, one that can make room: first one with connections that
  // have had an answer (see make_room), then one with an idle connection; else none.
  size_t place() const {
    auto room = [&](size_t i) {
      const ConnectionHub& hub = shards[i]->hub;
      return hub.placed.load(std::memory_order_relaxed) < hub.limits.max_connections;
    };
    auto load = [&](size_t i) { return shards[i]->hub.placed.load(std::memory_order_relaxed); };
    if (load(0) == 0 && room(0)) return 0;
    size_t best = kNowhere;
    for (size_t i = 1; i < active; ++i)
      if (room(i) && (best == kNowhere || load(i) < load(best))) best = i;
    if (best != kNowhere) return best;
    if (room(0)) return 0;
    auto answered = [&](size_t i) { return shards[i]->hub.answered_count.load(std::memory_order_relaxed); };
    for (size_t i = 0; i < active; ++i)
      if (answered(i) > 0 && (best == kNowhere || answered(i) > answered(best))) best = i;
    if (best != kNowhere) return best;
    for (size_t i = 0; i < active; ++i)
      if (shards[i]->hub.idle_count.load(std::memory_order_relaxed) > 0) return i;
    return kNowhere;
  }

  // On shard 0.
  void on_accept(beast::error_code ec, tcp::socket socket) {
    if (shards[0]->stopping) return;
    if (ec) {
      // Out of descriptors or memory, or an aborted handshake: never the end of the listener.
      if (ec == asio::error::connection_aborted || ec == asio::error::interrupted) return accept();
      accept_retry.expires_after(milliseconds(100));
      accept_retry.async_wait([this](beast::error_code wait_ec) {
        if (!wait_ec && !shards[0]->stopping) accept();
      });
      return;
    }
    try {
      hand_over(std::move(socket));
    } catch (...) {
      // Out of memory: the newcomer is dropped (its socket closes with it), not the listener.
    }
    accept();
  }

  void hand_over(tcp::socket socket) {
    size_t at = place();
    if (at == kNowhere) return;  // every connection has a request in hand: closed at once
    IoShard& shard = *shards[at];
    shard.hub.placed.fetch_add(1, std::memory_order_relaxed);
    if (at == 0) return admit(shard, std::move(socket));
    beast::error_code ec;
    auto fd = socket.release(ec);
    tcp::socket moved(shard.io);
    if (!ec) moved.assign(tcp::v4(), fd, ec);
    if (ec) {
      if (fd >= 0 && !moved.is_open()) ::close(fd);
      shard.hub.placed.fetch_sub(1, std::memory_order_relaxed);
      return;
    }
    try {
      asio::post(shard.io, [this, &shard, s = std::move(moved)]() mutable { admit(shard, std::move(s)); });
    } catch (...) {
      shard.hub.placed.fetch_sub(1, std::memory_order_relaxed);
    }
  }

  // On the shard's own I/O; the newcomer is already counted in `placed`.
  void admit(IoShard& shard, tcp::socket socket) {
    ConnectionHub& hub = shard.hub;
    // At the limit one connection makes room; when none can, the newcomer is closed at once.
    bool refused = shard.stopping || (hub.open.size() >= hub.limits.max_connections && !make_room(hub));
    beast::error_code ignored;
    std::shared_ptr<ApiConnection> connection;
    if (!refused) {
      socket.set_option(tcp::no_delay(true), ignored);
      try {
        connection = std::make_shared<ApiConnection>(hub, std::move(socket));
      } catch (...) {
        // Out of memory: the newcomer goes, uncounted.
      }
    }
    if (!connection) {
      socket.close(ignored);
      hub.placed.fetch_sub(1, std::memory_order_relaxed);
      return;
    }
    connection->start();  // from here the connection counts itself out when it closes
    arm_sweep(shard);
  }

  void arm_sweep(IoShard& shard) {
    if (shard.sweeping || shard.stopping || shard.hub.open.empty()) return;
    shard.sweeping = true;
    shard.sweep_timer.expires_after(sweep_period(limits));
    shard.sweep_timer.async_wait([this, &shard](beast::error_code ec) {
      shard.sweeping = false;
      if (ec || shard.stopping) return;
      auto now = std::chrono::steady_clock::now();
      std::vector<std::shared_ptr<ApiConnection>> late;
      for (const auto& conn : shard.hub.open)
        if (conn->deadline() <= now) late.push_back(conn);
      for (const auto& conn : late) conn->close();
      arm_sweep(shard);
    });
  }

  // One handler of shard 0, or a wait for one.
  void run_io_once() {
    try {
      serving_io().run_one();
    } catch (...) {
      // A handler ran out of memory; its connection is left to its deadline.
    }
  }

  void shard_loop(IoShard& shard) {
    while (!threads_stop) {
      try {
        shard.io.run();
      } catch (...) {
        // As in run_io_once.
      }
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

  // Takes shard 0 back from the standby thread if it has it.
  void end_route() {
    std::unique_lock lock(turn_mutex);
    route_running = false;
    if (owner == IoOwner::Standby) {
      give_back = true;
      asio::post(serving_io(), [] {});  // ends the standby thread's wait for I/O
      serving_wake.wait(lock, [&] { return owner == IoOwner::None; });
      give_back = false;
    }
    owner = IoOwner::Serving;
  }

  // Shard 0's handlers that are ready now, a bounded number, without waiting: while requests
  // keep coming the serving thread never waits in its I/O, yet its listener and connections
  // must still be served.
  void poll_io() {
    try {
      for (size_t i = 0; i < kIoTurnHandlers && serving_io().poll_one() > 0; ++i) {
      }
    } catch (...) {
      // As in run_io_once.
    }
  }

  void serving_loop() {
    auto io_due = std::chrono::steady_clock::now() + kIoTurn;
    while (!threads_stop) {
      auto job = queue.take_or_wait();
      if (!job) {
        run_io_once();  // another shard's request ends this wait too
        io_due = std::chrono::steady_clock::now() + kIoTurn;
        continue;
      }
      if (std::chrono::steady_clock::now() >= io_due) {
        poll_io();
        io_due = std::chrono::steady_clock::now() + kIoTurn;
      }
      bool here = job->connection->served_inline();
      begin_route();
      beast::error_code sent;
      bool handed = true;
      try {
        ApiReply reply = run_route(handler, job->request);
        if (here) sent = job->connection->answer(std::move(reply));
        else job->connection->answer_elsewhere(std::move(reply));
      } catch (...) {
        handed = false;  // out of memory while building the reply: the connection goes
      }
      end_route();
      if (!here) {
        if (!handed) {
          try {
            asio::post(*job->connection->io(), [c = job->connection] { c->close(); });
          } catch (...) {
          }
        }
        continue;
      }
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

  void shut_down_io(IoShard& shard) {
    shard.stopping = true;
    beast::error_code ignored;
    shard.sweep_timer.cancel();
    std::vector<std::shared_ptr<ApiConnection>> all(shard.hub.open.begin(), shard.hub.open.end());
    for (const auto& conn : all) conn->close();
    shard.work.reset();
    shard.io.stop();
  }

  void stop() {
    queue.close();
    {
      std::lock_guard lock(turn_mutex);
      threads_stop = true;
      standby_wake.notify_all();
    }
    asio::post(serving_io(), [] {});  // ends a wait for I/O; a running route is waited for
    if (serving_thread.joinable()) serving_thread.join();
    if (standby_thread.joinable()) standby_thread.join();
    // No route holds a connection any more. The other shards' threads end next, once they
    // have sent the replies the serving thread handed them (queued before this).
    for (auto& shard : shards) {
      if (shard->thread.joinable()) {
        try {
          asio::post(shard->io, [io = &shard->io] { io->stop(); });
        } catch (...) {
          shard->io.stop();
        }
        shard->thread.join();
      }
    }
    beast::error_code ignored;
    acceptor.close(ignored);
    accept_retry.cancel();
    for (auto& shard : shards) shut_down_io(*shard);
  }
};

ApiServer::ApiServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ApiServer::~ApiServer() { impl_->stop(); }

uint16_t ApiServer::port() const { return impl_->port; }

size_t ApiServer::max_connections() const { return impl_->limits.max_connections; }

core::Result<std::unique_ptr<ApiServer>> ApiServer::listen(uint16_t first, uint16_t last, ServerLimits limits) {
  limits.max_connections = connection_budget(limits.max_connections);
  std::unique_ptr<Impl> impl;
  try {
    impl = std::make_unique<Impl>(shard_count(limits));  // I/O contexts need descriptors
  } catch (const std::exception& e) {
    return core::fail(e.what());
  }
  impl->limits = limits;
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
  impl_->handler = std::move(handler);
  // A shard whose thread cannot be made takes no connections; the server runs with fewer.
  auto& shards = impl_->shards;
  for (size_t i = 1; i < shards.size() && impl_->active == i; ++i) {
    try {
      shards[i]->thread = std::thread([this, shard = shards[i].get()] { impl_->shard_loop(*shard); });
      impl_->active = i + 1;
    } catch (const std::exception&) {
    }
  }
  impl_->share_limits(std::move(gate));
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

}  // namespace localapi
