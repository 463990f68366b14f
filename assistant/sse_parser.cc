/*
 * Reads a model service's server-sent event stream chunk by chunk and turns it into text and tool
 * calls for a sink. Chunks are decoded into a padded buffer, split into blocks at blank lines, and
 * each block's event name selects how its JSON data is read. Text is appended to the turn and
 * passed to the sink. A tool call's input gathers in partial_input_ and is handed over on
 * content_block_stop, or at finish when still pending. Once input exceeds a bound the parser halts
 * and ignores everything after. finish also parses the whole body as one JSON value when no event
 * block was found.
 */
#include "assistant/sse_parser.h"

#include <simdjson.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "assistant/debug_log.h"
#include "assistant/text_cuts.h"
#include "core/json_read.h"
#include "core/text_space.h"

namespace assistant {

namespace dom = simdjson::dom;

namespace {

// Received text not yet split into blocks, always followed by the padding the JSON parser
// may read past the end of what it parses, so event data is parsed where it lies.
class PaddedBuffer {
 public:
  const char* data() const { return data_.get(); }
  size_t size() const { return size_; }
  void append(const char* bytes, size_t n) {
    if (n == 0) return;
    // The check includes the padding, so at least SIMDJSON_PADDING allocated bytes always follow
    // the last stored byte; their values are left unset.
    if (size_ + n + simdjson::SIMDJSON_PADDING > capacity_) grow(size_ + n);
    std::memcpy(data_.get() + size_, bytes, n);
    size_ += n;
  }
  void erase_front(size_t n) {
    // The caller keeps n <= size_; the ranges overlap, hence memmove, and the capacity and padding
    // stay as they were.
    std::memmove(data_.get(), data_.get() + n, size_ - n);
    size_ -= n;
  }
  void clear() { size_ = 0; }

