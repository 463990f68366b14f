// Commands of the book library: books, volumes, chapters, watching, opening, update download.
#include "ipc/command_table.h"
#include "library/book_commands.h"
#include "library/book_watchers.h"
#include "library/chapter_commands.h"
#include "library/open_commands.h"
#include "library/update_download.h"
#include "library/volume_commands.h"

namespace ipc {

using std::optional;
using std::string;
using std::vector;

// Returns the library's command rows. Each row pairs a command name with a handler and named
// argument readers, listed in the order of the handler's parameters. A handler may take a leading
// Context& (the watching rows) or not (get_chapters), and the table accepts both.
std::vector<CommandRow> library_commands() {
  // Only download_and_open_update is registered with task; every other row here uses sync.
  return {
      sync("get_books", library::get_books),
      sync("sort_books", library::sort_books, arg<string>("sortBy"), arg<optional<string>>("order")),
      sync("search_books", library::search_books, arg<string>("query")),
      sync("create_book", library::create_book, arg<library::CreateBookRequest>("book")),
      sync("update_book", library::update_book, arg<string>("id"), arg<library::UpdateBookRequest>("data")),
      sync("delete_book", library::delete_book, arg<string>("id")),
      sync("upload_cover", library::upload_cover, arg<string>("bookId"), arg<vector<uint8_t>>("bytes")),
      sync("open_book_folder", library::open_book_folder, arg<string>("bookId")),
      sync("get_recent_writing_entry", library::get_recent_writing_entry),
      sync("create_volume", library::create_volume, arg<library::CreateVolumeRequest>("volume")),
      sync("update_volume", library::update_volume, arg<string>("id"), arg<library::UpdateVolumeRequest>("data"),
           arg<optional<string>>("bookId")),
      sync("delete_volume", library::delete_volume, arg<string>("id"), arg<optional<string>>("bookId")),
      sync("reorder_volumes", library::reorder_volumes, arg<string>("bookId"), arg<vector<string>>("ids")),
      sync("get_chapters",
           [](string book_id) -> core::Result<JsonText> {
             // library::get_chapters answers with the chapter list already as text, so this lambda
             // only reshapes its result.
             auto text = library::get_chapters(std::move(book_id));
             // On failure the library's error is passed on unchanged.
             if (!text) return core::fail(text.error());
             // On success the text is wrapped in JsonText, the type this row answers with.
             return JsonText{std::move(*text)};
           },
           arg<string>("bookId")),
      sync("create_chapter", library::create_chapter, arg<library::CreateChapterRequest>("chapter")),
      sync("update_chapter", library::update_chapter, arg<string>("id"), arg<library::UpdateChapterRequest>("data"),
           arg<optional<string>>("bookId")),
      sync("delete_chapter", library::delete_chapter, arg<string>("id"), arg<optional<string>>("bookId")),
      sync("reorder_chapters", library::reorder_chapters, arg<string>("bookId"), arg<vector<string>>("ids")),
      sync("start_watching_book",
           [](Context& ctx, string book_id) { return library::start_watching_book(ctx.shell, std::move(book_id)); },
           arg<string>("bookId")),
      sync("stop_watching_book",
           [](Context& ctx, string book_id) { return library::stop_watching_book(ctx.shell, std::move(book_id)); },
           arg<string>("bookId")),
      sync("open_path", library::open_path, arg<core::PathText>("path")),
      sync("reveal_path", library::reveal_path, arg<core::PathText>("path")),
      sync("open_external_url", library::open_external_url, arg<core::AddressText>("url")),
      task("download_and_open_update", library::download_and_open_update, arg<core::AddressText>("url"),
           arg<optional<string>>("sha256")),
  };
}

}  // namespace ipc
