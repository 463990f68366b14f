#pragma once
// A library of `count` books (book.json only) in the current data root, as the local API
// benchmarks list it. False when a file could not be written.
#include <string>
#include <vector>

#include <fmt/format.h>

#include "store/book_files.h"

namespace bench_support {

inline bool write_sample_books(int count) {
  for (int i = 0; i < count; ++i) {
    store::BookMeta m;
    m.id = fmt::format("book-{:03}", i);
    m.title = fmt::format("第{}本书", i);
    m.genre = "玄幻";
    m.description = "一个关于远方的长篇故事";
    m.tags = std::vector<std::string>{"连载", "长篇"};
    m.word_count = 123456 + i;
    m.chapter_count = 120;
    m.created_at = "2024-01-01T00:00:00+00:00";
    m.updated_at = fmt::format("2024-03-{:02}T08:00:00+00:00", 1 + i % 28);
    m.status = "writing";
    if (!store::write_book_meta(m.id, m)) return false;
  }
  return true;
}

}  // namespace bench_support
