// The outline workshop folder: loading, checking and saving the whole object, and the byte-exact
// round trip of its files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "core/files.h"
#include "planning/dir_listing.h"
#include "planning/outline_format.h"
#include "planning/outline_load.h"
#include "planning/outline_paths.h"
#include "planning/outline_save.h"
#include "store/paths.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using core::json;
using testing_support::HomeTest;
using testing_support::read_file;
using testing_support::write_file;

// A workshop object that touches every part. It has an unknown basicSettings key, volumes listed
// out of sortOrder, a chapter with a fractional number, and a plot event with unsorted nested
// keys. Its character values need quoting, escaping or a line break.
json sample() {
  return json::parse(R"({
    "basicSettings": {"type": "玄幻", "架空": true, "space": "大陆", "time": "古代", "coreGimmick": "系统",
                      "protagonistInfo": "少年", "protagonistGender": "男", "storySetting": "设定\n多行",
                      "extraKey": "ignored"},
    "editorPrompt": "提示词\n",
    "updatedAt": "2024-03-01T10:00:00.000Z",
    "volumes": [
      {"id": "v2", "title": "第二卷", "sortOrder": 1, "content": "二", "chapters": [{"id": "c3", "n": 1.5}]},
      {"id": "v1", "title": "第一卷：风起", "sortOrder": 0, "content": "一\n", "chapters": []}
    ],
    "plotEvents": [{"id": "e1", "eventName": "相遇", "timePosition": 1, "location": "城", "characters": "甲,乙",
                    "content": "x", "extra": {"z": 1, "a": 2}}],
    "characters": [
      {"name": "张三", "sortOrder": 0, "info": "正文", "age": 18, "tags": ["a", "b"], "note": "x: y",
       "quote": "say \"hi\" \\ bye", "lines": "第一行\n第二行", "profile": {"k": [1, 2]}},
      {"name": "李四", "sortOrder": 1, "info": ""}
    ],
    "factions": [{"name": "宗门", "sortOrder": 0, "info": "门派\n"}],
    "locations": [],
    "settingCategories": [{"name": "功法", "sortOrder": 0, "content": "一行"}],
    "settings": [{"name": "境界", "sortOrder": 2, "content": "炼气", "categoryId": "功法"}]
  })");
}

// `levels` arrays, each holding the next.
json nested(int levels) {
  // The loop wraps levels - 1 times, so nested(1) is [] and nested(3) is [[[]]]: a value of n
  // levels holds n arrays.
  json value = json::array();
  for (int i = 1; i < levels; ++i) value = json::array({std::move(value)});
  return value;
}

// Bytes and inode of one path. Two states are equal only if the content matches and the file was
// not replaced by a new one.
struct FileState {
  std::string bytes;
  ino_t inode = 0;
  bool operator==(const FileState&) const = default;
};

// Every file and folder below `root`, with its bytes and inode (a rewrite renames a new file in).
std::map<std::string, FileState> snapshot(const fs::path& root) {
  // An absent root yields an empty map, so a refused first save that creates nothing compares
  // equal to nothing. Folders get the marker <dir> in place of bytes. Keys are paths relative to
  // root, such as detail/00_x.md.
  std::map<std::string, FileState> out;
  if (!fs::exists(root)) return out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat st{};
    ::stat(entry.path().c_str(), &st);
    std::string rel = fs::relative(entry.path(), root).string();
    out[rel] = {entry.is_regular_file() ? read_file(entry.path()) : "<dir>", st.st_ino};
  }
  return out;
}

// Fixture for one book whose metadata file SetUp writes as {}; the save refuses a book that has no
// such file.
class WorkshopTest : public HomeTest {
 protected:
  const std::string book_ = "book-1";
  void SetUp() override { testing_support::write_file(store::book_meta_path(book_), "{}"); }
  fs::path outline() { return planning::outline_dir(book_); }
  fs::path detail() { return planning::outline_detail_dir(book_); }
  fs::path kind(const char* folder) { return planning::outline_entity_dir(book_, folder); }

