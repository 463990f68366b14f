/*
 * Tests the chapter draft commands: saving a draft, reading it back and clearing it. Drafts live
 * in a drafts folder inside the book, one `.md` file per chapter. The fixture builds one volume
 * and one chapter, and every command takes the book and chapter ids. A missing draft reads as
 * null, and chapters the catalog does not hold are refused without touching disk.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/time_stamp.h"
#include "tests/library/library_fixture.h"

namespace testing_support {
namespace {

using core::json;

class ChapterDraftsTest : public BookTest {
 protected:
  // Member initialisers run when each test's fixture is constructed, so every test starts with one
  // volume holding one chapter.
  std::string volume_ = add_volume("卷");
  std::string chapter_ = add_chapter(volume_, "章", "正文");
  json ids(const std::string& chapter) const { return {{"bookId", book_}, {"chapterId", chapter}}; }
  // Drafts are stored at drafts/<chapter id>.md under the book folder.
  fs::path draft() const { return book_dir() / "drafts" / (chapter_ + ".md"); }
};

TEST_F(ChapterDraftsTest, NoDraftReadsAsNullAndClearingDoesNothing) {
  EXPECT_EQ(h_.call("get_chapter_draft", ids(chapter_)).value(), "null");
  EXPECT_EQ(h_.call("clear_chapter_draft", ids(chapter_)).value(), "null");
  // Neither reading nor clearing a missing draft creates the drafts folder.
  EXPECT_FALSE(fs::exists(book_dir() / "drafts"));
}

TEST_F(ChapterDraftsTest, SaveReadAndClear) {
  json args = ids(chapter_);
  args["content"] = "";
  EXPECT_EQ(h_.call("save_chapter_draft", args).value(), "null");
  // An empty draft is still saved and read back with a word count of 0.
  EXPECT_EQ(h_.ok("get_chapter_draft", ids(chapter_))["wordCount"], 0);

  args["content"] = "## 草稿\n新的想法";
  h_.ok("save_chapter_draft", args);
  auto answer = h_.call("get_chapter_draft", ids(chapter_));
  ASSERT_TRUE(answer) << answer.error();
  struct stat st{};
  ASSERT_EQ(::stat(draft().c_str(), &st), 0);
  // The expected updatedAt is the draft file's own mtime, in RFC 3339.
  auto mtime = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  // The word count is 6: two characters from the heading and four from the next line. The heading
  // marker is not counted.
  EXPECT_EQ(*answer, fmt::format(R"({{"content":"## 草稿\n新的想法","updatedAt":"{}","wordCount":6,"path":"{}"}})",
                                 core::utc_to_rfc3339(mtime), draft().string()));
  // The chapter itself is untouched.
  EXPECT_EQ(h_.ok("get_chapters", {{"bookId", book_}})["chapters"][0]["content"], "正文");

  EXPECT_EQ(h_.call("clear_chapter_draft", ids(chapter_)).value(), "null");
  EXPECT_FALSE(fs::exists(draft()));
  // Clearing removes the draft file but leaves the drafts folder in place.
  EXPECT_TRUE(fs::is_directory(book_dir() / "drafts"));
  EXPECT_EQ(h_.call("get_chapter_draft", ids(chapter_)).value(), "null");
}

TEST_F(ChapterDraftsTest, ChaptersOutsideTheCatalogAreRefused) {
  json save = ids("ghost");
  save["content"] = "x";
  for (const auto& [command, args] : std::vector<std::pair<std::string, json>>{
           {"save_chapter_draft", save}, {"get_chapter_draft", ids("ghost")}, {"clear_chapter_draft", ids("ghost")}}) {
    EXPECT_EQ(h_.err(command, args), "章节不存在: ghost") << command;
  }
  json escape = ids("../../../escape");
  escape["content"] = "x";
  // A chapter id that climbs out of the book is refused like any unknown id, and nothing is
  // written.
  EXPECT_EQ(h_.err("save_chapter_draft", escape), "章节不存在: ../../../escape");
  EXPECT_FALSE(fs::exists(book_dir() / "drafts"));

  // A deleted chapter's draft stays on disk but can no longer be reached.
  json args = ids(chapter_);
  args["content"] = "留下";
  h_.ok("save_chapter_draft", args);
  h_.ok("delete_chapter", {{"id", chapter_}});
  // After the chapter is deleted its draft file is still on disk, but the commands refuse to reach
  // it.
  EXPECT_EQ(read_file(draft()), "留下");
  EXPECT_EQ(h_.err("get_chapter_draft", ids(chapter_)), "章节不存在: " + chapter_);
}

}  // namespace
}  // namespace testing_support
