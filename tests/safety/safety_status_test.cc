/*
 * Checks the per-book integrity check and the safety status command through BookTest's command
 * harness. Each test lays out catalog.json, chapter files, strays, sockets, pipes and links by
 * hand, runs the command, and compares its answer exactly. Each finding is an object of severity,
 * message and path, built by issue. make_socket plants a file that exists but cannot be opened,
 * which makes a cover unreadable. Invalid ids and unreadable chapter text are checked against both
 * commands.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>

#include "core/time_stamp.h"
#include "tests/library/library_fixture.h"

namespace testing_support {
namespace {

using core::json;
using Clock = std::chrono::system_clock;

// The path goes in as its plain string, so a path holding .. stays unnormalised, as in
// v2/../c1.md.
json issue(const char* severity, const std::string& message, const fs::path& path) {
  return {{"severity", severity}, {"message", message}, {"path", path.string()}};
}

// A catalog chapter entry as the store writes it.
json chapter(const std::string& id, const std::string& title, const std::string& volume, int64_t words) {
  // wordCount is the figure the check compares with the chapter text's length in characters.
  return {{"id", id},          {"title", title},   {"volumeId", volume}, {"sortOrder", 0},
          {"status", "draft"}, {"note", nullptr},  {"targetWords", nullptr}, {"wordCount", words},
          {"createdAt", "2026-01-01T00:00:00+00:00"}, {"updatedAt", "2026-01-01T00:00:00+00:00"}};
}

// A socket is something that exists but cannot be opened, even by root. It is bound by a path
// through its folder's descriptor: a long temporary folder would not fit in sun_path.
void make_socket(const fs::path& path) {
  fs::create_directories(path.parent_path());
  // O_PATH opens the folder only to name things through it; /proc/self/fd/N/name then reaches the
  // file by a short path.
  int dir = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0) << path;
  std::string by_folder = fmt::format("/proc/self/fd/{}/{}", dir, path.filename().string());
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The address is zeroed, so copying without a terminator still leaves a terminated path.
  ASSERT_LT(by_folder.size(), sizeof addr.sun_path) << by_folder;
  by_folder.copy(addr.sun_path, by_folder.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Only the socket file left in the folder matters, so the descriptor is closed straight after
  // binding.
  int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::close(fd);
  ::close(dir);
  ASSERT_EQ(bound, 0) << path;
  ASSERT_EQ(fs::status(path).type(), fs::file_type::socket) << path;
}

// check runs the integrity check for the fixture's own book when given an empty id, so an empty id
// can only be tried through h_ directly.
class SafetyStatusTest : public BookTest {
 protected:
  fs::path volume_dir(const std::string& v) const { return book_dir() / "volumes" / v; }
  // Written by hand rather than through commands, so the catalog can hold duplicate ids and ids
  // containing ...
  void write_catalog(const json& volumes) {
    write_file(book_dir() / "catalog.json", json({{"bookId", book_}, {"volumes", volumes}}).dump(2));
  }
  json volume(const std::string& id, const json& chapters) {
    return {{"id", id}, {"title", id}, {"sortOrder", 0}, {"createdAt", "2026-01-01T00:00:00+00:00"}, {"chapters", chapters}};
  }
  json check(const std::string& book = "") { return h_.ok("run_book_integrity_check", {{"bookId", book.empty() ? book_ : book}}); }
};

TEST_F(SafetyStatusTest, FindingsComeInOrderWithTheirTextsAndPaths) {
  write_file(volume_dir("v1") / "c1.md", "一二三");
  write_file(volume_dir("v1") / "c3.md", "一二三四五");
  write_file(volume_dir("v2") / "c4.md", "好");
  // Worked: c3's catalog entry says 3 while its file holds five characters, giving catalog=3,
  // 实际=5; the repeated c1 entry is measured against the same file, 0 against 3; ../c1 in v2 names
  // volumes/c1.md, which does not exist, so it is reported missing.
  write_catalog(json::array({
      volume("v1", json::array({chapter("c1", "第一章", "v1", 3), chapter("c2", "缺失章", "v1", 0),
                                chapter("c3", "改过章", "v1", 3), chapter("c1", "重复章", "v1", 0)})),
      volume("v2", json::array({chapter("c4", "好章", "v2", 1), chapter("../c1", "越界章", "v2", 0)})),
  }));
  // Strays: any .md below volumes that no chapter names, hidden ones and unknown folders too.
  write_file(volume_dir("v1") / "notes.md", "");
  write_file(volume_dir("v1") / "._c1.md", "");
  write_file(book_dir() / "volumes" / "lost" / "deep" / "x.md", "");
  // Not strays: other extensions, and whatever lies behind a link to a folder.
  write_file(volume_dir("v1") / "notes.txt", "");
  write_file(volume_dir("v1") / "LOUD.MD", "");
  // Under std::filesystem a name of just .md has stem .md and no extension, so it is no stray,
  // while ._c1.md is one.
  write_file(volume_dir("v1") / ".md", "");
  write_file(home_.home() / "elsewhere" / "y.md", "");
  fs::create_directory_symlink(home_.home() / "elsewhere", volume_dir("v2") / "linked");
  ASSERT_NO_FATAL_FAILURE(make_socket(book_dir() / "covers" / "cover.png"));

  json issues = check();
  json expected = json::array({
      issue("error", "章节文件不存在: 缺失章", volume_dir("v1") / "c2.md"),
      issue("warning", "章节字数不一致: 改过章，catalog=3，实际=5", volume_dir("v1") / "c3.md"),
      issue("warning", "章节字数不一致: 重复章，catalog=0，实际=3", volume_dir("v1") / "c1.md"),
      issue("error", "章节文件不存在: 越界章", volume_dir("v2") / "../c1.md"),
  });
  // Eight findings: the four chapter findings in catalog order, then three strays, then the cover.
  ASSERT_EQ(issues.size(), 8u) << issues.dump(1);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(issues[i], expected[i]) << i;
  // The strays come in the order the folders list them.
  std::set<json> strays(issues.begin() + 4, issues.begin() + 7);
  EXPECT_EQ(strays, (std::set<json>{issue("error", "文件系统中存在孤儿章节文件", volume_dir("v1") / "notes.md"),
                                    issue("error", "文件系统中存在孤儿章节文件", volume_dir("v1") / "._c1.md"),
                                    issue("error", "文件系统中存在孤儿章节文件",
                                          book_dir() / "volumes" / "lost" / "deep" / "x.md")}));
  EXPECT_EQ(issues[7], issue("error", "封面文件不可读", book_dir() / "covers" / "cover.png"));
}

TEST_F(SafetyStatusTest, AMissingOrBrokenRecordIsTheOnlyFinding) {
  // Broken chapters and cover that would otherwise be reported.
  write_catalog(json::array({volume("v1", json::array({chapter("gone", "缺", "v1", 0)}))}));
  write_file(volume_dir("v1") / "stray.md", "");
  ASSERT_NO_FATAL_FAILURE(make_socket(book_dir() / "covers" / "cover.png"));

  // Without catalog.json, the missing chapter, the stray and the socket cover planted above all go
  // unreported.
  fs::remove(book_dir() / "catalog.json");
  EXPECT_EQ(check(), json::array({issue("error", "catalog.json 不存在", book_dir() / "catalog.json")}));

  write_file(book_dir() / "catalog.json", "{");
  json broken = check();
  ASSERT_EQ(broken.size(), 1u);
  EXPECT_TRUE(broken[0]["message"].get<std::string>().starts_with("catalog.json 读取或解析失败: Failed to parse catalog: "))
      << broken;

  // catalog.json is still broken here, yet only the book.json failure is reported.
  write_file(book_dir() / "book.json", "[");
  broken = check();
  ASSERT_EQ(broken.size(), 1u);
  EXPECT_TRUE(broken[0]["message"].get<std::string>().starts_with("book.json 读取或解析失败: Failed to parse book meta: "))
      << broken;
  EXPECT_EQ(broken[0]["path"], (book_dir() / "book.json").string());

  // Any book's check also names the book whose book.json does not read (the shelf hides it).
  const json hidden = issue("error",
                            "书籍文件夹 " + book_ +
                                " 的 book.json 读取或解析失败，书架上不显示这本书: Failed to parse book meta: EOF "
                                "while parsing a list at line 1 column 1",
                            book_dir() / "book.json");
  // An id with no folder gets its own book.json 不存在, followed by the finding for the fixture's
  // book, whose book.json does not parse.
  EXPECT_EQ(check("ghost"),
            json::array({issue("error", "book.json 不存在", home_.data_root() / "books" / "ghost" / "book.json"), hidden}));
}

// An id that is no single folder name is refused by both commands: it would name a folder
// outside the shelf.
TEST_F(SafetyStatusTest, IdsThatAreNoFolderNameAreRefused) {
  // An embedded NUL needs the explicit length 3; a C string would end at it.
  for (const std::string& id : {"../" + book_, std::string("../.."), std::string("/etc"), std::string("../../../x"),
                                std::string(".."), std::string("."), std::string(""), std::string("a\\b"),
                                std::string("a\0b", 3)}) {
    // The error quotes the id as its JSON dump, so the empty id shows as two quotes and the NUL
    // appears escaped.
    const std::string shown = json(id).dump();
    for (const char* command : {"run_book_integrity_check", "get_book_safety_status"}) {
      std::string error = h_.err(command, {{"bookId", id}});
      EXPECT_TRUE(error.starts_with("书籍 ID 无效: " + shown + "（")) << command << " " << shown << ": " << error;
    }
  }
}

TEST_F(SafetyStatusTest, UnreadableChapterTextFailsTheCheck) {
  write_catalog(json::array({volume("v1", json::array({chapter("c1", "章", "v1", 0)}))}));
  fs::path file = volume_dir("v1") / "c1.md";
  // This text is not valid UTF-8, and both commands fail outright instead of reporting a finding.
  write_file(file, "\xff\xfe");
  std::string utf8_error = fmt::format("读取章节文件失败 {}: stream did not contain valid UTF-8", file.string());
  EXPECT_EQ(h_.err("run_book_integrity_check", {{"bookId", book_}}), utf8_error);
  EXPECT_EQ(h_.err("get_book_safety_status", {{"bookId", book_}}), utf8_error);
  // A named pipe in place of the file is refused at once, not waited on.
  fs::remove(file);
  ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
  EXPECT_EQ(h_.err("run_book_integrity_check", {{"bookId", book_}}),
            fmt::format("读取章节文件失败 {}: Invalid argument (os error 22)", file.string()));
}

TEST_F(SafetyStatusTest, StatusGathersBackupsCountsAndFindings) {
  fs::path root = home_.data_root();
  // A book id with no folder still gets a full status: empty lists, null latest backups, zero
  // counts, and the one book.json finding.
  json empty = h_.ok("get_book_safety_status", {{"bookId", "ghost"}});
  EXPECT_EQ(empty.dump(), json({{"autoBackups", json::array()},
                                {"bookDir", (root / "books" / "ghost").string()},
                                {"dataDir", root.string()},
                                {"draftCount", 0},
                                {"issues", json::array({issue("error", "book.json 不存在",
                                                              root / "books" / "ghost" / "book.json")})},
                                {"latestAutoBackup", nullptr},
                                {"latestManualBackup", nullptr},
                                {"manualBackups", json::array()},
                                {"versionCount", 0}})
                              .dump());

  std::string volume = add_volume("卷");
  add_chapter(volume, "章", "一二三");
  fs::path manual = root / "backups" / "manual";
  fs::create_directories(manual / "workspace_backup_20260101_000000");
  fs::create_directories(manual / "pre_restore_workspace_20260301_000000");
  fs::create_directories(root / "backups" / "auto" / "auto_workspace_backup_20260201_000000");
  // Worked: versions holds a.md and b.md, while manifest.json and the y.md behind the linked
  // folder are not counted, giving versionCount 2; drafts holds c.md, giving draftCount 1.
  write_file(book_dir() / "versions" / "c" / "a.md", "");
  write_file(book_dir() / "versions" / "c" / "b.md", "");
  write_file(book_dir() / "versions" / "c" / "manifest.json", "[]");
  write_file(book_dir() / "drafts" / "c.md", "");
  write_file(home_.home() / "elsewhere" / "y.md", "");
  fs::create_directory_symlink(home_.home() / "elsewhere", book_dir() / "versions" / "linked");

  json status = h_.ok("get_book_safety_status", {{"bookId", book_}});
  // ojson keeps keys in the order they arrive, so parsing the raw answer into it shows the order
  // in which the command writes them.
  auto order = core::ojson::parse(*h_.call("get_book_safety_status", {{"bookId", book_}}));
  std::vector<std::string> declared;
  for (const auto& [k, v] : order.items()) declared.push_back(k);
  EXPECT_EQ(declared, (std::vector<std::string>{"dataDir", "bookDir", "latestManualBackup", "latestAutoBackup",
                                                "manualBackups", "autoBackups", "versionCount", "draftCount", "issues"}));
  EXPECT_EQ(status["bookDir"], book_dir().string());
  EXPECT_EQ(status["versionCount"], 2);
  EXPECT_EQ(status["draftCount"], 1);
  EXPECT_EQ(status["issues"], json::array());
  // The latest manual backup is the first by name, not the newest safety copy.
  EXPECT_EQ(status["latestManualBackup"]["name"], "workspace_backup_20260101_000000");
  // The pre_restore safety copy counts as a manual backup too, giving 2.
  EXPECT_EQ(status["manualBackups"].size(), 2u);
  EXPECT_EQ(status["latestAutoBackup"]["name"], "auto_workspace_backup_20260201_000000");
  EXPECT_EQ(status["latestAutoBackup"]["kind"], "auto");
}

}  // namespace
}  // namespace testing_support