  // save fails the test on an error. load records an error and returns a null value both on an
  // error and for a book with no workshop. save_error returns the refusal text, or an empty string
  // after an unexpected success.
  void save(const json& data) {
    auto st = planning::save_outline_workshop(book_, data);
    ASSERT_TRUE(st.has_value()) << st.error();
  }
  json load() {
    auto r = planning::load_outline_workshop(book_);
    EXPECT_TRUE(r.has_value()) << r.error();
    // r is a result holding an optional object, so both layers must be present before the object
    // is taken.
    return r && *r ? **r : json();
  }
  std::string save_error(const json& data) {
    auto st = planning::save_outline_workshop(book_, data);
    EXPECT_FALSE(st.has_value());
    return st ? std::string() : st.error();
  }
};

// The save writes metadata with volume ids in byte order, each basic setting as the raw text of
// its own file (a boolean as true), and no file for the unknown key. Volumes and entities become
// front matter files named by number and cleaned name. Plot events become indented JSON with
// sorted keys and no final line feed.
TEST_F(WorkshopTest, SaveWritesTheFormatsAndLoadGivesTheObjectBack) {
  save(sample());
  EXPECT_EQ(read_file(outline() / "_meta.md"),
            "---\nupdatedAt: 2024-03-01T10:00:00.000Z\nvolumeIds:\n  \"v1\": 0\n  \"v2\": 1\n---\n");
  EXPECT_EQ(read_file(outline() / "editor_prompt.md"), "提示词\n");
  EXPECT_EQ(read_file(outline() / "basic" / "jiakong.md"), "true");
  EXPECT_EQ(read_file(outline() / "basic" / "story_setting.md"), "设定\n多行");
  EXPECT_EQ(read_file(outline() / "basic" / "protagonist.md"), "少年");
  EXPECT_FALSE(fs::exists(outline() / "basic" / "extraKey.md"));
  // The colon leaves the file name but stays in the quoted title.
  EXPECT_EQ(read_file(detail() / "00_第一卷风起.md"),
            "---\nid: v1\ntitle: \"第一卷：风起\"\nsortOrder: 0\nchapters: []\n---\n一\n");
  EXPECT_EQ(read_file(detail() / "01_第二卷.md"),
            "---\nid: v2\ntitle: \"第二卷\"\nsortOrder: 1\nchapters: [{\"id\":\"c3\",\"n\":1.5}]\n---\n二");
  EXPECT_EQ(read_file(kind("characters") / "00_张三.md"),
            "---\nage: 18\nlines: \"第一行\n第二行\"\nname: 张三\nnote: \"x: y\"\nprofile: {\"k\":[1,2]}\n"
            "quote: \"say \\\"hi\\\" \\\\ bye\"\nsortOrder: 0\ntags: [a, b]\n---\n正文");
  // Setting categories have no body field, so content is a front matter line; settings take
  // content as their body.
  EXPECT_EQ(read_file(kind("setting_categories") / "00_功法.md"), "---\ncontent: 一行\nname: 功法\nsortOrder: 0\n---\n");
  EXPECT_EQ(read_file(kind("settings") / "02_境界.md"), "---\ncategoryId: 功法\nname: 境界\nsortOrder: 2\n---\n炼气");
  EXPECT_EQ(read_file(outline() / "plot" / "events.json"),
            "[\n  {\n    \"characters\": \"甲,乙\",\n    \"content\": \"x\",\n    \"eventName\": \"相遇\",\n"
            "    \"extra\": {\n      \"a\": 2,\n      \"z\": 1\n    },\n    \"id\": \"e1\",\n    \"location\": \"城\",\n"
            "    \"timePosition\": 1\n  }\n]");
  // An empty entity list still leaves its folder.
  EXPECT_TRUE(fs::is_directory(kind("locations")));

  // The load drops the unknown basic key and orders volumes by sortOrder.
  json expected = sample();
  expected["basicSettings"].erase("extraKey");
  std::swap(expected["volumes"][0], expected["volumes"][1]);  // loaded in sortOrder
  EXPECT_EQ(load(), expected);
}

