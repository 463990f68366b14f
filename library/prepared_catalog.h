#pragma once
// The catalog of a chapter change and the book's new totals, written out on helper threads
// while the change's own files (its note, the version, the chapter file) are written on the
// caller's, and put in place only after those: a save in a large book then costs the longer of
// the two, not their sum. Nothing a reader sees changes before store().
#include <future>
#include <string>

#include "core/files.h"
#include "core/result.h"
#include "store/book_files.h"
#include "store/catalog_cache.h"

namespace library {

class PreparedCatalog {
 public:
  // Starts staging `catalog` and the totals it gives, `written` being the chapter file the
  // caller is about to write. The caller holds the book lock until this is stored or gone.
  PreparedCatalog(std::string book_id, store::SharedCatalog catalog, store::WrittenChapter written);
  // Waits for the helpers and discards whatever was not put in place.
  ~PreparedCatalog();
  PreparedCatalog(const PreparedCatalog&) = delete;
  PreparedCatalog& operator=(const PreparedCatalog&) = delete;

  // What store_changed_catalog does, with the staged catalog, followed by the book totals
  // (store_changed_catalog's caller's step): the staged ones when the change ended as prepared,
  // else counted again from the stored catalog.
  core::Result<store::SharedCatalog> store(bool noted, bool files_done);

 private:
  std::string book_id_;
  store::SharedCatalog catalog_;
  std::future<core::Result<store::StagedCatalog>> staged_catalog_;
  std::future<core::Result<core::StagedWrite>> staged_totals_;
};

}  // namespace library
