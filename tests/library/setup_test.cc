// The setup routine: data folders, the database schema and the managed states.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <set>
#include <string>
#include <vector>

#include "app/setup_app.h"
#include "core/files.h"
#include "planning/database.h"
#include "planning/schema.h"
#include "shell/headless/headless_shell.h"
#include "tests/support/temp_home.h"
#include "terminals/running.h"

namespace {

namespace fs = std::filesystem;
using testing_support::HomeTest;
using testing_support::read_file;
using testing_support::write_file;

// A table statement as the schema writes it: a line break, the head, one indented line per
// column or constraint, the closing parenthesis and a line break.
std::string table_text(const std::string& name, const std::vector<std::string>& lines) {
  // table_text("t", {"a", "b"}) gives "\nCREATE TABLE IF NOT EXISTS t (\n    a,\n    b\n)\n":
  // every line but the last gets a comma.
  std::string out = "\nCREATE TABLE IF NOT EXISTS " + name + " (\n";
  for (size_t i = 0; i < lines.size(); ++i) out += "    " + lines[i] + (i + 1 < lines.size() ? ",\n" : "\n");
  return out + ")\n";
}

struct Table {
  std::string name;
  std::vector<std::string> lines;
};

// The expected tables in the order the schema creates them.
const std::vector<Table>& tables() {
  static const std::vector<Table> t = {
      {"books",
       {"id TEXT PRIMARY KEY", "title TEXT NOT NULL", "cover TEXT", "genre TEXT", "description TEXT", "author TEXT",
        "target_words INTEGER", "tags TEXT", "word_count INTEGER DEFAULT 0", "chapter_count INTEGER DEFAULT 0",
        "created_at TEXT NOT NULL", "updated_at TEXT NOT NULL", "status TEXT DEFAULT 'draft'"}},
      {"statistics",
       {"id TEXT PRIMARY KEY", "date TEXT NOT NULL UNIQUE", "word_count INTEGER DEFAULT 0", "duration INTEGER DEFAULT 0",
        "chapters INTEGER DEFAULT 0", "created_at TEXT NOT NULL"}},
      {"outline_nodes",
       {"id TEXT PRIMARY KEY", "book_id TEXT NOT NULL", "parent_id TEXT", "title TEXT NOT NULL", "content TEXT",
        "chapter_id TEXT", "sort_order INTEGER DEFAULT 0", "created_at TEXT NOT NULL", "updated_at TEXT NOT NULL",
        "FOREIGN KEY (book_id) REFERENCES books(id) ON DELETE CASCADE",
        "FOREIGN KEY (parent_id) REFERENCES outline_nodes(id) ON DELETE CASCADE"}},
      {"characters",
       {"id TEXT PRIMARY KEY", "book_id TEXT NOT NULL", "name TEXT NOT NULL", "role TEXT", "age TEXT", "gender TEXT",
        "appearance TEXT", "personality TEXT", "background TEXT", "avatar TEXT", "extra_fields TEXT",
        "created_at TEXT NOT NULL", "updated_at TEXT NOT NULL",
        "FOREIGN KEY (book_id) REFERENCES books(id) ON DELETE CASCADE"}},
      {"goals",
       {"id TEXT PRIMARY KEY", "type TEXT NOT NULL", "target_words INTEGER NOT NULL", "current_words INTEGER DEFAULT 0",
        "start_date TEXT NOT NULL", "end_date TEXT", "created_at TEXT NOT NULL", "updated_at TEXT NOT NULL"}},
  };
  return t;
}

const std::vector<std::string> kIndexes = {
    "CREATE INDEX IF NOT EXISTS idx_outline_book_id ON outline_nodes(book_id);",
    "CREATE INDEX IF NOT EXISTS idx_characters_book_id ON characters(book_id);",
    "CREATE INDEX IF NOT EXISTS idx_statistics_date ON statistics(date);",
};

// Every schema entry that has SQL text, in creation order: name, then the stored text.
std::vector<std::pair<std::string, std::string>> stored_schema(const fs::path& db_path) {
  // Failures are reported with EXPECT, so the helper still returns its list and the comparison
  // that follows fails; the WHERE skips entries with no SQL text, such as the automatic indexes
  // SQLite makes for PRIMARY KEY and UNIQUE.
  std::vector<std::pair<std::string, std::string>> out;
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT name, sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY rowid", -1, &st,
                               nullptr),
            SQLITE_OK);
  while (sqlite3_step(st) == SQLITE_ROW) {
    out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                     reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

// Every path under root, relative to it, as a set so that order does not matter; used to show a
// run created or removed nothing.
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) out.insert(fs::relative(e.path(), root).string());
  return out;
}

class SetupTest : public HomeTest {
 protected:
  core::Status setup() { return app::setup_app(shell_); }
  shell::HeadlessShell shell_;
};

TEST_F(SetupTest, BatchTextsAreTheSchema) {
  std::string first;
  // The tables batch joins the statements with "; ", so each after the first begins "; \nCREATE
  // TABLE".
  for (const auto& t : tables()) first += (first.empty() ? "" : "; ") + table_text(t.name, t.lines);
  EXPECT_EQ(planning::schema_tables_batch(), first);
  // The indexes batch is a newline, each statement on its own line indented by eight spaces, then
  // four trailing spaces.
  std::string second = "\n";
  for (const auto& i : kIndexes) second += "        " + i + "\n";
  EXPECT_EQ(planning::schema_indexes_batch(), second + "    ");
}

