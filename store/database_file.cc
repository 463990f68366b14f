#include "store/database_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "core/files.h"

namespace store {

namespace {

constexpr std::string_view kDamagedHead = "数据库文件已损坏: ";
constexpr std::string_view kNotADatabase = "file is not a database";
constexpr std::string_view kMalformed = "database disk image is malformed";

// The fixed part of an SQLite file's first page.
constexpr size_t kHeaderBytes = 100;
constexpr char kMagic[] = "SQLite format 3";  // and its NUL: 16 bytes

uint32_t big_endian(const unsigned char* p, size_t bytes) {
  uint32_t v = 0;
  for (size_t i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

// A journal beside the file that SQLite would play back (or a write-ahead log it would read)
// when it opens the database.
bool has_pending_journal(const std::filesystem::path& path) {
  for (const char* suffix : {"-journal", "-wal"}) {
    struct stat st{};
    if (::stat((path.string() + suffix).c_str(), &st) == 0 && st.st_size > 0) return true;
  }
  return false;
}

}  // namespace

std::string database_damaged_text(const std::filesystem::path& path, std::string_view detail) {
  return fmt::format("{}{}（{}）。大纲、角色、统计和目标暂不可用，书籍不受影响；请从备份恢复", kDamagedHead,
                     path.string(), detail);
}

bool is_database_damaged_text(std::string_view text) { return text.starts_with(kDamagedHead); }

core::Status check_database_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  // Missing: SQLite makes a new one. Not to be opened: SQLite's own error names the path.
  if (fd < 0) return {};
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return core::fail(database_damaged_text(path, kNotADatabase));
  }
  if (st.st_size == 0) {
    ::close(fd);
    return {};
  }
  std::array<unsigned char, kHeaderBytes> header{};
  ssize_t got = ::pread(fd, header.data(), header.size(), 0);
  ::close(fd);
  if (got < 0) return {};  // a read error is SQLite's to report
  if (static_cast<size_t>(got) < header.size() || std::memcmp(header.data(), kMagic, sizeof kMagic) != 0)
    return core::fail(database_damaged_text(path, kNotADatabase));
  uint32_t page_size = big_endian(header.data() + 16, 2);
  if (page_size == 1) page_size = 65536;
  if (page_size < 512 || page_size > 65536 || (page_size & (page_size - 1)) != 0)
    return core::fail(database_damaged_text(path, kNotADatabase));
  // The page count in the header holds when it was written with the last change (the two
  // counters agree); a file shorter than that count lost its end.
  uint32_t change_counter = big_endian(header.data() + 24, 4);
  uint32_t pages = big_endian(header.data() + 28, 4);
  uint32_t valid_for = big_endian(header.data() + 92, 4);
  if (pages == 0 || change_counter != valid_for) return {};
  if (static_cast<uint64_t>(st.st_size) >= static_cast<uint64_t>(pages) * page_size) return {};
  if (has_pending_journal(path)) return {};
  return core::fail(database_damaged_text(path, kMalformed));
}

}  // namespace store
