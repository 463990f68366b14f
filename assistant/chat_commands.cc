/*
 * Front-end commands of the chat panel, each acting on the shared ChatState the shell holds.
 * chat_send_message claims the conversation under its mutex, records a user entry and an empty
 * assistant entry, builds the API message list and the service settings, and hands a TurnSetup to
 * a background task. chat_stop_generation, chat_undo_last and chat_clear_history act on the same
 * state; the generation counter and api_epoch let a running turn tell that its chat was taken
 * over, cleared or undone. Undo levels are pushed per exchange, tagged with the user entry's id,
 * and chat_undo_last applies only those whose tag matches the exchange it removes.
 */
#include "assistant/chat_commands.h"

#include <fmt/format.h>

#include "assistant/agent_loop.h"
#include "assistant/chat_events.h"
#include "assistant/chat_state.h"
#include "assistant/debug_log.h"
#include "assistant/service_address.h"
#include "assistant/turn_changes.h"
#include "assistant/system_prompt.h"
#include "core/files.h"
#include "core/ids.h"
#include "core/text_space.h"
#include "core/time_stamp.h"
#include "planning/workshop_saves.h"
#include "store/book_files.h"

namespace assistant {

namespace {

std::shared_ptr<ChatState> chat_state(shell::Shell& shell) { return shell.states().state<ChatState>(); }

// The stored word count of the chapter, when the book's catalog lists it.
int64_t chapter_word_count(std::string_view book_id, const std::optional<std::string>& chapter_id) {
  // An unbound book, a missing catalog or a chapter the catalog does not list all give 0.
  if (book_id.empty() || !chapter_id || chapter_id->empty()) return 0;
  auto catalog = store::read_catalog(book_id);
  if (!catalog) return 0;
  for (const auto& volume : catalog->volumes) {
    for (const auto& chapter : volume.chapters) {
      if (chapter.id == *chapter_id) return chapter.word_count;
    }
  }
  return 0;
}

// A setting counts only when it is not blank; the value that passes is used untrimmed.
std::optional<std::string> setting(const std::optional<std::string>& value) {
  if (!value || core::is_blank(*value)) return std::nullopt;
  return value;
}

}  // namespace

core::Status chat_send_message(shell::Shell& shell, SendMessageRequest request) {
  chat_debug_log(fmt::format("[chat] chat_send_message called: msg='{}'", request.message));
  auto state = chat_state(shell);

  auto stop = std::make_shared<StopSignal>();
  uint64_t generation = 0;
  {
    std::lock_guard lock(state->conversation_mutex);
    auto& conv = state->conversation;
    // Checking and setting is_generating under one lock lets one turn run at a time; the new
    // generation number lets later code tell whether a newer message has taken the chat.
    if (conv.is_generating) return core::fail("AI 正在生成中，请等待...");
    conv.is_generating = true;
    conv.cancel_sender = stop;
    generation = ++conv.generation;
  }

  std::string book_title = request.book_title.value_or("未知");
  std::string chapter_title = request.chapter_title.value_or("未知");
  // Only one plain folder name binds a book: anything else would lead outside the books folder.
  std::string bound_book = core::is_plain_component(request.book_id) ? request.book_id : std::string();
  if (!bound_book.empty()) {
    std::lock_guard lock(state->current_book_mutex);
    state->current_book_id = bound_book;
  }
  std::string system_prompt = build_system_prompt(book_title, chapter_title,
                                                  chapter_word_count(bound_book, request.chapter_id), request.book_id);

  // Undo levels, tagged with this exchange (its user entry).
  std::string user_entry_id = core::new_uuid_v4();
  // Stays null for an unbound book, so its undo level holds only the API part.
  std::shared_ptr<TurnChanges> changes;
  if (!bound_book.empty()) {
    // The author's own workshop saves while the turn runs are theirs, not the turn's.
    changes = std::make_shared<TurnChanges>(bound_book, kMaxTurnKeptBytes, WalkLimits{},
                                            shell.states().try_state<planning::WorkshopSaves>());
  }
  std::optional<OutlineUndo> outline_level;
  if (changes) outline_level = OutlineUndo{user_entry_id, bound_book, changes};
  // Both levels carry the user entry's id, which chat_undo_last matches against the exchange it
  // removes.
  state->push_undo(ApiUndo{user_entry_id}, std::move(outline_level));

  std::string assistant_entry_id = core::new_uuid_v4();
  std::string assistant_stamp = core::local_now_rfc3339();
  {
    std::lock_guard lock(state->conversation_mutex);
    auto& history = state->conversation.history;
    history.push_back(ChatMessage{user_entry_id, "user", request.message, core::local_now_rfc3339(), std::nullopt,
                                  std::nullopt});
    // The assistant entry starts empty with no tool calls; when the API list is empty it is left
    // out of the messages built below.
    history.push_back(ChatMessage{assistant_entry_id, "assistant", "", assistant_stamp, std::vector<ToolCall>{},
                                  std::nullopt});
  }
  emit_chat_stream(shell, message_start_payload(request.message));

  std::vector<core::json> messages;
  uint64_t api_epoch = 0;
  {
    std::lock_guard lock(state->api_messages_mutex);
    api_epoch = state->api_epoch;
    // Once the API list exists it already holds earlier exchanges, tool calls included, so only
    // the new user text is added; otherwise the list is rebuilt from the visible history, which
    // already ends with this message.
    if (!state->api_messages.empty()) {
      messages = state->api_messages;
      messages.push_back({{"role", "user"}, {"content", request.message}});
    } else {
      std::lock_guard conv_lock(state->conversation_mutex);
      const auto& history = state->conversation.history;
      size_t count = history.size();
      if (count > 0) {
        const auto& last = history.back();
        // History [user "hi", assistant ""] gives one message, the user's.
        if (last.role == "assistant" && last.content.empty() && (!last.tool_calls || last.tool_calls->empty()))
          --count;
      }
      for (size_t i = 0; i < count; ++i)
        messages.push_back({{"role", history[i].role}, {"content", history[i].content}});
    }
  }

  // Frees the chat only if no newer send has claimed it since; the two history entries and the
  // undo level pushed above stay.
  auto refuse = [&](std::string text) -> core::Status {
    std::lock_guard lock(state->conversation_mutex);
    if (state->conversation.generation == generation) {
      state->conversation.is_generating = false;
      state->conversation.cancel_sender.reset();
    }
    return core::fail(std::move(text));
  };
  auto api_key = setting(request.api_key);
  if (!api_key) return refuse("缺少 NewAPI 用户 token，请重新登录后再试");
  auto base_url = setting(request.base_url);
  if (!base_url) return refuse("缺少 NewAPI 地址，请检查前端配置");
  // Read as the world setting reads it: "{base}/v1/messages" is one path whatever its ending.
  auto base = service_base(*base_url);
  if (!base) return refuse(base.error());
  auto model = setting(request.model);
  if (!model) return refuse("缺少 NewAPI 模型配置");
  ApiConfig config{*api_key, std::move(*base), *model, "newapi-user-token", setting(request.user_id),
                   setting(request.module), setting(request.operation_id)};
  // All three billing values must be present and not blank.
  if (!config.has_billing()) return refuse("缺少 Plotwick 计费头，无法发起书库 AI 请求");

  TurnSetup turn;
  turn.shell = &shell;
  turn.state = state.get();
  turn.messages = std::move(messages);
  turn.system_prompt = std::move(system_prompt);
  turn.config = std::move(config);
  turn.book_id = bound_book;
  turn.stop = stop;
  turn.assistant_entry_id = assistant_entry_id;
  turn.generation = generation;
  turn.api_epoch = api_epoch;
  turn.limits = state->limits();
  turn.executor = state->tool_executor();
  turn.changes = std::move(changes);
  // The task gets its own copy of everything; the api_epoch read above lets it store nothing when
  // the list was cleared or undone meanwhile.
  state->spawn([turn = std::move(turn)]() mutable { run_chat_stream_task(std::move(turn)); });
  return {};
}

std::string chat_get_history(shell::Shell& shell) {
  auto state = chat_state(shell);
  std::vector<ChatMessage> copy;
  {
    std::lock_guard lock(state->conversation_mutex);
    copy = state->conversation.history;
  }
  core::ojson list = core::ojson::array();
  for (const auto& m : copy) list.push_back(to_json(m));
  return core::to_compact(list);
}

void chat_clear_history(shell::Shell& shell) {
  auto state = chat_state(shell);
  {
    std::lock_guard lock(state->conversation_mutex);
    state->conversation.history.clear();
  }
  // Taken in the same order as in chat_undo_last: messages, snapshots, then outline snapshots.
  std::lock_guard api_lock(state->api_messages_mutex);
  std::lock_guard snap_lock(state->api_snapshots_mutex);
  std::lock_guard outline_lock(state->outline_snapshots_mutex);
  state->api_messages.clear();
  ++state->api_epoch;  // a running turn stores nothing into the cleared chat
  state->api_snapshots.clear();
  state->outline_snapshots.clear();
}

void chat_stop_generation(shell::Shell& shell) {
  auto state = chat_state(shell);
  std::lock_guard lock(state->conversation_mutex);
  // Exchanging the sender out means a second stop finds nothing to signal; is_generating drops at
  // once, so a new message can be sent before the old task has finished.
  if (auto sender = std::exchange(state->conversation.cancel_sender, nullptr)) sender->requested.store(true);
  state->conversation.is_generating = false;
}

void chat_set_worldview_content(shell::Shell& shell, std::string content, std::optional<std::string> book_id) {
  auto state = chat_state(shell);
  std::lock_guard lock(state->worldview_mutex);
  state->worldview_content = std::move(content);
  state->worldview_book_id = book_id.value_or("");
}

core::ojson chat_get_config() {
  core::ojson out = core::ojson::object();
  out["api_key"] = "";
  out["base_url"] = "NewAPI";
  out["model"] = "由账号模型档位自动选择";
  out["source"] = "用户级 NewAPI token 运行时获取，不在本地配置中保存";
  return out;
}

// Whatever is passed, local provider settings are refused.
core::Status chat_update_config(std::string, std::string, std::string) {
  return core::fail("书库 AI 已统一使用用户级 NewAPI token，不再支持本地供应商 API Key 配置。");
}

core::Result<bool> chat_undo_last(shell::Shell& shell) {
  auto state = chat_state(shell);
  std::vector<ChatMessage> removed;
  {
    std::lock_guard lock(state->conversation_mutex);
    auto& conv = state->conversation;
    if (conv.is_generating) return core::fail("AI 正在生成中，无法撤销");
    // Takes up to two entries from the end, normally the last answer and its user message; when
    // only one entry is left, only that one goes.
    while (removed.size() < 2 && !conv.history.empty()) {
      removed.push_back(std::move(conv.history.back()));
      conv.history.pop_back();
    }
  }
  // The exchange taken back is the one whose user entry went; its undo levels are the only
  // ones applied.
  std::optional<std::string> exchange;
  for (const auto& m : removed) {
    if (m.role == "user") exchange = m.id;
  }
  std::optional<OutlineUndo> outline;
  {
    std::lock_guard api_lock(state->api_messages_mutex);
    std::lock_guard snap_lock(state->api_snapshots_mutex);
    auto& stack = state->api_snapshots;
    // When the top snapshot belongs to the removed exchange, the list is cut back to its starting
    // length; with no snapshot left, the list is cleared so the next turn rebuilds it from
    // history; a snapshot from another exchange leaves the list as it is.
    if (exchange && !stack.empty() && stack.back().exchange == *exchange) {
      // The turn only appended: its list goes back to the length it started from.
      if (stack.back().length < state->api_messages.size()) state->api_messages.resize(stack.back().length);
      stack.pop_back();
    } else if (stack.empty()) {
      state->api_messages.clear();
    }
    // Bumped in every case, so a turn still running after a stop stores nothing into the undone
    // list.
    ++state->api_epoch;
    std::lock_guard outline_lock(state->outline_snapshots_mutex);
    auto& outlines = state->outline_snapshots;
    if (exchange && !outlines.empty() && outlines.back().exchange == *exchange) {
      outline = std::move(outlines.back());
      outlines.pop_back();
    }
  }
  if (outline && !outline->book_id.empty() && outline->changes) {
    // Only what the turn did and what still holds what it left goes back; the author hears
    // of the rest.
    UndoReport report = outline->changes->undo();
    if (std::string note = undo_kept_note(report); !note.empty()) shell::emit_text_event(shell, "chat-undo-kept", note);
    shell::emit_text_event(shell, "outline-workshop-changed", outline->book_id);
  }
  // True when at least one history entry was removed.
  return !removed.empty();
}

}  // namespace assistant
