// Every change the local API makes to a book is the window's command underneath: the same change
// made once through the command and once through the route leaves the same book on disk (the
// catalog, the chapter files, book.json, the versions kept, no note left behind).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>

#include "library/chapter_commands.h"
#include "library/volume_commands.h"
#include "safety/version_manifest.h"
#include "store/book_files.h"
#include "store/paths.h"
#include "tests/localapi/api_client.h"
#include "tests/localapi/book_fixture.h"

namespace localapi_test {
namespace {

namespace fs = std::filesystem;

// The sample book with a file for every chapter and an empty third volume.
void write_whole_book() {
  fs::remove_all(store::book_dir("bk1"));
  write_sample_book();
  auto catalog = *store::read_catalog("bk1");
  catalog.volumes.push_back(store::CatalogVolume{"v3", "空卷", 2, kStamp, {}});
  ASSERT_TRUE(store::write_catalog("bk1", catalog));
  ASSERT_TRUE(store::write_chapter_file("bk1", "v1", "ch2", "第二章的正文"));
}

// Everything of the book folder as text, new ids and time stamps masked (each run makes its
// own); versions by kind and kept text, since their file names carry ids and times.
std::string book_on_disk() {
  static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  static const std::regex stamp("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d+)?(Z|[+-]\\d\\d:\\d\\d)");
  const fs::path book = store::book_dir("bk1");
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(book); it != fs::recursive_directory_iterator(); ++it) {
    // Masked before sorting, so that a new id sorts the same in every run.
    std::string relative = std::regex_replace(fs::relative(it->path(), book).string(), uuid, "<id>");
    if (relative == "versions") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_directory()) {
      files[relative + "/"] = "";
      continue;
    }
    if (relative == ".word-counts") continue;  // a cache of counts keyed by inode
    files[relative] = testing_support::read_file(it->path());
  }
  std::string out;
  for (const auto& [name, text] : files) out += "== " + name + "\n" + text + "\n";
  for (const char* chapter : {"ch1", "ch2", "ch3"}) {
    auto manifest = safety::read_version_manifest("bk1", chapter);
    if (!manifest) continue;
    for (const auto& v : *manifest)
      out += std::string("version ") + chapter + " " + v.kind + ": " +
             testing_support::read_file(safety::chapter_versions_dir("bk1", chapter) / v.file_name) + "\n";
  }
  return std::regex_replace(std::regex_replace(out, uuid, "<id>"), stamp, "<time>");
}

struct Change {
  const char* name;
  std::function<bool()> command;
  const char* method;
  const char* target;
  const char* body;
};

class RoutesAsCommandsTest : public ApiFixture {};

TEST_F(RoutesAsCommandsTest, ARouteLeavesTheBookAsItsCommandDoes) {
  auto update = [](const char* id, auto fill) {
    return [=] {
      library::UpdateChapterRequest data;
      fill(data);
      auto done = library::update_chapter(id, std::move(data), std::string("bk1"));
      if (!done) ADD_FAILURE() << done.error();
      return done.has_value();
    };
  };
  auto status = [](const core::Status& st) {
    if (!st) ADD_FAILURE() << st.error();
    return st.has_value();
  };
  const Change changes[] = {
      {"create a chapter",
       [] {
         library::CreateChapterRequest c{"bk1", "v1", "新章", "新的正文", 2, {}, {}};
         return library::create_chapter(std::move(c)).has_value();
       },
       "POST", "/api/chapters?bookId=bk1", R"({"title":"新章","volume_id":"v1","content":"新的正文"})"},
      {"rename and mark done", update("ch1", [](auto& d) { d.title = "改名"; d.status = "done"; }), "PUT",
       "/api/chapters/ch1", R"({"title":"改名","status":"done"})"},
      {"new text", update("ch1", [](auto& d) { d.content = "全新的第一章"; }), "PUT", "/api/chapters/ch1",
       R"({"content":"全新的第一章"})"},
      {"move", update("ch1", [](auto& d) { d.volume_id = "v2"; }), "PUT", "/api/chapters/ch1", R"({"volume_id":"v2"})"},
      {"move with new text", update("ch2", [](auto& d) { d.volume_id = "v2"; d.content = "搬走后重写"; }), "PUT",
       "/api/chapters/ch2?bookId=bk1", R"({"volume_id":"v2","content":"搬走后重写"})"},
      {"move into 未分卷, made on demand", update("ch3", [](auto& d) { d.volume_id = ""; }), "PUT",
       "/api/chapters/ch3", R"({"volume_id":""})"},
      {"delete a chapter", [&] { return status(library::delete_chapter("ch1", std::string("bk1"))); }, "DELETE",
       "/api/chapters/ch1", ""},
      {"create a volume",
       [] { return library::create_volume(library::CreateVolumeRequest{"bk1", "新卷", 3}).has_value(); }, "POST",
       "/api/volumes?bookId=bk1", R"({"title":"新卷"})"},
      {"rename a volume",
       [&] { return status(library::update_volume("v2", {std::string("改名卷"), {}}, std::string("bk1"))); }, "PUT",
       "/api/volumes/v2", R"({"title":"改名卷"})"},
      {"delete an empty volume", [&] { return status(library::delete_volume("v3", std::string("bk1"))); }, "DELETE",
       "/api/volumes/v3", ""},
      {"delete a volume with its chapters kept",
       [&] { return status(library::delete_volume_keeping_chapters("v1", std::string("bk1"))); }, "DELETE",
       "/api/volumes/v1?bookId=bk1", ""},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.name);
    ASSERT_NO_FATAL_FAILURE(write_whole_book());
    const std::string before = book_on_disk();
    ASSERT_TRUE(change.command());
    const std::string by_command = book_on_disk();
    EXPECT_NE(by_command, before);

    ASSERT_NO_FATAL_FAILURE(write_whole_book());
    RawReply reply = call(change.method, change.target, change.body);
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(book_on_disk(), by_command);
  }
}

// A deleted volume's chapters are shown in 未分卷 by the window: their own volumeId no longer
// names the volume that went, and their files follow them.
TEST_F(RoutesAsCommandsTest, ChaptersOfADeletedVolumeBelongToTheDefaultVolume) {
  ASSERT_NO_FATAL_FAILURE(write_whole_book());
  ASSERT_EQ(call("DELETE", "/api/volumes/v1").status, 200);
  auto listed = library::get_chapters("bk1");
  ASSERT_TRUE(listed) << listed.error();
  auto list = core::json::parse(*listed);
  std::map<std::string, std::string> own;  // chapter -> its own volumeId, as the window reads it
  for (const auto& c : list["chapters"]) own[c["id"]] = c["volumeId"].is_null() ? "null" : c["volumeId"].get<std::string>();
  EXPECT_EQ(own, (std::map<std::string, std::string>{{"ch1", "null"}, {"ch2", "null"}, {"ch3", "null"}}));
  std::vector<std::string> volumes;
  for (const auto& v : list["volumes"]) volumes.push_back(v["id"]);
  EXPECT_EQ(volumes, (std::vector<std::string>{"v2", "v3", "default"}));
  auto catalog = *store::read_catalog("bk1");
  ASSERT_EQ(catalog.volumes.back().chapters.size(), 2u);
  EXPECT_EQ(catalog.volumes.back().chapters[0].id, "ch1");
  EXPECT_EQ(catalog.volumes.back().chapters[1].id, "ch2");
  EXPECT_FALSE(fs::exists(store::book_dir("bk1") / "volumes" / "v1"));
  auto meta = *store::read_book_meta("bk1");
  EXPECT_EQ(meta.chapter_count, 3);
}

}  // namespace
}  // namespace localapi_test
