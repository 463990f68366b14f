#include "localapi/lookup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "core/files.h"
#include "core/time_stamp.h"
#include "core/word_count.h"
#include "library/book_commands.h"
#include "store/book_files.h"
#include "store/book_lock.h"
#include "store/paths.h"

namespace localapi {

namespace {

// The books (in list_books order) whose readable catalogs hold what `holds` looks for; with
// `first_only`, the search ends at the first.
template <class Holds>
std::vector<std::string> find_books(Holds holds, bool first_only) {
  std::vector<std::string> found;
  auto books = library::list_books();
  if (!books) return found;
  for (const auto& meta : *books) {
    auto catalog = store::read_catalog_shared(meta.id);
    if (!catalog || !holds(**catalog)) continue;
    found.push_back(meta.id);
    if (first_only) break;
  }
  return found;
}

bool plain_ids(std::string_view book_id, std::string_view volume_id, std::string_view chapter_id) {
  return core::is_plain_component(book_id) && core::is_plain_component(volume_id) &&
         core::is_plain_component(chapter_id);
}

}  // namespace

std::optional<std::string> find_book_for_volume(std::string_view volume_id) {
  auto found = find_books(
      [&](const store::Catalog& c) {
        for (const auto& v : c.volumes)
          if (v.id == volume_id) return true;
        return false;
      },
      true);
  if (found.empty()) return std::nullopt;
  return std::move(found.front());
}

std::vector<std::string> books_holding_chapter(std::string_view chapter_id) {
  return find_books(
      [&](const store::Catalog& c) {
        for (const auto& v : c.volumes)
          for (const auto& ch : v.chapters)
            if (ch.id == chapter_id) return true;
        return false;
      },
      false);
}

std::string holding_volume_id(const std::vector<store::CatalogVolume>& volumes, std::string_view chapter_id) {
  for (const auto& v : volumes)
    for (const auto& ch : v.chapters)
      if (ch.id == chapter_id) return v.id;
  return "default";
}

std::string read_chapter_text(std::string_view book_id, std::string_view volume_id, std::string_view chapter_id) {
  if (!plain_ids(book_id, volume_id, chapter_id)) return {};
  auto path = store::chapter_file_path(book_id, volume_id, chapter_id);
  if (!core::path_status_readable(path)) return {};
  auto text = core::read_text_file(path);
  return text ? std::move(*text) : std::string();
}

void refresh_book_meta(std::string_view book_id, const std::vector<store::CatalogVolume>& volumes) {
  store::BookGuard guard = store::lock_book(book_id);
  auto meta = store::read_book_meta(book_id);
  if (!meta) return;
  int64_t words = 0;
  int64_t chapters = 0;
  for (const auto& v : volumes) {
    for (const auto& ch : v.chapters) {
      words += core::count_words(read_chapter_text(book_id, v.id, ch.id));
      ++chapters;
    }
  }
  meta->word_count = words;
  meta->chapter_count = chapters;
  meta->updated_at = core::utc_now_rfc3339();
  (void)store::write_book_meta(book_id, *meta);
}

}  // namespace localapi
