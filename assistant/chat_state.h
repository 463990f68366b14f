#pragma once
// The one shared state of the assistant, registered by the setup routine.
//
// Six parts, each behind its own lock. Nested locks are always taken in this order:
//   api_messages -> api_snapshots -> outline_snapshots -> current_book_id
// `conversation` may be taken while `api_messages` is held, but no other lock is taken while
// `conversation` is held; `worldview` is never nested. No lock is held across a request to
// the model service or a tool run.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "assistant/chat_records.h"
#include "assistant/http_settings.h"
#include "assistant/tool_executor.h"
#include "assistant/turn_changes.h"
#include "core/json_write.h"

namespace assistant {

// The limits of one turn; tests shorten them.
struct TurnLimits {
  std::chrono::milliseconds turn{std::chrono::seconds(300)};
  int max_requests = 21;
  int nudge_rounds = 14;  // a text-only answer in these first requests gets a nudge
  std::chrono::milliseconds silence{std::chrono::seconds(30)};
  std::chrono::milliseconds tool{std::chrono::seconds(120)};
  int send_attempts = 3;
  std::chrono::milliseconds retry_pause{500};  // times the attempt number
  size_t max_answer_bytes = size_t{8} << 20;  // text of one turn; far above any real answer
  // Tool inputs (bytes of their JSON text): of one call, of one reply, of the whole turn. A
  // reply holds at most 8192 tokens, so these too are far above anything real.
  size_t max_call_input_bytes = size_t{4} << 20;
  size_t max_reply_input_bytes = size_t{8} << 20;
  size_t max_turn_input_bytes = size_t{16} << 20;
};

// The one-shot channel that asks a running turn to stop.
struct StopSignal {
  std::atomic<bool> requested{false};
};

struct ChatConversation {
  std::shared_ptr<StopSignal> cancel_sender;
  std::vector<ChatMessage> history;
  bool is_generating = false;
  // Counts accepted messages: only the turn of the newest one frees the chat when it ends.
  uint64_t generation = 0;
};

// One undo level of the API message list, tagged with its exchange (the user entry's id). A
// turn only appends to the list it started from, so the level keeps that list's length.
struct ApiUndo {
  std::string exchange;
  size_t length = 0;
};

// One undo level of a book's outline folder: what the exchange's turn changed there.
struct OutlineUndo {
  std::string exchange;
  std::string book_id;
  std::shared_ptr<TurnChanges> changes;
};

// Undo keeps this many exchanges, and drops the oldest levels while the bytes they keep of
// earlier outline files pass the bound (the newest level always stays).
struct UndoBounds {
  size_t max_levels = 50;
  uint64_t max_kept_bytes = uint64_t{256} << 20;
};

// Threads the state owns (stream turns, tool runs): joined when the state goes away.
class OwnedThreads {
 public:
  ~OwnedThreads() { join_all(); }
  void spawn(std::function<void()> body);
  void join_all();
  // Waits until no owned thread runs, at most for the given time; true when none runs.
  bool wait_idle(std::chrono::milliseconds limit);

 private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mutex_;
  std::list<Entry> entries_;
};

class ChatState {
 public:
  explicit ChatState(HttpClient client = {}) : client(client) {}
  ~ChatState();
  ChatState(const ChatState&) = delete;
  ChatState& operator=(const ChatState&) = delete;

  const HttpClient client;

  std::mutex conversation_mutex;
  ChatConversation conversation;

  std::mutex current_book_mutex;
  std::string current_book_id;

  std::mutex worldview_mutex;
  std::string worldview_content;
  // The book the world setting was set for: only that book's turns see it. Empty: every book.
  std::string worldview_book_id;

  std::mutex api_messages_mutex;
  std::vector<core::json> api_messages;
  // Bumped by clear and undo (under api_messages): a turn that started before stores nothing.
  uint64_t api_epoch = 0;

  std::mutex api_snapshots_mutex;
  std::vector<ApiUndo> api_snapshots;

  std::mutex outline_snapshots_mutex;
  std::vector<OutlineUndo> outline_snapshots;

  // Pushes one exchange's undo levels (the outline level only with a book), dropping the oldest
  // levels past the bounds. Takes api_messages, api_snapshots and outline_snapshots in order.
  void push_undo(ApiUndo api, std::optional<OutlineUndo> outline);
  UndoBounds undo_bounds() const;
  void set_undo_bounds(const UndoBounds& bounds);

  // A copy of the worldview text.
  std::string worldview() {
    std::lock_guard lock(worldview_mutex);
    return worldview_content;
  }
  // The worldview text as a turn for this book sees it (for the outline context): empty when
  // it was set for another book.
  std::string worldview_for(std::string_view book_id) {
    std::lock_guard lock(worldview_mutex);
    return worldview_book_id.empty() || worldview_book_id == book_id ? worldview_content : std::string();
  }

  TurnLimits limits() const;
  void set_limits(const TurnLimits& limits);
  ToolExecutor tool_executor() const;
  // Replaces the executor of later tool calls (the default is `execute_tool`).
  void set_tool_executor(ToolExecutor executor);

  // Runs a body on a thread the state joins before it goes away.
  void spawn(std::function<void()> body) { threads_.spawn(std::move(body)); }
  // Waits until no turn and no tool runs (a tool given up on counts until it returns).
  bool wait_idle(std::chrono::milliseconds limit) { return threads_.wait_idle(limit); }
  // True once the state is going away: running turns and tools end.
  bool shutting_down() const { return shutting_down_.load(std::memory_order_relaxed); }

 private:
  mutable std::mutex settings_mutex_;
  TurnLimits limits_;
  UndoBounds undo_bounds_;
  ToolExecutor executor_ = &execute_tool;
  std::atomic<bool> shutting_down_{false};
  OwnedThreads threads_;
};

}  // namespace assistant
