/*
 * Runs one assistant turn against a streaming messages endpoint. A request is built from the
 * conversation, and the streamed reply is fed to a StreamParser that calls back into the loop with
 * text and with each completed tool call. Tools run on state threads under a time limit, and their
 * results are appended to the messages before the next request. The loop repeats until the model
 * answers without tool calls, a stop is requested, a limit on time, requests or size is reached,
 * or an error occurs. run_chat_stream_task wraps a turn, stores its outcome in the ChatState under
 * its locks, then tells the front end the turn ended.
 */
#include "assistant/agent_loop.h"

#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "assistant/chat_events.h"
#include "assistant/debug_log.h"
#include "assistant/log_redaction.h"
#include "assistant/sse_parser.h"
#include "assistant/text_cuts.h"
#include "assistant/tool_definitions.h"
#include "core/http_client.h"
#include "core/ids.h"

namespace assistant {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Appended as a user message after a text-only reply, at most in the first nudge_rounds rounds,
// asking the model to carry on by calling tools.
constexpr std::string_view kNudge = "请继续，直接调用工具完成任务。";
// An error reply's body is kept only up to 1 MiB; the rest of it is dropped.
constexpr size_t kErrorBodyLimit = size_t{1} << 20;

// Inputs up to this size are read on the turn's own path: that takes well under a millisecond.
constexpr size_t kInlineInputBytes = size_t{64} << 10;

std::string size_text(size_t limit) {
  // Example: 3 << 20 prints as "3 MB". The division is whole, so 1.5 MiB prints as "1 MB". Below 1
  // MiB the exact byte count is shown.
  return limit >= (size_t{1} << 20) ? fmt::format("{} MB", limit >> 20) : fmt::format("{} 字节", limit);
}

std::string answer_too_long(size_t limit) { return fmt::format("AI 回复过长（超过 {}），已停止本轮生成", size_text(limit)); }

// Reached through bound_error only after past_bound held without too_long_, so an overflow has
// been recorded by then.
std::string input_too_long(InputOverflow which, const TurnLimits& limits) {
  constexpr std::string_view kRest = "，已停止本轮生成；本轮未计入对话，可把要求拆小后重新发送";
  switch (which) {
    case InputOverflow::Call:
      return fmt::format("AI 的单个工具调用参数过长（超过 {}）{}", size_text(limits.max_call_input_bytes), kRest);
    case InputOverflow::Reply:
      return fmt::format("AI 一次回复的工具调用参数合计过长（超过 {}）{}", size_text(limits.max_reply_input_bytes), kRest);
    case InputOverflow::Turn:
      return fmt::format("AI 本轮的工具调用参数合计过长（超过 {}）{}", size_text(limits.max_turn_input_bytes), kRest);
    case InputOverflow::None:
      break;
  }
  return {};
}

// A call read and made ready: its record (the input parsed), the tool's own copy of the input
// (the tool runs on a thread the loop may give up on) and the page's copy of the call.
struct PreparedCall {
  ToolCall record;
  core::json tool_input;
  std::string payload;
};

// The raw input string is released once parsed, before the copies are made. The record keeps one
// parsed copy and tool_input another, so the tool thread owns its own.
PreparedCall prepare_call(CompletedCall&& call) {
  PreparedCall out;
  out.record = ToolCall{std::move(call.id), std::move(call.name), parse_tool_input(call.input), std::nullopt};
  call.input = std::string();
  out.payload = tool_call_payload(out.record);
  out.tool_input = out.record.input;
  return out;
}

long long whole_seconds(Clock::duration d) { return std::chrono::duration_cast<std::chrono::seconds>(d).count(); }

// Any byte below 0x20, or DEL, counts; that includes CR and LF, which would split a header line.
bool has_control_chars(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// A message without a string role shows as "?" in the logs and never counts as a system message.
std::string role_of(const core::json& message) {
  auto it = message.find("role");
  if (it != message.end() && it->is_string()) return it->get<std::string>();
  return "?";
}

// One instance per turn. Each StreamParser it creates gets the loop as its sink, so text() and
// tool_call() are the parser's way back into the loop.
class AgentLoop final : public StreamSink {
 public:
  explicit AgentLoop(TurnSetup& turn) : turn_(turn), shell_(*turn.shell), limits_(turn.limits) {}

  core::Result<TurnResult> run();

  void text(std::string_view text) override {
    // Past the bound nothing more is shown or handled: the turn ends with an error.
    if (text_.accumulated.size() > limits_.max_answer_bytes) {
      too_long_ = true;
      if (parser_) parser_->halt();
      return;
    }
    emit_chat_stream(shell_, delta_payload(text));
  }
  void tool_call(CompletedCall&& call) override {
    run_tool(std::move(call));
    // A stop heard while the tool ran halts the parser, so the rest of the reply is not handled.
    if (stopped() && parser_) parser_->halt();
  }

 private:
  enum class Ended { Normally, Stopped };

  bool stopped() const {
    // A user stop and a shutdown of the state end the turn the same way; the flag is only polled.
    return (turn_.stop && turn_.stop->requested.load(std::memory_order_relaxed)) || turn_.state->shutting_down();
  }
  void log(const std::string& line) {
    if (chat_debug_enabled()) chat_debug_log(line);
  }
  void log_opening();
  core::Result<core::http::Request> build_request();
  core::Result<Ended> send_and_read(const core::http::Request& request);
  void run_tool(CompletedCall&& call);
  // The call read and made ready, or nothing when the turn was stopped first.
  std::optional<PreparedCall> prepare(CompletedCall&& call);
  // True once the answer passed one of its bounds; then the text of the error.
  bool past_bound() const {
    // too_long_ is set by text(), or by the body handler when the parser's buffer passes twice the
    // answer bound; the parser tracks input overflow itself.
    return too_long_ || (parser_ && parser_->input_overflow() != InputOverflow::None);
  }
  std::string bound_error() const {
    if (too_long_) return answer_too_long(limits_.max_answer_bytes);
    return input_too_long(parser_->input_overflow(), limits_);
  }
  // Sleeps unless the turn is stopped first.
  void pause(milliseconds how_long) {
    // Sleeps in steps of at most 10 ms, so a stop cuts the wait short within about that time.
    auto until = Clock::now() + how_long;
    while (!stopped() && Clock::now() < until) std::this_thread::sleep_for(std::min<Clock::duration>(milliseconds(10), until - Clock::now()));
  }

  TurnSetup& turn_;
  shell::Shell& shell_;
  TurnLimits limits_;
  Clock::time_point start_;
  TurnText text_;
  int iteration_ = 0;
  StreamScratchPtr scratch_ = make_stream_scratch();  // kept across the turn's requests
  std::unique_ptr<StreamParser> parser_;
  std::vector<ToolCall> executed_;
  bool too_long_ = false;  // the answer passed its bound
  size_t turn_input_bytes_ = 0;  // tool input of the turn's earlier responses
};

void AgentLoop::log_opening() {
  if (!chat_debug_enabled()) return;
  const auto& messages = turn_.messages;
  log(fmt::format("[chat] API request to: {}, model: {}, msgs: {}", turn_.config.base_url, turn_.config.model,
                  messages.size()));
  std::vector<std::string> preview;
  for (const auto& m : messages) {
    auto content = m.find("content");
    // Content that is not a string, such as a block array, shows as length 0 in the preview.
    size_t len = content != m.end() && content->is_string() ? content->get_ref<const std::string&>().size() : 0;
    preview.push_back(fmt::format("{}:{}", role_of(m), len));
  }
  std::string list;
  for (const auto& p : preview) list += (list.empty() ? "" : ", ") + core::quote(p);
  log(fmt::format("[chat] Messages preview: [{}]", list));
  log(fmt::format("[system_prompt] len={} chars\n{}", turn_.system_prompt.size(), turn_.system_prompt));
  for (size_t i = 0; i < messages.size(); ++i) {
    const auto& m = messages[i];
    auto content = m.find("content");
    std::string role = role_of(m);
    if (content != m.end() && content->is_string() && !content->get_ref<const std::string&>().empty()) {
      const auto& text = content->get_ref<const std::string&>();
      log(fmt::format("[api_msg][{}] role={}, content_len={}\n{}", i, role, text.size(), cut_for_log(text, 2000)));
    } else if (content != m.end() && content->is_array()) {
      std::string types;
      for (const auto& b : *content) {
        auto t = b.is_object() ? b.find("type") : b.end();
        std::string type = b.is_object() && t != b.end() && t->is_string() ? t->get<std::string>() : "?";
        types += (types.empty() ? "" : ", ") + core::quote(type);
      }
      log(fmt::format("[api_msg][{}] role={}, content_types=[{}], blocks={}", i, role, types, content->size()));
      for (size_t j = 0; j < content->size(); ++j) {
        const auto& b = (*content)[j];
        std::string type = b.is_object() && b.contains("type") && b["type"].is_string() ? b["type"].get<std::string>() : "?";
        if (type == "tool_result") {
          std::string body = b.contains("content") && b["content"].is_string() ? b["content"].get<std::string>() : "";
          std::string use_id = b.contains("tool_use_id") && b["tool_use_id"].is_string() ? b["tool_use_id"].get<std::string>() : "";
          log(fmt::format("[api_msg][{}][{}] tool_result: tool_use_id={}, content_len={}", i, j, use_id, body.size()));
          // Tool results over 500 characters are cut for the log.
          if (body.size() > 500)
            log(fmt::format("[api_msg][{}][{}] tool_result content (truncated): {}...", i, j, cut_for_log(body, 500)));
          else
            log(fmt::format("[api_msg][{}][{}] tool_result content: {}", i, j, body));
        } else if (type == "tool_use") {
          std::string id = b.contains("id") && b["id"].is_string() ? b["id"].get<std::string>() : "";
          std::string name = b.contains("name") && b["name"].is_string() ? b["name"].get<std::string>() : "";
          log(fmt::format("[api_msg][{}][{}] tool_use: id={}, name={}", i, j, id, name));
        } else {
          log(fmt::format("[api_msg][{}][{}] type={}", i, j, type));
        }
      }
    } else {
      log(fmt::format("[api_msg][{}] role={}, raw={}", i, role, cut_for_log(core::to_compact(m), 500)));
    }
  }
  flush_chat_debug_log();
}

core::Result<core::http::Request> AgentLoop::build_request() {
  const ApiConfig& c = turn_.config;
  core::http::Request request;
  request.method = "POST";
  request.url = fmt::format("{}/v1/messages", c.base_url);
  request.headers = {{"anthropic-version", "2023-06-01"}, {"content-type", "application/json"}};
  // The public host takes the key in x-api-key; any other base URL gets it as a Bearer token.
  if (c.base_url.find(kPublicAnthropicHost) != std::string::npos)
    request.headers.emplace_back("x-api-key", c.api_key);
  else
    request.headers.emplace_back("Authorization", "Bearer " + c.api_key);
  // The billing headers go out only when the config has them, and each request gets a fresh
  // request id.
  if (c.has_billing()) {
    request.headers.emplace_back("X-Plotwick-User-Id", *c.user_id);
    request.headers.emplace_back("X-Plotwick-Module", *c.module);
    request.headers.emplace_back("X-Plotwick-Request-Id", core::new_uuid_v4());
    request.headers.emplace_back("X-Plotwick-Operation-Id", *c.operation_id);
  }
  // A value that could end the header line early is never sent.
  for (const auto& [name, value] : request.headers) {
    if (has_control_chars(value)) return core::fail(fmt::format("请求头 {} 含有控制字符，未发送请求", name));
  }
  core::json body = core::json::object();
  body["model"] = c.model;
  body["max_tokens"] = 8192;
  body["stream"] = true;
  body["messages"] = turn_.messages;
  body["tools"] = build_tool_definitions();
  bool has_system_message = false;
  // The top-level system field is sent only when no message already has the system role, so the
  // prompt is never given twice.
  for (const auto& m : turn_.messages) has_system_message = has_system_message || role_of(m) == "system";
  if (!has_system_message) body["system"] = turn_.system_prompt;
  request.body = core::to_compact(body);
  turn_.state->client.apply(request);
  return request;
}

core::Result<AgentLoop::Ended> AgentLoop::send_and_read(const core::http::Request& request) {
  // Each attempt starts with no parser. Only a failure before any response head is retried, up to
  // send_attempts tries, with the pause growing by retry_pause per attempt: with a 1 s pause, the
  // waits are 1 s, then 2 s.
  for (int attempt = 1;; ++attempt) {
    long status = 0;
    bool head_seen = false;
    bool success = false;
    std::string error_body;
    parser_.reset();

    core::http::Handlers handlers;
    handlers.on_head = [&](const core::http::ResponseHead& head) {
      head_seen = true;
      status = head.status;
      success = status >= 200 && status <= 299;
      if (success) {
        log(fmt::format("[chat] API response status: {}", status_with_reason(status)));
        // The budget left for this request is what earlier responses in the turn have not used.
        // The min keeps the subtraction from wrapping: a 10 MB bound with 12 MB used gives 0, not
        // a huge size_t.
        InputBounds bounds{limits_.max_call_input_bytes, limits_.max_reply_input_bytes,
                           limits_.max_turn_input_bytes - std::min(turn_input_bytes_, limits_.max_turn_input_bytes)};
        // A parser exists only for a 2xx reply; any other reply is collected into error_body
        // instead.
        parser_ = std::make_unique<StreamParser>(*this, text_, iteration_, limits_.silence, scratch_.get(), bounds);
      }
      return true;
    };
    handlers.on_body = [&](std::string_view piece) {
      if (!success) {
        if (error_body.size() < kErrorBodyLimit) error_body.append(piece.substr(0, kErrorBodyLimit - error_body.size()));
        return true;
      }
      auto now = Clock::now();
      // Returning false ends the transfer. Before each piece is parsed, the total turn time and
      // the silence since the last content are both checked.
      if (now - start_ > limits_.turn) {
        log(fmt::format("[chat] Overall timeout in inner loop: {}s, forcing exit", whole_seconds(now - start_)));
        flush_chat_debug_log();
        return false;
      }
      if (now - parser_->last_content() > limits_.silence) {
        log(fmt::format("[chat] No-content timeout: {}s since last text/tool event, {} chunks, {} events",
                        whole_seconds(now - parser_->last_content()), parser_->chunks(), parser_->events()));
        flush_chat_debug_log();
        return false;
      }
      parser_->feed(piece);
      // The answer's text, its tool inputs and an event that never ends are bounded: past a
      // bound the turn ends with an error instead of growing without end.
      if (parser_->buffered_bytes() > 2 * limits_.max_answer_bytes) too_long_ = true;
      if (past_bound()) return false;
      return !stopped();
    };
    // Before a 2xx head there is no parser, so only a stop can end the exchange from here.
    handlers.on_tick = [&] {
      if (stopped()) return false;
      if (!parser_) return true;
      auto now = Clock::now();
      if (now - start_ > limits_.turn) {
        log(fmt::format("[chat] Overall timeout in inner loop: {}s, forcing exit", whole_seconds(now - start_)));
        flush_chat_debug_log();
        return false;
      }
      if (now >= parser_->deadline()) {
        log(fmt::format("[chat] Stream content timeout ({}s since last real content) after {} chunks, {} events, buffer={}bytes",
                        whole_seconds(now - parser_->last_content()), parser_->chunks(), parser_->events(),
                        parser_->buffered_bytes()));
        flush_chat_debug_log();
        return false;
      }
      return true;
    };

    auto outcome = core::http::perform(request, handlers);
    // A bound error is checked first, ahead of a stop, because the handlers themselves cut the
    // exchange short for it.
    if (past_bound()) {
      std::string text = bound_error();
      log(fmt::format("[chat] API error: {}", text));
      flush_chat_debug_log();
      return core::fail(text);
    }
    // A stop that cut the exchange short ends the turn without an error, even when no answer
    // (or only part of an error reply) had arrived.
    if (stopped() && (!outcome || outcome->stopped)) return Ended::Stopped;
    // A redirect elsewhere is the service's answer: asking again would meet it again.
    if (outcome && outcome->refused_redirect) {
      std::string text = core::http::refused_redirect_text(*outcome->refused_redirect);
      log(fmt::format("[chat] API error: {}", text));
      flush_chat_debug_log();
      return core::fail(text);
    }
    if (!outcome) {
      // No outcome and no head means the request itself failed; this is the only case that is
      // retried.
      if (!head_seen) {
        if (stopped()) return Ended::Stopped;
        if (attempt < limits_.send_attempts) {
          log(fmt::format("[chat] API request attempt {} failed: {}, retrying...", attempt, outcome.error()));
          pause(limits_.retry_pause * attempt);
          if (stopped()) return Ended::Stopped;
          continue;
        }
        std::string text = fmt::format("API 请求失败（重试3次）: {}", outcome.error());
        log(fmt::format("[chat] API error: {}", text));
        flush_chat_debug_log();
        return core::fail(text);
      }
      if (!success) {
        error_body.clear();  // a body that cannot be read counts as empty
      } else if (Clock::now() - parser_->last_content() > limits_.silence) {
        log(fmt::format("[chat] No-content timeout: {}s since last text/tool event, {} chunks, {} events",
                        whole_seconds(Clock::now() - parser_->last_content()), parser_->chunks(), parser_->events()));
        flush_chat_debug_log();
      } else {
        return core::fail(fmt::format("Stream error: {}", outcome.error()));
      }
    }
    if (!success) {
      log(fmt::format("[chat] API error body: {}", error_body));
      std::string text = fmt::format("API 错误 {}: {}", status_with_reason(status), error_body);
      log(fmt::format("[chat] API error: {}", text));
      flush_chat_debug_log();
      return core::fail(text);
    }
    // A stream that ended by itself is logged as exhausted.
    if (outcome && !outcome->stopped) {
      log(fmt::format("[chat] Stream exhausted after {} chunks, {} events", parser_->chunks(), parser_->events()));
      flush_chat_debug_log();
    }
    if (stopped()) return Ended::Stopped;
    // finish may still pass a bound, so the bounds are checked again after it.
    parser_->finish();
    if (past_bound()) return core::fail(bound_error());
    return stopped() ? Ended::Stopped : Ended::Normally;
  }
}

std::optional<PreparedCall> AgentLoop::prepare(CompletedCall&& call) {
  if (call.input.size() <= kInlineInputBytes) return prepare_call(std::move(call));
  // A large input is read on a thread of the state, so that a stop is heard while it is read
  // (a million keys take seconds): given up on, the work ends on its own and frees what it built.
  auto promise = std::make_shared<std::promise<PreparedCall>>();
  auto future = promise->get_future();
  turn_.state->spawn([promise, call = std::move(call)]() mutable {
    try {
      promise->set_value(prepare_call(std::move(call)));
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  // Polled every 10 ms. On a stop the call is left to the state thread, which still holds the
  // promise and the call and frees them when it ends.
  while (future.wait_for(milliseconds(10)) != std::future_status::ready) {
    if (stopped()) return std::nullopt;
  }
  return future.get();
}

void AgentLoop::run_tool(CompletedCall&& call) {
  // A call that completes after a stop is not run, nor one stopped while it was read.
  if (stopped()) return;
  // Read before call is moved into prepare; it only switches on the extra [tool_exec] log lines.
  const bool from_stop = call.from_stop;
  std::optional<PreparedCall> prepared = prepare(std::move(call));
  if (!prepared || stopped()) return;
  ToolCall record = std::move(prepared->record);
  emit_chat_stream(shell_, prepared->payload);
  prepared->payload = std::string();
  if (from_stop) log(fmt::format("[tool_exec] calling execute_tool: {}", record.name));

  // The tool runs on a thread of the state, so that the loop can give up on it.
  struct Shared {
    std::promise<core::Result<std::string>> result;
    std::stop_source stop;
  };
  auto shared = std::make_shared<Shared>();
  auto future = shared->result.get_future();
  ToolInvocation invocation{&shell_,        turn_.state->client,
                            record.name,    std::move(prepared->tool_input),
                            turn_.book_id,  shared->stop.get_token()};
  // Only tools that may change the outline get the turn's change record, so undo data is gathered
  // just for them.
  std::shared_ptr<TurnChanges> changes = tool_may_change_outline(record.name) ? turn_.changes : nullptr;
  turn_.state->spawn([shared, invocation = std::move(invocation), executor = turn_.executor, changes]() mutable {
    // Starts as a failure, so a missing executor yields an error result instead of no result.
    core::Result<std::string> r = core::fail(std::string("工具执行器不可用"));
    // What the tool changes in the outline is recorded for undo, even after the loop gave up on it.
    std::optional<TurnChanges::Watch> watch;
    if (changes) watch = changes->begin();
    try {
      if (executor) r = executor(invocation);
    } catch (const std::exception& e) {
      r = core::fail(std::string(e.what()));
    } catch (...) {
      r = core::fail(std::string("unknown error"));
    }
    if (watch) changes->end(*watch);
    // The promise is fulfilled on every path, exceptions included, so the loop's future becomes
    // ready if the loop is still waiting on it.
    shared->result.set_value(std::move(r));
  });

  // Polls every 10 ms until a result, a stop or the tool deadline. On a stop or a timeout the tool
  // is asked to stop through its token, and the loop moves on without waiting for the thread.
  auto deadline = Clock::now() + limits_.tool;
  std::string output;
  for (;;) {
    if (future.wait_for(milliseconds(10)) == std::future_status::ready) {
      auto r = future.get();
      output = r ? std::move(*r) : "Error: " + r.error();
      break;
    }
    if (stopped()) {
      shared->stop.request_stop();
      output = "Error: 已停止生成";
      break;
    }
    if (Clock::now() >= deadline) {
      shared->stop.request_stop();
      output = fmt::format("Error: 工具执行超时（120秒）: {}", record.name);
      if (from_stop) log(fmt::format("[tool_exec] TIMEOUT after 120s for: {}", record.name));
      break;
    }
  }
  if (from_stop) {
    log(fmt::format("[tool_exec] execute_tool returned for: {}", record.name));
    log(fmt::format("[tool_exec] output len={} for: {}", output.size(), record.name));
  }
  // A result is emitted for every call that was run, stopped and timed-out ones included, so each
  // tool call shown has its result.
  emit_chat_stream(shell_, tool_result_payload(record.id, output));
  record.output = std::move(output);
  executed_.push_back(std::move(record));
}

// Each round sends the whole message list. A reply's tool calls are appended as one assistant
// tool_use message and one user tool_result message, and then the loop asks again. A text-only
// reply is nudged in early rounds; any other reply ends the turn.
core::Result<TurnResult> AgentLoop::run() {
  log_opening();
  start_ = Clock::now();
  for (;;) {
    auto elapsed = Clock::now() - start_;
    if (elapsed > limits_.turn) {
      log(fmt::format("[chat] Overall timeout: {}s, forcing exit", whole_seconds(elapsed)));
      flush_chat_debug_log();
      break;
    }
    if (stopped()) {
      log("[chat] Stop requested, ending turn");
      break;
    }
    // Checked before the count goes up: with max_requests 5, a sixth round fails with an error
    // instead of ending quietly.
    if (iteration_ >= limits_.max_requests) return core::fail("工具调用次数过多，已停止");
    ++iteration_;
    log(fmt::format("[chat] === Loop iteration #{}, msgs={} ===", iteration_, turn_.messages.size()));

    auto request = build_request();
    if (!request) {
      log(fmt::format("[chat] API error: {}", request.error()));
      flush_chat_debug_log();
      return core::fail(request.error());
    }
    // Cleared before each request, so only the calls run for this reply are sent back.
    executed_.clear();
    auto ended = send_and_read(*request);
    if (!ended) return core::fail(ended.error());
    if (past_bound()) return core::fail(bound_error());  // text of the stream's end
    // Only input the parser actually handed to the loop counts against the turn's budget for later
    // requests.
    if (parser_) turn_input_bytes_ += parser_->handed_input_bytes();
    std::string iteration_text = parser_ ? std::string(parser_->iteration_text()) : std::string();

    if (!executed_.empty()) {
      core::json blocks = core::json::array();
      if (!iteration_text.empty()) blocks.push_back({{"type", "text"}, {"text", iteration_text}});
      core::json results = core::json::array();
      // Moved, not copied: an input may hold hundreds of thousands of keys.
      for (auto& call : executed_) {
        blocks.push_back({{"type", "tool_use"}, {"id", call.id}, {"name", call.name}, {"input", std::move(call.input)}});
        results.push_back({{"type", "tool_result"}, {"tool_use_id", call.id}, {"content", std::move(*call.output)}});
      }
      turn_.messages.push_back({{"role", "assistant"}, {"content", std::move(blocks)}});
      log(fmt::format("[chat] Added assistant message with {} tool_use blocks, text_len={}", executed_.size(),
                      iteration_text.size()));
      executed_.clear();
      turn_.messages.push_back({{"role", "user"}, {"content", std::move(results)}});
      // A stopped turn still records the tools that ran before it ends, so every tool_use in the
      // messages has its matching tool_result.
      if (*ended == Ended::Stopped) break;
      continue;
    }
    if (*ended == Ended::Stopped) break;
    // Example: with nudge_rounds 2, text-only replies in rounds 1 and 2 get the nudge, and one in
    // round 3 ends the turn.
    if (!iteration_text.empty() && iteration_ <= limits_.nudge_rounds) {
      log(fmt::format("[chat] Text-only response (round {}), prompting continuation", iteration_));
      flush_chat_debug_log();
      turn_.messages.push_back({{"role", "assistant"}, {"content", iteration_text}});
      turn_.messages.push_back({{"role", "user"}, {"content", kNudge}});
      continue;
    }
    break;
  }
  log(fmt::format("[chat] Streaming done. has_text={}, accumulated_text_len={}", text_.has_text,
                  text_.accumulated.size()));
  flush_chat_debug_log();
  // The accumulated text spans every round of the turn, not only the last.
  return TurnResult{std::move(text_.accumulated), std::move(turn_.messages)};
}

}  // namespace

core::Result<TurnResult> process_stream(TurnSetup& turn) {
  AgentLoop loop(turn);
  return loop.run();
}

// Whatever process_stream does, the front end gets at least one message_end at the end.
void run_chat_stream_task(TurnSetup turn) {
  // No line carries the token, even when the service echoes it back, in this turn or later.
  remember_log_secret(turn.config.api_key);
  if (auto password = address_password(turn.config.base_url)) remember_log_secret(*password);
  // Starts as a failure with empty text; an exception from the loop becomes its error.
  core::Result<TurnResult> result = core::fail(std::string());
  try {
    result = process_stream(turn);
  } catch (const std::exception& e) {
    result = core::fail(std::string(e.what()));
  }
  ChatState& state = *turn.state;
  shell::Shell& shell = *turn.shell;
  const bool stop_requested = turn.stop && turn.stop->requested.load();

  // The chat is free and the answer stored before the front end hears of the end, so that a
  // message sent on `message_end` is taken.
  bool owns_chat = false;
  std::vector<core::json> replaced;  // let go of after the end is told: it may be large
  {
    // Both mutexes are taken in the same order, api_messages first and then conversation.
    std::lock_guard api_lock(state.api_messages_mutex);
    std::lock_guard lock(state.conversation_mutex);
    auto& conv = state.conversation;
    // A turn whose generation no longer matches has been replaced by a newer message. It still
    // writes its text into its own history entry, but it leaves the busy flag, the stop channel
    // and the API messages alone.
    owns_chat = conv.generation == turn.generation;
    if (!result) {
      chat_debug_log(fmt::format("[chat] process_stream ERROR: {}", result.error()));
      flush_chat_debug_log();
    } else {
      for (auto& entry : conv.history) {
        if (entry.id != turn.assistant_entry_id) continue;
        if (!result->text.empty()) entry.content = result->text;
        break;
      }
      // api_epoch keeps a list that was reset while the turn ran from being overwritten. The old
      // list is swapped out here and freed only after the events, outside the locks.
      if (owns_chat && state.api_epoch == turn.api_epoch)
        replaced = std::exchange(state.api_messages, std::move(result->messages));
    }
    // A newer message owns the busy flag and the stop channel now.
    if (owns_chat) {
      conv.is_generating = false;
      conv.cancel_sender.reset();
    }
  }
  // A stopped turn ends with one more `message_end` before its usual ones.
  if (stop_requested) emit_chat_stream(shell, message_end_payload());
  if (!result) emit_chat_stream(shell, error_payload(result.error()));
  emit_chat_stream(shell, message_end_payload());
  if (!result) return;
  size_t history_size = 0;
  {
    std::lock_guard lock(state.conversation_mutex);
    // The history size is read under the lock again because it may have grown since the first
    // block released it.
    history_size = state.conversation.history.size();
  }
  chat_debug_log(fmt::format("[chat] Session now has {} messages", history_size));
}

}  // namespace assistant
