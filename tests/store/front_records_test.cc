// The chapter entries a book's listing writes directly are byte for byte those of the JSON value.
#include <gtest/gtest.h>

#include <string>

#include "core/json_write.h"
#include "store/front_records.h"

namespace {

TEST(FrontRecords, AChapterEntryWrittenDirectlyIsTheCompactValue) {
  store::CatalogChapter full{"c-1", "第一章 \"风\\起\"\n\t\x01", "v1", -3, "draft", "备注\r", 3000, 42,
                             "2024-01-01T00:00:00+00:00", "2024-01-02T00:00:00.5+00:00"};
  store::CatalogChapter bare{"c-2", "", std::nullopt, 0, "", std::nullopt, std::nullopt, 0, "", ""};
  store::CatalogChapter not_utf8{"c-3", "bad \xff\xfe title", std::nullopt, 9, "done\xc3", "\xe4\xb8", -1, 7, "t", "u"};
  const std::string contents[] = {"", "# 标题\n\n正文，\"引号\" 与 \\ 反斜杠。\u2028\x7f\x1f", std::string(70, 'a') + "\n"};
  // Each of the three chapters meets both volume ids and all three contents, so eighteen entries
  // are compared, covering empty strings, absent optionals, escapes, control bytes and a negative
  // number.
  for (const auto* chapter : {&full, &bare, &not_utf8}) {
    for (const auto& volume_id : {std::optional<std::string>(), std::optional<std::string>("default")}) {
      for (const auto& content : contents) {
        // The direct writer appends into an existing buffer, so wrapping its output in brackets
        // lets it be compared with a one-element array rendered compactly.
        std::string direct = "[";
        store::append_chapter_entry(direct, "book\n1", *chapter, volume_id, content);
        direct += "]";
        core::ojson value = core::ojson::array({store::chapter_entry("book\n1", *chapter, volume_id, content)});
        // The chapter id names the failing case.
        EXPECT_EQ(direct, core::to_compact(value)) << chapter->id;
      }
    }
  }
}

}  // namespace
