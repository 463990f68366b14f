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
  size_t bytes = 0;  // of the texts in `catalogs`
};

Cache& cache() {
  static Cache c;
  return c;
}

// The books a session works on; past it, or past the byte budget, the cache starts over.
constexpr size_t kMaxBooks = 64;

// A null catalog, or one too large to keep, only drops the path's entry.
void put(const std::filesystem::path& path, std::string text, SharedCatalog catalog) {
  Parsed replaced;
  std::map<std::string, Parsed> cleared;
  {
    std::lock_guard lock(cache().mutex);
    Cache& c = cache();
    auto it = c.catalogs.find(path.string());
    if (it != c.catalogs.end()) {
      c.bytes -= it->second.text.size();
      replaced = std::move(it->second);
      c.catalogs.erase(it);
    }
    if (catalog && catalog_worth_remembering(text.size())) {
      if (c.catalogs.size() >= kMaxBooks || c.bytes + text.size() > kRememberedCatalogBytes) {
        cleared.swap(c.catalogs);
        c.bytes = 0;
      }
      c.bytes += text.size();
      c.catalogs.emplace(path.string(), Parsed{std::move(text), std::move(catalog)});
    }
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
  bool kept = catalog_worth_remembering(text.size());
  put(path, kept ? std::string(text) : std::string(), kept ? shared : nullptr);
  return shared;
}

bool catalog_worth_remembering(size_t text_bytes) { return text_bytes <= kRememberedCatalogBytes / 4; }

size_t remembered_catalog_bytes() {
  std::lock_guard lock(cache().mutex);
  return cache().bytes;
}

void remember_catalog(const std::filesystem::path& path, std::string text, SharedCatalog catalog) {
  put(path, std::move(text), std::move(catalog));
}

}  // namespace store