 private:
  void grow(size_t need) {
    // At least doubling keeps repeated small appends cheap; from an empty buffer the first grow
    // allocates exactly need plus the padding.
    size_t capacity = std::max(need + simdjson::SIMDJSON_PADDING, capacity_ * 2);
    auto bigger = std::make_unique_for_overwrite<char[]>(capacity);
    if (size_ > 0) std::memcpy(bigger.get(), data_.get(), size_);
    data_ = std::move(bigger);
    capacity_ = capacity;
  }
  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace

// Parser memory, buffer and decoder state reusable across StreamParsers; each constructor clears
// the buffer and resets the decoder but keeps the parser's allocations.
struct StreamScratch {
  dom::parser parser;
  PaddedBuffer buffer;
  Utf8Stream utf8;
};

// Defined here, where StreamScratch is a complete type.
void StreamScratchDeleter::operator()(StreamScratch* s) const { delete s; }

StreamScratchPtr make_stream_scratch() { return StreamScratchPtr(new StreamScratch); }

namespace {


// None when the key is missing, the value is not a string, or `e` is not an object.
std::optional<std::string_view> text_of(dom::element e, std::string_view key) {
  std::string_view out;
  if (e[key].get(out)) return std::nullopt;
  return out;
}

bool is_object(dom::element e) { return e.type() == dom::element_type::OBJECT; }

std::string debug_option(const std::optional<std::string>& v) {
  if (!v) return "None";
  return fmt::format("Some({})", core::quote(*v));
}

}  // namespace

// Text that does not parse yields an empty object; a value that parses is returned whatever its
// JSON type.
core::json parse_tool_input(std::string_view text) {
  auto value = core::parse_json(text);
  if (!value) return core::json::object();
  return std::move(*value);
}

StreamParser::StreamParser(StreamSink& sink, TurnText& turn, int iteration, std::chrono::milliseconds silence,
                           StreamScratch* scratch, InputBounds bounds)
    : sink_(sink),
      turn_(turn),
      iteration_(iteration),
      silence_(silence),
      own_scratch_(scratch ? nullptr : make_stream_scratch()),
      scratch_(scratch ? *scratch : *own_scratch_),
      bounds_(bounds),
      iteration_start_(turn.accumulated.size()) {
  scratch_.buffer.clear();
  scratch_.utf8 = Utf8Stream();
  // Forces settle_deadline to start the silence deadline from construction time.
  content_moved_ = true;
  settle_deadline();
}

StreamParser::~StreamParser() = default;

// The bytes of the block not yet ended, i.e. those after start_.
size_t StreamParser::buffered_bytes() const { return scratch_.buffer.size() - start_; }

void StreamParser::settle_deadline() {
  // The deadline restarts, at now plus silence_, only when content_moved_ was set since the last
  // settle.
  if (!content_moved_) return;
  content_moved_ = false;
  last_content_ = Clock::now();
  deadline_ = last_content_ + silence_;
}

void StreamParser::feed(std::string_view bytes) {
  // After a halt every further chunk is dropped unread.
  if (halted_) return;
  ++chunks_;
  auto& buffer = scratch_.buffer;
  size_t old_size = buffer.size();
  scratch_.utf8.decode(bytes, buffer);
  if (!first_chunk_logged_) {
    first_chunk_logged_ = true;
    if (chat_debug_enabled()) {
      std::string_view piece(buffer.data() + old_size, buffer.size() - old_size);
      // The chunk may end inside a secret: only what it holds whole is shown, redacted.
      std::string shown = LogStream().next(piece);
      chat_debug_log(fmt::format("[chat] First stream chunk ({} bytes): {}", piece.size(), cut_at_boundary(shown, 300)));
    }
  }
  // A blank line ends a block: "\n\n", or "\n\r\n" when lines end in CRLF. The search
  // resumes where the last piece left it.
  size_t blocks = 0;
  std::string_view all(buffer.data(), buffer.size());
  // Scanning resumes where the previous chunk stopped, never before the unfinished block's start.
  size_t from = std::max(scan_, start_);
  auto& found = found_;
  found.clear();
  for (;;) {
    const void* hit = from < all.size() ? std::memchr(all.data() + from, '\n', all.size() - from) : nullptr;
    if (!hit) {
      from = all.size();
      break;
    }
    size_t at = static_cast<const char*>(hit) - all.data();
    size_t sep = 0;
    if (at + 1 < all.size() && all[at + 1] == '\n') {
      sep = 2;
    } else if (at + 2 < all.size() && all[at + 1] == '\r' && all[at + 2] == '\n') {
      sep = 3;
    } else if (at + 2 >= all.size()) {
      from = at;  // the separator may still be arriving
      break;
    }
    if (sep == 0) {
      from = at + 1;
      continue;
    }
    // Blocks are only noted here and handled after the scan, as offsets into the buffer, which
    // stays unmoved until the erase below.
    found.emplace_back(start_, at - start_);
    start_ = at + sep;
    from = start_;
    ++blocks;
  }
  scan_ = std::max(from, start_);
  if (blocks > 0 && iteration_ <= 2 && chat_debug_enabled())
    chat_debug_log(fmt::format("[chat] Received {} SSE events this chunk", blocks));
  for (auto [offset, size] : found) {
    if (halted_) break;
    handle_block(offset, size);
  }
  settle_deadline();
  // Drop what was handled; only the unfinished tail stays.
  if (start_ > 0) {
    buffer.erase_front(start_);
    // The erase shifts the tail to the front, so scan_ moves back by the same amount and start_
    // becomes 0.
    scan_ -= std::min(scan_, start_);
    start_ = 0;
  }
}

void StreamParser::handle_block(size_t offset, size_t size) {
  ++events_;
  std::string_view block(scratch_.buffer.data() + offset, size);
  // A block with no event line is read as "message"; with several event or data lines, the last of
  // each wins.
  std::string_view name = "message";
  std::optional<std::string_view> data;
  while (!block.empty()) {
    size_t nl = block.find('\n');
    std::string_view line = block.substr(0, nl);
    block = nl == std::string_view::npos ? std::string_view() : block.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("event:")) {
      name = core::trim_space_start(line.substr(6));
    } else if (line.starts_with("data:")) {
      data = core::trim_space_start(line.substr(5));
    }
  }
  if (!data) return;
  std::string_view payload = core::trim_space(*data);
  // "[DONE]" marks the end of a stream and is not JSON.
  if (payload.empty() || payload == "[DONE]") return;

  // The buffer keeps padding after its last byte, so the data is parsed in place.
  dom::element root;
  // The payload lies inside the buffer, and whatever follows it, buffer text or padding, is
  // readable for SIMDJSON_PADDING bytes, so parsing without a copy stays within the allocation.
  if (auto err = scratch_.parser.parse(payload.data(), payload.size(), false).get(root)) {
    if (chat_debug_enabled()) chat_debug_log(fmt::format("[chat] JSON parse error: {}", simdjson::error_message(err)));
    return;
  }

