/*
 * Builds the schema's SQL once and runs it. A helper formats each CREATE TABLE IF NOT EXISTS
 * statement from its column lines, and the two batch functions cache their text in function-local
 * statics. create_schema makes the folder, opens the database, then executes the table batch
 * before the index batch, since the indexes name those tables.
 */
#include "planning/schema.h"

#include <fmt/format.h>

#include <initializer_list>

#include "core/files.h"
#include "planning/database.h"
#include "store/paths.h"

namespace planning {

namespace {

// Each line is indented four spaces and followed by a comma, except the last. Example: table("t",
// {"a", "b"}) gives a line feed, then CREATE TABLE IF NOT EXISTS t (, then "    a," and "    b",
// then ).
std::string table(std::string_view name, std::initializer_list<std::string_view> lines) {
  std::string out = fmt::format("\nCREATE TABLE IF NOT EXISTS {} (\n", name);
  size_t i = 0;
  for (auto line : lines) {
    out += "    ";
    out += line;
    out += ++i < lines.size() ? ",\n" : "\n";
  }
  out += ")\n";
  return out;
}

}  // namespace

const std::string& schema_tables_batch() {
  // Statements are joined by "; " without a final semicolon, so the batch goes through db->exec;
  // Statement::prepare would compile only the first. outline_nodes.parent_id refers to
  // outline_nodes itself, so deleting a node cascades to its children, just as deleting a book
  // cascades to its nodes and characters. SQLite applies these cascades only on connections with
  // foreign keys enabled.
  static const std::string text = fmt::format(
      "{}; {}; {}; {}; {}",
      table("books", {"id TEXT PRIMARY KEY", "title TEXT NOT NULL", "cover TEXT", "genre TEXT", "description TEXT",
                      "author TEXT", "target_words INTEGER", "tags TEXT", "word_count INTEGER DEFAULT 0",
                      "chapter_count INTEGER DEFAULT 0", "created_at TEXT NOT NULL", "updated_at TEXT NOT NULL",
                      "status TEXT DEFAULT 'draft'"}),
      table("statistics", {"id TEXT PRIMARY KEY", "date TEXT NOT NULL UNIQUE", "word_count INTEGER DEFAULT 0",
                           "duration INTEGER DEFAULT 0", "chapters INTEGER DEFAULT 0", "created_at TEXT NOT NULL"}),
      table("outline_nodes",
            {"id TEXT PRIMARY KEY", "book_id TEXT NOT NULL", "parent_id TEXT", "title TEXT NOT NULL", "content TEXT",
             "chapter_id TEXT", "sort_order INTEGER DEFAULT 0", "created_at TEXT NOT NULL", "updated_at TEXT NOT NULL",
             "FOREIGN KEY (book_id) REFERENCES books(id) ON DELETE CASCADE",
             "FOREIGN KEY (parent_id) REFERENCES outline_nodes(id) ON DELETE CASCADE"}),
      table("characters",
            {"id TEXT PRIMARY KEY", "book_id TEXT NOT NULL", "name TEXT NOT NULL", "role TEXT", "age TEXT",
             "gender TEXT", "appearance TEXT", "personality TEXT", "background TEXT", "avatar TEXT",
             "extra_fields TEXT", "created_at TEXT NOT NULL", "updated_at TEXT NOT NULL",
             "FOREIGN KEY (book_id) REFERENCES books(id) ON DELETE CASCADE"}),
      table("goals", {"id TEXT PRIMARY KEY", "type TEXT NOT NULL", "target_words INTEGER NOT NULL",
                      "current_words INTEGER DEFAULT 0", "start_date TEXT NOT NULL", "end_date TEXT",
                      "created_at TEXT NOT NULL", "updated_at TEXT NOT NULL"}));
  return text;
}

const std::string& schema_indexes_batch() {
  static const std::string text =
      "\n"
      "        CREATE INDEX IF NOT EXISTS idx_outline_book_id ON outline_nodes(book_id);\n"
      "        CREATE INDEX IF NOT EXISTS idx_characters_book_id ON characters(book_id);\n"
      "        CREATE INDEX IF NOT EXISTS idx_statistics_date ON statistics(date);\n"
      "    ";
  return text;
}

core::Status create_schema() {
  auto path = store::database_path();
  // SQLite cannot create a file inside a missing folder, so the folder is made first.
  if (auto st = core::create_dir_all_0777(path.parent_path()); !st) return st;
  auto db = open_database();
  if (!db) return core::fail(db.error());
  if (auto st = db->exec(schema_tables_batch()); !st) return st;
  if (auto st = db->exec(schema_indexes_batch()); !st) return st;
  // The close status is returned, so a failure while closing is reported too.
  return db->close();
}

}  // namespace planning
