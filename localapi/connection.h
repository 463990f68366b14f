#pragma once
// One connection of the local API, driven by asynchronous operations: head, admission, body,
// hand-over to the serving thread, reply, then the next request or a closing drain. Every
// phase but the hand-over has a deadline that the server's sweep enforces. The serving thread
// writes its reply as far as the socket takes it without waiting; the rest is sent by the I/O.
// "The I/O" of a connection is whichever one thread runs its hub's I/O context at the time
// (see server.cc). Only that thread touches a connection, except while the serving thread
// holds its request; then the serving thread alone does, and writes the reply itself when it
// runs that hub's I/O too (else it hands the reply to that I/O).
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "localapi/discard_body.h"
#include "localapi/server.h"
#include "localapi/serving_queue.h"

namespace localapi {

using SteadyTime = std::chrono::steady_clock::time_point;

// What the connections of one I/O context share. Touched only on that I/O, except the queue
// and the counts, which the accepting thread reads to place newcomers.
struct ConnectionHub {
  ServerLimits limits;   // max_connections: this hub's share
  ApiServer::Gate gate;  // called from several hubs at once: it only reads
  ServingQueue* queue = nullptr;
  boost::asio::io_context* io = nullptr;
  bool served_inline = false;          // the serving thread runs this hub's I/O itself
  std::function<void()> wake_serving;  // ends the serving thread's wait in its own I/O
  std::list<std::shared_ptr<ApiConnection>> open;  // every open connection
  std::list<ApiConnection*> idle;                  // the ones that may be closed for a newcomer, longest waiting first
  std::atomic<size_t> placed{0};          // connections handed to this hub and not yet closed
  std::atomic<size_t> idle_count{0};      // idle.size(), readable from the accepting thread
  std::atomic<size_t> answered_count{0};  // open connections that have had an answer
  std::array<char, 16384> scratch{};  // drained input lands here
};

// On the hub's I/O, at the connection limit: closes one connection so that a newcomer can
// take its place (see connection.cc for which); false when none can go now.
bool make_room(ConnectionHub& hub);

class ApiConnection : public std::enable_shared_from_this<ApiConnection> {
 public:
  ApiConnection(ConnectionHub& hub, boost::asio::ip::tcp::socket socket);

  // Registers with the hub and waits for the first head.
  void start();
  // When the serving thread runs this connection's I/O: its reply, sent as far as the socket
  // takes it at once; then after_answer, on the I/O, with what this gave, sends the rest and
  // goes on. Otherwise answer_elsewhere hands the reply to the connection's own I/O.
  bool served_inline() const { return hub_.served_inline; }
  boost::asio::io_context* io() const { return hub_.io; }
  boost::beast::error_code answer(ApiReply reply);
  void after_answer(boost::beast::error_code ec);
  void answer_elsewhere(ApiReply reply);
  // Idempotent; the caller holds a reference, since the hub drops its own.
  void close();
  SteadyTime deadline() const { return deadline_; }

 private:
  friend bool make_room(ConnectionHub& hub);

  void await_next();
  void read_head();
  void on_head(boost::beast::error_code ec);
  void read_body();
  void read_kept_body_some();
  void on_body(boost::beast::error_code ec);
  void dispatch(bool close_after);
  void answer_and_close(ApiReply reply);
  void prepare_reply(ApiReply reply, bool keep_alive);
  boost::beast::error_code send_now();
  std::array<boost::asio::const_buffer, 2> unsent() const;
  void finish_sending();
  void on_written(boost::beast::error_code ec);
  void linger();
  void drain();
  void set_idle(bool idle);
  void expire_in(std::chrono::milliseconds d);

  ConnectionHub& hub_;
  boost::asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::empty_body>> head_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> body_;
  std::optional<boost::beast::http::request_parser<DiscardBody>> discard_;
  struct Outgoing {
    ApiReply reply;          // owns the body's bytes
    std::string head;        // status line and header fields as Beast writes them
    std::string_view body;   // empty for HEAD
    size_t sent = 0;         // of head, then body
    bool keep_alive = false;
    bool head_only = false;
  };
  Outgoing out_;
  std::string interim_;  // "100 Continue" while it is written
  ApiRequest request_;   // the request being read
  unsigned version_ = 11;
  bool keep_alive_ = false;
  bool head_method_ = false;
  bool keep_body_ = true;
  bool close_after_ = false;
  bool closed_ = false;
  bool handed_ = false;  // its request is with the serving thread, queued or in a route
  std::atomic<bool> answer_posted_{false};  // the serving thread handed the reply to this I/O
  size_t answered_ = 0;  // replies sent whole
  SteadyTime deadline_ = SteadyTime::max();
  std::optional<std::list<ApiConnection*>::iterator> idle_at_;
  std::list<std::shared_ptr<ApiConnection>>::iterator open_at_;
};

}  // namespace localapi
