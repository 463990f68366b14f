// Characters and avatars: rows, partial updates, avatar files named by the list with their
// thumbnails (made at upload or behind the window), never the pictures themselves.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "core/ids.h"
#include "planning/avatar_files.h"
#include "tests/planning/planning_fixture.h"
#include "tests/support/test_pictures.h"

namespace {

namespace fs = std::filesystem;
using core::json;
using planning_testing::PlanningTest;
using testing_support::read_file;
using testing_support::write_file;

std::string data_url(const std::string& type, const std::string& bytes) {
  return "data:" + type + ";base64," + core::base64_encode(bytes);
}

// The width and height of a picture file, or 0×0 when it is none.
std::pair<int, int> picture_size(const fs::path& path) {
  int width = 0, height = 0;
  if (!gdk_pixbuf_get_file_info(path.c_str(), &width, &height)) return {0, 0};
  return {width, height};
}

class CharactersTest : public PlanningTest {
 protected:
  json create(const json& fields) { return harness_.ok("create_character", {{"character", fields}}); }
  fs::path avatars() { return home_.data_root() / "avatars"; }
  std::string absolute(const fs::path& p) { return fs::absolute(p).string(); }
  // The listed characters of book "b" by name.
  std::map<std::string, json> listed() {
    std::map<std::string, json> by_name;
    for (const auto& c : harness_.ok("get_characters", {{"bookId", "b"}})) by_name[c["name"]] = c;
    return by_name;
  }
};

TEST_F(CharactersTest, CreateAnswersTheRowInDeclaredOrderAndListsIt) {
  std::string text = answer("create_character", {{"character", {{"bookId", "b1"}, {"name", "张三"}, {"age", "18"},
                                                                {"extraFields", "{\"k\":1}"}, {"role", nullptr}}}});
  json row = json::parse(text);
  std::string expected = R"({"id":")" + row["id"].get<std::string>() +
                         R"(","book_id":"b1","name":"张三","role":null,"age":"18","gender":null,"appearance":null,)"
                         R"("personality":null,"background":null,"avatar":null,"extra_fields":"{\"k\":1}","created_at":")" +
                         row["created_at"].get<std::string>() + R"(","updated_at":")" +
                         row["created_at"].get<std::string>() + R"(","avatar_file":null,"avatar_size":null,"avatar_thumb":null})";
  EXPECT_EQ(text, expected);
  EXPECT_EQ(answer("get_characters", {{"bookId", "b1"}}), "[" + text + "]");
  EXPECT_EQ(answer("get_characters", {{"bookId", "b2"}}), "[]");
  EXPECT_EQ(harness_.err("create_character", {{"character", {{"bookId", "b1"}}}}),
            "invalid args `character` for command `create_character`: missing field `name`");
}