// A load followed by a save reproduces every file's bytes. Files outside the detail and structure
// folders get a new inode on every save. Unchanged volume and entity files keep theirs, so they
// are left in place.
TEST_F(WorkshopTest, LoadThenSaveReproducesEveryFileAndAnUnchangedSaveRewritesNoVolumeOrEntity) {
  save(sample());
  // A volume written the way the assistant's tool writes one.
  write_file(detail() / "05_外传.md", "---\nid: v9\ntitle: \"外传\"\nsortOrder: 5\nchapters: []\n---\n");
  // The volume written straight to the folder is not yet in _meta.md, so this first round trip
  // adds it there.
  auto before = snapshot(outline());
  save(load());
  auto after = snapshot(outline());
  ASSERT_EQ(before.size(), after.size());
  for (const auto& [path, state] : before) {
    ASSERT_TRUE(after.contains(path)) << path;
    // Paths are relative to the outline folder, so the prefix picks out the volume and entity
    // folders; folders themselves are excluded.
    bool rewritten_every_time = !path.starts_with("detail") && !path.starts_with("structure") && state.bytes != "<dir>";
    if (path == "_meta.md") {
      // The assistant's volume was not in the metadata before.
      EXPECT_NE(after[path].bytes, state.bytes);
      continue;
    }
    EXPECT_EQ(after[path].bytes, state.bytes) << path;
    if (rewritten_every_time) {
      EXPECT_NE(after[path].inode, state.inode) << path;
    } else {
      // A volume or entity file that the save rewrote would show a new inode even with the same
      // bytes.
      EXPECT_EQ(after[path].inode, state.inode) << path << " was rewritten";
    }
  }
  // From now on load and save reproduce even the metadata.
  auto settled = snapshot(outline());
  save(load());
  auto again = snapshot(outline());
  for (const auto& [path, state] : settled) EXPECT_EQ(again[path].bytes, state.bytes) << path;
}

// Retitling v1 renames its file. v3 cleans to the same name as v1 at the same sortOrder, because
// only the question mark goes and the half-width space stays. Both therefore map to one file,
// which holds v3's content. The metadata still lists all three ids.
TEST_F(WorkshopTest, SaveRenamesRemovesStaleMarkdownAndMergesSameNames) {
  save(sample());
  write_file(detail() / "notes.md", "hand made");
  write_file(detail() / "notes.txt", "kept");
  write_file(kind("characters") / "notes.md", "hand made");
  write_file(kind("characters") / "notes.txt", "kept");
  json data = sample();
  data["volumes"][1]["title"] = "第一卷 风起";
  data["volumes"].push_back({{"id", "v3"}, {"title", "第一卷 风起?"}, {"sortOrder", 0}, {"content", "later"},
                             {"chapters", json::array()}});
  save(data);
  EXPECT_FALSE(fs::exists(detail() / "00_第一卷风起.md"));
  // Not a volume or entity file: the load could not show it, so no save removes it.
  EXPECT_TRUE(fs::exists(detail() / "notes.md"));
  EXPECT_TRUE(fs::exists(kind("characters") / "notes.md"));
  EXPECT_TRUE(fs::exists(detail() / "notes.txt"));
  EXPECT_TRUE(fs::exists(kind("characters") / "notes.txt"));
  EXPECT_EQ(read_file(detail() / "00_第一卷 风起.md"),
            "---\nid: v3\ntitle: \"第一卷 风起?\"\nsortOrder: 0\nchapters: []\n---\nlater");
  EXPECT_NE(read_file(outline() / "_meta.md").find("  \"v1\": 0\n  \"v2\": 1\n  \"v3\": 0\n"), std::string::npos);
  EXPECT_EQ(core::list_dir_names(detail())->size(), 4u);  // two volumes, notes.md and notes.txt
}

