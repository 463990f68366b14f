#pragma once
// A scripted messages service on 127.0.0.1 (a port the system picks): each request that
// arrives takes the next scripted reply, written piece by piece with the pauses asked for, so
// tests can play whole streamed turns and read back exactly what the client sent.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/json_write.h"

namespace testing_support {

struct FakeReply {
  int status = 200;
  std::string reason = "OK";
  std::string content_type = "text/event-stream";
  std::vector<std::string> pieces;  // each written and sent on its own
  std::chrono::milliseconds gap{0};  // pause before every piece but the first
  bool chunked = true;               // else one Content-Length body
  bool hold_open = false;            // after the pieces, stay silent until released (then end)
  bool close_at_once = false;        // close the connection without answering
};

struct ReceivedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string body;

  // The value of the first header of that name (compared without case), or nullopt.
  std::optional<std::string> header(std::string_view name) const;
  core::json json() const { return core::json::parse(body); }
};

class FakeMessagesService {
 public:
  using Clock = std::chrono::steady_clock;

  FakeMessagesService();
  ~FakeMessagesService();
  FakeMessagesService(const FakeMessagesService&) = delete;
  FakeMessagesService& operator=(const FakeMessagesService&) = delete;

  // "http://127.0.0.1:<port>"
  std::string base_url() const;
  // Queues replies, taken in order; when the queue is empty the fallback answers.
  void push(FakeReply reply);
  void set_fallback(FakeReply reply);
  std::vector<ReceivedRequest> requests() const;
  size_t request_count() const;
  // Ends every reply queued or held so far that holds its connection open.
  void release_held();
  // When the last byte of the most recent reply was written.
  Clock::time_point last_byte_at() const;

  // One server-sent event block: "event: {name}\ndata: {compact json}\n\n".
  static std::string sse(std::string_view name, const core::json& data);
  // A standard streamed answer whose text arrives as the given deltas.
  static FakeReply text_answer(const std::vector<std::string>& deltas);
  // A standard streamed answer with one tool_use block whose input arrives in pieces
  // (input_json_delta), optionally after some text.
  static FakeReply tool_answer(const std::string& id, const std::string& name,
                               const std::vector<std::string>& input_pieces, const std::string& text = "");

 private:
  void accept_loop();
  void serve(int fd);
  // The reply with the release count it must see change before it ends.
  std::pair<FakeReply, uint64_t> next_reply();

  int listen_fd_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable held_;
  bool stopping_ = false;
  uint64_t release_count_ = 0;
  std::deque<std::pair<FakeReply, uint64_t>> queue_;
  FakeReply fallback_;
  std::vector<ReceivedRequest> requests_;
  Clock::time_point last_byte_at_{};
  std::thread acceptor_;
  std::vector<std::thread> connections_;
};

// An address on 127.0.0.1 where nothing listens.
std::string closed_port_url();

}  // namespace testing_support