TEST_F(SetupTest, CreatesFoldersTablesAndIndexes) {
  ASSERT_TRUE(setup());
  const fs::path root = home_.data_root();
  for (const char* sub : {"books", "cache", "covers", "avatars", "backups/auto", "backups/manual", "exports", "skills/user"})
    EXPECT_TRUE(fs::is_directory(root / sub)) << sub;

  // SQLite keeps each statement from CREATE to its last token, without IF NOT EXISTS.
  std::vector<std::pair<std::string, std::string>> expected;
  for (const auto& t : tables()) {
    std::string text = table_text(t.name, t.lines);
    // From "\nCREATE TABLE IF NOT EXISTS books (\n...\n)\n" the substring from " (" up to, but not
    // including, the final newline is kept after "CREATE TABLE books".
    text = "CREATE TABLE " + t.name + text.substr(text.find(" ("), text.size() - text.find(" (") - 1);
    expected.emplace_back(t.name, text);
  }
  for (const auto& i : kIndexes) {
    // The index name runs from "idx_" up to " ON".
    std::string name = i.substr(i.find("idx_"), i.find(" ON") - i.find("idx_"));
    // 27 is the length of "CREATE INDEX IF NOT EXISTS "; size minus 28 also drops the final
    // semicolon.
    expected.emplace_back(name, "CREATE INDEX " + i.substr(27, i.size() - 28));
  }
  EXPECT_EQ(stored_schema(root / "tandrel.db"), expected);
  EXPECT_EQ(expected[0].second.substr(0, 40), "CREATE TABLE books (\n    id TEXT PRIMARY");
  // Index 5 is the first index, after the five tables.
  EXPECT_EQ(expected[5].second, "CREATE INDEX idx_outline_book_id ON outline_nodes(book_id)");

  // Setup also registers a TerminalRunning state that starts out not running.
  auto running = shell_.states().try_state<terminals::TerminalRunning>();
  ASSERT_TRUE(running);
  EXPECT_FALSE(running->running);
}

TEST_F(SetupTest, SecondSetupChangesNothing) {
  ASSERT_TRUE(setup());
  const fs::path db = home_.data_root() / "tandrel.db";
  auto conn = planning::open_database();
  ASSERT_TRUE(conn) << conn.error();
  // A row written between the runs must survive the second setup unchanged.
  ASSERT_TRUE(conn->exec("INSERT INTO goals VALUES ('g', 'daily', 100, 0, '2024-01-01', NULL, 'c', 'u')"));
  ASSERT_TRUE(conn->close());
  // Snapshots of the database bytes and the file tree; a second setup on a fresh shell must change
  // neither.
  const std::string bytes = read_file(db);
  const auto files = tree(home_.home());
  shell::HeadlessShell second_shell;
  ASSERT_TRUE(app::setup_app(second_shell));
  EXPECT_EQ(read_file(db), bytes);
  EXPECT_EQ(tree(home_.home()), files);
}

// Only the planning data lives in the database: start-up goes on (the planning commands name
// the file) and leaves the file as it is.
TEST_F(SetupTest, DatabaseThatIsNotOneDoesNotStopStartUp) {
  const fs::path db = home_.data_root() / "tandrel.db";
  // 4096 bytes of 'x' are not an SQLite database, yet setup succeeds, registers its states and
  // leaves the file alone.
  write_file(db, std::string(4096, 'x'));
  auto st = setup();
  EXPECT_TRUE(st) << st.error();
  EXPECT_TRUE(shell_.states().try_state<terminals::TerminalRunning>());
  EXPECT_EQ(read_file(db), std::string(4096, 'x'));
}

TEST_F(SetupTest, FileWhereAFolderShouldBe) {
  // A file at the data root fails with EEXIST, and nothing beyond the existing path is created; a
  // file at Documents then fails with ENOTDIR.
  write_file(home_.data_root(), "a file");
  auto st = setup();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), core::errno_text(EEXIST));
  EXPECT_EQ(tree(home_.home()), (std::set<std::string>{"Documents", "Documents/Tandrel"}));

  fs::remove_all(home_.home() / "Documents");
  write_file(home_.home() / "Documents", "a file");
  auto parent = setup();
  ASSERT_FALSE(parent);
  EXPECT_EQ(parent.error(), core::errno_text(ENOTDIR));
  EXPECT_EQ(tree(home_.home()), (std::set<std::string>{"Documents"}));
}

TEST_F(SetupTest, LaterFolderFailureStopsBeforeTheDatabase) {
  // Folders are made in the listed order and the first failure stops setup: backups/manual, made
  // before exports, exists, while skills and the database, which come later, do not.
  write_file(home_.data_root() / "exports", "a file");
  auto st = setup();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), core::errno_text(EEXIST));
  EXPECT_TRUE(fs::is_directory(home_.data_root() / "backups" / "manual"));
  EXPECT_FALSE(fs::exists(home_.data_root() / "skills"));
  EXPECT_FALSE(fs::exists(home_.data_root() / "tandrel.db"));
}

}  // namespace
