#include "assistant/editor_command.h"

#include <array>

#include <fmt/format.h>

#include "assistant/local_api_client.h"
#include "core/json_write.h"
#include "core/text_space.h"
#include "core/utf8.h"

namespace assistant {

namespace {

// Length of the UTF-8 sequence starting at `i` when it is a White_Space character, else 0.
size_t space_length(std::string_view s, size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return core::is_white_space(c) ? 1 : 0;
  size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  if (len == 1 || i + len > s.size()) return 0;
  uint32_t cp = c & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  return core::is_white_space(cp) ? len : 0;
}

core::Result<std::string> find_chapter(const std::string& body, const std::string& chapter_id) {
  auto parsed = parse_reply(body);
  if (!parsed) return core::fail(parsed.error());
  const core::json& reply = *parsed;
  if (reply.is_object()) {
    auto data = reply.find("data");
    if (data != reply.end() && data->is_array()) {
      for (const auto& item : *data) {
        if (!item.is_object()) continue;
        auto id = item.find("id");
        if (id != item.end() && id->is_string() && id->get_ref<const std::string&>() == chapter_id)
          return core::to_pretty(item);
      }
    }
  }
  return core::fail(fmt::format("Chapter {} not found", chapter_id));
}

}  // namespace

std::vector<std::string> split_command_words(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  for (size_t i = 0; i < line.size();) {
    if (size_t n = space_length(line, i)) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
      i += n;
    } else {
      word.push_back(line[i++]);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::optional<std::string> cli_flag_value(const std::vector<std::string>& words, std::string_view flag) {
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i] == flag) return words[i + 1];
  }
  return std::nullopt;
}

core::Result<std::string> run_editor_command(std::string_view line, std::string_view book_id,
                                             const HttpClient& client, std::stop_token stop) {
  auto base = local_api_base_url();
  if (!base) return core::fail(base.error());
  auto all = split_command_words(line);
  if (all.empty()) return core::fail("Empty command");
  const std::string cmd = all.front();
  const std::vector<std::string> args(all.begin() + 1, all.end());

  static constexpr std::array<std::string_view, 8> kCommands = {
      "list-books",     "list-volumes",   "list-chapters",  "get-chapter",
      "create-volume",  "create-chapter", "update-chapter", "delete-chapter"};
  bool known = false;
  for (auto c : kCommands) known = known || c == cmd;
  if (!known) return core::fail(fmt::format("Unknown command: {}", cmd));

  auto flag_book = cli_flag_value(args, "--book-id");
  if (cmd != "list-books" && flag_book && !book_id.empty() && *flag_book != book_id)
    return core::fail(fmt::format("不允许操作其他书籍。当前书籍 ID: {}", book_id));
  auto book = [&]() -> core::Result<std::string> {
    if (flag_book) return *flag_book;
    if (!book_id.empty()) return std::string(book_id);
    return core::fail(fmt::format("{} requires --book-id", cmd));
  };
  auto required = [&](std::string_view flag) -> core::Result<std::string> {
    if (auto v = cli_flag_value(args, flag)) return *v;
    return core::fail(fmt::format("{} requires {}", cmd, flag));
  };

  const std::string& b = *base;
  if (cmd == "list-books") return local_api_get(client, b, "books", stop);
  if (cmd == "list-volumes" || cmd == "list-chapters" || cmd == "get-chapter") {
    auto id = book();
    if (!id) return core::fail(id.error());
    std::string chapter_id;
    if (cmd == "get-chapter") {
      auto c = required("--chapter-id");
      if (!c) return core::fail(c.error());
      chapter_id = *c;
    }
    auto path = fmt::format("{}?bookId={}", cmd == "list-volumes" ? "volumes" : "chapters", encode_url_part(*id));
    auto body = local_api_get(client, b, path, stop);
    if (!body || cmd != "get-chapter") return body;
    return find_chapter(*body, chapter_id);
  }
  if (cmd == "create-volume") {
    auto id = book();
    if (!id) return core::fail(id.error());
    auto title = required("--title");
    if (!title) return core::fail(title.error());
    return local_api_post(client, b, fmt::format("volumes?bookId={}", encode_url_part(*id)),
                          core::json{{"title", *title}}, stop);
  }
  if (cmd == "create-chapter") {
    auto id = book();
    if (!id) return core::fail(id.error());
    auto title = required("--title");
    if (!title) return core::fail(title.error());
    auto volume = required("--volume-id");
    if (!volume) return core::fail(volume.error());
    core::json body = {{"title", *title}, {"volume_id", *volume}};
    if (auto content = cli_flag_value(args, "--content")) body["content"] = *content;
    return local_api_post(client, b, fmt::format("chapters?bookId={}", encode_url_part(*id)), body, stop);
  }
  auto chapter = required("--chapter-id");
  if (!chapter) return core::fail(chapter.error());
  auto path = fmt::format("chapters/{}", encode_url_part(*chapter));
  if (cmd == "update-chapter") {
    core::json body = core::json::object();
    if (auto title = cli_flag_value(args, "--title")) body["title"] = *title;
    if (auto volume = cli_flag_value(args, "--volume-id")) body["volume_id"] = *volume;
    return local_api_put(client, b, path, body, stop);
  }
  return local_api_delete(client, b, path, stop);
}

}  // namespace assistant