TEST_F(CharactersTest, AvatarsAreNamedByTheirFilesAndThumbnailsNeverCarried) {
  const std::string jpeg = testing_support::test_jpeg(800, 400, 40, 90);
  write_file(avatars() / "pic.bin", jpeg);
  write_file(home_.home() / "outside.gif", "GIF89a-outside-data");
  // An inline picture stored before avatars became files, too long to carry in every list.
  const std::string big = testing_support::test_jpeg(600, 600, 255, 100);
  ASSERT_GT(big.size(), 100u * 1024);
  json by_path = create({{"bookId", "b"}, {"name", "a"}, {"avatar", "avatars/pic.bin"}});
  EXPECT_EQ(by_path["avatar"], "avatars/pic.bin");  // create answers the value as given
  create({{"bookId", "b"}, {"name", "b"}, {"avatar", "avatars/gone.png"}});
  create({{"bookId", "b"}, {"name", "c"}, {"avatar", "data:image/png;base64,AAAA"}});
  create({{"bookId", "b"}, {"name", "d"}, {"avatar", (home_.home() / "outside.gif").string()}});
  create({{"bookId", "b"}, {"name", "e"}, {"avatar", "avatars"}});  // a folder: stays as stored
  std::string f = create({{"bookId", "b"}, {"name", "f"}, {"avatar", data_url("image/jpeg", big)}})["id"];
  std::string a = by_path["id"];

  struct Case {
    const char* name;
    json avatar, file, size;
  };
  const Case cases[] = {
      {"a", "avatars/pic.bin", absolute(avatars() / "pic.bin"), jpeg.size()},
      {"b", "avatars/gone.png", nullptr, nullptr},
      {"c", "data:image/png;base64,AAAA", nullptr, nullptr},
      {"d", (home_.home() / "outside.gif").string(), absolute(home_.home() / "outside.gif"), 19},
      {"e", "avatars", nullptr, nullptr},
      {"f", nullptr, nullptr, nullptr},
  };
  auto before = listed();
  for (const auto& c : cases) {
    EXPECT_EQ(before[c.name]["avatar"], c.avatar) << c.name;
    EXPECT_EQ(before[c.name]["avatar_file"], c.file) << c.name;
    EXPECT_EQ(before[c.name]["avatar_size"], c.size) << c.name;
    EXPECT_EQ(before[c.name]["avatar_thumb"], nullptr) << c.name;
  }
  EXPECT_LT(answer("get_characters", {{"bookId", "b"}}).size(), 4096u);

  // The background pass makes the small copies of the pictures; a long inline one is moved to
  // its avatar file first. What is no picture gets none.
  planning::refresh_avatar_thumbnails();
  auto after = listed();
  EXPECT_EQ(after["a"]["avatar_thumb"], absolute(planning::avatar_thumb_path(a)));
  EXPECT_EQ(after["f"]["avatar"], "avatars/" + f + "_avatar.png");
  EXPECT_EQ(after["f"]["avatar_file"], absolute(avatars() / (f + "_avatar.png")));
  EXPECT_EQ(after["f"]["updated_at"], before["f"]["updated_at"]);
  EXPECT_EQ(read_file(avatars() / (f + "_avatar.png")), big);
  EXPECT_EQ(after["f"]["avatar_thumb"], absolute(planning::avatar_thumb_path(f)));
  EXPECT_EQ(after["d"]["avatar_thumb"], nullptr);
  EXPECT_EQ(picture_size(planning::avatar_thumb_path(a)), std::make_pair(256, 128));
  EXPECT_EQ(picture_size(planning::avatar_thumb_path(f)), std::make_pair(128, 128));

  // A file replaced by hand after its thumbnail was made is named without it until the next pass.
  write_file(avatars() / "pic.bin", testing_support::test_jpeg(100, 300, 0, 90));
  fs::last_write_time(avatars() / "pic.bin", fs::file_time_type::clock::now() + std::chrono::seconds(5));
  EXPECT_EQ(listed()["a"]["avatar_thumb"], nullptr);
  planning::refresh_avatar_thumbnails();
  EXPECT_EQ(picture_size(planning::avatar_thumb_path(a)), std::make_pair(100, 300));

  // A new avatar drops the thumbnail of the old one; a long inline value that is no picture
  // stays as it is.
  const std::string no_picture = data_url("image/png", std::string(100 * 1024, 'x'));
  EXPECT_EQ(answer("update_character", {{"id", f}, {"data", {{"avatar", no_picture}}}}), "null");
  EXPECT_FALSE(fs::exists(planning::avatar_thumb_path(f)));
  EXPECT_EQ(listed()["f"]["avatar_thumb"], nullptr);
  planning::refresh_avatar_thumbnails();
  EXPECT_EQ(listed()["f"]["avatar"], nullptr);
  EXPECT_EQ(read_file(avatars() / (f + "_avatar.png")), big) << "nothing moved";
}

TEST_F(CharactersTest, UpdateChangesOnlyPresentFields) {
  json c = create({{"bookId", "b"}, {"name", "甲"}, {"role", "主角"}});
  std::string id = c["id"];
  sql("UPDATE characters SET updated_at = 'old' WHERE id = '" + id + "'");
  EXPECT_EQ(answer("update_character", {{"id", id}, {"data", {{"extraFields", "x"}, {"role", nullptr}}}}), "null");
  json row = harness_.ok("get_characters", {{"bookId", "b"}})[0];
  EXPECT_EQ(row["extra_fields"], "x");
  EXPECT_EQ(row["role"], "主角");
  EXPECT_EQ(row["name"], "甲");
  EXPECT_NE(row["updated_at"], "old");
  EXPECT_EQ(answer("update_character", {{"id", id}, {"data", {{"name", "乙"}, {"avatar", "p"}, {"gender", "女"}}}}), "null");
  row = harness_.ok("get_characters", {{"bookId", "b"}})[0];
  EXPECT_EQ(row["name"], "乙");
  EXPECT_EQ(row["gender"], "女");
  EXPECT_EQ(row["avatar"], "p");
  EXPECT_EQ(answer("delete_character", {{"id", id}}), "null");
  EXPECT_EQ(answer("get_characters", {{"bookId", "b"}}), "[]");
}

