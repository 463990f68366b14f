#pragma once
// The local API's gate and router: every request passes the Host/Origin check, every route
// but the health check needs the start's bearer token, then the first matching route answers.
#include <cstdint>
#include <memory>
#include <string>

#include "localapi/request.h"
#include "localapi/book_list_cache.h"
#include "terminals/runner_processes.h"

namespace localapi {

struct ApiAccess {
  uint16_t port = 0;   // the listening port a Host header must name
  std::string token;   // the bearer token of this start
};

// What the serving thread keeps for the life of the server; only that thread touches it.
struct ApiContext {
  ApiAccess access;
  BookListCache books;
  std::shared_ptr<terminals::RunnerProcesses> runner;  // /api/exec's commands end with the program
};

// The gate alone, as the connection layer asks it on the head before any body byte is read:
// 403 for a request that is not local, 401 without the token (the health check excepted).
Admission admit_api_request(const ApiRequest& head, const ApiAccess& access);

ApiReply handle_api_request(const ApiRequest& request, ApiContext& context);

}  // namespace localapi
