// Characters and avatars: rows, partial updates, avatar files and their data: URLs.
#include <gtest/gtest.h>

#include "core/ids.h"
#include "planning/avatars.h"
#include "tests/planning/planning_fixture.h"

namespace {

namespace fs = std::filesystem;
using core::json;
using planning_testing::PlanningTest;
using testing_support::read_file;
using testing_support::write_file;

std::string data_url(const std::string& type, const std::string& bytes) {
  return "data:" + type + ";base64," + core::base64_encode(bytes);
}

TEST(AvatarMediaType, FromLengthAndFirstBytes) {
  struct Case {
    std::string bytes;
    const char* type;
  };
  const Case cases[] = {
      {"", "image/png"},
      {std::string("\xFF\xD8", 2), "image/png"},  // two bytes, whatever they are
      {std::string("\xFF\xD8\xFF", 3), "image/jpeg"},
      {"GIF89a1234", "image/gif"},  // ten bytes
      {"GIF8", "image/png"},
      {"RIFF1234WEBP", "image/webp"},
      {"RIFF1234WEBX", "image/png"},
      {"GIF87a-longer-than-twelve", "image/gif"},
      {"\x89PNG\r\n\x1a\n....", "image/png"},
  };
  for (const auto& c : cases) EXPECT_EQ(planning::avatar_media_type(c.bytes), c.type) << c.bytes;
}

class CharactersTest : public PlanningTest {
 protected:
  json create(const json& fields) { return harness_.ok("create_character", {{"character", fields}}); }
  fs::path avatars() { return home_.data_root() / "avatars"; }
};

TEST_F(CharactersTest, CreateAnswersTheRowInDeclaredOrderAndListsIt) {
  std::string text = answer("create_character", {{"character", {{"bookId", "b1"}, {"name", "张三"}, {"age", "18"},
                                                                {"extraFields", "{\"k\":1}"}, {"role", nullptr}}}});
  json row = json::parse(text);
  std::string expected = R"({"id":")" + row["id"].get<std::string>() +
                         R"(","book_id":"b1","name":"张三","role":null,"age":"18","gender":null,"appearance":null,)"
                         R"("personality":null,"background":null,"avatar":null,"extra_fields":"{\"k\":1}","created_at":")" +
                         row["created_at"].get<std::string>() + R"(","updated_at":")" +
                         row["created_at"].get<std::string>() + R"("})";
  EXPECT_EQ(text, expected);
  EXPECT_EQ(answer("get_characters", {{"bookId", "b1"}}), "[" + text + "]");
  EXPECT_EQ(answer("get_characters", {{"bookId", "b2"}}), "[]");
  EXPECT_EQ(harness_.err("create_character", {{"character", {{"bookId", "b1"}}}}),
            "invalid args `character` for command `create_character`: missing field `name`");
}

TEST_F(CharactersTest, AvatarValuesBecomeDataUrlsWhenTheFileCanBeRead) {
  const std::string jpeg("\xFF\xD8\xFF\xE0jpegdata", 11);
  write_file(avatars() / "pic.bin", jpeg);
  write_file(home_.home() / "outside.gif", "GIF89a-outside-data");
  json by_path = create({{"bookId", "b"}, {"name", "a"}, {"avatar", "avatars/pic.bin"}});
  EXPECT_EQ(by_path["avatar"], "avatars/pic.bin");  // create answers the value as given
  create({{"bookId", "b"}, {"name", "b"}, {"avatar", "avatars/gone.png"}});
  create({{"bookId", "b"}, {"name", "c"}, {"avatar", "data:image/png;base64,AAAA"}});
  create({{"bookId", "b"}, {"name", "d"}, {"avatar", (home_.home() / "outside.gif").string()}});
  create({{"bookId", "b"}, {"name", "e"}, {"avatar", "avatars"}});  // a folder: stays as stored
  std::map<std::string, json> by_name;
  for (const auto& c : harness_.ok("get_characters", {{"bookId", "b"}})) by_name[c["name"]] = c["avatar"];
  EXPECT_EQ(by_name["a"], data_url("image/jpeg", jpeg));
  EXPECT_EQ(by_name["b"], "avatars/gone.png");
  EXPECT_EQ(by_name["c"], "data:image/png;base64,AAAA");
  EXPECT_EQ(by_name["d"], data_url("image/gif", "GIF89a-outside-data"));
  EXPECT_EQ(by_name["e"], "avatars");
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

TEST_F(CharactersTest, UploadAvatarStoresBytesAndAnswersDataUrl) {
  std::string id = create({{"bookId", "b"}, {"name", "a"}})["id"];
  const std::vector<int> jpeg = {0xFF, 0xD8, 0xFF, 0xDB, 1, 2, 3};
  std::string bytes(jpeg.begin(), jpeg.end());
  EXPECT_EQ(harness_.ok("upload_avatar", {{"characterId", id}, {"bytes", jpeg}}), data_url("image/jpeg", bytes));
  EXPECT_EQ(read_file(avatars() / (id + "_avatar.png")), bytes);
  json row = harness_.ok("get_characters", {{"bookId", "b"}})[0];
  EXPECT_EQ(row["avatar"], data_url("image/jpeg", bytes));
  // The row keeps the relative path.
  fs::remove(avatars() / (id + "_avatar.png"));
  EXPECT_EQ(harness_.ok("get_characters", {{"bookId", "b"}})[0]["avatar"], "avatars/" + id + "_avatar.png");

  EXPECT_EQ(harness_.ok("upload_avatar", {{"characterId", id}, {"bytes", json::array()}}), "data:image/png;base64,");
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
