#include "planning/outline_format.h"

#include <fmt/format.h>

#include <vector>

#include "core/files.h"
#include "core/jnode.h"
#include "planning/outline_text.h"

namespace planning {

namespace {

// Unsigned 64-bit decimal with at most one leading "+", with the integer reader's texts.
core::Result<uint64_t> parse_u64(std::string_view s) {
  if (s.empty()) return core::fail("cannot parse integer from empty string");
  if (s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return core::fail("invalid digit found in string");
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return core::fail("invalid digit found in string");
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return core::fail("number too large to fit in target type");
    v = v * 10 + d;
  }
  return v;
}

// A key-and-value line: the key before the first colon and the value after it, both trimmed.
bool key_value(std::string_view line, std::string_view& key, std::string_view& value) {
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  key = trim(line.substr(0, colon));
  value = trim(line.substr(colon + 1));
  return true;
}

// A quoted value that the writer broke over several lines (a text with line feeds): gathers
// the following lines until one ends with the closing quote. The writer escapes every colon of
// such lines, so a key line never continues a value: reaching one means the quote was never
// closed (a hand edit), and then only the first line counts and the key lines after it keep
// their own values, even one that happens to end with a double quote.
std::string gather_value(const std::vector<std::string_view>& lines, size_t& i, std::string_view line) {
  size_t colon = line.find(':');
  std::string_view first = trim(line.substr(colon + 1));
  if (first.empty() || first.front() != '"' || is_closed_quote(first)) return std::string(first);
  std::string joined(trim_start(line.substr(colon + 1)));
  for (size_t k = i + 1; k < lines.size() && !is_key_line(lines[k]); ++k) {
    joined += '\n';
    joined += lines[k];
    std::string_view candidate = trim_end(joined);
    if (is_closed_quote(candidate)) {
      i = k;
      return std::string(candidate);
    }
  }
  return std::string(first);
}

// The items of a "[...]" value. Items the writer quoted (JSON text literals: they may hold
// commas, quotes and line feeds) are read whole; others end at the next comma and lose the
// double quotes at either end. Nothing when a quoted item does not read as such.
std::optional<core::json> bracket_items(std::string_view inner) {
  core::json items = core::json::array();
  size_t pos = 0;
  while (true) {
    while (pos < inner.size() && (inner[pos] == ' ' || inner[pos] == '\t')) ++pos;
    if (pos < inner.size() && inner[pos] == '"') {
      size_t end = pos + 1;
      while (end < inner.size() && inner[end] != '"') end += inner[end] == '\\' ? 2 : 1;
      if (end >= inner.size()) return std::nullopt;
      auto node = core::parse_strict(inner.substr(pos, end + 1 - pos));
      if (!node || node->kind != core::JNode::Kind::String) return std::nullopt;
      items.push_back(core::to_json(*node));
      pos = end + 1;
      while (pos < inner.size() && (inner[pos] == ' ' || inner[pos] == '\t')) ++pos;
      if (pos == inner.size()) return items;
      if (inner[pos] != ',') return std::nullopt;
      ++pos;
      continue;
    }
    size_t comma = inner.find(',', pos);
    std::string_view piece = inner.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
    items.push_back(std::string(strip_quotes(trim(piece))));
    if (comma == std::string_view::npos) return items;
    pos = comma + 1;
  }
}

core::json entity_value(std::string_view v) {
  if (v.size() >= 2 && v.front() == '[' && v.back() == ']') {
    std::string_view inner = v.substr(1, v.size() - 2);
    if (trim(inner).empty()) return core::json::array();
    if (auto items = bracket_items(inner)) return std::move(*items);
    core::json items = core::json::array();
    size_t start = 0;
    while (true) {
      size_t comma = inner.find(',', start);
      std::string_view piece = inner.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
      items.push_back(std::string(strip_quotes(trim(piece))));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    return items;
  }
  if (v == "+" || v == "-") return std::string(v);
  if (v == "~" || v == "null") return nullptr;
  if (!v.empty() && ((v.front() >= '0' && v.front() <= '9') || v.front() == '+')) {
    if (auto n = parse_u64(v)) return *n;
  }
  if (v == "true") return true;
  if (v == "false") return false;
  // An object is written as its compact JSON, which always holds double quotes; a text of
  // that shape would have been quoted.
  if (v.size() >= 2 && v.front() == '{' && v.back() == '}' && v.find('"') != std::string_view::npos) {
    if (auto node = core::parse_strict(v); node && node->kind == core::JNode::Kind::Object) return core::to_json(*node);
  }
  return unquote_value(v);
}

}  // namespace

core::Result<std::string> basic_setting_file_name(std::string_view key) {
  if (key == "type") return std::string("type.md");
  if (key == kFictionalKey) return std::string("jiakong.md");
  if (key == "space") return std::string("space.md");
  if (key == "time") return std::string("time.md");
  if (key == "coreGimmick") return std::string("core_gimmick.md");
  if (key == "protagonistInfo") return std::string("protagonist.md");
  if (key == "protagonistGender") return std::string("protagonist_gender.md");
  if (key == "storySetting") return std::string("story_setting.md");
  return core::fail(fmt::format("Unknown basicSettings field {}", key));
}

namespace {

// The title without the characters file names must not hold, trimmed.
std::string cleaned_title(std::string_view title) {
  std::string cleaned;
  for (size_t i = 0; i < title.size(); ++i) {
    char c = title[i];
    if (title.substr(i, 3) == "：") {  // the full-width colon
      i += 2;
      continue;
    }
    switch (c) {
      case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|': case '\0':
        continue;
      default:
        cleaned += c;
    }
  }
  return std::string(trim(cleaned));
}

// At most `limit` bytes of UTF-8 text, never cutting a character.
std::string_view utf8_prefix(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

std::optional<std::string> outline_file_name(uint64_t sort_order, std::string_view title) {
  std::string stem = cleaned_title(title);
  if (stem.empty()) return std::nullopt;
  return fmt::format("{:02}_{}.md", sort_order, stem);
}

core::Result<std::string> volume_file_name(uint64_t sort_order, std::string_view title) {
  if (auto name = outline_file_name(sort_order, title)) return *name;
  return core::fail(fmt::format("Volume title cannot be used as a filename: {}", title));
}

core::Result<std::string> check_volume_title(uint64_t sort_order, std::string_view title) {
  auto name = volume_file_name(sort_order, title);
  if (!name) return name;
  if (auto st = core::check_name_length(*name); !st) return core::fail(st.error());
  return name;
}

std::string held_volume_file_name(uint64_t sort_order, std::string_view title, std::string_view id) {
  // Room for the widest order, the mark and the extension within the file system's name bound.
  const std::string cleaned = cleaned_title(title);
  std::string stem(trim(utf8_prefix(cleaned, 180)));
  if (stem.empty()) stem = "未命名卷";
  // FNV-1a of the id: the same volume keeps its name from save to save.
  uint32_t mark = 2166136261u;
  for (unsigned char c : id) mark = (mark ^ c) * 16777619u;
  return fmt::format("{:02}_{}_{:08x}.md", sort_order, stem, mark);
}

core::Result<std::string> entity_file_name(uint64_t sort_order, std::string_view name) {
  if (auto file = outline_file_name(sort_order, name)) return *file;
  return core::fail(fmt::format("Entity name cannot be used as a filename: {}", name));
}

std::string format_outline_meta(std::string_view updated_at, const std::map<std::string, uint64_t>& volume_ids) {
  std::string out = fmt::format("---\nupdatedAt: {}\nvolumeIds:\n", updated_at);
  for (const auto& [id, sort_order] : volume_ids) {
    // An id that spans lines is written as a JSON text literal, so it stays on its line.
    bool one_line = id.find_first_of("\n\r") == std::string::npos;
    out += fmt::format("  {}: {}\n", one_line ? "\"" + id + "\"" : core::quote(id), sort_order);
  }
  out += "---\n";
  return out;
}

std::string format_volume_file(std::string_view id, std::string_view title, uint64_t sort_order,
                               const core::json& chapters, std::string_view content) {
  // An id that spans lines is quoted like the title, so no line of it can end the front matter.
  bool one_line = id.find_first_of("\n\r") == std::string_view::npos;
  std::string out = fmt::format("---\nid: {}\ntitle: {}\nsortOrder: {}\nchapters: {}\n---\n",
                                one_line ? std::string(id) : quote_value(id), quote_value(title), sort_order,
                                core::to_compact(chapters));
  out += content;
  return out;
}

namespace {

// A text item as it stands between the brackets: unchanged, unless the plain form would not
// read back (a comma, a line feed, quotes, brackets, a backslash, white space at either end,
// or nothing at all); then as a JSON text literal, which stays on its line.
std::string list_item_text(const std::string& text) {
  bool plain = !text.empty() && text.find_first_of(",\n\r\"[]\\") == std::string::npos &&
               trim(text).size() == text.size();
  return plain ? text : core::quote(text);
}

}  // namespace

std::string format_entity_value(const core::json& value) {
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (text.find_first_of(":#\"'\n") == std::string::npos) return text;
    return quote_value(text);
  }
  if (value.is_array()) {
    if (value.empty()) return "[]";
    std::string items;
    for (const auto& item : value) {
      if (!items.empty()) items += ", ";
      items += item.is_string() ? list_item_text(item.get_ref<const std::string&>()) : core::to_compact(item);
    }
    return fmt::format("[{}]", items);
  }
  return core::to_compact(value);  // null, booleans, numbers, objects
}

std::string format_entity_file(const core::json& entity, std::optional<std::string_view> body_field) {
  std::string out = "---\n";
  for (const auto& [key, value] : entity.items()) {
    if (body_field && key == *body_field) continue;
    out += fmt::format("{}: {}\n", key, format_entity_value(value));
  }
  out += "---\n";
  if (body_field) {
    auto it = entity.find(std::string(*body_field));
    if (it != entity.end() && it->is_string()) out += it->get_ref<const std::string&>();
  }
  return out;
}

core::Result<FrontMatter> split_front_matter(std::string_view text, std::string_view missing,
                                             std::string_view unclosed) {
  text = trim_start(text);
  if (!text.starts_with("---")) return core::fail(std::string(missing));
  std::string_view rest = text.substr(3);
  size_t close = rest.find("\n---");
  if (close == std::string_view::npos) return core::fail(std::string(unclosed));
  FrontMatter fm;
  fm.block = std::string(rest.substr(0, close));
  std::string_view body = rest.substr(close + 4);
  // The writer ends the closing line with a line feed; it belongs to that line, not the body.
  if (body.starts_with("\r\n")) body.remove_prefix(2);
  else if (body.starts_with("\n")) body.remove_prefix(1);
  fm.body = std::string(body);
  return fm;
}

core::Result<std::string> parse_outline_meta(std::string_view text) {
  auto fm = split_front_matter(text, "Missing outline meta frontmatter", "Invalid meta format: missing closing ---");
  if (!fm) return core::fail(fm.error());
  std::string updated_at;
  bool in_ids = false;
  for (std::string_view line : split_lines(fm->block)) {
    if (line == "volumeIds:") {
      in_ids = true;
      continue;
    }
    if (in_ids) {
      if (line.starts_with("  ") || line.starts_with("\t") || line.find(':') == std::string_view::npos) continue;
      in_ids = false;
    }
    if (line.starts_with("updatedAt:")) updated_at = std::string(strip_quotes(trim(line.substr(10))));
  }
  return updated_at;
}

core::Result<VolumeFile> parse_volume_file(std::string_view text) {
  auto fm = split_front_matter(text, "Missing volume frontmatter", "Invalid volume format: missing closing ---");
  if (!fm) return core::fail(fm.error());
  std::optional<std::string> id, title, chapters;
  std::optional<uint64_t> sort_order;
  auto lines = split_lines(fm->block);
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view key, value;
    if (!key_value(lines[i], key, value)) continue;
    if (key == "id" || key == "title") {
      std::string read = unquote_value(gather_value(lines, i, lines[i]));
      (key == "id" ? id : title) = std::move(read);
    } else if (key == "sortOrder") {
      auto n = parse_u64(value);
      if (!n) return core::fail(fmt::format("Invalid volume sortOrder: {}", n.error()));
      sort_order = *n;
    } else if (key == "chapters") {
      chapters = std::string(value);
    }
  }
  if (!id || id->empty()) return core::fail("Missing volume id");
  if (!title || title->empty()) return core::fail("Missing volume title");
  if (!sort_order) return core::fail("Missing volume sortOrder");
  if (!chapters) return core::fail("Missing volume chapters");
  return VolumeFile{std::move(*id), std::move(*title), *sort_order, std::move(*chapters), std::move(fm->body)};
}

core::Result<core::json> parse_entity_file(std::string_view text, std::optional<std::string_view> body_field) {
  auto fm = split_front_matter(text, "Missing entity frontmatter", "Invalid entity format: missing closing ---");
  if (!fm) return core::fail(fm.error());
  core::json entity = core::json::object();
  std::optional<std::string> pending_key;
  core::json pending = core::json::array();
  auto end_list = [&] {
    if (!pending_key) return;
    entity[*pending_key] = std::move(pending);
    pending = core::json::array();
    pending_key.reset();
  };
  auto lines = split_lines(fm->block);
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    std::string_view trimmed = trim(line);
    if (pending_key && trimmed.size() > 1 && trimmed.starts_with("- ")) {
      pending.push_back(std::string(trim(strip_quotes(trim(trimmed.substr(2))))));
      continue;
    }
    end_list();
    std::string_view key, value;
    if (!key_value(line, key, value)) continue;
    if (value.empty()) {
      pending_key = std::string(key);
      continue;
    }
    if (value.front() == '"') {
      entity[std::string(key)] = unquote_value(gather_value(lines, i, line));
      continue;
    }
    entity[std::string(key)] = entity_value(value);
  }
  end_list();
  if (body_field) {
    // An empty body still gives the field (as read), so a loaded entity saves back unchanged.
    if (!trim(fm->body).empty() || !entity.contains(std::string(*body_field)))
      entity[std::string(*body_field)] = std::move(fm->body);
  }
  return entity;
}

}  // namespace planning
