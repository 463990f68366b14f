#pragma once
// A small book for the route tests: bk1 with volumes v1 (ch1 with a file, ch2 without) and
// v2 (ch3, an entry without its own volumeId), written through the store.
#include <string>

#include "store/book_files.h"
#include "store/records.h"

namespace localapi_test {

inline constexpr char kStamp[] = "2024-01-01T00:00:00+00:00";

inline store::CatalogChapter sample_chapter(std::string id, std::string title, std::optional<std::string> volume,
                                            int64_t order, int64_t words) {
  store::CatalogChapter c;
  c.id = std::move(id);
  c.title = std::move(title);
  c.volume_id = std::move(volume);
  c.sort_order = order;
  c.status = "draft";
  c.word_count = words;
  c.created_at = kStamp;
  c.updated_at = kStamp;
  return c;
}

inline store::BookMeta sample_meta(std::string id, std::string updated_at) {
  store::BookMeta m;
  m.id = id;
  m.title = "书" + id;
  m.genre = "玄幻";
  m.tags = std::vector<std::string>{"a"};
  m.word_count = 99;
  m.chapter_count = 9;
  m.created_at = kStamp;
  m.updated_at = std::move(updated_at);
  m.status = "draft";
  return m;
}

inline void write_sample_book() {
  (void)store::write_book_meta("bk1", sample_meta("bk1", kStamp));
  store::Catalog c;
  c.book_id = "bk1";
  store::CatalogVolume v1{"v1", "第一卷", 0, kStamp, {}};
  v1.chapters.push_back(sample_chapter("ch1", "第一章", "v1", 0, 4));
  v1.chapters.push_back(sample_chapter("ch2", "第二章", "v1", 1, 7));
  store::CatalogVolume v2{"v2", "第二卷", 1, kStamp, {}};
  v2.chapters.push_back(sample_chapter("ch3", "第三章", std::nullopt, 0, 2));
  c.volumes = {v1, v2};
  (void)store::write_catalog("bk1", c);
  (void)store::write_chapter_file("bk1", "v1", "ch1", "第一章文");
  (void)store::write_chapter_file("bk1", "v2", "ch3", "**三章**");
}

}  // namespace localapi_test