// Every case starts from the same saved folder. If any part of a refused save were written, the
// shared changes to updatedAt, a basic setting and a volume's content would show in the snapshot.
// notes.md would vanish if stale-file removal ran before the checks. Depth counts every array and
// object: one array around nested(128) makes 129 levels.
TEST_F(WorkshopTest, BadObjectsAreRefusedBeforeAnyFileChanges) {
  struct Case {
    std::string what;
    std::function<void(json&)> change;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"null", [](json& d) { d = nullptr; }, "Missing outline basicSettings"},
      {"no basicSettings", [](json& d) { d.erase("basicSettings"); }, "Missing outline basicSettings"},
      {"prompt", [](json& d) { d["editorPrompt"] = 1; }, "Missing or invalid outline editorPrompt"},
      {"updatedAt", [](json& d) { d.erase("updatedAt"); }, "Missing or invalid outline updatedAt"},
      {"volumes", [](json& d) { d["volumes"] = json::object(); }, "Missing or invalid outline volumes"},
      {"volume not object", [](json& d) { d["volumes"][0] = 3; }, "Missing or invalid volume id"},
      {"sortOrder 1.0", [](json& d) { d["volumes"][0]["sortOrder"] = 1.0; }, "Missing or invalid volume sortOrder"},
      {"sortOrder -1", [](json& d) { d["volumes"][1]["sortOrder"] = -1; }, "Missing or invalid volume sortOrder"},
      {"sortOrder text", [](json& d) { d["volumes"][1]["sortOrder"] = "1"; }, "Missing or invalid volume sortOrder"},
      {"basic array", [](json& d) { d["basicSettings"] = json::array(); }, "outline basicSettings must be an object"},
      {"basic missing", [](json& d) { d["basicSettings"].erase("storySetting"); },
       "Missing basicSettings field storySetting"},
      {"架空 text", [](json& d) { d["basicSettings"]["架空"] = "true"; }, "basicSettings.架空 must be boolean"},
      {"space number", [](json& d) { d["basicSettings"]["space"] = 1; }, "basicSettings.space must be string"},
      {"title", [](json& d) { d["volumes"][0].erase("title"); }, "Missing or invalid volume title"},
      {"title cleans to nothing", [](json& d) { d["volumes"][1]["title"] = "???"; },
       "Volume title cannot be used as a filename: ???"},
      {"content", [](json& d) { d["volumes"][0]["content"] = nullptr; }, "Missing or invalid volume content"},
      {"chapters", [](json& d) { d["volumes"][0]["chapters"] = "[]"; }, "Missing or invalid chapters for volume v2"},
      {"plotEvents", [](json& d) { d["plotEvents"] = json::object(); }, "Missing or invalid outline plotEvents"},
      {"characters", [](json& d) { d.erase("characters"); }, "Missing or invalid outline characters"},
      {"factions", [](json& d) { d["factions"] = json::object(); }, "Missing or invalid outline factions"},
      {"settings", [](json& d) { d["settings"] = nullptr; }, "Missing or invalid outline settings"},
      {"entity not object", [](json& d) { d["locations"].push_back("x"); }, "Outline entity must be an object"},
      {"entity name", [](json& d) { d["characters"][1].erase("name"); }, "Missing or invalid entity name"},
      {"entity sortOrder", [](json& d) { d["characters"][1]["sortOrder"] = -1; },
       "Missing or invalid entity sortOrder"},
      {"entity name cleans to nothing", [](json& d) { d["factions"][0]["name"] = " ： "; },
       "Entity name cannot be used as a filename:  ： "},
      {"entity body", [](json& d) { d["characters"][0].erase("info"); }, "Missing or invalid entity body field info"},
      {"settings body", [](json& d) { d["settings"][0]["content"] = 1; },
       "Missing or invalid entity body field content"},
      // Values the load could not read back.
      {"deep chapters", [](json& d) { d["volumes"][0]["chapters"] = json::array({nested(128)}); },
       "Outline chapters of volume v2 is nested more than 128 levels deep"},
      {"deep plot event", [](json& d) { d["plotEvents"][0]["extra"] = nested(127); },
       "Outline plotEvents is nested more than 128 levels deep"},
      {"deep entity field", [](json& d) { d["characters"][0]["profile"] = {{"k", nested(128)}}; },
       "Outline field profile of characters 张三 is nested more than 128 levels deep"},
  };
  save(sample());
  write_file(detail() / "notes.md", "would be removed by a successful save");
  auto before = snapshot(outline());
  for (const auto& c : cases) {
    json data = sample();
    data["updatedAt"] = "changed";
    data["basicSettings"]["type"] = "changed";
    data["volumes"][0]["content"] = "changed";
    c.change(data);
    EXPECT_EQ(save_error(data), c.error) << c.what;
    EXPECT_EQ(snapshot(outline()), before) << c.what;
  }
  // A failed first save of a book creates nothing at all.
  auto st = planning::save_outline_workshop("book-2", nullptr);
  EXPECT_FALSE(st.has_value());
  EXPECT_FALSE(fs::exists(planning::outline_dir("book-2")));
}

// Each value sits at the 128-level limit. The plot event's list and object add two levels to
// nested(126), the chapters are nested(128) themselves, and the profile object adds one to
// nested(127).
TEST_F(WorkshopTest, ValuesAsDeepAsTheReaderAllowsSaveAndLoadBack) {
  json data = sample();
  data["plotEvents"][0]["extra"] = nested(126);
  data["volumes"][0]["chapters"] = nested(128);
  data["characters"][0]["profile"] = {{"k", nested(127)}};
  save(data);
  json back = load();
  EXPECT_EQ(back["plotEvents"], data["plotEvents"]);
  EXPECT_EQ(back["characters"][0]["profile"], data["characters"][0]["profile"]);
}

