#include "assistant/outline_context.h"

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "assistant/chat_state.h"
#include "assistant/debug_log.h"
#include "assistant/text_cuts.h"
#include "core/files.h"
#include "core/json_write.h"
#include "core/text_space.h"
#include "core/utf8.h"
#include "planning/outline_load.h"
#include "store/book_files.h"

namespace assistant {

namespace fs = std::filesystem;

namespace {

constexpr size_t kVolumeLimit = 200;
constexpr size_t kEventLimit = 300;
constexpr size_t kCardLimit = 300;
constexpr size_t kWorldviewLimit = 1000;

// A non-empty text value of the object, else nothing.
std::optional<std::string> filled_text(const core::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  const auto& text = it->get_ref<const std::string&>();
  if (text.empty()) return std::nullopt;
  return text;
}

// Shortest decimal form without exponent: 12 -> "12", 2.5 -> "2.5".
std::string plain_number(double value) {
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

// The debug form of an optional id: None, or Some("id").
std::string debug_optional(const std::optional<std::string>& id) {
  if (!id) return "None";
  std::string quoted = core::quote(*id);
  return "Some(" + quoted + ")";
}

void append_basic_settings(std::string& out, const core::json& basic) {
  out += "### 基础设定\n";
  if (auto it = basic.find("type"); it != basic.end() && it->is_string()) {
    out += fmt::format("- 故事类型: {}\n", it->get_ref<const std::string&>());
  }
  if (auto it = basic.find("架空"); it != basic.end()) {
    out += fmt::format("- 是否架空: {}\n", it->is_boolean() && it->get<bool>() ? "是" : "否");
  }
  struct Line {
    const char* key;
    const char* format;
  };
  static constexpr Line kLines[] = {
      {"space", "- 空间范围: {}（上限100字）\n"},       {"time", "- 时间范围: {}（上限100字）\n"},
      {"coreGimmick", "- 核心梗概: {}（上限100字）\n"}, {"protagonistInfo", "- 主角信息: {}（上限100字）\n"},
      {"storySetting", "- 故事设定: {}（上限500字）\n"},
  };
  bool any_filled = filled_text(basic, "type").has_value();
  for (const auto& line : kLines) {
    if (auto value = filled_text(basic, line.key)) {
      out += fmt::format(fmt::runtime(line.format), *value);
      any_filled = true;
    }
  }
  if (!any_filled) out += "💡 基础设定大部分字段为空，生成内容时可根据用户提供的信息自由发挥，生成后建议补充基础设定。\n";
  out += "\n";
}

void append_volumes(std::string& out, const core::json& volumes) {
  out += fmt::format("### 正文大纲 - 卷列表 (共 {} 卷)\n", volumes.size());
  size_t position = 0;
  for (const auto& volume : volumes) {
    ++position;
    auto text_of = [&](const char* key) -> std::string {
      auto it = volume.find(key);
      return it != volume.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    std::string content = text_of("content");
    out += fmt::format("\n#### {}. {} (ID: {})\n{}\n", position, text_of("title"), text_of("id"),
                       content.empty() ? std::string("(空)") : truncate_for_context(content, kVolumeLimit));
  }
  out += "\n> 注：生成粗纲事件时不需要参考正文大纲内容；生成正文大纲时才需要参考。\n";
}

void append_plot_events(std::string& out, const core::json& events, const DebugSink& debug) {
  if (events.empty()) {
    out += "\n### 粗纲事件\n暂无粗纲事件（剧情节点）。你可以开始创建新的剧情节点。\n";
    return;
  }
  debug(fmt::format("[ctx] entering plot_events loop, {} events", events.size()));
  out += fmt::format("\n### 粗纲事件 (共 {} 个剧情节点) 【生成新事件时必须参考已有事件，避免重复和冲突】\n\n",
                     events.size());
  size_t position = 0;
  for (const auto& event : events) {
    ++position;
    if (!event.is_object()) {
      out += fmt::format("#### {}. 未命名 (ID: , 时间位置: 0)\n\n", position);
      continue;
    }
    auto name = event.find("eventName");
    auto id = event.find("id");
    auto time = event.find("timePosition");
    out += fmt::format("#### {}. {} (ID: {}, 时间位置: {})\n", position,
                       name != event.end() && name->is_string() ? name->get<std::string>() : std::string("未命名"),
                       id != event.end() && id->is_string() ? id->get<std::string>() : std::string(),
                       time != event.end() && time->is_number() ? plain_number(time->get<double>()) : std::string("0"));
    if (auto v = filled_text(event, "timeDescription")) out += fmt::format("- 时间描述: {}\n", *v);
    if (auto v = filled_text(event, "location")) out += fmt::format("- 地点: {}\n", *v);
    if (auto v = filled_text(event, "characters")) out += fmt::format("- 角色: {}\n", *v);
    if (auto v = filled_text(event, "content")) out += fmt::format("- 内容: {}\n", truncate_for_context(*v, kEventLimit));
    out += "\n";
  }
}

void append_worldview(std::string& out, const std::optional<std::string>& worldview_id,
                      const std::optional<std::string>& title, const std::string& content) {
  if (!worldview_id) {
    if (content.empty()) {
      out += "\n## 世界观\n当前未绑定世界观，生成内容时可自由发挥。\n";
    } else {
      out += "\n## 世界观 【生成任何内容时必须参考】\n";
      out += fmt::format("世界观设定内容:\n{}\n", truncate_for_context(content, kWorldviewLimit));
    }
    return;
  }
  out += fmt::format("\n## 世界观 【生成任何内容时必须参考】\n当前绑定的世界观 ID: {}\n", *worldview_id);
  if (title) out += fmt::format("世界观名称: {}\n", *title);
  if (content.empty()) {
    out += "💡 世界观已绑定但内容为空，生成内容时可自由发挥。\n";
  } else {
    out += fmt::format("世界观设定内容:\n{}\n", truncate_for_context(content, kWorldviewLimit));
  }
}

bool worldview_matches(const InspirationCard& card, const std::optional<std::string>& worldview_id,
                       const std::optional<std::string>& title) {
  if (!card.worldview_id.empty()) {
    if (worldview_id && card.worldview_id == *worldview_id) return true;
  }
  return !card.world.empty() && title && !title->empty() && card.world == *title;
}

void append_cards(std::string& out, const std::vector<const InspirationCard*>& cards, const char* empty_text,
                  const char* heading, bool with_type) {
  if (cards.empty()) {
    out += empty_text;
    return;
  }
  out += fmt::format(fmt::runtime(heading), cards.size());
  for (const auto* card : cards) {
    out += with_type ? fmt::format("### {} ({})\n", card->title, card->type) : fmt::format("### {}\n", card->title);
    if (!card->world.empty()) out += fmt::format("所属世界: {}\n", card->world);
    if (!card->content.empty()) out += fmt::format("{}\n\n", truncate_for_context(card->content, kCardLimit));
  }
}

// The value of "name: " on the first front-matter line that starts so, trimmed; else "".
std::string find_line_value(std::string_view front, std::string_view name) {
  size_t pos = 0;
  while (pos <= front.size()) {
    size_t end = front.find('\n', pos);
    std::string_view line = front.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (line.size() >= name.size() + 2 && line.starts_with(name) && line[name.size()] == ':' &&
        line[name.size() + 1] == ' ') {
      return std::string(core::trim_space(line.substr(name.size() + 2)));
    }
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return {};
}

std::optional<InspirationCard> parse_card(std::string_view text) {
  if (!text.starts_with("---\n")) return std::nullopt;
  size_t close = text.find("\n---\n", 4);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view front = text.substr(4, close - 4);
  InspirationCard card;
  card.id = find_line_value(front, "id");
  if (card.id.empty()) return std::nullopt;
  card.title = find_line_value(front, "title");
  card.type = find_line_value(front, "type");
  card.world = find_line_value(front, "world");
  card.worldview_id = find_line_value(front, "worldviewId");
  card.worldview_title = find_line_value(front, "worldviewTitle");
  card.content = std::string(core::trim_space(text.substr(close + 5)));
  return card;
}

}  // namespace

std::string truncate_for_context(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  size_t kept = 0;
  uint32_t cp;
  while (kept <= limit && kept < text.size()) kept += core::decode_utf8_at(text, kept, cp);
  return fmt::format("{}...(共{}字)", text.substr(0, kept), char_count(text));
}

std::vector<InspirationCard> read_inspiration_cards() {
  std::vector<InspirationCard> cards;
  const char* home = std::getenv("HOME");
  if (!home) return cards;
  std::optional<fs::path> folder;
  for (const char* relative : {"Library/Application Support/com.plotwick.app/inspiration_cards",
                               "Library/Application Support/plotwick/inspiration_cards",
                               ".local/share/plotwick/inspiration_cards"}) {
    fs::path candidate = fs::path(home) / relative;
    std::error_code ec;
    if (fs::exists(candidate, ec)) {
      folder = candidate;
      break;
    }
  }
  if (!folder) return cards;
  auto names = core::list_dir_names(*folder);
  if (!names) return cards;
  for (const auto& name : *names) {
    fs::path path = *folder / name;
    if (path.extension() != ".md") continue;
    auto text = core::read_text_file(path);
    if (!text) continue;
    if (auto card = parse_card(*text)) cards.push_back(std::move(*card));
  }
  return cards;
}

core::Result<std::string> build_outline_context(std::string_view book_id,
                                                const std::function<std::string()>& worldview_content,
                                                const DebugSink& debug) {
  debug("[ctx] outline_get_context START");
  if (book_id.empty()) return core::fail("未指定书籍 ID");
  debug(fmt::format("[ctx] loading outline_workshop for book_id={}", book_id));
  auto workshop = planning::load_outline_workshop(book_id);
  if (!workshop) return core::fail(workshop.error());
  debug("[ctx] load_outline_workshop OK");
  debug("[ctx] loading book meta");
  std::optional<std::string> worldview_id;
  if (auto meta = store::read_book_meta(book_id)) worldview_id = meta->worldview_id;
  std::optional<std::string> title;
  if (auto meta = store::read_book_meta(book_id)) title = meta->title;
  debug("[ctx] book meta OK");
  debug("[ctx] acquiring worldview_content lock");
  std::string content = worldview_content ? worldview_content() : std::string();
  debug("[ctx] worldview_content lock acquired");
  debug("[ctx] worldview lock released, building context");

  debug("[ctx] building context string (step 1: header)");
  std::string out =
      "## 大纲工坊数据\n\n**【上下文使用指南】**\n"
      "- 生成粗纲事件（剧情节点）时：优先参考 **基础设定** + **世界观** + **角色/地图/其他设定卡**，确保事件与整体设定一致。\n"
      "- 生成正文大纲（卷大纲）时：优先参考 **基础设定** + **世界观** + **粗纲事件** + **角色/地图/其他设定卡**，确保大纲内容与已有设定保持一致。\n"
      "- 修改基础设定时：不需要参考正文大纲内容。\n"
      "- **如果相关设定为空**：可以根据用户提供的信息直接生成内容，生成后建议用户补充设定以保持一致性。\n"
      "- **操作前必须先了解已有数据，不要覆盖已有内容。**\n\n---\n\n";
  debug(fmt::format("[ctx] header built ({} bytes), entering match", out.size()));
  if (!*workshop) {
    debug("[ctx] data is None (no outline data)");
    out += "大纲工坊暂无数据，所有字段为空。你可以帮用户创建初始大纲。\n\n";
  } else {
    const core::json& data = **workshop;
    static const core::json kEmptyObject = core::json::object();
    static const core::json kEmptyArray = core::json::array();
    auto member = [&](const char* key, const core::json& fallback) -> const core::json& {
      auto it = data.find(key);
      return it == data.end() ? fallback : *it;
    };
    append_basic_settings(out, member("basicSettings", kEmptyObject));
    debug("[ctx] processing volumes section");
    append_volumes(out, member("volumes", kEmptyArray));
    debug("[ctx] processing editorPrompt");
    if (auto prompt = filled_text(data, "editorPrompt")) out += fmt::format("\n### 编辑提示词\n{}\n", *prompt);
    const core::json& events = member("plotEvents", kEmptyArray);
    debug(fmt::format("[ctx] plot_events from loaded data, {} events", events.size()));
    append_plot_events(out, events, debug);
    debug(fmt::format("[ctx] plot_events context built, context len={}", out.size()));
  }
  debug(fmt::format("[ctx] building worldview section, worldview_id={}, content_len={}", debug_optional(worldview_id),
                    content.size()));
  append_worldview(out, worldview_id, title, content);
  debug("[ctx] worldview section done, about to load inspiration cards");
  debug("[ctx] loading inspiration cards");
  auto cards = read_inspiration_cards();
  debug(fmt::format("[ctx] loaded {} cards", cards.size()));
  std::vector<const InspirationCard*> characters, maps, others;
  for (const auto& card : cards) {
    if (!worldview_matches(card, worldview_id, title)) continue;
    if (card.type == "角色卡") {
      characters.push_back(&card);
    } else if (card.type == "地图卡") {
      maps.push_back(&card);
    } else if (card.type != "世界观卡" && card.type != "体系卡") {
      others.push_back(&card);
    }
  }
  append_cards(out, characters, "\n## 角色设定\n暂无角色设定。\n", "\n## 角色设定 (共 {} 个角色)\n\n", false);
  append_cards(out, maps, "\n## 地图设定\n暂无地图设定。\n", "\n## 地图设定 (共 {} 个地图)\n\n", false);
  append_cards(out, others, "\n## 其他设定\n暂无其他设定。\n", "\n## 其他设定 (共 {} 项)\n\n", true);
  debug(fmt::format("[ctx] returning context ({} bytes)", out.size()));
  return out;
}

core::Result<std::string> outline_get_context(shell::Shell& app, std::string_view book_id) {
  auto state = app.states().state<ChatState>();
  return build_outline_context(
      book_id, [&] { return state ? state->worldview_for(book_id) : std::string(); },
      [](const std::string& line) { chat_debug_log(line); });
}

}  // namespace assistant
