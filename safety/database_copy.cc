#include "safety/database_copy.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "safety/tree_copy.h"

namespace safety {

namespace {

// How long a backup waits for writers of the database before it gives up.
constexpr int kBusyWaitMs = 5000;

struct Connection {
  sqlite3* db = nullptr;
  ~Connection() {
    if (db) sqlite3_close_v2(db);
  }
};

// SQLite's backup of one database into another; 0 or SQLite's result code, message in `error`.
int online_copy(const fs::path& source, const fs::path& target, std::string& error) {
  Connection src;
  Connection dst;
  int rc = sqlite3_open_v2(source.c_str(), &src.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    error = src.db ? sqlite3_errmsg(src.db) : sqlite3_errstr(rc);
    return rc;
  }
  sqlite3_busy_timeout(src.db, kBusyWaitMs);
  rc = sqlite3_open_v2(target.c_str(), &dst.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                       nullptr);
  if (rc != SQLITE_OK) {
    error = dst.db ? sqlite3_errmsg(dst.db) : sqlite3_errstr(rc);
    return rc;
  }
  sqlite3_backup* backup = sqlite3_backup_init(dst.db, "main", src.db, "main");
  if (!backup) {
    error = sqlite3_errmsg(dst.db);
    return sqlite3_errcode(dst.db);
  }
  // All pages in one step: one read transaction, so writers wait only while the pages are read
  // (their own busy wait covers it) and the copy is one state of the database.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyWaitMs);
  do {
    rc = sqlite3_backup_step(backup, -1);
    if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < deadline);
  sqlite3_backup_finish(backup);
  if (rc == SQLITE_DONE) rc = sqlite3_errcode(dst.db);
  if (rc != SQLITE_OK && rc != SQLITE_DONE) {
    error = sqlite3_errstr(rc);
    return rc;
  }
  return 0;
}

}  // namespace

std::vector<std::string> database_files(const std::string& database_name) {
  return {database_name, database_name + "-journal", database_name + "-wal", database_name + "-shm"};
}

core::Status copy_database(const fs::path& source, const fs::path& target) {
  struct stat st{};
  if (::lstat(source.c_str(), &st) != 0) return {};  // no database yet
  if (!S_ISREG(st.st_mode)) return copy_entry(source.parent_path(), source.filename().string(), target.parent_path());
  std::string error;
  int rc = online_copy(source, target, error);
  if (rc == 0) {
    (void)::chmod(target.c_str(), st.st_mode & 07777);
    return {};
  }
  (void)remove_tree(target);
  int primary = rc & 0xff;
  if (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT)
    return copy_entry(source.parent_path(), source.filename().string(), target.parent_path());
  return core::fail(fmt::format("复制失败 {}: {}", path_text(source), error));
}

}  // namespace safety
