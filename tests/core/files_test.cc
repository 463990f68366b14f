// Atomic whole-file writes: short temporary names, links written through, permission bits kept.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "core/files.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using testing_support::HomeTest;
using testing_support::read_file;
using testing_support::write_file;

// Lists the entry names directly inside dir, without descending, so a test can compare the whole
// directory and see any temporary file left behind.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// stat follows links, so on a link path this gives the target's bits; the mask keeps the
// permission, setuid, setgid and sticky bits and drops the file type. A failed stat is recorded as
// a test failure.
unsigned mode_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Lengths count bytes: 章 is three bytes in UTF-8, so 82 of them plus .md make 249, 85 make 255 and
// 85 plus .md make 258. The 255-byte names can only pass if the temporary file made on the way has
// a name that fits as well.
TEST_F(HomeTest, AtomicWriteAcceptsEveryNameTheFileSystemHoldsAndRefusesLongerOnes) {
  const fs::path dir = home_.home() / "d";
  fs::create_directories(dir);
  const std::string han = "章";  // three bytes
  struct Case {
    std::string name;
    bool fits;
  };
  const Case cases[] = {
      {std::string(255, 'a'), true},
      {[&] { std::string s; for (int i = 0; i < 82; ++i) s += han; return s + ".md"; }(), true},  // 249 bytes
      {[&] { std::string s; for (int i = 0; i < 85; ++i) s += han; return s; }(), true},          // 255 bytes
      {std::string(256, 'a'), false},
      {[&] { std::string s; for (int i = 0; i < 85; ++i) s += han; return s + ".md"; }(), false},  // 255 + 3
  };
  for (const auto& c : cases) {
    auto st = core::write_file_atomic(dir / c.name, "正文");
    if (c.fits) {
      ASSERT_TRUE(st) << c.name.size() << ": " << st.error();
      EXPECT_EQ(read_file(dir / c.name), "正文");
      fs::remove(dir / c.name);
    } else {
      ASSERT_FALSE(st) << c.name.size();
      EXPECT_NE(st.error().find(c.name), std::string::npos) << st.error();  // names the item
    }
    // Checked for both outcomes: a fitting file was removed just above, and a refused one must
    // have left neither the target nor a temporary file.
    EXPECT_TRUE(names_in(dir).empty()) << c.name.size();  // nothing written, nothing left over
  }
}

TEST_F(HomeTest, AtomicWriteThroughLinksKeepsLinksAndPermissionBits) {
  const fs::path here = home_.home() / "here", there = home_.home() / "there";
  fs::create_directories(here);
  fs::create_directories(there);
  write_file(there / "real.md", "old");
  ASSERT_EQ(::chmod((there / "real.md").c_str(), 0640), 0);
  fs::create_symlink(there / "real.md", here / "abs.md");          // absolute link
  fs::create_symlink("../there/real.md", here / "rel.md");         // relative link
  fs::create_symlink("rel.md", here / "chain.md");                 // link to a link
  fs::create_symlink(there / "new.md", here / "dangling.md");      // target not there yet

  // All three names end at there/real.md, chain.md by way of rel.md; each write must land in that
  // file with its bits still 0640, while the name in here stays a symbolic link.
  for (const char* link : {"abs.md", "rel.md", "chain.md"}) {
    ASSERT_TRUE(core::write_file_atomic(here / link, std::string("via ") + link)) << link;
    EXPECT_TRUE(fs::is_symlink(here / link)) << link;
    EXPECT_EQ(read_file(there / "real.md"), std::string("via ") + link);
    EXPECT_EQ(mode_of(there / "real.md"), 0640u) << link;
  }
  // The write creates the dangling link's target in there, not a file in here.
  ASSERT_TRUE(core::write_file_atomic(here / "dangling.md", "new"));
  EXPECT_TRUE(fs::is_symlink(here / "dangling.md"));
  EXPECT_EQ(read_file(there / "new.md"), "new");
  // Temporary files were made beside the target and none stayed.
  EXPECT_EQ(names_in(there), (std::set<std::string>{"real.md", "new.md"}));
  EXPECT_EQ(names_in(here), (std::set<std::string>{"abs.md", "rel.md", "chain.md", "dangling.md"}));

  // A plain file keeps its bits too, whatever the umask would give a new one.
  write_file(here / "private.md", "x");
  ASSERT_EQ(::chmod((here / "private.md").c_str(), 0600), 0);
  ASSERT_TRUE(core::write_file_atomic(here / "private.md", "y"));
  EXPECT_EQ(mode_of(here / "private.md"), 0600u);
  EXPECT_EQ(read_file(here / "private.md"), "y");

  // A link that points at itself never resolves, so the write is expected to fail instead of
  // putting a file in place of the link.
  fs::create_symlink("loop.md", here / "loop.md");
  EXPECT_FALSE(core::write_file_atomic(here / "loop.md", "z"));
}

}  // namespace
