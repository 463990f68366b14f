#include "store/catalog_cache.h"

#include <map>
#include <utility>
#include <mutex>
#include <string>

#include "store/book_files.h"

namespace store {

namespace {

struct Parsed {
  std::string text;
  SharedCatalog catalog;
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

void put(const std::filesystem::path& path, std::string text, SharedCatalog catalog) {
  Parsed replaced;
  std::map<std::string, Parsed> cleared;
  {
    std::lock_guard lock(cache().mutex);
    if (cache().catalogs.size() >= kMaxBooks) cleared.swap(cache().catalogs);
    Parsed& slot = cache().catalogs[path.string()];
    replaced = std::exchange(slot, Parsed{std::move(text), std::move(catalog)});
  }
  // A large catalog takes a while to free: not while others wait for the cache.
}

}  // namespace

core::Result<SharedCatalog> parse_catalog_remembered(const std::filesystem::path& path, std::string_view text) {
  {
    std::lock_guard lock(cache().mutex);
    auto it = cache().catalogs.find(path.string());
    if (it != cache().catalogs.end() && it->second.text == text) return it->second.catalog;
  }
  auto parsed = parse_catalog(text);
  if (!parsed) return core::fail(parsed.error());
  auto shared = std::make_shared<const Catalog>(std::move(*parsed));
  put(path, std::string(text), shared);
  return shared;
}

void remember_catalog(const std::filesystem::path& path, std::string text, SharedCatalog catalog) {
  put(path, std::move(text), std::move(catalog));
}

}  // namespace store
