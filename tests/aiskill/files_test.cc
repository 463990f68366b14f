/*
 * Tests the aiskill file and environment commands through a CommandHarness, each run from the
 * build folder of a checkout made under a temporary home. The fixture switches the working
 * directory in SetUp and restores it in TearDown, so relative paths start from <home>/proj/build.
 * ScopedEnv sets or removes one environment variable and puts the old value back when it leaves
 * scope. harness.ok gives answers, harness.err gives error texts and harness.call gives the raw
 * answer text.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>

#include "tests/support/temp_home.h"
#include "aiskill/env.h"
#include "aiskill/files.h"

namespace {

namespace fs = std::filesystem;
using core::json;
using testing_support::read_file;
using testing_support::write_file;

// Runs in <home>/proj/build, the build folder of a checkout whose root is <home>/proj.
class AiskillTest : public testing_support::HomeTest {
 protected:
  // The old working directory is saved first so that TearDown can return to it.
  void SetUp() override {
    old_cwd_ = fs::current_path();
    root = home_.home() / "proj";
    build = root / "build";
    fs::create_directories(build);
    // The working directory belongs to the whole test process, which is why TearDown must undo
    // this change.
    fs::current_path(build);
  }
  void TearDown() override { fs::current_path(old_cwd_); }

  testing_support::CommandHarness harness;
  fs::path root, build;

 private:
  fs::path old_cwd_;
};

// Sets an environment variable for one scope (unset when the value is absent).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied before the change, because the pointer getenv answers may not
    // survive setenv.
    if (const char* old = std::getenv(name)) old_ = old;
    // An absent value removes the variable, which differs from setting it to empty; the
    // XDG_CONFIG_HOME cases below rely on that difference.
    value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
  }
  // A variable that did not exist before is removed again, not left empty.
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  // Keeps the caller's pointer, so the name must outlive the scope; every use here passes a
  // literal.
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(AiskillTest, RelativePathsResolveAgainstTheCheckoutAndItsFolders) {
  write_file(root / "both.md", "root");
  write_file(build / "both.md", "build");
  write_file(build / "only-here.md", "build only");
  write_file(root / "src/aiskill/a/SKILL.md", "from src");
  write_file(root / "demo/Skill/b.md", "from demo");
  write_file(home_.home() / "abs.md", "absolute");

  // The order shown: the checkout root before the build folder ('both.md' gives 'root'), the build
  // folder for files found only there, then the src and demo folders under the root, and absolute
  // paths as they stand.
  const std::pair<std::string, std::string> reads[] = {
      {"both.md", "root"},
      {".//./only-here.md", "build only"},
      {"aiskill/a/SKILL.md", "from src"},
      {"Skill/b.md", "from demo"},
      {(home_.home() / "abs.md").string(), "absolute"},
  };
  for (const auto& [path, text] : reads) EXPECT_EQ(harness.ok("aiskill_read_file", {{"path", path}}), text) << path;

  // A path written with backslashes is read as the same absolute path.
  std::string backslashed = (home_.home() / "abs.md").string();
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  EXPECT_EQ(harness.ok("aiskill_read_file", {{"path", backslashed}}), "absolute");
  EXPECT_EQ(harness.ok("aiskill_file_exists", {{"path", "skill/b.md"}}), false);  // other letter case: no demo
  EXPECT_EQ(harness.ok("aiskill_dir_exists", {{"path", "aiskill/a"}}), true);
  // A path found nowhere resolves to its place under the checkout root, and reading it reports
  // that path.
  EXPECT_EQ(harness.ok("aiskill_resolve_path", {{"path", "nowhere/x.md"}}), (root / "nowhere/x.md").string());
  EXPECT_EQ(harness.err("aiskill_read_file", {{"path", "nowhere/x.md"}}),
            "Failed to read " + (root / "nowhere/x.md").string() + ": No such file or directory (os error 2)");

  // Writing goes where the folder already is, else to the first place with its folders made.
  fs::create_directories(build / "drafts");
  // drafts exists only under build, so the write lands there. new/deep exists nowhere, so it goes
  // under the root with its folders made. both.md exists in both places, and the root copy is
  // replaced.
  harness.ok("aiskill_write_file", {{"path", "drafts/n.md"}, {"content", "one"}});
  EXPECT_EQ(read_file(build / "drafts/n.md"), "one");
  harness.ok("aiskill_write_file", {{"path", "new/deep/n.md"}, {"content", "two"}});
  EXPECT_EQ(read_file(root / "new/deep/n.md"), "two");
  harness.ok("aiskill_write_file", {{"path", "both.md"}, {"content", "replaced"}});
  EXPECT_EQ(read_file(root / "both.md"), "replaced");

  ::mkfifo((root / "pipe.md").c_str(), 0600);
  EXPECT_TRUE(harness.err("aiskill_read_file", {{"path", "pipe.md"}}).ends_with(": not a regular file"));
  EXPECT_TRUE(harness.err("aiskill_write_file", {{"path", "pipe.md"}, {"content", "x"}}).starts_with("Failed to write "));
}

TEST_F(AiskillTest, RemovalStaysInsideTheUserSkillsFolder) {
  // Only paths under skills/user in the data root may be removed.
  fs::path user = harness.data_root() / "skills" / "user";
  fs::path outside = home_.home() / "outside";
  write_file(outside / "keep.md", "keep");
  write_file(user / "mine/SKILL.md", "x");
  fs::create_directory_symlink(outside, user / "mine" / "link-out");
  fs::create_directory_symlink(outside, user / "escape");
  // A sibling whose name begins with 'users' shows that paths are compared by whole components,
  // not as a text prefix.
  write_file(harness.data_root() / "skills" / "users-not" / "SKILL.md", "x");

  // A missing folder is no error: the answer is null.
  EXPECT_EQ(harness.ok("aiskill_remove_user_skill_dir", {{"path", (user / "absent").string()}}), nullptr);
  EXPECT_EQ(harness.ok("aiskill_remove_user_skill_dir", {{"path", (user / "mine").string()}}), nullptr);
  EXPECT_FALSE(fs::exists(user / "mine"));
  EXPECT_EQ(read_file(outside / "keep.md"), "keep");  // the link inside went, not its target

  // The link 'escape' is refused under its target's name, so links are resolved before the check;
  // the other two paths lie outside the user folder.
  const std::pair<fs::path, fs::path> refused[] = {
      {user / "escape", outside},
      {harness.data_root() / "skills" / "users-not", harness.data_root() / "skills" / "users-not"},
      {root, root},
  };
  for (const auto& [path, named] : refused) {
    EXPECT_EQ(harness.err("aiskill_remove_user_skill_dir", {{"path", path.string()}}),
              "Refusing to remove non-user skill path: " + named.string());
    EXPECT_TRUE(fs::exists(path));
  }
}

TEST_F(AiskillTest, ListingsFindingAndDiscovery) {
  fs::path skills = root / "skills";
  write_file(skills / "alpha/SKILL.md", "a");
  write_file(skills / "alpha/notes.md", "n");
  write_file(skills / "alpha/UPPER.MD", "u");
  write_file(skills / "alpha/.md", "dot");
  write_file(skills / "alpha/.hidden/secret.md", "s");
  fs::create_directories(skills / "beta");
  write_file(skills / "file.txt", "f");
  write_file(skills / ".dot/SKILL.md", "d");
  fs::create_directory_symlink(skills / "alpha", skills / "gamma");
  // The loop link would make any walk that follows folder links revisit the top without end.
  fs::create_directory_symlink(skills, skills / "alpha" / "loop");  // a cycle back to the top

  auto listed = harness.ok("aiskill_list_dir", {{"path", "skills"}});
  std::map<std::string, bool> kinds;
  for (const auto& e : listed) kinds[e["name"]] = e["is_dir"];
  // The listing reports the link gamma as not a folder and leaves out the dot folder.
  EXPECT_EQ(kinds, (std::map<std::string, bool>{{"alpha", true}, {"beta", true}, {"file.txt", false}, {"gamma", false}}));
  EXPECT_EQ(harness.err("aiskill_list_dir", {{"path", "skills/file.txt"}}),
            "Failed to read dir " + (skills / "file.txt").string() + ": not a directory");

  // Only files whose names end in lowercase .md after at least one other character count, and
  // hidden folders are not entered.
  auto found = harness.ok("aiskill_find_md_files", {{"dir", (skills / "alpha").string()}});
  std::set<std::string> names;
  for (const auto& f : found) names.insert(fs::path(f.get<std::string>()).lexically_relative(skills).string());
  EXPECT_TRUE(names.contains("alpha/SKILL.md"));
  EXPECT_TRUE(names.contains("alpha/notes.md"));
  EXPECT_FALSE(names.contains("alpha/UPPER.MD"));
  EXPECT_FALSE(names.contains("alpha/.md"));
  EXPECT_FALSE(names.contains("alpha/.hidden/secret.md"));
  // A missing folder gives an empty list, not an error.
  EXPECT_EQ(harness.ok("aiskill_find_md_files", {{"dir", "no/such/folder"}}), json::array());

  auto discovered = harness.ok("aiskill_discover_skill_dirs", {{"basePath", "skills"}});
  std::map<std::string, json> by_name;
  for (const auto& e : discovered) by_name[e["name"]] = e;
  // Unlike the listing, discovery counts the link gamma as a skill folder.
  ASSERT_EQ(by_name.size(), 3u);  // alpha, beta and the link gamma; no file, no dot folder
  EXPECT_EQ(by_name["alpha"].dump(),
            json::parse(R"({"name":"alpha","path":")" + (skills / "alpha").string() + R"(","skill_md_path":")" +
                        (skills / "alpha/SKILL.md").string() + R"(","has_skill_md":true})")
                .dump());
  // Checks the raw text: some object in the answer begins with its name key.
  EXPECT_TRUE(harness.call("aiskill_discover_skill_dirs", {{"basePath", "skills"}})->find(R"({"name":)") !=
              std::string::npos);
  EXPECT_EQ(by_name["beta"]["has_skill_md"], false);
  EXPECT_EQ(by_name["gamma"]["has_skill_md"], true);
}

TEST_F(AiskillTest, FindingNeverFollowsLinksToFolders) {
  // Two links per folder to the next one: following them made the walk exponential in depth.
  fs::path top = root / "deep";
  // With two links per level, following links would visit 2^16 paths; not following them gives one
  // n.md per level plus the alias, 17 in all.
  constexpr int kDepth = 16;
  for (int level = 0; level < kDepth; ++level) {
    fs::path here = top / ("d" + std::to_string(level));
    write_file(here / "n.md", "x");
    fs::path next = top / ("d" + std::to_string(level + 1));
    fs::create_directories(next);
    fs::create_directory_symlink(next, here / "a.md");  // a folder link named like a file
    fs::create_directory_symlink(next, here / "b");
  }
  fs::create_symlink(top / "d0" / "n.md", top / "alias.md");  // a link to a file counts as the file
  auto found = harness.ok("aiskill_find_md_files", {{"dir", top.string()}});
  std::set<std::string> names;
  for (const auto& f : found) names.insert(fs::path(f.get<std::string>()).lexically_relative(top).string());
  // Both counts are equal, so no file is reported twice.
  EXPECT_EQ(found.size(), kDepth + 1u);
  EXPECT_EQ(names.size(), kDepth + 1u);
  EXPECT_TRUE(names.contains("alias.md"));
  EXPECT_TRUE(names.contains("d15/n.md"));
  EXPECT_FALSE(names.contains("d0/a.md"));
}

TEST_F(AiskillTest, TempLogLivesInAPrivateFolder) {
  // TMPDIR points into the temporary home so the log folder can be inspected.
  ScopedEnv tmpdir("TMPDIR", (home_.home() / "tmp").string());
  fs::create_directories(home_.home() / "tmp");
  // Logs go under a per-user folder named after the effective uid.
  fs::path logs = home_.home() / "tmp" / ("tandrel-" + std::to_string(::geteuid())) / "logs";
  const std::pair<std::string, std::string> names[] = {
      {"", "aiskill-debug.log"}, {"a/b", "a_b"}, {"汉字 1.txt", "___1.txt"}, {"ok-1_2.log", "ok-1_2.log"}};
  for (const auto& [name, file] : names) {
    EXPECT_EQ(harness.ok("aiskill_append_temp_log", {{"fileName", name}, {"line", "one"}}), (logs / file).string());
  }
  harness.ok("aiskill_append_temp_log", {{"fileName", ""}, {"line", "two"}});
  // Lines are appended to the same file, each ending in a newline.
  EXPECT_EQ(read_file(logs / "aiskill-debug.log"), "one\ntwo\n");
  struct stat st{};
  ASSERT_EQ(::stat(logs.c_str(), &st), 0);
  // The logs folder and its per-user parent are both open only to their owner.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(logs.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A link planted where the log goes is not written through.
  write_file(home_.home() / "victim", "safe");
  // A link in the log's place makes the open fail instead of writing to the file it points at.
  fs::create_symlink(home_.home() / "victim", logs / "planted");
  EXPECT_TRUE(harness.err("aiskill_append_temp_log", {{"fileName", "planted"}, {"line", "x"}})
                  .starts_with("Failed to open temp log " + (logs / "planted").string()));
  EXPECT_EQ(read_file(home_.home() / "victim"), "safe");
  // A name of '..' is refused.
  EXPECT_TRUE(harness.err("aiskill_append_temp_log", {{"fileName", ".."}, {"line", "x"}}).starts_with("Failed to open temp log"));
}

TEST_F(AiskillTest, EnvironmentAnswers) {
  {
    // With SHELL unset, the shell answer falls back to bash.
    ScopedEnv shell("SHELL", std::nullopt);
    auto info = harness.ok("aiskill_get_env_info");
    EXPECT_EQ(info["cwd"], root.string());  // the build folder stands for its checkout
    EXPECT_EQ(info["platform"], "linux");
    EXPECT_EQ(info["shell"], "bash");
    EXPECT_EQ(info["is_git_repo"], false);
    EXPECT_EQ(info["git_branch"], nullptr);
    EXPECT_TRUE(harness.call("aiskill_get_env_info")->starts_with(R"({"cwd":)"));
  }
  ScopedEnv shell("SHELL", "/usr/bin/zsh");
  // Creates a repository with one empty commit on the branch trunk; the build folder lies inside
  // it, so is_git_repo becomes true.
  ASSERT_EQ(std::system(("cd '" + root.string() +
                         "' && git init -q -b trunk && git -c user.name=t -c user.email=t@t commit -q --allow-empty -m x")
                            .c_str()),
            0);
  auto info = harness.ok("aiskill_get_env_info");
  EXPECT_EQ(info["shell"], "zsh");
  EXPECT_EQ(info["is_git_repo"], true);
  EXPECT_EQ(info["git_branch"], "trunk");

  {
    // An empty XDG_CONFIG_HOME counts as set, so the answer is a bare folder at the root; an unset
    // one falls back to .config under the home.
    ScopedEnv config("XDG_CONFIG_HOME", "");
    EXPECT_EQ(harness.ok("aiskill_get_claude_config_home"), "/claude");
  }
  ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(harness.ok("aiskill_get_claude_config_home"), (home_.home() / ".config/claude").string());
  EXPECT_EQ(harness.ok("aiskill_get_home_dir"), home_.home().string());

  // The skills folder is removed first to show that asking for the user folder creates it again.
  fs::remove_all(harness.data_root() / "skills");
  EXPECT_EQ(harness.ok("aiskill_get_user_skills_dir"), (harness.data_root() / "skills/user").string());
  EXPECT_TRUE(fs::is_directory(harness.data_root() / "skills/user"));
  // The session id must be a random version 4 UUID in lowercase hex.
  EXPECT_TRUE(std::regex_match(harness.ok("aiskill_generate_session_id").get<std::string>(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));

  // PRETTY_NAME is preferred with its parenthesised suffix cut off; a text with no entries gives
  // 'Linux'.
  const std::pair<std::string, std::string> releases[] = {
      {"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "Debian GNU/Linux 12"},
      {"# rolling\nNAME='Arch Linux'\nPRETTY_NAME=\"Arch Linux\"\n", "Arch Linux"},
      {"", "Linux"},
  };
  for (const auto& [text, name] : releases) EXPECT_EQ(aiskill::os_name_and_version(text), name);
}

TEST_F(AiskillTest, RelativePathIsComponentWise) {
  // Paths are compared by components after repeated slashes, '.' and a trailing slash are
  // collapsed: '/a/bc/d' is not under '/a/b', and a path equal to cwd gives ''.
  const std::tuple<std::string, std::string, std::optional<std::string>> cases[] = {
      {"/a/b", "/a/b", ""},
      {"/a/b/c/d.md", "/a/b", "c/d.md"},
      {"/a//b/./c/", "/a/b", "c"},
      {"a/b", "a", "b"},
      {"/a/bc/d", "/a/b", std::nullopt},
      {"/a", "/a/b", std::nullopt},
  };
  for (const auto& [path, cwd, rest] : cases) {
    if (rest) {
      EXPECT_EQ(harness.ok("aiskill_relative_path", {{"path", path}, {"cwd", cwd}}), *rest) << path;
    } else {
      EXPECT_EQ(harness.err("aiskill_relative_path", {{"path", path}, {"cwd", cwd}}), "Path not under cwd: prefix not found");
    }
  }
  // A missing cwd is reported by the argument check, which names the command and the key.
  EXPECT_EQ(harness.err("aiskill_relative_path", {{"path", "/a"}}),
            "invalid args `cwd` for command `aiskill_relative_path`: command aiskill_relative_path missing required key cwd");
}

}  // namespace