TEST_F(WorkshopTest, LoadOfMissingOrMinimalWorkshops) {
  EXPECT_EQ(planning::load_outline_workshop(book_).value(), std::nullopt);
  write_file(outline() / "basic" / "type.md", "玄幻");
  EXPECT_EQ(planning::load_outline_workshop(book_).value(), std::nullopt);
  fs::remove_all(outline());
  write_file(outline() / "_meta.md", "---\nupdatedAt: X\n---\n");
  EXPECT_EQ(load(), json::parse(R"({"basicSettings":{},"editorPrompt":"","updatedAt":"X","volumes":[],
      "plotEvents":[],"characters":[],"factions":[],"locations":[],"settingCategories":[],"settings":[]})"));
  write_file(outline() / "basic" / "jiakong.md", " true\n");
  EXPECT_EQ(load()["basicSettings"], json({{"架空", true}}));
  write_file(outline() / "basic" / "jiakong.md", "TRUE");
  EXPECT_EQ(load()["basicSettings"], json({{"架空", false}}));
}

// Volumes sort by sortOrder, and ties keep the folder listing's order, so the test reads that
// order rather than assuming one. A .txt file, a folder named like a markdown file and a file
// named only .md are skipped. Two entity files with the same sortOrder both load.
TEST_F(WorkshopTest, LoadSortsStablyAndSkipsWhatIsNotItsFiles) {
  write_file(outline() / "_meta.md", "---\n---\n");
  for (const char* name : {"a.md", "b.md", "c.md"}) {
    std::string order = name[0] == 'b' ? "0" : "2";
    // The file name doubles as the volume id, so the loaded order shows which file came first.
    write_file(detail() / name,
               std::string("---\nid: ") + name + "\ntitle: t\nsortOrder: " + order + "\nchapters: []\n---\n");
  }
  write_file(detail() / "notes.txt", "not a volume");
  fs::create_directories(detail() / "folder.md");
  write_file(kind("characters") / ".md", "not read");
  write_file(kind("characters") / "x.txt", "not read");
  write_file(kind("characters") / "01_b.md", "---\nname: b\nsortOrder: 1\n---\n");
  write_file(kind("characters") / "00_a.md", "---\nname: a\nsortOrder: 1\n---\n");
  json loaded = load();
  std::vector<std::string> twos;
  auto listing = core::list_dir_names(detail());
  for (const auto& name : *listing) {
    if (name == "a.md" || name == "c.md") twos.push_back(name);
  }
  ASSERT_EQ(loaded["volumes"].size(), 3u);
  EXPECT_EQ(loaded["volumes"][0]["id"], "b.md");
  EXPECT_EQ(loaded["volumes"][1]["id"], twos[0]);  // equal sortOrder: listing order
  EXPECT_EQ(loaded["volumes"][2]["id"], twos[1]);
  EXPECT_EQ(loaded["characters"].size(), 2u);
}