  if (name == "content_block_delta") {
    dom::element delta;
    if (root.type() != dom::element_type::OBJECT || root["delta"].get(delta) || !is_object(delta)) return;
    auto type = text_of(delta, "type");
    if (!type) return;
    if (*type == "text_delta") {
      if (auto text = text_of(delta, "text")) handle_text(*text, "[chat] Text delta: ", true);
    } else if (*type == "input_json_delta") {
      // Input pieces are appended and checked against the bounds one by one, so an oversized input
      // halts the parser as it grows.
      if (auto piece = text_of(delta, "partial_json")) {
        partial_input_.append(*piece);
        check_input();
        move_deadline();
      }
    }
  } else if (name == "content_block_start") {
    dom::element block_start;
    if (!is_object(root) || root["content_block"].get(block_start) || !is_object(block_start)) return;
    // Only tool_use blocks start a call; a start without a stop before it has its pending call and
    // input replaced.
    if (text_of(block_start, "type") != std::optional<std::string_view>("tool_use")) return;
    auto id = text_of(block_start, "id");
    auto tool = text_of(block_start, "name");
    pending_id_ = id ? std::optional<std::string>(*id) : std::nullopt;
    pending_name_ = tool ? std::optional<std::string>(*tool) : std::nullopt;
    partial_input_.clear();
    move_deadline();
  } else if (name == "content_block_stop") {
    auto id = std::exchange(pending_id_, std::nullopt);
    // The stop of a text block, or of a call lacking an id or a name, hands nothing over.
    if (!id) return;
    auto tool = std::exchange(pending_name_, std::nullopt);
    if (!tool) return;
    if (chat_debug_enabled())
      chat_debug_log(fmt::format("[tool_call] content_block_stop: name={}, input={}", *tool,
                                 cut_for_log(partial_input_, 100)));
    move_deadline();
    hand_over(std::move(*id), std::move(*tool), true);
  } else if (name == "message_start" || name == "message") {
    dom::element message;
    dom::array content;
    if (!is_object(root) || root["message"].get(message) || !is_object(message) || message["content"].get(content))
      return;
    // Tool calls in a message event are only made pending, each replacing the one before; the last
    // is handed over by a later content_block_stop or by finish.
    for (dom::element item : content) {
      if (!is_object(item) || text_of(item, "type") != std::optional<std::string_view>("tool_use")) continue;
      auto id = text_of(item, "id");
      auto tool = text_of(item, "name");
      if (!id || !tool) continue;
      pending_id_ = std::string(*id);
      pending_name_ = std::string(*tool);
      dom::element input;
      // Kept as text (the tool's copy is read later), written straight from the parsed event.
      partial_input_ = item["input"].get(input) ? std::string("{}") : simdjson::to_string(input);
      check_input();
      if (halted_) return;
    }
  } else if (name == "message_end" || name == "done") {
    return;
  } else if (name == "delta" || name == "chunk") {
    if (!is_object(root)) return;
    if (auto text = text_of(root, "content"); text && !text->empty())
      handle_text(*text, "[chat] OpenAI text delta: ", true);
    dom::element delta;
    dom::array calls;
    // Each call's arguments are taken whole, not gathered across events; several calls in one
    // event overwrite one another as pending.
    if (root["delta"].get(delta) || !is_object(delta) || delta["tool_calls"].get(calls) || calls.size() == 0) return;
    for (dom::element call : calls) {
      dom::element function;
      if (!is_object(call) || call["function"].get(function) || !is_object(function)) continue;
      auto id = text_of(call, "id");
      auto tool = text_of(function, "name");
      if (!id || !tool) continue;
      pending_id_ = std::string(*id);
      pending_name_ = std::string(*tool);
      auto arguments = text_of(function, "arguments");
      partial_input_ = arguments ? std::string(*arguments) : std::string("{}");
      check_input();
      if (halted_) return;
      move_deadline();
    }
  } else {
    // Any other event name contributes only a top-level "text", with no debug line and no deadline
    // move.
    if (!is_object(root)) return;
    if (auto text = text_of(root, "text"); text && !text->empty()) handle_text(*text, nullptr, false);
  }
}

void StreamParser::handle_text(std::string_view text, const char* debug_label, bool moves_deadline) {
  // The turn is updated before the sink sees the text.
  turn_.has_text = true;
  turn_.accumulated.append(text);  // the response's own text is its tail
  if (debug_label && chat_debug_enabled())
    chat_debug_log(fmt::format("{}{}", debug_label, cut_at_boundary(log_text_.next(text), 50)));
  if (moves_deadline) move_deadline();
  sink_.text(text);
}

void StreamParser::check_input() {
  // Worked case with bounds call 100, reply 1000, turn 500: handed 450 and size 80 give 530, which
  // passes call and reply but exceeds turn, so Turn is recorded.
  size_t size = partial_input_.size();
  if (size > bounds_.call) {
    overflow_ = InputOverflow::Call;
  } else if (handed_input_bytes_ + size > bounds_.reply) {
    overflow_ = InputOverflow::Reply;
  } else if (handed_input_bytes_ + size > bounds_.turn) {
    overflow_ = InputOverflow::Turn;
  } else {
    return;
  }
  // Nothing of the response is handled any more, and what came of the input is let go.
  halted_ = true;
  partial_input_ = std::string();
}

void StreamParser::hand_over(std::string id, std::string name, bool from_stop) {
  if (halted_) return;
  settle_deadline();  // the time the tool takes counts against the deadline
  ++calls_handed_;
  // Handed bytes accumulate for the whole parser and are counted against the reply and turn bounds
  // in every later check_input.
  handed_input_bytes_ += partial_input_.size();
  sink_.tool_call(CompletedCall{std::move(id), std::move(name), std::exchange(partial_input_, std::string()), from_stop});
}

void StreamParser::finish() {
  // After a halt even a pending call is not handed over.
  if (halted_) return;
  auto& buffer = scratch_.buffer;
  scratch_.utf8.finish(buffer);
  if (chat_debug_enabled())
    chat_debug_log(fmt::format(
        "[chat] Stream ended. total_events={}, total_tool_calls={}, pending_tool_id={}, buffer_remaining={}bytes",
        events_, calls_handed_, debug_option(pending_id_), buffered_bytes()));
  // No block was found, so the body is read as one non-streamed JSON response.
  if (events_ == 0 && buffered_bytes() > 0) {
    std::string_view rest = std::string_view(buffer.data(), buffer.size()).substr(start_);
    if (chat_debug_enabled())
      chat_debug_log(fmt::format("[chat] No SSE events parsed, trying fallback JSON parse on buffer ({} bytes)",
                                 rest.size()));
    auto parsed = core::parse_json(core::trim_space(rest));
    if (!parsed) {
      if (chat_debug_enabled())
        chat_debug_log(fmt::format("[chat] Fallback JSON parse FAILED, raw: {}", cut_for_log(rest, 200)));
    } else {
      const core::json& value = *parsed;
      if (chat_debug_enabled()) {
        std::string keys = "None";
        if (value.is_object()) {
          std::string list;
          for (const auto& [k, v] : value.items()) list += (list.empty() ? "" : ", ") + core::quote(k);
          keys = "Some([" + list + "])";
        }
        chat_debug_log(fmt::format("[chat] Fallback JSON parse OK, keys: {}", keys));
      }
      if (value.is_object()) {
        auto content = value.find("content");
        if (content != value.end() && content->is_array()) {
          // Each tool_use item replaces the pending call, so only the last one is handed over at
          // the end of finish.
          for (const auto& item : *content) {
            if (!item.is_object()) continue;
            auto type = item.find("type");
            if (type == item.end() || !type->is_string()) continue;
            if (*type == "text") {
              auto text = item.find("text");
              if (text != item.end() && text->is_string()) {
                // Shown, but kept out of the turn's answer text.
                turn_.has_text = true;
                sink_.text(text->get_ref<const std::string&>());
              }
            } else if (*type == "tool_use") {
              auto id = item.find("id");
              auto tool = item.find("name");
              if (id == item.end() || !id->is_string() || tool == item.end() || !tool->is_string()) continue;
              pending_id_ = id->get<std::string>();
              pending_name_ = tool->get<std::string>();
              auto input = item.find("input");
              partial_input_ = input == item.end() ? std::string("{}") : core::to_compact(*input);
              check_input();
              if (halted_) return;
            }
          }
        }
        auto text = value.find("text");
        if (text != value.end() && text->is_string()) {
          turn_.has_text = true;
          sink_.text(text->get_ref<const std::string&>());
        }
      }
    }
  }
  // A call still pending when the stream ends, e.g. one from a message or delta event, is handed
  // over with from_stop false.
  auto id = std::exchange(pending_id_, std::nullopt);
  auto tool = std::exchange(pending_name_, std::nullopt);
  if (id && tool) hand_over(std::move(*id), std::move(*tool), false);
}

}  // namespace assistant
