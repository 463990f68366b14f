// The built-in commands' logic that needs no display: paths, the file commands and their scope,
// the local-file scheme's checks, and the updater's manifest, signature and transport rules.
#include <httplib.h>
#include <sodium.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "core/ids.h"
#include "shell/gtk/fs_commands.h"
#include "shell/gtk/local_files.h"
#include "shell/gtk/minisign.h"
#include "shell/gtk/path_commands.h"
#include "shell/gtk/updater.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using namespace shell::gtk;
using testing_support::write_file;

// Runs one path command under a fixed app identifier; the answer starts as a failure, so a command
// that claims the name but never sets a result shows "not run", and a false return (name not
// handled) fails the test.
core::Result<std::string> run_path(std::string_view command, const core::json& args) {
  core::Result<std::string> answer = core::fail(std::string("not run"));
  EXPECT_TRUE(run_path_command(command, args, "com.plotwick.dev", answer)) << command;
  return answer;
}

TEST(PathCommands, TextOperations) {
  struct Case {
    const char* command;
    core::json args;
    const char* answer;  // compact JSON, or nullptr for an error
  };
  // Answers are compact JSON text: strings quoted, booleans bare, nullptr meaning an error.
  // basename drops a trailing slash and, given "ext", that suffix; extname keeps only the last
  // suffix and sees none in a leading-dot name; join treats "/b" as a plain part, while resolve
  // restarts at the last absolute part, so ["/a","b","/c","d"] gives "/c/d".
  const Case cases[] = {
      {"basename", {{"path", "/a/b/第一章.md"}}, R"("第一章.md")"},
      {"basename", {{"path", "/a/b/c.md"}, {"ext", ".md"}}, R"("c")"},
      {"basename", {{"path", "/a/b/"}}, R"("b")"},
      {"basename", {{"path", "/"}}, nullptr},
      {"dirname", {{"path", "/a/b/c.md"}}, R"("/a/b")"},
      {"dirname", {{"path", "/a"}}, R"("/")"},
      {"dirname", {{"path", "/"}}, nullptr},
      {"extname", {{"path", "/a/b.tar.gz"}}, R"("gz")"},
      {"extname", {{"path", "/a/.hidden"}}, nullptr},
      {"extname", {{"path", "/a/noext"}}, nullptr},
      {"normalize", {{"path", "/a/./b/../c/"}}, R"("/a/c")"},
      {"normalize", {{"path", ""}}, R"(".")"},
      {"join", {{"paths", {"/a", "b/../c", "d.txt"}}}, R"("/a/c/d.txt")"},
      {"join", {{"paths", {"a", "/b"}}}, R"("a/b")"},
      {"resolve", {{"paths", {"/a", "b", "/c", "d"}}}, R"("/c/d")"},
      {"is_absolute", {{"path", "/x"}}, "true"},
      {"is_absolute", {{"path", "x/y"}}, "false"},
      {"basename", core::json::object(), nullptr},
      {"join", {{"paths", "not a list"}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    auto answer = run_path(c.command, c.args);
    if (c.answer) {
      ASSERT_TRUE(answer.has_value()) << answer.error();
      EXPECT_EQ(*answer, c.answer);
    } else {
      EXPECT_FALSE(answer.has_value());
    }
  }
  core::Result<std::string> unused = std::string();
  // A name this command set does not know is not handled at all: the call returns false instead of
  // filling the answer with an error.
  EXPECT_FALSE(run_path_command("no_such", core::json::object(), "id", unused));
}

TEST(PathCommands, BaseFolders) {
  // The XDG variables are cleared so the expected folders depend only on this home, e.g. appData
  // with "path" logs/a.txt is <home>/.local/share/com.plotwick.dev/logs/a.txt.
  testing_support::TempHome home;
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("XDG_DATA_HOME");
  auto h = home.home().string();
  EXPECT_EQ(*run_path("resolve_directory", {{"directory", "document"}}), core::quote(h + "/Documents"));
  EXPECT_EQ(*run_path("resolve_directory", {{"directory", "appData"}, {"path", "logs/a.txt"}}),
            core::quote(h + "/.local/share/com.plotwick.dev/logs/a.txt"));
  EXPECT_EQ(*run_path("resolve_directory", {{"directory", "appConfig"}}), core::quote(h + "/.config/com.plotwick.dev"));
  // An unknown base folder is still a handled command; its error travels in the result.
  EXPECT_EQ(run_path("resolve_directory", {{"directory", "nowhere"}}).error(), "unknown base folder: nowhere");
}

// Runs file commands through one FsCommands instance, so folders and files admitted through
// scope() stay admitted for the rest of the test.
class FsCommandsTest : public testing_support::HomeTest {
 protected:
  core::Result<std::string> run(std::string_view command, const core::json& args) {
    core::Result<std::string> answer = core::fail(std::string("not run"));
    // As in run_path, a false return fails the test and an answer never set reads "not run".
    EXPECT_TRUE(commands_.run(command, args, answer)) << command;
    return answer;
  }
  FsCommands commands_{"com.plotwick.dev"};
};

TEST_F(FsCommandsTest, NothingIsAdmittedUntilPicked) {
  auto file = home_.data_root() / "books" / "b1" / "book.json";
  write_file(file, R"({"id":"b1"})");
  // Before anything is admitted, every reading and creating command refuses even an existing file
  // under the data root, with the same "forbidden path" text.
  for (const char* command : {"exists", "read_file", "read_text_file", "read_dir", "mkdir", "read_text_file_lines"}) {
    SCOPED_TRACE(command);
    auto answer = run(command, {{"path", file.string()}});
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "forbidden path: " + file.string());
  }
  EXPECT_EQ(run("exists", {{"path", "relative/path"}}).error(), "forbidden path: relative/path");
  core::Result<std::string> unused = std::string();
  // write_text_file and the scope-* names are outside this command set, so run returns false for
  // them.
  EXPECT_FALSE(commands_.run("write_text_file", {{"path", file.string()}}, unused));
  EXPECT_FALSE(commands_.run("scope-app-index", core::json::object(), unused));
}

TEST_F(FsCommandsTest, PickedFilesAndFoldersAreReadable) {
  auto folder = home_.home() / "picked";
  write_file(folder / "a.txt", "第一行\r\n第二行\n");
  write_file(folder / "sub" / "b.bin", std::string("\x00\xff", 2));
  write_file(home_.home() / "outside.txt", "secret");
  // Admitting the folder admits everything below it; the checks further down show that ".." and
  // links leading out of it are still refused.
  commands_.scope().allow_directory(folder);

  EXPECT_EQ(*run("exists", {{"path", (folder / "a.txt").string()}}), "true");
  EXPECT_EQ(*run("exists", {{"path", (folder / "none.txt").string()}}), "false");
  // A path holding a NUL is refused with its own message, which shows the NUL as the two
  // characters \0.
  EXPECT_EQ(run("exists", {{"path", folder.string() + std::string("\0/a.txt", 7)}}).error(),
            "路径含有空字符（NUL），已拒绝: " + folder.string() + "\\0/a.txt");
  EXPECT_EQ(*run("read_text_file", {{"path", (folder / "a.txt").string()}}), core::quote("第一行\r\n第二行\n"));
  // read_file answers bytes as a JSON array of numbers, so 0x00 0xff becomes [0,255];
  // read_text_file refuses the same bytes as invalid UTF-8.
  EXPECT_EQ(*run("read_file", {{"path", (folder / "sub" / "b.bin").string()}}), "[0,255]");
  EXPECT_EQ(run("read_text_file", {{"path", (folder / "sub" / "b.bin").string()}}).error(),
            "stream did not contain valid UTF-8");
  auto listing = core::json::parse(*run("read_dir", {{"path", folder.string()}}));
  // Two entries, a.txt and sub, because x/y is created only afterwards.
  EXPECT_EQ(listing.size(), 2u);
  // mkdir answers JSON null on success; with recursive set it creates both x and y.
  EXPECT_EQ(*run("mkdir", {{"path", (folder / "x" / "y").string()}, {"options", {{"recursive", true}}}}), "null");
  EXPECT_TRUE(fs::is_directory(folder / "x" / "y"));

  // ".." and links cannot leave the picked folder.
  auto escape = (folder / ".." / "outside.txt").string();
  EXPECT_EQ(run("read_text_file", {{"path", escape}}).error(), "forbidden path: " + escape);
  fs::create_symlink(home_.home() / "outside.txt", folder / "link.txt");
  // The link lies inside the folder but points to outside.txt, so reading through it is refused.
  EXPECT_FALSE(run("read_text_file", {{"path", (folder / "link.txt").string()}}).has_value());

  // Line by line, then the reader is gone.
  auto rid = run("read_text_file_lines", {{"path", (folder / "a.txt").string()}});
  // read_text_file_lines answers a resource id as text; each _next call answers one line without
  // its ending (the first line's \r\n is dropped too), then null at the end, after which the id is
  // gone, so a further _next and close_resource both fail.
  ASSERT_TRUE(rid.has_value());
  int64_t id = std::stoll(*rid);
  EXPECT_EQ(*run("read_text_file_lines_next", {{"rid", id}}), core::quote("第一行"));
  EXPECT_EQ(*run("read_text_file_lines_next", {{"rid", id}}), core::quote("第二行"));
  EXPECT_EQ(*run("read_text_file_lines_next", {{"rid", id}}), "null");
  EXPECT_FALSE(run("read_text_file_lines_next", {{"rid", id}}).has_value());
  EXPECT_FALSE(commands_.close_resource(id).has_value());

  // A picked file admits that file only.
  commands_.scope().allow_file(home_.home() / "outside.txt");
  EXPECT_EQ(*run("read_text_file", {{"path", (home_.home() / "outside.txt").string()}}), core::quote("secret"));
  EXPECT_FALSE(run("exists", {{"path", home_.home().string()}}).has_value());
}

TEST(LocalFiles, OnlyDocumentsAndTempBelowThem) {
  testing_support::TempHome home;
  // The temporary folder of this test lies inside its home, beside the files that must stay out.
  std::string old_tmpdir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
  fs::create_directories(home.home() / "tmp");
  ::setenv("TMPDIR", (home.home() / "tmp").c_str(), 1);
  // The roots are read after TMPDIR points inside the home, so the temporary root covers tmp_file;
  // TMPDIR is restored at the end so later tests see the original value.
  auto roots = local_file_roots();
  auto docs = home.home() / "Documents";
  write_file(docs / "Tandrel" / "covers" / "c.png", "png");
  write_file(docs / ".hidden" / "x.txt", "x");
  write_file(home.home() / "private.txt", "p");
  fs::create_symlink(home.home() / "private.txt", docs / "sneaky.txt");
  // A random name keeps this file apart from anything else in the temporary folder.
  auto tmp_file = fs::temp_directory_path() / ("tandrel-local-" + core::new_uuid_v4() + ".txt");
  write_file(tmp_file, "t");
  EXPECT_TRUE(local_file_allowed(docs / "Tandrel" / "covers" / "c.png", roots));
  EXPECT_TRUE(local_file_allowed(docs / ".hidden" / "x.txt", roots));  // dot components match too
  EXPECT_TRUE(local_file_allowed(tmp_file, roots));
  EXPECT_FALSE(local_file_allowed(home.home() / "private.txt", roots));
  EXPECT_FALSE(local_file_allowed(docs / "sneaky.txt", roots));         // a link out of the folder
  EXPECT_FALSE(local_file_allowed(docs / ".." / "private.txt", roots));
  // A relative path is never allowed, even one that reads like the documents folder.
  EXPECT_FALSE(local_file_allowed("Documents/x.txt", roots));
  if (old_tmpdir.empty()) {
    ::unsetenv("TMPDIR");
  } else {
    ::setenv("TMPDIR", old_tmpdir.c_str(), 1);
  }
}

// What the scheme opens is checked on the opened descriptor: no pipe or device is waited on, no
// swapped link leads out of the folders, and the data root's own files stay private.
TEST(LocalFiles, OpensOnlyRegularFilesInsideTheFoldersAndNeverBlocks) {
  testing_support::TempHome home;
  auto docs = home.home() / "Documents";
  auto root = docs / "Tandrel";
  write_file(docs / "novel.txt", "正文");
  write_file(home.home() / "private.txt", "p");
  write_file(root / ".server-token", "secret-token");
  write_file(root / ".server-port", "4321");
  write_file(root / "tandrel.db", "db");
  // The hard link shares the token's file yet its path lies inside the documents folder and names
  // no private file; it must still be refused.
  fs::create_hard_link(root / ".server-token", docs / "token-copy.txt");
  // Opening a FIFO for reading would normally wait for a writer; it must be refused as not a
  // regular file.
  ASSERT_EQ(::mkfifo((docs / "pipe.txt").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", docs / "zero.bin");
  fs::create_symlink(home.home() / "private.txt", docs / "sneaky.txt");
  std::vector<fs::path> roots{docs};
  auto privates = local_file_private_files();

  auto opened = open_local_file(docs / "novel.txt", roots, privates);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(opened->size, std::string("正文").size());
  char buf[16] = {};
  // The answered descriptor reads from the start: "正文" is six UTF-8 bytes. The caller owns fd and
  // closes it.
  EXPECT_EQ(::read(opened->fd, buf, sizeof buf), 6);
  ::close(opened->fd);

  struct Case {
    fs::path path;
    std::string error;
  };
  // Every case except the pipe gets this one refusal text, whatever the reason for the refusal.
  auto refusal = [](const fs::path& p) { return "asset protocol not configured to allow the path: " + p.string(); };
  const Case cases[] = {
      {docs / "pipe.txt", "Failed to read " + (docs / "pipe.txt").string() + ": not a regular file"},
      {docs / "zero.bin", refusal(docs / "zero.bin")},
      {docs / "sneaky.txt", refusal(docs / "sneaky.txt")},
      {root / ".server-token", refusal(root / ".server-token")},
      {root / ".server-port", refusal(root / ".server-port")},
      {root / "tandrel.db", refusal(root / "tandrel.db")},
      {docs / "token-copy.txt", refusal(docs / "token-copy.txt")},
      {home.home() / "private.txt", refusal(home.home() / "private.txt")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto refused = open_local_file(c.path, roots, privates);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), c.error);
  }
}

TEST(LocalFiles, ALinkSwappedDuringTheOpenNeverLeadsOutside) {
  testing_support::TempHome home;
  auto docs = home.home() / "Documents";
  write_file(docs / "inside.txt", "inside");
  write_file(home.home() / "outside.txt", "outside");
  auto link = docs / "swap.txt";
  fs::create_symlink(docs / "inside.txt", link);
  std::atomic<bool> stop{false};
  // The swapper replaces the link by rename, flipping its target between inside.txt and
  // outside.txt, so each open sees a whole link whose target may change mid-open; across 3000
  // opens no read may return the outside bytes.
  std::thread swapper([&] {
    auto tmp = docs / "swap.tmp";
    for (int i = 0; !stop; ++i) {
      std::error_code ec;
      fs::remove(tmp, ec);
      fs::create_symlink(i % 2 ? docs / "inside.txt" : home.home() / "outside.txt", tmp, ec);
      fs::rename(tmp, link, ec);
    }
  });
  int served_outside = 0;
  for (int i = 0; i < 3000; ++i) {
    auto opened = open_local_file(link, {docs}, {});
    // A refused open is acceptable here; only serving the outside file counts as a failure.
    if (!opened) continue;
    char buf[16] = {};
    ssize_t n = ::read(opened->fd, buf, sizeof buf);
    ::close(opened->fd);
    // A failed read gives n of -1, which is clamped to an empty string.
    if (std::string(buf, n > 0 ? n : 0) == "outside") ++served_outside;
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(served_outside, 0);
}

TEST(LocalFiles, SchemeAddressesAreRecognisedInAnyCase) {
  // The scheme name matches in any case but must be exactly "asset"; "assets" or the bare word
  // does not match.
  EXPECT_TRUE(is_local_file_uri("asset://localhost/%2Ftmp%2Fx.html"));
  EXPECT_TRUE(is_local_file_uri("ASSET://localhost/x"));
  EXPECT_FALSE(is_local_file_uri("app://localhost/index.html"));
  EXPECT_FALSE(is_local_file_uri("assets://localhost/x"));
  EXPECT_FALSE(is_local_file_uri("asset"));
}

TEST(LocalFiles, ByteRanges) {
  struct Case {
    const char* header;
    uint64_t size;
    bool range, unsatisfiable;
    uint64_t first, last;
  };
  // range tells whether the header was recognised at all; unsatisfiable is reported apart from it.
  // Traced on 1000 bytes: "bytes=-100" is the last 100, first = 1000 - 100 = 900, last 999; a
  // suffix longer than the file clamps first to 0; an end past the size clamps to 999; a start at
  // or past the size, a reversed pair or an empty suffix is unsatisfiable; another unit or an
  // unparsable spec yields no range.
  const Case cases[] = {
      {"bytes=0-99", 1000, true, false, 0, 99},
      {"bytes=500-", 1000, true, false, 500, 999},
      {"bytes=-100", 1000, true, false, 900, 999},
      {"bytes=-5000", 1000, true, false, 0, 999},
      {"bytes=900-5000", 1000, true, false, 900, 999},
      {"bytes=0-0,5-9", 1000, true, false, 0, 0},   // only the first range
      {"bytes=1000-", 1000, true, true, 0, 0},
      {"bytes=9-3", 1000, true, true, 0, 0},
      {"bytes=-0", 1000, true, true, 0, 0},
      {"items=0-5", 1000, false, false, 0, 0},
      {"bytes=abc", 1000, false, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    bool unsatisfiable = false;
    auto range = parse_byte_range(c.header, c.size, unsatisfiable);
    EXPECT_EQ(range.has_value(), c.range);
    EXPECT_EQ(unsatisfiable, c.unsatisfiable);
    if (range && !unsatisfiable) {
      EXPECT_EQ(range->first, c.first);
      EXPECT_EQ(range->last, c.last);
    }
  }
}

// A minisign key pair made in the test, producing the Base64 texts the updater reads.
struct TestSigner {
  // Public and secret keys of libsodium's Ed25519 pair, made fresh for each TestSigner.
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  // Eight key id bytes, written after the algorithm tag in both the public key and each signature
  // line.
  std::string key_id = "\x01\x02\x03\x04\x05\x06\x07\x08";

  TestSigner() {
    // sodium_init must succeed before any key is made; it returns 0, or 1 when already
    // initialised, and -1 on failure.
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk, sk);
  }
  std::string public_key() const {
    // Key layout: the tag "Ed", the eight-byte id, then the 32-byte key, Base64 encoded under an
    // untrusted comment line; the whole text is Base64 encoded once more, as the updater's
    // configured key is.
    std::string raw = "Ed" + key_id + std::string(reinterpret_cast<const char*>(pk), sizeof pk);
    return core::base64_encode("untrusted comment: minisign public key 0807060504030201\n" + core::base64_encode(raw) +
                               "\n");
  }
  // With prehashed the signed message is the 64-byte BLAKE2b digest of the data and the tag is
  // "ED"; otherwise the data itself is signed under "Ed". The global signature covers the 64
  // signature bytes followed by the trusted comment, so changing either one breaks it.
  std::string sign(std::string_view data, bool prehashed = true, std::string comment = "timestamp:1\tfile:pkg") const {
    std::string message(data);
    if (prehashed) {
      unsigned char digest[64];
      crypto_generichash(digest, 64, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
      message.assign(reinterpret_cast<const char*>(digest), 64);
    }
    unsigned char sig[64];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk);
    std::string sig_text(reinterpret_cast<const char*>(sig), 64);
    std::string global_message = sig_text + comment;
    unsigned char global[64];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_message.data()),
                         global_message.size(), sk);
    std::string line = core::base64_encode(std::string(prehashed ? "ED" : "Ed") + key_id + sig_text);
    return core::base64_encode("untrusted comment: signature from minisign secret key\n" + line +
                               "\ntrusted comment: " + comment + "\n" +
                               core::base64_encode(std::string(reinterpret_cast<const char*>(global), 64)) + "\n");
  }
};

// Both the prehashed and the plain form verify against one key; changed data or another key's
// signature give the package error, while an edited trusted comment gives a separate comment
// error.
TEST(Minisign, VerifiesBothFormsAndRefusesTampering) {
  TestSigner signer, other;
  auto key = parse_minisign_public_key(signer.public_key());
  ASSERT_TRUE(key.has_value()) << key.error();
  const std::string data = "update package bytes";
  EXPECT_TRUE(verify_minisign(*key, signer.sign(data), data).has_value());
  EXPECT_TRUE(verify_minisign(*key, signer.sign(data, false), data).has_value());
  EXPECT_EQ(verify_minisign(*key, signer.sign(data), data + "!").error(),
            "the update package's signature does not match the public key");
  EXPECT_EQ(verify_minisign(*key, other.sign(data), data).error(),
            "the update package's signature does not match the public key");

  // A changed trusted comment breaks the global signature.
  auto text = *base64_decode(signer.sign(data));
  auto pos = text.find("timestamp:1");
  text.replace(pos, 11, "timestamp:2");
  EXPECT_EQ(verify_minisign(*key, core::base64_encode(text), data).error(),
            "the update signature's trusted comment does not match the public key");

  EXPECT_FALSE(parse_minisign_public_key("not base64 !!").has_value());
  // This decodes as text, but its key line "AAAA" is only three bytes, far too short for tag, id
  // and key.
  EXPECT_FALSE(parse_minisign_public_key(core::base64_encode("untrusted comment: x\nAAAA\n")).has_value());
  EXPECT_FALSE(verify_minisign(*key, core::base64_encode("garbage"), data).has_value());
}

TEST(UpdateManifest, NewerVersionsOnlyAndThePlatformEntry) {
  config::SemVer current = *config::parse_semver("1.0.4");
  // The answer is an error for a bad manifest, an empty optional when the version is not newer
  // than 1.0.4, or else the update for linux-x86_64, read from "platforms" or from top-level url
  // and signature.
  auto parse = [&](const std::string& body) { return parse_update_manifest(body, current, "1.0.4", "linux-x86_64"); };
  auto newer = parse(R"({"version":"1.1.0","notes":"修复","pub_date":"2024-01-01T00:00:00Z",
      "platforms":{"linux-x86_64":{"url":"https://u.test/p.tar.gz","signature":"c2ln"}}})");
  ASSERT_TRUE(newer.has_value()) << newer.error();
  ASSERT_TRUE(newer->has_value());
  EXPECT_EQ((*newer)->version, "1.1.0");
  EXPECT_EQ((*newer)->body, "修复");
  EXPECT_EQ((*newer)->url, "https://u.test/p.tar.gz");
  auto same = parse(R"({"version":"1.0.4","url":"https://u.test/p","signature":"c2ln"})");
  ASSERT_TRUE(same.has_value());
  EXPECT_FALSE(same->has_value());
  // A leading "v" on the version is accepted.
  EXPECT_TRUE(parse(R"({"version":"v2.0.0","url":"https://u.test/p","signature":"c2ln"})")->has_value());
  EXPECT_EQ(parse(R"({"version":"2.0.0","platforms":{"darwin-aarch64":{"url":"u","signature":"s"}}})").error(),
            "the update manifest has no package for linux-x86_64");
  EXPECT_FALSE(parse(R"({"version":"next"})").has_value());
  EXPECT_FALSE(parse("[]").has_value());
  // A member nested past the readers' limit is refused, never copied into the update's record.
  for (int depth : {50000, 200000}) {
    std::string deep = std::string(depth, '[') + std::string(depth, ']');
    auto refused = parse(R"({"version":"2.0.0","url":"u","signature":"s","x":)" + deep + "}");
    ASSERT_FALSE(refused.has_value()) << depth;
    EXPECT_EQ(refused.error(), "the update manifest is not a JSON object");
  }
}

// Serves a manifest, a package and a redirect from a loopback HTTP server; manifest_ is read at
// request time, so publish changes what the next check sees without a restart.
class UpdaterServer : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.routes().Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(manifest_, "application/json");
    });
    server_.routes().Get("/pkg.bin", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(package_, "application/octet-stream");
    });
    // A check through /moved.json succeeds below, so the updater follows this redirect to the
    // manifest.
    server_.routes().Get("/moved.json", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/latest.json"); });
    ASSERT_TRUE(server_.start());
  }
  void TearDown() override { server_.stop(); }
  std::string url(const char* path) const { return server_.url(path); }
  // Points the updater at a single endpoint on this server and trusts signer_'s key.
  config::UpdaterConfig config(const char* path) const {
    config::UpdaterConfig c;
    c.endpoints = {url(path)};
    c.pubkey = signer_.public_key();
    return c;
  }
  // The manifest names the running platform through update_target() and a package on this server;
  // 1.2.0 is newer than the 1.0.4 the tests run as.
  void publish(const std::string& signature) {
    manifest_ = core::json{{"version", "1.2.0"},
                           {"platforms", {{update_target(), {{"url", url("/pkg.bin")}, {"signature", signature}}}}}}
                    .dump();
  }

  TestSigner signer_;
  // 300003 bytes ending in "end", so a truncated download would fail the byte comparison.
  std::string package_ = std::string(300000, 'p') + "end";
  std::string manifest_;
  testing_support::LoopbackHttpServer server_;
  testing_support::TempHome home_;
};

