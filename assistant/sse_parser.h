#pragma once
// Turns the body of one model response, arriving in pieces, into effects: answer text,
// completed tool calls and the moving no-content deadline. It understands the standard
// messages stream (content_block_start / _delta / _stop), the relay's `delta` and `chunk`
// events, events carrying a whole `message`, any other event with a top-level `text`, and,
// when no event could be split off at all, a body that is one plain JSON answer.
//
// Each piece is decoded and scanned once: only the unfinished tail stays buffered, and an
// event is handled as soon as its closing blank line arrives.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assistant/debug_log.h"
#include "core/json_write.h"

namespace assistant {

struct CompletedCall {
  std::string id;
  std::string name;
  std::string input;       // the input's JSON text as it arrived; read it with parse_tool_input
  bool from_stop = false;  // completed by content_block_stop (not at the end of the stream)
};

// A tool input's text as the tool sees it: text that does not parse, or nests deeper than any
// reader here allows, is an empty object. Reading it is left to the caller, so that a huge
// input is read off the path where a stop must be heard.
core::json parse_tool_input(std::string_view text);

// How much tool input (bytes of its JSON text) one response may carry.
struct InputBounds {
  size_t call = SIZE_MAX;   // one call's input
  size_t reply = SIZE_MAX;  // the inputs of every call of the response
  size_t turn = SIZE_MAX;   // what the turn has left after its earlier responses
};

// Which bound the response's tool input passed.
enum class InputOverflow { None, Call, Reply, Turn };

// Text of the whole turn, across its requests.
struct TurnText {
  std::string accumulated;
  bool has_text = false;
};

class StreamSink {
 public:
  virtual ~StreamSink() = default;
  // A piece of answer text for the front end.
  virtual void text(std::string_view text) = 0;
  // A completed tool call: run it before the parser goes on.
  virtual void tool_call(CompletedCall&& call) = 0;
};

// Memory a parser works in; one per turn keeps large buffers across its requests.
struct StreamScratch;
struct StreamScratchDeleter {
  void operator()(StreamScratch* s) const;
};
using StreamScratchPtr = std::unique_ptr<StreamScratch, StreamScratchDeleter>;
StreamScratchPtr make_stream_scratch();

class StreamParser {
 public:
  using Clock = std::chrono::steady_clock;

  StreamParser(StreamSink& sink, TurnText& turn, int iteration, std::chrono::milliseconds silence,
               StreamScratch* scratch = nullptr, InputBounds bounds = {});
  ~StreamParser();

  // One received piece of the body.
  void feed(std::string_view bytes);
  // The body ended (or reading stopped for any reason but a read error).
  void finish();
  // Stops handling events at once (the turn was stopped); finish() then does nothing.
  void halt() { halted_ = true; }

  Clock::time_point deadline() const { return deadline_; }
  Clock::time_point last_content() const { return last_content_; }
  size_t chunks() const { return chunks_; }
  size_t events() const { return events_; }
  size_t buffered_bytes() const;
  // Calls handed over in this response.
  size_t calls_handed() const { return calls_handed_; }
  // Bytes of the inputs of the calls handed over in this response.
  size_t handed_input_bytes() const { return handed_input_bytes_; }
  // The bound a tool input passed; past it the parser handles nothing more.
  InputOverflow input_overflow() const { return overflow_; }
  // The answer text of this response only.
  std::string_view iteration_text() const { return std::string_view(turn_.accumulated).substr(iteration_start_); }

 private:
  void handle_block(size_t offset, size_t size);
  void handle_text(std::string_view text, const char* debug_label, bool moves_deadline);
  void move_deadline() { content_moved_ = true; }
  // Reads the clock for activity seen since the last read (once per piece, not per event).
  void settle_deadline();
  void hand_over(std::string id, std::string name, bool from_stop);
  // Holds the unfinished tool input to the bounds, after every change to it.
  void check_input();

  StreamSink& sink_;
  TurnText& turn_;
  int iteration_;
  std::chrono::milliseconds silence_;
  StreamScratchPtr own_scratch_;
  StreamScratch& scratch_;
  InputBounds bounds_;

  size_t start_ = 0;  // first byte of the buffer not yet split off
  size_t scan_ = 0;   // no block boundary begins before this
  std::optional<std::string> pending_id_;
  std::optional<std::string> pending_name_;
  std::string partial_input_;
  LogStream log_text_;  // the logged text deltas, redacted across pieces
  size_t chunks_ = 0;
  size_t events_ = 0;
  size_t calls_handed_ = 0;
  size_t handed_input_bytes_ = 0;
  InputOverflow overflow_ = InputOverflow::None;
  size_t iteration_start_ = 0;  // where this response's text begins in the turn's text
  bool first_chunk_logged_ = false;
  bool halted_ = false;
  bool content_moved_ = false;
  Clock::time_point last_content_;
  Clock::time_point deadline_;
  std::vector<std::pair<size_t, size_t>> found_;  // blocks split off by one feed
};

}  // namespace assistant
