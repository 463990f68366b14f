/*
 * Tests the download_and_open_update command against a loopback HTTP server. SetUp points TMPDIR
 * into the temporary home, so downloads land in a per-user folder under it, then sets the routes
 * and starts the server; TearDown restores TMPDIR. Each test calls the command through the harness
 * and checks the answer, the saved files, the opener stub's log and the folder's mode.
 * update_file_name is tested on its own against a table of addresses.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "library/update_download.h"
#include "tests/library/opener_stub.h"
#include "tests/support/loopback_http_server.h"

namespace testing_support {
namespace {

constexpr const char* kBody = "package-bytes";
// The checksum the command accepts for kBody: the tests pass it as a match, and change one
// character or its length to get a mismatch.
constexpr const char* kDigest = "9d7ec3059a3be4a437e8028d9a498f2fd4adfa7183af52ecc712704ee1dc8260";

class UpdateDownloadTest : public HomeTest {
 protected:
  void SetUp() override {
    fs::create_directories(home_.home() / "tmp");
    // The earlier TMPDIR is kept so TearDown can restore it, or unset it when there was none, so
    // later tests do not inherit this home's tmp folder.
    if (const char* old = std::getenv("TMPDIR")) old_tmpdir_ = old;
    ::setenv("TMPDIR", (home_.home() / "tmp").c_str(), 1);
    // Any /pkg/ path answers kBody. /moved redirects to a /pkg/ path, and /to-ftp redirects to a
    // non-HTTP scheme, which the failure test expects to be refused.
    server_.routes().Get("/pkg/.*", [](const httplib::Request&, httplib::Response& res) { res.set_content(kBody, "application/octet-stream"); });
    server_.routes().Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/pkg/moved.dmg"); });
    server_.routes().Get("/to-ftp", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("ftp://127.0.0.1/x"); });
    ASSERT_TRUE(server_.start());
  }
  void TearDown() override {
    if (old_tmpdir_) {
      ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  std::string url(const std::string& path) const { return server_.url(path); }
  // The folder the command is expected to save into: under TMPDIR, with the effective user id as
  // suffix.
  fs::path folder() const { return home_.home() / "tmp" / ("plotwick-updates-" + std::to_string(::geteuid())); }
  // Names in the update folder (none when it does not exist).
  std::vector<std::string> saved() const {
    std::vector<std::string> names;
    if (fs::exists(folder())) {
      for (const auto& e : fs::directory_iterator(folder())) names.push_back(e.path().filename().string());
    }
    return names;
  }

  CommandHarness h_;
  OpenerStub opener_{home_.home()};
  LoopbackHttpServer server_;
  std::optional<std::string> old_tmpdir_;
};

TEST_F(UpdateDownloadTest, SavesOpensAndAnswersThePath) {
  // The URL is padded with spaces and a newline and carries a query; the answer shows the blanks
  // are trimmed and the query is left out of the saved name.
  auto answer = h_.ok("download_and_open_update", {{"url", "  " + url("/pkg/app-1.2.dmg?token=abc") + "\n"}});
  fs::path expected = folder() / "app-1.2.dmg";
  EXPECT_EQ(answer, expected.string());
  EXPECT_EQ(read_file(expected), kBody);
  EXPECT_EQ(opener_.lines(1), std::vector<std::string>{expected.string()});
  struct stat st{};
  // lstat is used so that a symlink in the folder's place would not pass; only the permission bits
  // are compared, and they must be owner-only 0700.
  ASSERT_EQ(::lstat(folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(saved(), std::vector<std::string>{"app-1.2.dmg"});
}

TEST_F(UpdateDownloadTest, ChecksumsAreComparedIgnoringCaseAndBlanks) {
  std::string upper = kDigest;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Upper case with blanks, exact, empty, blank-only and null checksums all succeed; the last
  // three show that no usable checksum means no check.
  for (const core::json& sum : {core::json(" " + upper + " "), core::json(kDigest), core::json(""), core::json("  "),
                                core::json(nullptr)}) {
    EXPECT_EQ(h_.ok("download_and_open_update", {{"url", url("/pkg/a.zip")}, {"sha256", sum}}),
              (folder() / "a.zip").string())
        << sum;
  }
  std::string wrong = kDigest;
  wrong[0] = '0';
  // A changed first digit, one character too many and one too few are all mismatches.
  for (const std::string& sum : {wrong, std::string(kDigest) + "0", std::string(kDigest).substr(1)}) {
    EXPECT_EQ(h_.err("download_and_open_update", {{"url", url("/pkg/b.zip")}, {"sha256", sum}}),
              "Update package checksum mismatch");
  }
  // Only a.zip remains: the failed b.zip downloads left no file behind.
  EXPECT_EQ(saved(), std::vector<std::string>{"a.zip"});
}

TEST_F(UpdateDownloadTest, FailuresSaveNothing) {
  EXPECT_EQ(h_.err("download_and_open_update", {{"url", url("/missing.dmg")}}), "Update package download failed: HTTP 404");
  // An upper-case scheme, other schemes and an address with no scheme all get the same refusal.
  for (std::string bad : {"HTTPS://example.com/a.dmg", "ftp://127.0.0.1/a.dmg", "file:///etc/passwd", "example.com"}) {
    EXPECT_EQ(h_.err("download_and_open_update", {{"url", bad}}), "Only http and https URLs can be downloaded") << bad;
  }
  // Port 1 on loopback refuses the connection; only the message prefix is fixed, so only it is
  // checked.
  std::string refused = h_.err("download_and_open_update", {{"url", "http://127.0.0.1:1/a.dmg"}});
  EXPECT_TRUE(refused.starts_with("Failed to download update package: ")) << refused;
  // A redirect to ftp fails as a download error, not with the scheme message above.
  std::string redirected = h_.err("download_and_open_update", {{"url", url("/to-ftp")}});
  EXPECT_TRUE(redirected.starts_with("Failed to download update package: ")) << redirected;
  EXPECT_EQ(saved(), std::vector<std::string>{});

  // The body call with a byte cap of 4 shows the size limit: the 13-byte kBody exceeds it, and
  // nothing is saved.
  auto capped = library::download_and_open_update_body(url("/pkg/c.dmg"), std::nullopt, {4});
  EXPECT_EQ(capped.error(), "Failed to read update package: the package is larger than 4 bytes");
  EXPECT_EQ(saved(), std::vector<std::string>{});
}

TEST_F(UpdateDownloadTest, FollowsHttpRedirectsAndReplacesEarlierDownloads) {
  // The name comes from the address asked for, not from where it led.
  write_file(folder() / "moved", "old");
  // The file is saved as "moved", the last path part asked for, and overwrites the older file of
  // that name.
  EXPECT_EQ(h_.ok("download_and_open_update", {{"url", url("/moved")}}), (folder() / "moved").string());
  EXPECT_EQ(read_file(folder() / "moved"), kBody);
}

TEST_F(UpdateDownloadTest, RefusesAFolderThatIsNotPrivate) {
  fs::path elsewhere = home_.home() / "elsewhere";
  fs::create_directories(elsewhere);
  // The update folder is made a symlink to another folder; the command must refuse it and write
  // nothing through it.
  fs::create_directory_symlink(elsewhere, folder());
  std::string error = h_.err("download_and_open_update", {{"url", url("/pkg/a.dmg")}});
  EXPECT_EQ(error, "Failed to prepare update directory: " + folder().string() + " is not a private folder");
  EXPECT_TRUE(fs::is_empty(elsewhere));

  // A folder of ours that others can enter is closed again before use.
  fs::remove(folder());
  fs::create_directory(folder());
  // perms::all gives 0777; the command still succeeds and leaves the folder at owner_all, that is
  // 0700.
  fs::permissions(folder(), fs::perms::all);
  EXPECT_EQ(h_.ok("download_and_open_update", {{"url", url("/pkg/a.dmg")}}), (folder() / "a.dmg").string());
  EXPECT_EQ(fs::status(folder()).permissions() & fs::perms::all, fs::perms::owner_all);
}

// The name is the text after the last "/" of the whole address, query included. Each character
// outside the kept set becomes one underscore, so the two characters "更新" give "__" and "%2f"
// cannot yield a slash. An empty name, "." or ".." falls back to a fixed name; an address with no
// path uses the host.
TEST(UpdateFileNameTest, FollowsTheNamingRule) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://h.example/dl/app-1.2.3.dmg?sig=1&x=2", "app-1.2.3.dmg"},
      {"https://h.example/dl/app.dmg?next=/y", "y"},  // the last "/" may stand in the query
      {"https://h.example/dl/", "plotwick-update"},
      {"https://h.example/dl/..", "plotwick-update"},
      {"https://h.example/dl/.", "plotwick-update"},
      {"https://h.example", "h.example"},
      {"https://h.example/a b%20c#frag", "a_b_20c_frag"},
      {"https://h.example/更新.dmg", "__.dmg"},
      {"https://h.example/..%2f..%2fetc", ".._2f.._2fetc"},
  };
  for (const auto& [address, name] : cases) EXPECT_EQ(library::update_file_name(address), name) << address;
}

}  // namespace
}  // namespace testing_support
