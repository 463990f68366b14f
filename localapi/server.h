#pragma once
// The embedded HTTP server of the local API on 127.0.0.1. Every connection runs on asynchronous
// operations (bounded in number, each phase under a deadline); exactly one serving thread runs
// the handler for every admitted request, in arrival order. The connections' I/O is shared
// among a few I/O contexts: the serving thread runs one of them itself between routes (a
// standby thread takes it over while a route runs long), the others have a thread each.
// Refusals (Host, Origin, token, transfer coding, declared size) are answered from the head
// by the I/O.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/result.h"
#include "localapi/request.h"

namespace localapi {

struct ServerLimits {
  size_t max_connections = 2048;  // lowered to a quarter of the descriptor limit when that is smaller
  // To the end of the head: from the connect for a connection's first request, from the first
  // byte of each later one (the keep-alive wait before it has idle_timeout).
  std::chrono::milliseconds head_timeout{10'000};
  std::chrono::milliseconds body_timeout{30'000};       // from the end of the head to the end of a kept body
  std::chrono::milliseconds idle_timeout{60'000};       // keep-alive wait for the next request
  std::chrono::milliseconds write_timeout{30'000};      // the whole reply
  std::chrono::milliseconds linger_timeout{2'000};      // unread input drained before closing
  uint64_t body_limit = 64ULL * 1024 * 1024;
  size_t io_shards = 0;  // I/O contexts, the serving thread's own among them; 0: by the machine's cores
};

class ApiServer {
 public:
  using Gate = std::function<Admission(const ApiRequest& head)>;  // body empty, called by the I/O
  using Handler = std::function<ApiReply(const ApiRequest&)>;

  // Listens on 127.0.0.1 at the first port of first..last that binds, else at a port the
  // system picks. The error is the listener's text.
  static core::Result<std::unique_ptr<ApiServer>> listen(uint16_t first, uint16_t last, ServerLimits limits = {});

  ~ApiServer();  // waits for a running route, joins every thread, ends the connections
  ApiServer(const ApiServer&) = delete;
  ApiServer& operator=(const ApiServer&) = delete;

  uint16_t port() const;
  size_t max_connections() const;

  // Starts accepting and serving; called once. Fails (with the system's text) only when a
  // thread cannot be created; nothing then runs.
  core::Status start(Gate gate, Handler handler);

 private:
  struct Impl;
  explicit ApiServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace localapi
