#include "store/catalog_cache.h"

#include <map>
#include <mutex>
#include <string>

#include "store/book_files.h"

namespace store {

namespace {

struct Parsed {
  std::string text;
  Catalog catalog;
};

// Process-wide like the book locks; guarded by its own mutex.
struct Cache {
  std::mutex mutex;
  std::map<std::string, Parsed> catalogs;
};

Cache& cache() {
  static Cache c;
  return c;
}

// The books a session works on; past it the cache starts over.
constexpr size_t kMaxBooks = 64;

void put(const std::filesystem::path& path, std::string text, Catalog catalog) {
  std::lock_guard lock(cache().mutex);
  if (cache().catalogs.size() >= kMaxBooks) cache().catalogs.clear();
  cache().catalogs.insert_or_assign(path.string(), Parsed{std::move(text), std::move(catalog)});
}

}  // namespace

core::Result<Catalog> parse_catalog_remembered(const std::filesystem::path& path, std::string_view text) {
  {
    std::lock_guard lock(cache().mutex);
    auto it = cache().catalogs.find(path.string());
    if (it != cache().catalogs.end() && it->second.text == text) return it->second.catalog;
  }
  auto parsed = parse_catalog(text);
  if (parsed) put(path, std::string(text), *parsed);
  return parsed;
}

void remember_catalog(const std::filesystem::path& path, std::string text, const Catalog& catalog) {
  put(path, std::move(text), catalog);
}

}  // namespace store
