/*
 * Turns the plot-events file's list into Markdown for the model, checking each event as it goes.
 * Every event must be an object with string fields eventName, location, characters, content and id
 * and a numeric timePosition; the first event that fails ends the whole call with a message naming
 * its index and field. Each event becomes a numbered heading, followed by one line for each of its
 * non-empty location, characters and content, with a long content cut by plot_content_preview.
 */
#include "assistant/plot_event_preview.h"

#include <charconv>

#include <fmt/format.h>

namespace assistant {

namespace {

constexpr size_t kPreviewBytes = 300;

// UTF-8 continuation bytes have the form 10xxxxxx, so count_chars counts every other byte, which
// in valid UTF-8 is one per character.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

size_t count_chars(std::string_view text) {
  size_t n = 0;
  for (char c : text) n += is_continuation(c) ? 0 : 1;
  return n;
}

// Shortest decimal form without exponent: 12 -> "12", 2.5 -> "2.5".
std::string plain_number(double value) {
  char buf[400];
  // Fixed format with no precision gives the shortest digits that read back to the same double,
  // e.g. 1e20 gives "100000000000000000000"; 400 bytes hold the largest finite double written so,
  // and fmt's form is used only if this call errs.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return fmt::format("{}", value);
  return std::string(buf, end);
}

const std::string* string_field(const core::json& event, const char* key) {
  auto it = event.find(key);
  if (it == event.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

}  // namespace

std::string plot_content_preview(std::string_view content) {
  if (content.size() <= kPreviewBytes) return std::string(content);
  // Trace: 299 ASCII bytes then "中" (bytes 299 to 301). Byte 300 is a continuation, so start steps
  // back to 299 and end runs on to 302, keeping 302 bytes. Had byte 300 been ASCII, 301 bytes
  // would be kept.
  size_t start = kPreviewBytes;
  while (start > 0 && is_continuation(content[start])) --start;
  size_t end = start + 1;
  while (end < content.size() && is_continuation(content[end])) ++end;
  return fmt::format("{}...(共{}字)", content.substr(0, end), count_chars(content));
}

core::Result<std::string> format_plot_events(const std::vector<core::json>& events) {
  if (events.empty()) return std::string("粗纲事件列表为空，暂无剧情节点。");
  std::string out = "## 粗纲事件列表\n\n";
  for (size_t i = 0; i < events.size(); ++i) {
    const core::json& event = events[i];
    // An event that is not an object is checked as an empty object, so it fails as a missing
    // eventName.
    static const core::json kEmpty = core::json::object();
    const core::json& e = event.is_object() ? event : kEmpty;
    const std::string* name = string_field(e, "eventName");
    // The order of these checks decides which field the message names when several are wrong.
    if (!name) return core::fail(fmt::format("plotEvents[{}].eventName must be a string", i));
    auto time = e.find("timePosition");
    if (time == e.end() || !time->is_number())
      return core::fail(fmt::format("plotEvents[{}].timePosition must be a number", i));
    const std::string* location = string_field(e, "location");
    if (!location) return core::fail(fmt::format("plotEvents[{}].location must be a string", i));
    const std::string* characters = string_field(e, "characters");
    if (!characters) return core::fail(fmt::format("plotEvents[{}].characters must be a string", i));
    const std::string* content = string_field(e, "content");
    if (!content) return core::fail(fmt::format("plotEvents[{}].content must be a string", i));
    const std::string* id = string_field(e, "id");
    if (!id) return core::fail(fmt::format("plotEvents[{}].id must be a string", i));

    // Events are numbered from 1, and the time is written without trailing zeros: 3 gives "3", not
    // "3.000000".
    fmt::format_to(std::back_inserter(out), "### {}. {} (ID: {}, 时间位置: {})\n", i + 1, *name, *id,
                   plain_number(time->get<double>()));
    if (!location->empty()) fmt::format_to(std::back_inserter(out), "- 地点: {}\n", *location);
    if (!characters->empty()) fmt::format_to(std::back_inserter(out), "- 角色: {}\n", *characters);
    if (!content->empty()) fmt::format_to(std::back_inserter(out), "- 内容: {}\n", plot_content_preview(*content));
    out.push_back('\n');
  }
  return out;
}

}  // namespace assistant
