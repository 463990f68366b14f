/*
 * Runs one line of a small command language against the local book API and keeps it to the current
 * book. The line is split on Unicode White_Space; the first word must be one of eight commands,
 * and the rest are read as "--flag value" pairs. Each command becomes one GET, POST, PUT or DELETE
 * through the local API client. Commands that name a chapter or a target volume first fetch the
 * book's volume list and refuse ids that are not in it. Replies go back as their bodies, except
 * get-chapter, which picks its chapter out of the book's chapter list.
 */
#include "assistant/editor_command.h"

#include <array>
#include <set>

#include <fmt/format.h>

#include "assistant/local_api_client.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "core/text_space.h"
#include "core/utf8.h"

namespace assistant {

namespace {

// Length of the UTF-8 sequence starting at `i` when it is a White_Space character, else 0.
size_t space_length(std::string_view s, size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return core::is_white_space(c) ? 1 : 0;
  // A continuation byte (0x80–0xBF) gives 1, so it is never taken as space.
  size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  // A sequence cut off at the end of the line is not space; its bytes stay in the word.
  if (len == 1 || i + len > s.size()) return 0;
  // The mask keeps the lead byte's payload bits. For U+3000 (E3 80 80): 0xE3 & 0x0F is 3, then
  // 3<<6 is 0xC0, then 0xC0<<6 is 0x3000.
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
        // The first object whose string id matches is returned pretty-printed; items without a
        // string id are skipped.
        if (id != item.end() && id->is_string() && id->get_ref<const std::string&>() == chapter_id)
          return core::to_pretty(item);
      }
    }
  }
  // Also reached when the reply is not an object or has no data array.
  return core::fail(fmt::format("Chapter {} not found", chapter_id));
}

// The ids of one book's volumes and chapters, as the local API lists them.
struct BookIds {
  std::set<std::string> volumes;
  std::set<std::string> chapters;
};

std::optional<std::string> id_of(const core::json& item) {
  if (!item.is_object()) return std::nullopt;
  auto id = item.find("id");
  if (id == item.end() || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

// The book's ids; a reply without a volume list (the API refused) is handed back as the body.
std::expected<BookIds, core::Result<std::string>> book_ids(const HttpClient& client, const std::string& base,
                                                           const std::string& book, std::stop_token stop) {
  auto body = local_api_get(client, base, fmt::format("volumes?bookId={}", encode_url_part(book)), stop);
  // A transport failure comes back as a failing Result.
  if (!body) return std::unexpected(core::Result<std::string>(core::fail(body.error())));
  auto reply = core::parse_json(*body);
  const core::json* data = nullptr;
  if (reply && reply->is_object()) {
    auto it = reply->find("data");
    if (it != reply->end() && it->is_array()) data = &*it;
  }
  // A reply that is not JSON or has no data array is passed back as a successful Result, so the
  // caller returns the API's own reply as the command's output.
  if (!data) return std::unexpected(core::Result<std::string>(std::move(*body)));
  BookIds ids;
  for (const auto& volume : *data) {
    auto vid = id_of(volume);
    // A volume without a string id is skipped together with its chapters.
    if (!vid) continue;
    ids.volumes.insert(*vid);
    auto chapters = volume.find("chapters");
    if (chapters == volume.end() || !chapters->is_array()) continue;
    for (const auto& chapter : *chapters) {
      if (auto cid = id_of(chapter)) ids.chapters.insert(*cid);
    }
  }
  return ids;
}

// "default" names the book's own unassigned volume, which the API makes when it is missing.
bool volume_in_book(const BookIds& ids, const std::string& volume_id) {
  return volume_id == "default" || ids.volumes.contains(volume_id);
}

}  // namespace

std::vector<std::string> split_command_words(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  for (size_t i = 0; i < line.size();) {
    // There is no quoting: "--title A B" gives the words --title, A and B, so the title is A.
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
  // The first occurrence wins. A flag given as the last word counts as absent, and a flag's value
  // may be another flag: "--title --volume-id" gives "--volume-id".
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i] == flag) return words[i + 1];
  }
  return std::nullopt;
}

core::Result<std::string> run_editor_command(std::string_view line, std::string_view book_id,
                                             const HttpClient& client, std::stop_token stop) {
  // Resolved before parsing, so without a base URL even an unknown command fails with that error.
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
  // The match is exact and case-sensitive.
  for (auto c : kCommands) known = known || c == cmd;
  if (!known) return core::fail(fmt::format("Unknown command: {}", cmd));

  auto flag_book = cli_flag_value(args, "--book-id");
  auto other_book = [](std::string_view book) { return core::fail(fmt::format("不允许操作其他书籍。当前书籍 ID: {}", book)); };
  // Only a non-empty current book limits --book-id; list-books names no book and is exempt.
  if (cmd != "list-books" && flag_book && !book_id.empty() && *flag_book != book_id) return other_book(book_id);
  // The flag comes first, then the current book; with neither, the command fails.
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
    // list-chapters and get-chapter both read the same chapters list of the book.
    auto path = fmt::format("{}?bookId={}", cmd == "list-volumes" ? "volumes" : "chapters", encode_url_part(*id));
    auto body = local_api_get(client, b, path, stop);
    // List commands return the body as it is, and any failure is passed on.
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
    auto ids = book_ids(client, b, *id, stop);
    // Either a failure or the API's refusal body, returned as the command's result.
    if (!ids) return ids.error();
    if (!volume_in_book(*ids, *volume)) return other_book(*id);
    core::json body = {{"title", *title}, {"volume_id", *volume}};
    if (auto content = cli_flag_value(args, "--content")) body["content"] = *content;
    return local_api_post(client, b, fmt::format("chapters?bookId={}", encode_url_part(*id)), body, stop);
  }
  // Only update-chapter and delete-chapter reach here, and both need a chapter id before anything
  // else.
  auto chapter = required("--chapter-id");
  if (!chapter) return core::fail(chapter.error());
  auto volume = cmd == "update-chapter" ? cli_flag_value(args, "--volume-id") : std::nullopt;
  auto path = fmt::format("chapters/{}", encode_url_part(*chapter));
  // The chapter, and the volume it moves to, must be the book's own; the request names the
  // book, so the API never looks for the id in another one.
  if (auto id = book()) {
    auto ids = book_ids(client, b, *id, stop);
    if (!ids) return ids.error();
    // A chapter that is not listed under any volume of the book is refused with the other-book
    // message, even if it exists elsewhere.
    if (!ids->chapters.contains(*chapter) || (volume && !volume_in_book(*ids, *volume))) return other_book(*id);
    path += fmt::format("?bookId={}", encode_url_part(*id));
  }
  if (cmd == "update-chapter") {
    // Starts as an empty object, so an update without flags sends {}.
    core::json body = core::json::object();
    if (auto title = cli_flag_value(args, "--title")) body["title"] = *title;
    if (volume) body["volume_id"] = *volume;
    return local_api_put(client, b, path, body, stop);
  }
  // Only delete-chapter remains here.
  return local_api_delete(client, b, path, stop);
}

}  // namespace assistant
