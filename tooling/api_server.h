#pragma once
// The embedded HTTP server of the local API on 127.0.0.1: an accepting thread, one thread per
// connection that parses requests and writes replies, and exactly one serving thread that
// runs the handler for every request in arrival order.
#include <cstdint>
#include <functional>
#include <memory>

#include "core/result.h"
#include "tooling/api_request.h"

namespace tooling {

class ApiServer {
 public:
  using Handler = std::function<ApiReply(const ApiRequest&)>;

  // Listens on 127.0.0.1 at the first port of first..last that binds, else at a port the
  // system picks. The error is the listener's text.
  static core::Result<std::unique_ptr<ApiServer>> listen(uint16_t first, uint16_t last);

  ~ApiServer();  // stops accepting, ends the connections and joins every thread
  ApiServer(const ApiServer&) = delete;
  ApiServer& operator=(const ApiServer&) = delete;

  uint16_t port() const;

  // Starts accepting and serving; called once.
  void start(Handler handler);

 private:
  struct Impl;
  explicit ApiServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tooling
