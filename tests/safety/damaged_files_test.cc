// Damaged files: each is named to the author, never locks them out of the rest, and nothing
// else is lost or rewritten because of it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "planning/outline_format.h"
#include "planning/outline_paths.h"
#include "tests/library/library_fixture.h"

namespace testing_support {
namespace {

using core::json;

// One way a file can be damaged: `damage` puts it in that state at the path.
struct Shape {
  const char* what;
  std::function<void(const fs::path&)> damage;
};

void replace_with(const fs::path& path, const std::string& bytes) {
  fs::remove_all(path);
  write_file(path, bytes);
}

Shape cut_in_half() {
  return {"cut in half", [](const fs::path& p) {
            std::string bytes = read_file(p);
            replace_with(p, bytes.substr(0, bytes.size() / 2));
          }};
}
Shape garbage() { return {"garbage", [](const fs::path& p) { replace_with(p, std::string(4096, 'x')); }}; }
Shape fifo() {
  return {"named pipe", [](const fs::path& p) {
            fs::remove_all(p);
            ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0) << p;
          }};
}
Shape folder() {
  return {"folder", [](const fs::path& p) {
            fs::remove_all(p);
            fs::create_directories(p / "inside");
          }};
}
Shape not_utf8() { return {"not UTF-8", [](const fs::path& p) { replace_with(p, "\xff\xfe\x80 文"); }}; }

// What a damaged path holds, to see that nothing rewrote it.
std::string state_of(const fs::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return "<missing>";
  if (S_ISFIFO(st.st_mode)) return "<fifo>";
  if (S_ISDIR(st.st_mode)) return "<dir>";
  return read_file(path);
}

bool has_issue_for(const json& issues, const fs::path& path, const std::string& message_start) {
  for (const auto& issue : issues) {
    if (issue["path"] == path.string() && issue["message"].get<std::string>().starts_with(message_start)) return true;
  }
  return false;
}

class DamagedFilesTest : public BookTest {
 protected:
  fs::path database() const { return home_.data_root() / "tandrel.db"; }
  json issues(const std::string& book = "") { return h_.ok("run_book_integrity_check", {{"bookId", book.empty() ? book_ : book}}); }
};

// The planning database cut short or overwritten: start-up goes on, the books stay, every
// planning command names the file, the safety status reports it, nothing touches it, and a
// restore brings everything back.
TEST_F(DamagedFilesTest, DamagedDatabaseIsNamedAndARestoreMendsIt) {
  for (const Shape& shape : {cut_in_half(), garbage(), Shape{"short garbage", [](const fs::path& p) {
                                                               replace_with(p, "not a database");
                                                             }},
                             folder()}) {
    SCOPED_TRACE(shape.what);
    fs::remove_all(home_.data_root() / "backups");
    h_.ok("create_outline_node", {{"node", {{"book_id", book_}, {"title", "开端"}, {"sort_order", 0}}}});
    h_.ok("create_backup");
    std::string backup = h_.ok("list_backups")[0]["name"];
    std::string chapter = add_chapter("", "第一章", "正文");
    shape.damage(database());
    const std::string damaged = state_of(database());

    CommandHarness started;  // a start of the program against the damaged file
    const std::string named = "数据库文件已损坏: " + database().string();
    for (const auto& [cmd, args] : std::vector<std::pair<std::string, json>>{
             {"get_outline_nodes", {{"bookId", book_}}},
             {"create_outline_node", {{"node", {{"book_id", book_}, {"title", "新"}, {"sort_order", 0}}}}},
             {"get_characters", {{"bookId", book_}}},
             {"record_writing", {{"wordCount", 10}, {"duration", 1}}},
             {"get_goals", json::object()}}) {
      EXPECT_TRUE(started.err(cmd, args).starts_with(named)) << cmd;
    }
    EXPECT_EQ(started.ok("get_books").size(), 1u);
    EXPECT_NE(started.ok("get_chapters", {{"bookId", book_}}).dump().find(chapter), std::string::npos);
    json status = started.ok("get_book_safety_status", {{"bookId", book_}});
    EXPECT_TRUE(has_issue_for(status["issues"], database(), named)) << status.dump();
    EXPECT_EQ(state_of(database()), damaged);

    started.ok("restore_backup_by_name", {{"name", backup}, {"kind", "manual"}});
    EXPECT_GE(started.ok("get_outline_nodes", {{"bookId", book_}}).size(), 1u);
    started.ok("create_outline_node", {{"node", {{"book_id", book_}, {"title", "又一个"}, {"sort_order", 0}}}});
    EXPECT_FALSE(has_issue_for(started.ok("run_book_integrity_check", {{"bookId", book_}}), database(), named));
  }
}

// A book.json that does not read hides its book from the shelf: the integrity check of any
// book names it, and the hidden book's files stay as they were.
TEST_F(DamagedFilesTest, UnreadableBookJsonIsNamedByTheIntegrityCheck) {
  std::string deep = std::string(300, '[') + std::string(300, ']');
  for (const Shape& shape :
       {cut_in_half(), garbage(), not_utf8(), fifo(), folder(),
        Shape{"byte order mark", [](const fs::path& p) { replace_with(p, "\xEF\xBB\xBF" + read_file(p)); }},
        Shape{"wrong type", [](const fs::path& p) { replace_with(p, "[1, 2]"); }},
        Shape{"too deep", [deep](const fs::path& p) { replace_with(p, deep); }}}) {
    SCOPED_TRACE(shape.what);
    std::string hidden = make_book("藏书");
    fs::path meta = book_dir(hidden) / "book.json";
    const std::string catalog = read_file(book_dir(hidden) / "catalog.json");
    shape.damage(meta);
    const std::string damaged = state_of(meta);

    EXPECT_EQ(h_.ok("get_books").size(), 1u);
    json found = issues();
    EXPECT_TRUE(has_issue_for(found, meta, "书籍文件夹 " + hidden + " 的 book.json 读取或解析失败")) << found.dump();
    EXPECT_EQ(state_of(meta), damaged);
    EXPECT_EQ(read_file(book_dir(hidden) / "catalog.json"), catalog);
    fs::remove_all(book_dir(hidden));
  }
}

// A catalog.json that does not read: the error names the file and the book.
TEST_F(DamagedFilesTest, UnreadableCatalogErrorsNameTheFileAndTheBook) {
  add_chapter("", "第一章", "正文");
  fs::path path = book_dir() / "catalog.json";
  const std::string good = read_file(path);
  for (const Shape& shape : {cut_in_half(), garbage(), not_utf8(), fifo(), folder()}) {
    SCOPED_TRACE(shape.what);
    replace_with(path, good);
    shape.damage(path);
    for (const auto& [cmd, args] : std::vector<std::pair<std::string, json>>{
             {"get_chapters", {{"bookId", book_}}}, {"create_volume", {{"volume", {{"bookId", book_}, {"title", "卷"}}}}}}) {
      std::string error = h_.err(cmd, args);
      EXPECT_NE(error.find(path.string()), std::string::npos) << error;
      EXPECT_NE(error.find("《长夜》"), std::string::npos) << error;
    }
  }
}

// One outline file that does not read hides nothing else of the workshop: the rest loads, the
// file is named, and saving what was loaded leaves the file as it was.
TEST_F(DamagedFilesTest, UnreadableOutlineFileIsNamedAndTheRestLoads) {
  const json workshop = json::parse(R"({
    "basicSettings": {"type": "玄幻", "架空": true, "space": "大陆", "time": "古代", "coreGimmick": "系统",
                      "protagonistInfo": "少年", "protagonistGender": "男", "storySetting": "设定"},
    "editorPrompt": "提示词",
    "updatedAt": "2024-03-01T10:00:00.000Z",
    "volumes": [{"id": "v1", "title": "第一卷", "sortOrder": 0, "content": "一", "chapters": []},
                {"id": "v2", "title": "第二卷", "sortOrder": 1, "content": "二", "chapters": []}],
    "plotEvents": [{"id": "e1", "eventName": "相遇"}],
    "characters": [{"name": "张三", "sortOrder": 0, "info": "正文"}],
    "factions": [], "locations": [], "settingCategories": [], "settings": []
  })");
  auto volume_file = [&] {
    for (const auto& entry : fs::directory_iterator(planning::outline_detail_dir(book_))) {
      if (entry.path().filename().string().starts_with("01")) return entry.path();
    }
    return fs::path();
  };
  auto basic_file = [&] { return planning::outline_basic_dir(book_) / *planning::basic_setting_file_name("space"); };
  struct Case {
    Shape shape;
    std::function<fs::path()> path;
    bool kept_by_save;  // the meta file is written anew from the object
  };
  std::vector<Case> cases = {
      {garbage(), [&] { return planning::outline_meta_path(book_); }, false},
      {not_utf8(), [&] { return planning::outline_meta_path(book_); }, false},
      {garbage(), volume_file, true},
      {not_utf8(), volume_file, true},
      {garbage(), [&] { return planning::plot_events_path(book_); }, true},
      {Shape{"not a list", [](const fs::path& p) { replace_with(p, "{}"); }},
       [&] { return planning::plot_events_path(book_); }, true},
      {fifo(), basic_file, true},
      {not_utf8(), [&] { return planning::outline_editor_prompt_path(book_); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shape.what);
    fs::remove_all(planning::outline_dir(book_));
    h_.ok("save_outline_workshop", {{"bookId", book_}, {"data", workshop}});
    fs::path path = c.path();
    SCOPED_TRACE(path.string());
    c.shape.damage(path);
    const std::string damaged = state_of(path);

    json loaded = h_.ok("load_outline_workshop", {{"bookId", book_}});
    ASSERT_TRUE(loaded.is_object());
    ASSERT_EQ(loaded["unreadable"].size(), 1u) << loaded.dump();
    EXPECT_NE(loaded["unreadable"][0].get<std::string>().find(path.string()), std::string::npos);
    EXPECT_EQ(loaded["characters"].size(), 1u);
    EXPECT_GE(loaded["volumes"].size(), 1u);

    loaded.erase("unreadable");
    for (const auto& [key, value] : workshop["basicSettings"].items()) {
      if (!loaded["basicSettings"].contains(key)) loaded["basicSettings"][key] = key == "架空" ? json(false) : json("");
    }
    if (loaded["updatedAt"] == "") loaded["updatedAt"] = workshop["updatedAt"];
    h_.ok("save_outline_workshop", {{"bookId", book_}, {"data", loaded}});
    if (c.kept_by_save) {
      EXPECT_EQ(state_of(path), damaged);
    }
    EXPECT_EQ(h_.ok("load_outline_workshop", {{"bookId", book_}})["characters"].size(), 1u);
  }
}

// A workshop save for a book that does not exist is refused and makes no folder.
TEST_F(DamagedFilesTest, UnknownBookMakesNoFolder) {
  const json workshop = json::parse(R"({
    "basicSettings": {"type": "", "架空": false, "space": "", "time": "", "coreGimmick": "",
                      "protagonistInfo": "", "protagonistGender": "", "storySetting": ""},
    "editorPrompt": "", "updatedAt": "2024-03-01T10:00:00.000Z", "volumes": [], "plotEvents": [],
    "characters": [], "factions": [], "locations": [], "settingCategories": [], "settings": []
  })");
  EXPECT_EQ(h_.err("save_outline_workshop", {{"bookId", "no-such-book"}, {"data", workshop}}),
            "Book meta not found: no-such-book");
  EXPECT_FALSE(fs::exists(book_dir("no-such-book")));
  // A real book still takes it.
  h_.ok("save_outline_workshop", {{"bookId", book_}, {"data", workshop}});
}

}  // namespace
}  // namespace testing_support