TEST_F(UpdaterServer, PlainHttpIsRefused) {
  publish(signer_.sign(package_));
  Updater updater(config("/latest.json"), *config::parse_semver("1.0.4"), "1.0.4");
  auto result = updater.check();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "the update address must use HTTPS: " + url("/latest.json"));
}

TEST_F(UpdaterServer, ChecksDownloadsAndVerifies) {
  publish(signer_.sign(package_));
  // allow_plain_http admits the loopback server, and the check starts at the redirect address.
  Updater updater(config("/moved.json"), *config::parse_semver("1.0.4"), "1.0.4", /*allow_plain_http=*/true);
  auto update = updater.check();
  ASSERT_TRUE(update.has_value()) << update.error();
  ASSERT_TRUE(update->has_value());
  EXPECT_EQ((*update)->version, "1.2.0");
  EXPECT_EQ((*update)->current_version, "1.0.4");

  auto folder = home_.home() / "updates";
  fs::create_directories(folder);
  // The file takes the last part of the package URL as its name: pkg.bin.
  auto path = updater.download(**update, folder);
  ASSERT_TRUE(path.has_value()) << path.error();
  EXPECT_EQ(*path, folder / "pkg.bin");
  EXPECT_EQ(testing_support::read_file(*path), package_);

  // Signed by another key: refused, and nothing stays on disk.
  fs::remove(*path);
  TestSigner stranger;
  publish(stranger.sign(package_));
  update = updater.check();
  ASSERT_TRUE(update.has_value() && update->has_value());
  auto refused = updater.download(**update, folder);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "the update package's signature does not match the public key");
  EXPECT_TRUE(fs::is_empty(folder));

  // Not newer: no update.
  Updater current(config("/latest.json"), *config::parse_semver("1.2.0"), "1.2.0", true);
  auto none = current.check();
  ASSERT_TRUE(none.has_value()) << none.error();
  EXPECT_FALSE(none->has_value());
}

TEST(Updater, NeedsAnAddressAndAKey) {
  config::UpdaterConfig c;
  // The address is checked before the key, so the first call reports only the missing address.
  EXPECT_EQ(Updater(c, {}, "1.0.4").check().error(), "no update address is configured");
  c.endpoints = {"https://updates.invalid/latest.json"};
  EXPECT_EQ(Updater(c, {}, "1.0.4").check().error(), "no update public key is configured");
}

TEST(Updater, PrivateFolderIsOursAndClosed) {
  // The answered folder's parent must carry no group or other permission bits; only the answered
  // folder is removed afterwards.
  auto folder = private_temp_folder("shell-updates-test");
  ASSERT_TRUE(folder.has_value()) << folder.error();
  auto perms = fs::status(folder->parent_path()).permissions();
  EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
  fs::remove(*folder);
}

}  // namespace
