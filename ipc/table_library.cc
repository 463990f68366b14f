// Commands of the book library: books, volumes, chapters, watching, opening, update download.
#include "ipc/command_table.h"
#include "library/book_commands.h"

namespace ipc {

using std::optional;
using std::string;
using std::vector;

std::vector<CommandRow> library_commands() {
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
  };
}

}  // namespace ipc