// A file that does not read is left out and named; the load itself goes on.
TEST_F(WorkshopTest, LoadNamesEachFileThatDoesNotRead) {
  struct Case {
    fs::path file;
    std::string text;
    std::string error;  // "{}" stands for the file's path
  };
  const std::string ok_volume = "---\nid: v\ntitle: t\nsortOrder: 0\nchapters: []\n---\n";
  // Each case starts from a folder holding a valid _meta.md and one bad file. The load must name
  // that file once in unreadable, by its path, and write nothing. A file with a ._ prefix is still
  // read as a volume, and plot events must be a single JSON array.
  const std::vector<Case> cases = {
      {outline() / "_meta.md", "---\nupdatedAt: X\n", "Failed to read outline meta {}: Invalid meta format: missing closing ---"},
      {outline() / "_meta.md", "updatedAt: X\n", "Failed to read outline meta {}: Missing outline meta frontmatter"},
      {detail() / "00_v.md", "---\nid: v\ntitle: t\nsortOrder: 0\nchapters: [\n---\n",
       "Failed to parse chapters for volume v in {}: EOF while parsing"},
      {detail() / "00_v.md", "---\nid: v\ntitle: t\nsortOrder: 0\n---\n", "Failed to parse volume file {}: Missing volume chapters"},
      {detail() / "00_v.md", "---\nid:\ntitle: t\nsortOrder: 0\nchapters: []\n---\n", "Failed to parse volume file {}: Missing volume id"},
      {detail() / "._00_v.md", "\xff\xfe", "Failed to read volume file {}: stream did not contain valid UTF-8"},
      {outline() / "plot" / "events.json", "{}",
       "Failed to parse plot events {}: invalid type: map, expected a sequence at line 1 column 2"},
      {outline() / "plot" / "events.json", "[1] [2]", "Failed to parse plot events {}: trailing characters"},
      {outline() / "basic" / "space.md", "\xff", "Failed to read basic setting {}: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    fs::remove_all(outline());
    write_file(outline() / "_meta.md", "---\nupdatedAt: X\n---\n");
    write_file(c.file, c.text);
    std::string expected = c.error;
    // The {} placeholder becomes the file's full path.
    if (auto at = expected.find("{}"); at != std::string::npos) expected.replace(at, 2, c.file.string());
    auto before = snapshot(outline());
    json loaded = load();
    ASSERT_EQ(loaded["unreadable"].size(), 1u) << c.file;
    // The texts of the JSON reader's own messages are compared up to where they are fixed.
    EXPECT_EQ(loaded["unreadable"][0].get<std::string>().substr(0, expected.size()), expected) << c.file;
    EXPECT_EQ(snapshot(outline()), before);
  }

  // Whitespace around the array is accepted, and the events come back as JSON values.
  write_file(outline() / "plot" / "events.json", " [ {\"b\": 1, \"a\": [true]} ]\n");
  auto events = planning::read_plot_events(book_);
  ASSERT_TRUE(events.has_value());
  EXPECT_EQ(json(*events), json::parse(R"([{"a":[true],"b":1}])"));
}

// A hand-edited entity file that does not read is named, the rest loads, and a save of what
// loaded keeps that file.
TEST_F(WorkshopTest, AnUnreadableEntityIsNamedWhileTheRestLoads) {
  struct Case {
    fs::path file;
    std::string text;
    std::string error;  // "{}" stands for the file's path
  };
  // An entity needs a non-negative integer sortOrder. In the third case, the quote opened on note
  // does not take in the next line, whose value reads as text and is refused.
  const std::vector<Case> cases = {
      {kind("characters") / "00_a.md", "---\nname: a\n---\n", "Missing or invalid entity sortOrder in {}"},
      {kind("characters") / "00_a.md", "---\nname: a\nsortOrder: -1\n---\n", "Missing or invalid entity sortOrder in {}"},
      // A quote opened by hand and "closed" at the end of a later key line.
      {kind("characters") / "00_a.md", "---\nname: a\nnote: \"开头\nsortOrder: 0\"\n---\n",
       "Missing or invalid entity sortOrder in {}"},
      {kind("settings") / "._x.md", "junk", "Failed to parse entity file {}: Missing entity frontmatter"},
      {kind("factions") / "00_a.md", "---\nname: a\nsortOrder: 0\n", "Failed to parse entity file {}: Invalid entity format: missing closing ---"},
      {kind("locations") / "00_a.md", "\xff", "Failed to read entity file {}: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    fs::remove_all(outline());
    // Each case starts from a fresh save and its clean load, then spoils one file.
    save(sample());
    const json clean = load();
    write_file(c.file, c.text);
    std::string expected = c.error;
    if (auto at = expected.find("{}"); at != std::string::npos) expected.replace(at, 2, c.file.string());
    json loaded = load();
    ASSERT_TRUE(loaded.contains("unreadable")) << c.file;
    // Only that file is named, and everything else loads as before.
    EXPECT_EQ(loaded["unreadable"], json::array({expected}));
    loaded.erase("unreadable");
    EXPECT_EQ(loaded, clean) << c.file;
    // The saved object no longer carries the unreadable texts, yet the save leaves the spoiled
    // file's bytes as they were.
    save(loaded);
    EXPECT_EQ(read_file(c.file), c.text);
  }
  // A file that reads is still dropped when the object no longer has it.
  fs::remove(cases.back().file);
  // With the last spoiled file gone, dropping 李四 from the object removes its file, and the next
  // load names nothing.
  json fewer = sample();
  fewer["characters"].erase(1);
  save(fewer);
  EXPECT_FALSE(fs::exists(kind("characters") / "01_李四.md"));
  EXPECT_FALSE(load().contains("unreadable"));
}

// A file the load named as unreadable (a read that failed only then) stays through the save of
// that load's object, which the page sends back with its "unreadable" texts, even though it reads
// again by now: the object left it out for that reason alone.
TEST_F(WorkshopTest, FilesTheLoadNamedUnreadableStayThroughTheSaveOfItsObject) {
  save(sample());
  const fs::path character = kind("characters") / "01_李四.md";
  const fs::path faction = kind("factions") / "00_宗门.md";
  const fs::path prompt = outline() / "editor_prompt.md";
  const fs::path events = outline() / "plot" / "events.json";
  for (const auto& path : {character, faction, prompt, events}) ASSERT_TRUE(fs::exists(path)) << path;
  auto before = snapshot(outline());
  json partial = load();
  partial["characters"].erase(1);
  partial["factions"] = json::array();
  partial["editorPrompt"] = "";
  partial["plotEvents"] = json::array();
  // The object lacks a character, the factions, the prompt and the plot events, and its unreadable
  // texts name exactly those paths. Each named file keeps its bytes even though it reads fine now.
  partial["unreadable"] = json::array();
  for (const auto& path : {character, faction, prompt, events})
    partial["unreadable"].push_back("无法读取大纲文件 " + path.string() + ": Input/output error (os error 5)（读取暂时失败）");
  save(partial);
  for (const auto& path : {character, faction, prompt, events})
    EXPECT_EQ(read_file(path), before.at(path.lexically_relative(outline()).string()).bytes) << path;

  // Without the texts the same object removes and empties them; a text naming only a longer
  // name keeps nothing.
  partial["unreadable"] = json::array({"Failed to read entity file " + character.string() + ".bak: x"});
  // A text naming only a longer path protects nothing. The character and faction files are
  // removed, and the prompt file stays but empty.
  save(partial);
  EXPECT_FALSE(fs::exists(character));
  EXPECT_FALSE(fs::exists(faction));
  EXPECT_EQ(read_file(prompt), "");
}

// Ids that are .., contain a slash or are empty find no book metadata. The save is refused, the
// load gives no workshop, and no outline folder appears at the data root or under books.
TEST_F(WorkshopTest, BookIdsThatAreNoFolderNameReachNoFolder) {
  for (const char* id : {"..", "../book-1", "a/b", ""}) {
    EXPECT_EQ(planning::save_outline_workshop(id, sample()).error(), std::string("Book meta not found: ") + id);
    EXPECT_EQ(planning::load_outline_workshop(id).value(), std::nullopt);
  }
  EXPECT_FALSE(fs::exists(home_.data_root() / "outline"));
  EXPECT_FALSE(fs::exists(home_.data_root() / "books" / "outline"));
}

// Through the command layer, a book with no workshop answers null, and data is a required key. A
// null data is accepted as a value and then refused by the save's own check. The load's answer
// lists object keys in byte order, both in basicSettings and inside each character.
TEST_F(WorkshopTest, CommandsAnswerKeysInByteOrder) {
  testing_support::CommandHarness harness;
  EXPECT_EQ(harness.call("load_outline_workshop", {{"bookId", book_}}).value(), "null");
  EXPECT_EQ(harness.err("save_outline_workshop", {{"bookId", book_}}),
            "invalid args `data` for command `save_outline_workshop`: command save_outline_workshop missing required "
            "key data");
  EXPECT_EQ(harness.err("save_outline_workshop", {{"bookId", book_}, {"data", nullptr}}), "Missing outline basicSettings");
  EXPECT_EQ(harness.call("save_outline_workshop", {{"bookId", book_}, {"data", sample()}}).value(), "null");
  std::string text = harness.call("load_outline_workshop", {{"bookId", book_}}).value();
  EXPECT_TRUE(text.starts_with(R"({"basicSettings":{"coreGimmick":"系统","protagonistGender":"男",)")) << text;
  EXPECT_NE(text.find(R"(},"characters":[{"age":18,"info":"正文","lines":)"), std::string::npos) << text;
}

// A volume written earlier under a title that makes no file name (by hand, or by an older
// version of the assistant's tool) never blocks a save: the workshop saves it under a safe,
// stable name and keeps its title. Giving a volume such a title is still refused.
TEST_F(WorkshopTest, AVolumeHeldUnderATitleThatMakesNoFileNameStillSaves) {
  save(sample());
  std::string long_title;
  for (int i = 0; i < 100; ++i) long_title += "长";
  // Writes a volume file directly with the formatter, without the save's title check; the body is
  // the id.
  auto held = [&](const char* file, const char* id, const std::string& title, int order) {
    write_file(detail() / file, planning::format_volume_file(id, title, order, json::array(), id));
  };
  // A lone backslash and three question marks clean to nothing. 100 of 长 make 300 bytes in UTF-8,
  // longer than a file name may be.
  held("05_\\.md", "v5", "\\", 5);
  held("05_x.md", "v6", "???", 5);
  held("07_long.md", "v7", long_title, 7);
  json loaded = load();
  ASSERT_EQ(loaded["volumes"].size(), 5u);

  // The sample volumes keep their names. Each held volume gets its number, then a placeholder or
  // its title cut to 180 bytes (60 of 长), then an underscore and a suffix. The two held at
  // sortOrder 5 get different names.
  save(loaded);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(detail())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 5u);
  EXPECT_EQ(names[0], "00_第一卷风起.md");
  EXPECT_EQ(names[1], "01_第二卷.md");
  EXPECT_TRUE(names[2].starts_with("05_未命名卷_") && names[3].starts_with("05_未命名卷_")) << names[2];
  EXPECT_NE(names[2], names[3]);
  EXPECT_TRUE(names[4].starts_with("07_" + long_title.substr(0, 180) + "_")) << names[4];
  EXPECT_LE(names[4].size(), core::kMaxNameBytes);
  // Volumes are compared by id, so only their contents matter and not their order in the list.
  auto by_id = [](const json& workshop) {
    std::map<std::string, json> out;
    for (const auto& v : workshop["volumes"]) out[v["id"]] = v;
    return out;
  };
  EXPECT_EQ(by_id(load()), by_id(loaded));  // every title kept, nothing lost

  // Saving again leaves every file as it is: the names are stable.
  auto before = snapshot(outline());
  save(load());
  auto settled = snapshot(outline());
  // The same bytes and inodes after another save show that the fallback names come out the same
  // each time.
  for (const auto& name : names) EXPECT_EQ(settled["detail/" + name], before["detail/" + name]) << name;

  // A new volume, or a held one renamed, under such a title is refused before any write.
  json renamed = load();
  // Giving a held volume an unusable title is refused, just as adding a new volume with one is.
  for (auto& v : renamed["volumes"])
    if (v["id"] == "v7") v["title"] = "/";
  EXPECT_EQ(save_error(renamed), "Volume title cannot be used as a filename: /");
  json added = load();
  added["volumes"].push_back({{"id", "v8"}, {"title", "\\"}, {"sortOrder", 8}, {"content", ""},
                              {"chapters", json::array()}});
  EXPECT_EQ(save_error(added), "Volume title cannot be used as a filename: \\");
  // Neither refusal touched the folder.
  EXPECT_EQ(snapshot(outline()), settled);
}

// Each 长 is three bytes in UTF-8, so the length limit falls between 83 and 84 characters.
TEST_F(WorkshopTest, LongNamesSaveAndNamesTooLongAreRefusedBeforeAnyWrite) {
  auto han = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "长";
    return s;
  };
  auto has_file = [&](const std::string& name) {
    for (const auto& e : fs::recursive_directory_iterator(outline()))
      if (e.path().filename() == name) return true;
    return false;
  };
  json data = sample();
  data["characters"][1]["name"] = han(83);  // "01_" + 249 bytes + ".md": 255 bytes
  save(data);
  EXPECT_TRUE(has_file("01_" + han(83) + ".md"));

  auto before = snapshot(outline());
  // 84 characters make 00_ plus 252 bytes plus .md, 258 bytes in all. The save is refused with the
  // name in its message, and the faction rename in the same object is not written either.
  data["characters"][0]["name"] = han(84);
  data["factions"][0]["name"] = "新派";
  std::string error = save_error(data);
  EXPECT_NE(error.find(han(84) + ".md"), std::string::npos) << error;
  EXPECT_EQ(snapshot(outline()), before);
}

}  // namespace
