/*
 * Works out which book a volume or chapter route acts on, and reads a chapter file's text.
 * item_book first takes a book named in the query, already checked by named_query_book; otherwise
 * it scans every listed book's catalog through books_holding and accepts only a single holder,
 * answering 404 for none and 400 for several. read_chapter_text refuses ids that are not plain
 * path components and yields an empty string for a missing or unreadable file.
 */
#include "localapi/lookup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "core/files.h"
#include "library/book_commands.h"
#include "library/chapter_commands.h"
#include "store/book_files.h"
#include "store/paths.h"
#include "localapi/route_ids.h"

namespace localapi {

namespace {

// The books (in list_books order) whose readable catalogs hold the item.
std::vector<std::string> books_holding(CatalogItem kind, std::string_view id) {
  // Volumes match on their own id; chapters match when any chapter of any volume carries the id,
  // so one lambda serves both kinds.
  auto holds = [&](const store::Catalog& c) {
    for (const auto& v : c.volumes) {
      if (kind == CatalogItem::volume && v.id == id) return true;
      if (kind == CatalogItem::chapter)
        for (const auto& ch : v.chapters)
          if (ch.id == id) return true;
    }
    return false;
  };
  std::vector<std::string> found;
  auto books = library::list_books();
  // A failed book listing yields no holders, which item_book answers as 404.
  if (!books) return found;
  for (const auto& meta : *books) {
    auto catalog = store::read_catalog_shared(meta.id);
    // A book whose catalog cannot be read is skipped rather than failing the whole search.
    if (catalog && holds(**catalog)) found.push_back(meta.id);
  }
  return found;
}

// The volume routes word the refusal as the chapter commands do.
std::string volume_in_several_books(std::string_view volume_id, size_t books) {
  return fmt::format("卷 {} 同时存在于 {} 本书中，请指定所属书籍 (bookId)", volume_id, books);
}

bool plain_ids(std::string_view book_id, std::string_view volume_id, std::string_view chapter_id) {
  return core::is_plain_component(book_id) && core::is_plain_component(volume_id) &&
         core::is_plain_component(chapter_id);
}

}  // namespace

std::expected<std::string, ApiReply> item_book(const ApiRequest& request, CatalogItem kind, std::string_view id) {
  auto named = named_query_book(request);
  if (!named) return std::unexpected(named.error());
  // A book named in the query is returned without scanning any catalog; an invalid name has
  // already come back as 400.
  if (*named) return std::move(**named);
  const bool volume = kind == CatalogItem::volume;
  auto books = books_holding(kind, id);
  if (books.empty()) return std::unexpected(api_error_response(volume ? "Volume not found" : "Chapter not found", 404));
  // For example, a volume id held by two books gives 400 with a message carrying the count 2,
  // never a pick of one of them.
  if (books.size() > 1) {
    return std::unexpected(api_error_response(
        volume ? volume_in_several_books(id, books.size()) : library::chapter_in_several_books(id, books.size()), 400));
  }
  return std::move(books.front());
}

std::string read_chapter_text(std::string_view book_id, std::string_view volume_id, std::string_view chapter_id) {
  // The ids become folder and file names, so a non-plain one reads as empty text, the same as a
  // missing file.
  if (!plain_ids(book_id, volume_id, chapter_id)) return {};
  auto path = store::chapter_file_path(book_id, volume_id, chapter_id);
  if (!core::path_status_readable(path)) return {};
  auto text = core::read_text_file(path);
  // A failed read also gives empty text, so callers cannot tell a missing file from an unreadable
  // one.
  return text ? std::move(*text) : std::string();
}

}  // namespace localapi
