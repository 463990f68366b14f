/*
 * Exercises chapter version snapshots through the command harness and, in two tests, through
 * safety::create_chapter_version called directly. The fixture makes one volume and one chapter
 * whose text is "一二三". Its helpers build command arguments, hand-write manifest entries with their
 * snapshot files, and read the manifest under versions/<chapter id>. The tests cover the snapshot
 * name and record, the five-minute throttle on auto versions, refusals when the manifest is
 * missing or damaged, cleanup after a failed manifest write, and a restore that first snapshots
 * the present text as a pre_restore version.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <regex>
#include <set>

#include "core/time_stamp.h"
#include "safety/chapter_versions.h"
#include "tests/library/library_fixture.h"

namespace testing_support {
namespace {

using core::json;
using Clock = std::chrono::system_clock;

class ChapterVersionsTest : public BookTest {
 protected:
  // Declared before chapter_ so it is initialized first, because chapter_'s initializer passes it
  // to add_chapter.
  std::string volume_ = add_volume("卷");
  std::string chapter_ = add_chapter(volume_, "章", "一二三");

  // All version state of the chapter lives under this folder, so removing it, as the throttle
  // cases do, starts a case from nothing.
  fs::path dir() const { return book_dir() / "versions" / chapter_; }
  fs::path manifest() const { return dir() / "manifest.json"; }
  // update merges extra into the base arguments, so an extra "kind" is added and a repeated key
  // would replace the fixed one.
  json create(const json& extra = json::object()) {
    json args = {{"bookId", book_}, {"chapterId", chapter_}};
    args.update(extra);
    return h_.ok("create_chapter_version", args);
  }
  json list() { return h_.ok("list_chapter_versions", {{"bookId", book_}, {"chapterId", chapter_}}); }
  // A hand-made manifest entry with its snapshot file.
  json entry(const std::string& id, const std::string& created_at, const std::string& kind) {
    write_file(dir() / (id + ".md"), "旧");
    return {{"id", id}, {"fileName", id + ".md"}, {"createdAt", created_at}, {"kind", kind}, {"wordCount", 1},
            {"path", (dir() / (id + ".md")).string()}};
  }
  void write_manifest(const json& entries) { write_file(manifest(), entries.dump(2)); }
  // Gives an RFC 3339 time s seconds in the past, to place a hand-made entry inside or outside the
  // throttle window.
  static std::string ago(std::chrono::seconds s) { return core::utc_to_rfc3339(Clock::now() - s); }
};

TEST_F(ChapterVersionsTest, NamesAndRecordOfANewVersion) {
  auto answer = h_.call("create_chapter_version", {{"bookId", book_}, {"chapterId", chapter_}});
  ASSERT_TRUE(answer) << answer.error();
  json v = json::parse(*answer);
  std::string file = v["fileName"];
  EXPECT_TRUE(std::regex_match(file, std::regex(R"(\d{8}_\d{6}_\d{3}_manual\.md)"))) << file;
  // Compares the raw answer text, so key order and compact formatting are checked as well as
  // values; the id is the file name without its three-character ".md", and wordCount 3 counts 一, 二
  // and 三.
  EXPECT_EQ(*answer, fmt::format(R"({{"id":"{}","fileName":"{}","createdAt":"{}","kind":"manual","wordCount":3,"path":"{}"}})",
                                 file.substr(0, file.size() - 3), file, v["createdAt"].get<std::string>(),
                                 (dir() / file).string()));
  // The milliseconds of the name are those of createdAt.
  std::string created = v["createdAt"];
  // Position 19 follows "YYYY-MM-DDTHH:MM:SS", so "2024-03-01T10:00:00.123Z" gives "123", and a
  // time without fractional seconds gives "000".
  std::string millis = created.size() > 20 && created[19] == '.' ? created.substr(20, 3) : "000";
  // Eight date digits, an underscore, six time digits and another underscore put the milliseconds
  // at offset 16.
  EXPECT_EQ(file.substr(16, 3), millis);
  EXPECT_EQ(read_file(dir() / file), "一二三");
  EXPECT_EQ(list(), json::array({v}));

  // A null kind falls back to "manual". In "____ab" the first underscore is the separator and one
  // more stands for each of 草, 稿 and the space. Case is kept, as with "Auto".
  const std::pair<json, std::string> kinds[] = {
      {nullptr, "_manual.md"}, {"", "_.md"}, {"Auto", "_Auto.md"}, {"草稿 ab", "____ab.md"}, {"pre_restore", "_pre_restore.md"}};
  for (const auto& [kind, suffix] : kinds) {
    json made = create({{"kind", kind}});
    EXPECT_TRUE(made["fileName"].get<std::string>().ends_with(suffix)) << made;
    // Only the file name is altered; the stored kind keeps the given string.
    EXPECT_EQ(made["kind"], kind.is_null() ? json("manual") : kind);
  }
  // A non-string kind fails at argument parsing; only the 33-character prefix before the command
  // name is compared.
  EXPECT_EQ(h_.err("create_chapter_version", {{"bookId", book_}, {"chapterId", chapter_}, {"kind", 5}}).substr(0, 33),
            "invalid args `kind` for command `");
}

TEST_F(ChapterVersionsTest, VersionsMadeInOneBurstNeverShareAName) {
  // Called directly: several land in one millisecond.
  std::set<std::string> ids;
  // Calls that skip the harness run fast enough to share a millisecond, so eight distinct ids show
  // that names stay unique.
  for (int i = 0; i < 8; ++i) ids.insert(safety::create_chapter_version(book_, chapter_, "manual").value().id);
  EXPECT_EQ(ids.size(), 8u);
  json listed = list();
  ASSERT_EQ(listed.size(), 8u);
  // The listing runs newest first; equal times are allowed.
  for (size_t i = 1; i < listed.size(); ++i) EXPECT_GE(listed[i - 1]["createdAt"], listed[i]["createdAt"]);
  size_t snapshots = 0;
  // Only .md files count, which leaves manifest.json out.
  for (const auto& e : fs::directory_iterator(dir())) snapshots += e.path().extension() == ".md";
  EXPECT_EQ(snapshots, 8u);
}

TEST_F(ChapterVersionsTest, AutoVersionsAreThrottledForFiveMinutes) {
  json first = create({{"kind", "auto"}});
  std::string before = read_file(manifest());
  // A second auto call inside the window returns the first record, and the manifest stays byte for
  // byte the same.
  EXPECT_EQ(create({{"kind", "auto"}}), first);
  EXPECT_EQ(read_file(manifest()), before);

  struct Case {
    std::string created_at;
    bool reused;
  };
  // At 298 seconds the old entry is reused, at exactly 300 it is not, a time in the future is
  // reused, and an unreadable time never is.
  const Case cases[] = {
      {ago(std::chrono::seconds(298)), true},
      {ago(std::chrono::seconds(300)), false},
      {core::utc_to_rfc3339(Clock::now() + std::chrono::hours(1)), true},  // clock set back
      {"yesterday", false},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir());
    json old = entry("old", c.created_at, "auto");
    write_manifest(json::array({old}));
    json made = create({{"kind", "auto"}});
    if (c.reused) {
      EXPECT_EQ(made, old) << c.created_at;
      EXPECT_EQ(json::parse(read_file(manifest())).size(), 1u);
    } else {
      EXPECT_NE(made["id"], "old") << c.created_at;
      EXPECT_EQ(json::parse(read_file(manifest())).size(), 2u);
    }
  }

  // Other kinds are never throttled.
  fs::remove_all(dir());
  write_manifest(json::array({entry("old", ago(std::chrono::seconds(1)), "auto")}));
  for (std::string kind : {"manual", "delete", "pre_restore"}) EXPECT_EQ(create({{"kind", kind}})["kind"], kind);
}

TEST_F(ChapterVersionsTest, NewestAutoIsTheLastOfEqualInstants) {
  // a and b are the same instant, since 08:00 at +08:00 equals 00:00 UTC, and c is a year earlier.
  // The later of the equal entries in manifest order, b, is the one reused.
  json a = entry("a", "2999-01-01T00:00:00+00:00", "auto");
  json b = entry("b", "2999-01-01T08:00:00+08:00", "auto");
  json c = entry("c", "2998-01-01T00:00:00Z", "auto");
  write_manifest(json::array({a, b, c}));
  EXPECT_EQ(create({{"kind", "auto"}}), b);

  // Reusing an entry whose snapshot is gone is an error naming that file; no new version is made
  // in its place.
  fs::remove(dir() / "b.md");
  EXPECT_EQ(h_.err("create_chapter_version", {{"bookId", book_}, {"chapterId", chapter_}, {"kind", "auto"}}),
            "版本清单指向的快照文件不存在: " + (dir() / "b.md").string());
}

TEST_F(ChapterVersionsTest, SnapshotsWithoutAManifestBlockEveryOperation) {
  // One .md file without a manifest blocks all three commands with the same message. A non-.md
  // file alone leaves the listing empty.
  write_file(dir() / "stray.md", "x");
  std::string expected = "版本清单不存在: " + manifest().string();
  EXPECT_EQ(h_.err("create_chapter_version", {{"bookId", book_}, {"chapterId", chapter_}}), expected);
  EXPECT_EQ(h_.err("list_chapter_versions", {{"bookId", book_}, {"chapterId", chapter_}}), expected);
  EXPECT_EQ(h_.err("restore_chapter_version", {{"bookId", book_}, {"chapterId", chapter_}, {"versionId", "v"}}), expected);
  fs::remove(dir() / "stray.md");
  write_file(dir() / "notes.txt", "x");
  EXPECT_EQ(list(), json::array());
}

TEST_F(ChapterVersionsTest, AFailedManifestWriteLeavesNoStraySnapshot) {
  // The old limit is saved for the restore below. Ignoring SIGXFSZ turns an oversized write into a
  // failed write instead of ending the process.
  struct rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  // The snapshot (nine bytes) fits, the manifest does not.
  struct rlimit small = old;
  // "一二三" takes nine UTF-8 bytes, so it fits under 64; the manifest record with its path does not.
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto failed = safety::create_chapter_version(book_, chapter_, "manual");
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("写入版本清单失败 " + manifest().string() + ": ")) << failed.error();
  // The folder must be empty: the snapshot written before the failed manifest write has to be
  // removed.
  for (const auto& e : fs::directory_iterator(dir())) ADD_FAILURE() << "left behind: " << e.path();
  EXPECT_EQ(create()["kind"], "manual");
  EXPECT_EQ(list().size(), 1u);
}

TEST_F(ChapterVersionsTest, MissingChaptersAndBooks) {
  // An unknown chapter lists as "[]", while create on an unknown book fails, naming the chapter
  // id.
  EXPECT_EQ(h_.call("list_chapter_versions", {{"bookId", book_}, {"chapterId", "nochapter"}}).value(), "[]");
  EXPECT_EQ(h_.err("create_chapter_version", {{"bookId", "nobook"}, {"chapterId", chapter_}}), "章节不存在: " + chapter_);
  EXPECT_EQ(h_.call("list_chapter_versions", {{"bookId", "nobook"}, {"chapterId", chapter_}}).value(), "[]");
  EXPECT_EQ(h_.err("restore_chapter_version", {{"bookId", "nobook"}, {"chapterId", chapter_}, {"versionId", "v1"}}),
            "版本不存在: v1");
  for (const std::string& bad : std::vector<std::string>{"../" + chapter_, "..", ""}) {
    EXPECT_EQ(h_.err("create_chapter_version", {{"bookId", book_}, {"chapterId", bad}}), "章节不存在: " + bad);
    EXPECT_EQ(h_.call("list_chapter_versions", {{"bookId", ".."}, {"chapterId", bad}}).value(), "[]");
  }
  EXPECT_FALSE(fs::exists(book_dir() / "versions"));
}

TEST_F(ChapterVersionsTest, ManifestReadingRules) {
  // An unknown field is tolerated on read; after create rewrites the manifest, the second record
  // carries no "extra".
  json e = entry("v1", "2020-01-01T00:00:00+00:00", "manual");
  e["extra"] = true;
  write_manifest(json::array({e}));
  EXPECT_EQ(list().size(), 1u);
  create();
  EXPECT_FALSE(json::parse(read_file(manifest()))[1].contains("extra"));

  // A record without "path" fails to parse, and the error names the manifest and the field.
  json no_path = entry("v2", "2020-01-01T00:00:00+00:00", "manual");
  no_path.erase("path");
  write_manifest(json::array({no_path}));
  std::string error = h_.err("list_chapter_versions", {{"bookId", book_}, {"chapterId", chapter_}});
  EXPECT_TRUE(error.starts_with("版本清单解析失败 " + manifest().string() + ": missing field `path`")) << error;

  write_manifest(json::array({entry("v3", "2020-01-01T00:00:00+00:00", "manual")}));
  fs::remove(dir() / "v3.md");
  EXPECT_EQ(h_.err("list_chapter_versions", {{"bookId", book_}, {"chapterId", chapter_}}),
            "版本文件不存在: " + (dir() / "v3.md").string());
}

TEST_F(ChapterVersionsTest, RestoreKeepsThePresentTextFirst) {
  json v = create();
  h_.ok("update_chapter", {{"id", chapter_}, {"data", {{"content", "完全不同的新文本"}}}});
  EXPECT_EQ(h_.err("restore_chapter_version", {{"bookId", book_}, {"chapterId", chapter_}, {"versionId", "nope"}}),
            "版本不存在: nope");

  // Taken before the restore, so the GE check below shows updatedAt never goes back.
  std::string before_update = catalog()["volumes"][0]["chapters"][0]["updatedAt"];
  auto answer = h_.call("restore_chapter_version", {{"bookId", book_}, {"chapterId", chapter_}, {"versionId", v["id"]}});
  ASSERT_TRUE(answer) << answer.error();
  // Only the prefix up to wordCount is checked, since the later fields hold times.
  EXPECT_TRUE(answer->starts_with(fmt::format(R"({{"id":"{}","bookId":"{}","volumeId":"{}","title":"章","content":"一二三","wordCount":3,)",
                                              chapter_, book_, volume_)))
      << *answer;
  EXPECT_EQ(read_file(chapter_file(volume_, chapter_)), "一二三");
  json stored = catalog()["volumes"][0]["chapters"][0];
  EXPECT_EQ(stored["wordCount"], 3);
  EXPECT_GE(stored["updatedAt"], before_update);
  EXPECT_EQ(meta()["wordCount"], 3);
  json listed = list();
  ASSERT_EQ(listed.size(), 3u);  // manual, auto (before the update), pre_restore
  // Newest first: the pre_restore snapshot holds the text the restore replaced.
  EXPECT_EQ(listed[0]["kind"], "pre_restore");
  EXPECT_EQ(read_file(listed[0]["path"].get<std::string>()), "完全不同的新文本");

  // With the chapter file gone the restore fails naming it, and the count of 3 shows no
  // pre_restore version was added.
  fs::remove(chapter_file(volume_, chapter_));
  EXPECT_EQ(h_.err("restore_chapter_version", {{"bookId", book_}, {"chapterId", chapter_}, {"versionId", v["id"]}}),
            "章节文件不存在: " + chapter_file(volume_, chapter_).string());
  EXPECT_EQ(list().size(), 3u);
}

}  // namespace
}  // namespace testing_support
