#include "store/word_count_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "core/file_identity.h"
#include "core/files.h"
#include "core/parallel_for.h"
#include "core/word_count.h"
#include "store/book_files.h"
#include "store/paths.h"

namespace store {

namespace {

using Identity = core::FileIdentity;

struct Counted {
  Identity identity;
  int64_t words = 0;
};

// Keyed by the file itself (device and inode), not its name: a count is a fact about the
// bytes, and a renamed or linked file keeps it.
struct FileKey {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileKey&) const = default;
};

struct FileKeyHash {
  size_t operator()(const FileKey& k) const {
    return std::hash<uint64_t>()(static_cast<uint64_t>(k.inode) * 0x9E3779B97F4A7C15ULL ^
                                 static_cast<uint64_t>(k.device));
  }
};

FileKey key_of(const Identity& id) { return FileKey{id.device, id.inode}; }

// Process-wide like the book locks: counts are facts about files, whoever asks.
struct Cache {
  std::mutex mutex;
  std::unordered_map<FileKey, Counted, FileKeyHash> counts;
  std::unordered_set<std::string> stored_read;  // books whose stored counts were taken in
};

Cache& cache() {
  static Cache c;
  return c;
}

// Far more than any library's chapters; past it the cache starts over.
constexpr size_t kMaxEntries = 500'000;
// Changes closer to now than this may share a time stamp with a change still to come.
constexpr int64_t kSettleNs = 2'000'000'000;

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The identity of a regular file that has been left alone long enough to be remembered. With
// a folder descriptor the name is looked up in that folder.
std::optional<Identity> settled_identity(int dir_fd, const char* name) {
  struct stat st{};
  if (::fstatat(dir_fd, name, &st, 0) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  Identity id = core::identity_of(st);
  int64_t now = now_ns();
  if (now - id.modified_ns < kSettleNs || now - id.changed_ns < kSettleNs) return std::nullopt;
  return id;
}

std::optional<int64_t> remembered(const Identity& identity) {
  std::lock_guard lock(cache().mutex);
  auto it = cache().counts.find(key_of(identity));
  if (it == cache().counts.end() || !(it->second.identity == identity)) return std::nullopt;
  return it->second.words;
}

// Counts by reading (the errors are read_chapter_file's) and remembers the count when the file
// stayed the same while it was read. `name` is looked up in `dir_fd`.
core::Result<int64_t> count_and_remember(std::string_view book_id, std::string_view volume_id,
                                         std::string_view chapter_id, int dir_fd, const char* name,
                                         const std::optional<Identity>& before) {
  auto text = read_chapter_file(book_id, volume_id, chapter_id);
  if (!text) return core::fail(text.error());
  int64_t words = core::count_words(*text);
  if (before && settled_identity(dir_fd, name) == before) {
    std::lock_guard lock(cache().mutex);
    if (cache().counts.size() >= kMaxEntries) cache().counts.clear();
    cache().counts.insert_or_assign(key_of(*before), Counted{*before, words});
  }
  return words;
}


// The counts of a book's files outlive the process in a small file of the book folder, so the
// first totals after a start need not read every chapter again. Each line is one file's
// identity and count; an entry is used only while the file keeps that identity, so a stale or
// damaged file can cost a recount but never give a wrong count.
constexpr std::string_view kStoredHeader = "tandrel-word-counts 1";
// Fewer newly counted files than this are not worth rewriting the file for.
constexpr size_t kStoreAfter = 16;

fs::path stored_counts_path(std::string_view book_id) { return book_dir(book_id) / ".word-counts"; }

// One line: device, inode, size, modification and change times (ns) and the count.
std::optional<Counted> parse_counted(std::string_view line) {
  const char* p = line.data();
  const char* end = line.data() + line.size();
  auto field = [&](auto& value) {
    while (p < end && *p == ' ') ++p;
    auto [next, ec] = std::from_chars(p, end, value);
    p = next;
    return ec == std::errc();
  };
  uint64_t device = 0, inode = 0;
  int64_t size = 0, modified = 0, changed = 0, words = 0;
  if (!field(device) || !field(inode) || !field(size) || !field(modified) || !field(changed) || !field(words) ||
      p != end || words < 0)
    return std::nullopt;
  return Counted{Identity{static_cast<dev_t>(device), static_cast<ino_t>(inode), static_cast<off_t>(size), modified, changed},
                 words};
}

// Takes a book's stored counts in, once per process; what memory already knows wins.
void read_stored_counts(std::string_view book_id) {
  {
    std::lock_guard lock(cache().mutex);
    if (!cache().stored_read.insert(std::string(book_id)).second) return;
  }
  auto text = core::read_file_bytes(stored_counts_path(book_id));
  if (!text || !std::string_view(*text).starts_with(kStoredHeader)) return;
  std::vector<Counted> read;
  std::string_view rest = std::string_view(*text).substr(kStoredHeader.size());
  while (!rest.empty()) {
    size_t eol = rest.find('\n');
    std::string_view line = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
    if (auto counted = parse_counted(line)) read.push_back(*counted);
  }
  std::lock_guard lock(cache().mutex);
  for (const auto& counted : read) {
    if (cache().counts.size() >= kMaxEntries) break;
    cache().counts.try_emplace(key_of(counted.identity), counted);
  }
}

void store_counts(std::string_view book_id, const std::vector<Counted>& counted) {
  std::string text(kStoredHeader);
  text += '\n';
  for (const auto& c : counted) {
    const Identity& id = c.identity;
    text += fmt::format("{} {} {} {} {} {}\n", static_cast<uint64_t>(id.device), static_cast<uint64_t>(id.inode),
                        static_cast<int64_t>(id.size), id.modified_ns, id.changed_ns, c.words);
  }
  (void)core::write_file_atomic(stored_counts_path(book_id), text, core::Flush::kCached);
}

bool plain_parts(std::string_view book_id, std::string_view volume_id, std::string_view chapter_id) {
  return core::is_plain_component(book_id) && core::is_plain_component(volume_id) &&
         core::is_plain_component(chapter_id);
}

}  // namespace

core::Result<int64_t> chapter_file_word_count(std::string_view book_id, std::string_view volume_id,
                                              std::string_view chapter_id) {
  if (!plain_parts(book_id, volume_id, chapter_id)) {
    auto text = read_chapter_file(book_id, volume_id, chapter_id);
    if (!text) return core::fail(text.error());
    return core::count_words(*text);
  }
  std::string path = chapter_file_path(book_id, volume_id, chapter_id).string();
  auto before = settled_identity(AT_FDCWD, path.c_str());
  if (before) {
    if (auto words = remembered(*before)) return *words;
  }
  return count_and_remember(book_id, volume_id, chapter_id, AT_FDCWD, path.c_str(), before);
}

core::Result<int64_t> count_book_words(std::string_view book_id, const std::vector<CatalogVolume>& volumes,
                                       const std::optional<WrittenChapter>& written) {
  const bool plain_book = core::is_plain_component(book_id);
  if (plain_book) read_stored_counts(book_id);
  const fs::path volumes_dir = book_dir(book_id) / "volumes";
  struct Item {
    size_t volume;
    const CatalogChapter* chapter;
    std::optional<Identity> before;
    std::optional<int64_t> words;
  };
  std::vector<int> dir_fds(volumes.size(), -1);
  std::vector<Item> items;
  for (size_t v = 0; v < volumes.size(); ++v) {
    const auto& volume = volumes[v];
    if (plain_book && core::is_plain_component(volume.id))
      dir_fds[v] = ::open((volumes_dir / fs::path(volume.id)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const auto& chapter : volume.chapters) {
      const bool given = written && written->volume_id == volume.id && written->chapter_id == chapter.id;
      items.push_back(Item{v, &chapter, std::nullopt, given ? std::optional<int64_t>(written->words) : std::nullopt});
    }
  }
  auto file_name = [](const CatalogChapter& chapter) { return chapter.id + ".md"; };
  // The identities first, side by side: one stat per file is most of the work.
  core::parallel_for(items.size(), [&](size_t i) {
    Item& item = items[i];
    int fd = dir_fds[item.volume];
    if (fd < 0 || item.words || !core::is_plain_component(item.chapter->id)) return;
    item.before = settled_identity(fd, file_name(*item.chapter).c_str());
  });
  {
    std::lock_guard lock(cache().mutex);
    for (auto& item : items) {
      if (!item.before) continue;
      auto it = cache().counts.find(key_of(*item.before));
      if (it != cache().counts.end() && it->second.identity == *item.before) item.words = it->second.words;
    }
  }
  // Then the files to read, side by side as well (a book whose counts are all unknown is read
  // whole); taken in list order, so that the first one that fails is the one named.
  std::vector<size_t> to_read;
  for (size_t i = 0; i < items.size(); ++i) {
    if (!items[i].words) to_read.push_back(i);
  }
  std::vector<core::Result<int64_t>> read(to_read.size(), 0);
  core::parallel_for(to_read.size(), [&](size_t k) {
    const Item& item = items[to_read[k]];
    read[k] = count_and_remember(book_id, volumes[item.volume].id, item.chapter->id, dir_fds[item.volume],
                                 file_name(*item.chapter).c_str(), item.before);
  });
  int64_t total = 0;
  size_t newly_counted = 0;
  core::Result<int64_t> outcome = 0;
  for (size_t i = 0, k = 0; i < items.size(); ++i) {
    Item& item = items[i];
    if (!item.words) {
      const auto& words = read[k++];
      if (!words) {
        outcome = core::fail(words.error());
        break;
      }
      item.words = *words;
      if (item.before) ++newly_counted;
    }
    total += *item.words;
  }
  for (int fd : dir_fds) {
    if (fd >= 0) ::close(fd);
  }
  if (!outcome) return outcome;
  if (plain_book && newly_counted > 0 && newly_counted >= std::min(kStoreAfter, items.size())) {
    // What memory holds: only counts of files that stayed the same while they were read.
    std::vector<Counted> settled;
    {
      std::lock_guard lock(cache().mutex);
      for (const auto& item : items) {
        if (!item.before) continue;
        auto it = cache().counts.find(key_of(*item.before));
        if (it != cache().counts.end() && it->second.identity == *item.before) settled.push_back(it->second);
      }
    }
    store_counts(book_id, settled);
  }
  return total;
}

}  // namespace store
