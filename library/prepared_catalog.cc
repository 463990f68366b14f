#include "library/prepared_catalog.h"

#include <chrono>

#include "safety/chapter_change_settle.h"

namespace library {

namespace {

// On a thread of its own when one can be had, else when asked for.
template <class F>
auto beside(F&& f) {
  return std::async(std::launch::async | std::launch::deferred, std::forward<F>(f));
}

// Whether the helper ran (or runs) at all: a deferred one that nobody asked for did nothing.
template <class T>
bool started(const std::future<T>& f) {
  return f.valid() && f.wait_for(std::chrono::seconds(0)) != std::future_status::deferred;
}

}  // namespace

PreparedCatalog::PreparedCatalog(std::string book_id, store::SharedCatalog catalog, store::WrittenChapter written)
    : book_id_(std::move(book_id)), catalog_(std::move(catalog)) {
  staged_catalog_ = beside([book = book_id_, catalog = catalog_] { return store::stage_catalog(book, *catalog); });
  staged_totals_ = beside([book = book_id_, catalog = catalog_, written = std::move(written)] {
    return store::stage_book_stats(book, catalog->volumes, written);
  });
}

PreparedCatalog::~PreparedCatalog() {
  if (started(staged_catalog_)) {
    if (auto staged = staged_catalog_.get()) core::discard_file_write(staged->write);
  }
  if (started(staged_totals_)) {
    if (auto staged = staged_totals_.get()) core::discard_file_write(*staged);
  }
}

core::Result<store::SharedCatalog> PreparedCatalog::store(bool noted, bool files_done) {
  auto staged = staged_catalog_.get();
  core::Status stored = staged ? store::place_catalog(book_id_, std::move(*staged), catalog_)
                               : core::Status(core::fail(staged.error()));
  if (!stored && !noted) return core::fail(stored.error());
  const bool as_prepared = stored && files_done;
  if (noted) safety::end_chapter_change(book_id_, as_prepared);
  // Totals that fail to store are compared again at the next open.
  auto totals = staged_totals_.get();
  if (as_prepared && totals) {
    (void)core::place_file_write(*totals);
  } else {
    if (totals) core::discard_file_write(*totals);
    (void)store::refresh_book_stats(book_id_, catalog_->volumes);
  }
  return catalog_;
}

}  // namespace library
