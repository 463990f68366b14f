// Temporary files that a write killed half-way leaves behind are removed by the next start (or,
// outside the data root, by the next export into that folder), and never anything else.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/json_write.h"
#include "tests/support/temp_home.h"

namespace testing_support {
namespace {

using core::json;

class LeftoversTest : public HomeTest {
 protected:
  struct Run {
    bool killed = false;  // by a signal, rather than its own exit
    std::vector<json> answers;
  };

  // One start of the command driver on the given calls. With `file_limit_kb`, a file written
  // beyond that size kills it (SIGXFSZ) in the middle of the write.
  Run run_driver(const std::vector<json>& calls, int file_limit_kb = 0) {
    const fs::path in = home_.home() / "in.txt", out = home_.home() / "out.txt";
    std::string input;
    for (const auto& call : calls) input += call.dump() + "\n";
    write_file(in, input);
    std::string limit = file_limit_kb > 0 ? "ulimit -c 0; ulimit -f " + std::to_string(file_limit_kb) + "; " : "";
    std::string command = "HOME='" + home_.home().string() + "' bash -c \"" + limit + "exec '" + TANDREL_INVOKE_PATH +
                          "'\" < '" + in.string() + "' > '" + out.string() + "' 2> /dev/null";
    int status = std::system(command.c_str());
    Run run;
    // bash reports a child killed by a signal as 128 plus its number.
    run.killed = WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) > 128);
    std::istringstream lines(read_file(out));
    for (std::string line; std::getline(lines, line);) run.answers.push_back(json::parse(line));
    return run;
  }

  json ok(const std::string& cmd, const json& args) {
    Run run = run_driver({{{"cmd", cmd}, {"args", args}}});
    EXPECT_EQ(run.answers.size(), 1u);
    if (run.answers.size() != 1 || !run.answers[0].contains("ok")) {
      ADD_FAILURE() << cmd << ": " << (run.answers.empty() ? "no answer" : run.answers[0].dump());
      return nullptr;
    }
    return run.answers[0]["ok"];
  }

  // Cut off by the file size limit in the middle of writing.
  void killed_during(const std::string& cmd, const json& args) {
    Run run = run_driver({{{"cmd", cmd}, {"args", args}}}, 64);
    EXPECT_TRUE(run.killed) << cmd;
    EXPECT_TRUE(run.answers.empty()) << cmd;
  }

  static std::set<std::string> temp_files(const fs::path& dir) {
    std::set<std::string> out;
    if (!fs::is_directory(dir)) return out;
    for (const auto& entry : fs::directory_iterator(dir)) {
      std::string name = entry.path().filename().string();
      if (name.starts_with(".tandrel-tmp-") || name.starts_with(".tandrel-stage-") || name.find(".tmp-") != std::string::npos)
        out.insert(name);
    }
    return out;
  }
};

TEST_F(LeftoversTest, WritesKilledHalfWayLeaveNothingAfterTheNextStart) {
  const std::string big(100 * 1024, 'a');
  std::string book = ok("create_book", {{"book", {{"title", "长夜"}}}})["id"];
  std::string chapter = ok("create_chapter", {{"chapter", {{"bookId", book}, {"title", "一"}, {"content", big}}}})["id"];
  const fs::path root = home_.data_root(), book_dir = root / "books" / book;
  const fs::path outside = home_.home() / "导出处";
  fs::create_directories(outside);

  json workshop = {{"basicSettings", {{"type", ""}, {"架空", false}, {"space", ""}, {"time", ""}, {"coreGimmick", ""},
                                      {"protagonistInfo", ""}, {"protagonistGender", ""}, {"storySetting", ""}}},
                   {"editorPrompt", big}, {"updatedAt", "2024-03-01T10:00:00.000Z"}, {"volumes", json::array()},
                   {"plotEvents", json::array()}, {"characters", json::array()}, {"factions", json::array()},
                   {"locations", json::array()}, {"settingCategories", json::array()}, {"settings", json::array()}};
  const fs::path versions = book_dir / "versions" / chapter;
  // Each kill leaves its temporary file; the start of the next run is a next start as well.
  killed_during("upload_cover", {{"bookId", book}, {"bytes", std::vector<int>(big.size(), 137)}});
  EXPECT_EQ(temp_files(book_dir / "covers").size(), 1u);
  killed_during("save_outline_workshop", {{"bookId", book}, {"data", workshop}});
  EXPECT_FALSE(temp_files(book_dir / "outline").empty());  // the staged files of the save
  killed_during("create_chapter_version", {{"bookId", book}, {"chapterId", chapter}, {"kind", "manual"}});
  EXPECT_EQ(temp_files(versions).size(), 1u);
  killed_during("unified_export", {{"bookId", book}, {"mode", "chapter"}, {"targetId", chapter}, {"format", "txt"},
                                   {"savePath", (outside / "一").string()}});
  EXPECT_EQ(temp_files(outside).size(), 1u);
  // One more as a kill in the data root itself leaves it, a name that only looks like ours, and
  // a backup copy that a restore killed during its safety copy left.
  write_file(root / ".tandrel-tmp-Ab3dEf9h", "half");
  write_file(root / ".tandrel-tmp-keep", "not ours");
  const fs::path partial = root / "backups" / "manual" / ".partial-pre_restore_workspace_20260101_000000-x1y2z3";
  write_file(partial / "books" / "x.md", "half a copy");
  write_file(outside / ".notes.txt.tmp-abcdefgh", "another program's");

  ok("get_books", json::object());  // the next start
  for (const fs::path& dir : {book_dir / "covers", book_dir / "outline", versions}) EXPECT_TRUE(temp_files(dir).empty()) << dir;
  EXPECT_FALSE(fs::exists(root / ".tandrel-tmp-Ab3dEf9h"));
  EXPECT_TRUE(fs::exists(root / ".tandrel-tmp-keep"));

  // Outside the data root only the next export into that folder removes them, and only ours.
  EXPECT_EQ(temp_files(outside).size(), 2u);
  std::string exported = ok("unified_export", {{"bookId", book}, {"mode", "chapter"}, {"targetId", chapter},
                                               {"format", "txt"}, {"savePath", (outside / "一").string()}});
  EXPECT_GE(fs::file_size(exported), big.size());
  EXPECT_EQ(temp_files(outside), std::set<std::string>{".notes.txt.tmp-abcdefgh"});

  // The automatic backup clears what a restore cut short left among the manual backups.
  EXPECT_TRUE(fs::exists(partial));
  ok("auto_backup", json::object());
  EXPECT_FALSE(fs::exists(partial));
}

}  // namespace
}  // namespace testing_support