TEST_F(CharactersTest, UploadAvatarStoresBytesWithTheirThumbnailAndAnswersThePath) {
  std::string id = create({{"bookId", "b"}, {"name", "a"}})["id"];
  const std::string relative = "avatars/" + id + "_avatar.png";
  const std::string jpeg = testing_support::test_jpeg(300, 600, 40, 90);
  EXPECT_EQ(harness_.ok("upload_avatar", {{"characterId", id}, {"bytes", std::vector<uint8_t>(jpeg.begin(), jpeg.end())}}),
            relative);
  EXPECT_EQ(read_file(avatars() / (id + "_avatar.png")), jpeg);
  EXPECT_EQ(picture_size(planning::avatar_thumb_path(id)), std::make_pair(128, 256));
  json row = harness_.ok("get_characters", {{"bookId", "b"}})[0];
  EXPECT_EQ(row["avatar"], relative);
  EXPECT_EQ(row["avatar_file"], absolute(avatars() / (id + "_avatar.png")));
  EXPECT_EQ(row["avatar_thumb"], absolute(planning::avatar_thumb_path(id)));
  // The row keeps the relative path when the file is gone.
  fs::remove(avatars() / (id + "_avatar.png"));
  row = harness_.ok("get_characters", {{"bookId", "b"}})[0];
  EXPECT_EQ(row["avatar"], relative);
  EXPECT_EQ(row["avatar_file"], nullptr);

  // What no thumbnail can be made of (here: nothing) is stored as given, without the old one's.
  EXPECT_EQ(harness_.ok("upload_avatar", {{"characterId", id}, {"bytes", json::array()}}), relative);
  EXPECT_EQ(read_file(avatars() / (id + "_avatar.png")), "");
  EXPECT_EQ(harness_.ok("get_characters", {{"bookId", "b"}})[0]["avatar_thumb"], nullptr);
  fs::remove(planning::avatar_thumb_path(id));

  // A huge picture is not decoded by the upload: the background pass it asks for makes its
  // thumbnail behind the window.
  const std::string huge = testing_support::test_jpeg(1600, 1600, 255, 100);
  ASSERT_GT(static_cast<int64_t>(huge.size()), planning::kAvatarThumbAtOnceBytes);
  harness_.ok("upload_avatar", {{"characterId", id}, {"bytes", std::vector<uint8_t>(huge.begin(), huge.end())}});
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(planning::avatar_thumb_path(id)) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(picture_size(planning::avatar_thumb_path(id)), std::make_pair(128, 128));
}

TEST_F(CharactersTest, UploadAvatarForAnUnknownOrPathLikeIdWritesNothing) {
  for (const char* id : {"missing", "../escape", "", ".."}) {
    EXPECT_EQ(harness_.err("upload_avatar", {{"characterId", id}, {"bytes", {1, 2}}}), "角色不存在") << id;
  }
  // A row whose id is path-like still cannot steer the file out of the avatars folder.
  sql("INSERT INTO characters (id, book_id, name, created_at, updated_at) VALUES ('../x', 'b', 'n', 'c', 'u')");
  EXPECT_EQ(harness_.err("upload_avatar", {{"characterId", "../x"}, {"bytes", {1}}}), "角色不存在");
  EXPECT_TRUE(fs::is_empty(avatars()));
  EXPECT_FALSE(fs::exists(home_.data_root() / "x_avatar.png"));
}

TEST_F(CharactersTest, UploadAvatarFileFailureLeavesTheRow) {
  std::string id = create({{"bookId", "b"}, {"name", "a"}})["id"];
  fs::remove_all(avatars());
  write_file(avatars(), "not a folder");
  std::string error = harness_.err("upload_avatar", {{"characterId", id}, {"bytes", {1}}});
  EXPECT_NE(error.find("(os error "), std::string::npos) << error;
  EXPECT_EQ(harness_.ok("get_characters", {{"bookId", "b"}})[0]["avatar"], nullptr);
}

}  // namespace
