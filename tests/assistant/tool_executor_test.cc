/*
 * Tests for the assistant's tool executor. Each call is built as a ToolInvocation on the ChatTest
 * harness's shell and passed to execute_tool. The tests pin exact error texts for unknown names
 * and bad input, keep outline writes and deletes inside the book's outline folder, and check the
 * front matter of volume files, plot event listings, trace log lines and shell runs with their
 * working folder checks. They also run editor commands against the real local API, which acts on
 * the bound book only. Outline changes are counted through the "outline-workshop-changed" events
 * the shell records. The last test drives a whole model turn through a fake messages service and
 * then undoes it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "assistant/api_config.h"
#include "assistant/debug_log.h"
#include "assistant/editor_command.h"
#include "assistant/local_api_client.h"
#include "assistant/plot_event_preview.h"
#include "assistant/tool_executor.h"
#include "planning/outline_format.h"
#include "tests/assistant/chat_fixture.h"
#include "tests/support/loopback_http_server.h"

namespace testing_support {
namespace {

using ::testing::HasSubstr;

// Flattens a Result into one string: the error text, or the value prefixed "(success) ". An
// unexpected success then shows up as a mismatching string.
std::string error_of(const core::Result<std::string>& r) { return r ? "(success) " + *r : r.error(); }

class ToolTest : public ChatTest {
 protected:
  // An empty book id leaves the call unbound. The book-bound checks below rely on this.
  core::Result<std::string> run(const std::string& name, const core::json& input, const std::string& book = "book-1") {
    assistant::ToolInvocation call;
    call.shell = &harness_.shell();
    call.name = name;
    call.input = input;
    call.book_id = book;
    return assistant::execute_tool(call);
  }
  // Expects success. On failure it returns "", so the test goes on and reports the rest.
  std::string ok(const std::string& name, const core::json& input, const std::string& book = "book-1") {
    auto r = run(name, input, book);
    EXPECT_TRUE(r.has_value()) << name << ": " << (r ? "" : r.error());
    return r.value_or("");
  }
  // Expects failure and returns the error text. An unexpected success gives "".
  std::string err(const std::string& name, const core::json& input, const std::string& book = "book-1") {
    auto r = run(name, input, book);
    EXPECT_FALSE(r.has_value()) << name << " answered " << r.value_or("");
    return r ? "" : r.error();
  }
  // Adds the bool for each recorded shell event, so n counts only outline-workshop-changed events.
  size_t changed_events() {
    size_t n = 0;
    for (const auto& [name, payload] : harness_.shell().events()) n += name == "outline-workshop-changed";
    return n;
  }
  // Reads the whole file as bytes. A missing file reads as "".
  std::string file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // A book made through the real local API, returned as its id.
  std::string make_book() {
    // The port file is checked first, so a missing local API shows up as its own failure before
    // create_book runs.
    auto base = assistant::local_api_base_url();
    EXPECT_TRUE(base.has_value());
    return harness_.ok("create_book", {{"book", {{"title", "长夜行"}, {"genre", "玄幻"}}}})["id"];
  }
};

// Names must match exactly. A change of case, a missing letter, the empty name and a trailing
// space are all refused.
TEST_F(ToolTest, UnknownNamesAreRefusedExactly) {
  for (std::string name : {"Read_chapter", "read_chapte", "", "write_outline_file "})
    EXPECT_EQ(err(name, core::json::object()), "Unknown tool: " + name);
}

TEST_F(ToolTest, MissingInputsAndUnboundBook) {
  const std::pair<std::string, std::string> missing[] = {
      {"read_chapter", "Missing chapter_id"},          {"terminal_exec", "Missing command parameter"},
      {"execute_command", "Missing command parameter"}, {"write_outline_file", "Missing filename parameter"},
      {"write_outline_volume", "Missing filename parameter"}, {"delete_outline_volume", "Missing filename parameter"}};
  for (const auto& [name, text] : missing) {
    // A numeric chapter_id and a null command count as missing. So does an array given in place of
    // an object.
    EXPECT_EQ(err(name, {{"chapter_id", 3}, {"command", nullptr}}), text) << name;
    EXPECT_EQ(err(name, core::json::array()), text) << name;
  }
  // An empty book id leaves write and delete with no book to act on.
  EXPECT_EQ(err("write_outline_file", {{"filename", "type"}, {"content", "x"}}, ""), "没有关联的书籍，无法写入");
  EXPECT_EQ(err("delete_outline_volume", {{"filename", "01_a.md"}}, ""), "没有关联的书籍，无法删除");
  EXPECT_EQ(err("get_plot_events", {}, ""), "未指定书籍 ID");
}

// The error lists the eight allowed names. A name with ".md" or with a path is refused, and
// refusals raise no event.
TEST_F(ToolTest, WriteOutlineFileAllowsOnlyTheEightNames) {
  EXPECT_EQ(err("write_outline_file", {{"filename", "type.md"}, {"content", "x"}}),
            "不允许的文件名: type.md，可选: type, protagonist, protagonist_gender, core_gimmick, story_setting, "
            "space, time, jiakong");
  EXPECT_THAT(err("write_outline_file", {{"filename", "../type"}, {"content", "x"}}), HasSubstr("不允许的文件名: ../type，"));
  EXPECT_EQ(changed_events(), 0u);
  // "玄幻" is two characters of three bytes each, so the reported 6 counts bytes.
  EXPECT_EQ(ok("write_outline_file", {{"filename", "type"}, {"content", "玄幻"}}),
            "已成功写入 outline/basic/type.md (6 字符)");
  EXPECT_EQ(file(outline_dir() / "basic" / "type.md"), "玄幻");
  EXPECT_EQ(changed_events(), 1u);
}

TEST_F(ToolTest, WriteOutlineVolumeWritesTheFrontMatterAndRefusesBadInput) {
  const core::json good = {{"filename", "x.md"}, {"volume_id", "vol-1"}, {"title", "第\"一\"卷"},
                           {"sort_order", 2},    {"content", "正文"}};
  EXPECT_EQ(ok("write_outline_volume", good), "已成功写入 outline/detail/x.md (6 字符正文)");
  // The title sits in double quotes with its inner quotes backslash-escaped. chapters starts as an
  // empty list.
  EXPECT_EQ(file(outline_dir() / "detail" / "x.md"),
            "---\nid: vol-1\ntitle: \"第\\\"一\\\"卷\"\nsortOrder: 2\nchapters: []\n---\n正文");
  // Every title reads back as it was written.
  for (std::string title : {"他说\"走\"", "a\\\"b", "c:\\d", "-x", "\"引\"", " 空格 "}) {
    auto in = good;
    in["title"] = title;
    ok("write_outline_volume", in);
    auto read = planning::parse_volume_file(file(outline_dir() / "detail" / "x.md"));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->title, title);
  }

  // sort_order must be a JSON integer: -1, 1.5 and the string "2" are all refused. Other tests
  // pass 0.
  for (core::json order : {core::json(-1), core::json(1.5), core::json("2")}) {
    auto in = good;
    in["sort_order"] = order;
    EXPECT_EQ(err("write_outline_volume", in), "Missing sort_order parameter") << order;
  }
  // Names that are not one plain file name never leave the detail folder; hidden names would
  // never show in the workshop nor be seen by undo.
  for (const std::string& name : std::vector<std::string>{"a.txt", "md", "../../../escape.md", "/tmp/abs.md", "a/b.md", "..",
                                                            std::string("a\0.md", 5), ".md", ".hidden.md"}) {
    // Each bad name gets the same format error, whether it escapes, is absolute, nested, lacks
    // .md, holds a NUL or is hidden.
    auto in = good;
    in["filename"] = name;
    EXPECT_EQ(err("write_outline_volume", in), "文件名格式错误: " + name + "，应为 NN_标题.md 格式");
  }
  // "../../../escape.md" resolved from outline/detail would land in the books folder, so that is
  // where to look for a stray write.
  EXPECT_FALSE(fs::exists(harness_.data_root() / "books" / "escape.md"));
  EXPECT_FALSE(fs::exists(outline_dir() / "detail" / ".hidden.md"));
  for (const char* key : {"volume_id", "title"}) {
    // An empty value, or one with a line feed or carriage return, is refused for both volume_id
    // and title.
    for (std::string bad : {"", "a\nb", "a\r"}) {
      auto in = good;
      in[key] = bad;
      EXPECT_THAT(err("write_outline_volume", in), HasSubstr(std::string(key) + " 不能为空")) << bad;
    }
  }
  // A title the workshop could not make a file name of is refused: the workshop's next save
  // would refuse it, and with it every save of the author's.
  for (const std::string& title :
       {std::string("\\"), std::string("\""), std::string("???"), std::string(" ： "), std::string("/|*"),
        std::string(84, 'x') + "卷" + std::string(170, 'y')}) {
    auto in = good;
    // The file name is valid, so only the title can cause the refusal.
    in["filename"] = "09_y.md";
    in["title"] = title;
    EXPECT_THAT(err("write_outline_volume", in), HasSubstr("卷标题无法用作文件名: " + title + "。")) << title;
  }
  EXPECT_FALSE(fs::exists(outline_dir() / "detail" / "09_y.md"));
  // Seven events: the first good write plus the six round-trip titles. None of the refusals adds
  // one.
  EXPECT_EQ(changed_events(), 7u);
}

// The workshop reads a volume file's id trimmed and unquoted: an id that would come back changed
// is refused, and nothing is written.
TEST_F(ToolTest, AVolumeIdIsKeptAsWrittenOrRefused) {
  core::json in = {{"filename", "01_卷.md"}, {"title", "卷"}, {"sort_order", 1}, {"content", "正文"}};
  // Inner spaces, a colon, a dash and an inner quote all read back unchanged.
  for (std::string kept : {"sp", "a b", "卷-一", "a:b", "a\"b"}) {
    in["volume_id"] = kept;
    ok("write_outline_volume", in);
    auto read = planning::parse_volume_file(file(outline_dir() / "detail" / "01_卷.md"));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->id, kept);
  }
  fs::remove(outline_dir() / "detail" / "01_卷.md");
  // Events are counted here, so the refused ids below can be checked to add none.
  const size_t events = changed_events();
  // Surrounding whitespace, a tab or quotes would be trimmed or unquoted on reading, so these ids
  // are refused.
  for (std::string changed : {" sp ", "sp\t", "\tsp", "\"q\"", "\"x"}) {
    in["volume_id"] = changed;
    EXPECT_EQ(err("write_outline_volume", in),
              "volume_id 无法原样写入: \"" + changed + "\"（首尾不能有空白或引号）");
  }
  EXPECT_FALSE(fs::exists(outline_dir() / "detail" / "01_卷.md"));
  EXPECT_EQ(changed_events(), events);
}

TEST_F(ToolTest, DeleteOutlineVolumeStaysInTheDetailFolder) {
  // sub.md is a folder with a volume-like name. Deleting it fails with 删除卷文件失败 rather than "not
  // found".
  fs::create_directories(outline_dir() / "detail" / "sub.md");
  std::ofstream(outline_dir() / "detail" / "01_a.md") << "x";
  std::ofstream(outline_dir() / "keep.md") << "x";
  std::ofstream(outline_dir() / "detail" / ".hidden.md") << "x";
  // Escaping, empty, absolute and hidden names are all reported as missing files.
  for (std::string name : {"02_none.md", "../keep.md", "..", "", "/etc/passwd", ".hidden.md"})
    EXPECT_EQ(err("delete_outline_volume", {{"filename", name}}), "卷文件不存在: " + name);
  EXPECT_THAT(err("delete_outline_volume", {{"filename", "sub.md"}}), HasSubstr("删除卷文件失败: "));
  EXPECT_EQ(changed_events(), 0u);
  EXPECT_EQ(ok("delete_outline_volume", {{"filename", "01_a.md"}}), "已删除 outline/detail/01_a.md");
  EXPECT_FALSE(fs::exists(outline_dir() / "detail" / "01_a.md"));
  EXPECT_TRUE(fs::exists(outline_dir() / "keep.md"));
  EXPECT_EQ(changed_events(), 1u);
}

TEST_F(ToolTest, OutlineToolsNeverWriteOrDeleteOutsideTheBook) {
  const fs::path book = harness_.data_root() / "books" / "book-1";
  const fs::path outside = home_.home() / "outside";
  write_file(outside / "01_a.md", "外部卷");
  write_file(outside / "type.md", "外部设定");
  const core::json volume = {{"filename", "01_a.md"}, {"volume_id", "v"}, {"title", "t"}, {"sort_order", 0},
                             {"content", "正文"}};
  const core::json basic = {{"filename", "type"}, {"content", "玄幻"}};
  // The expected refusal names the path as shown, then the link's target.
  auto refused_outside = [&](const std::string& shown, const fs::path& target) {
    return shown + " 指向本书目录之外（" + target.string() + "），已拒绝";
  };

  // A linked detail or basic folder, or a linked outline folder, leading out of the book.
  fs::create_directories(outline_dir());
  // Both linked folders lead out of the book. Each tool names the folder it would go through.
  fs::create_directory_symlink(outside, outline_dir() / "detail");
  fs::create_directory_symlink(outside, outline_dir() / "basic");
  EXPECT_EQ(err("write_outline_volume", volume), refused_outside("outline/detail", outside));
  EXPECT_EQ(err("delete_outline_volume", {{"filename", "01_a.md"}}), refused_outside("outline/detail", outside));
  EXPECT_EQ(err("write_outline_file", basic), refused_outside("outline/basic", outside));
  fs::remove_all(outline_dir());
  // With the outline folder itself linked, the refusal names "outline".
  fs::create_directory_symlink(outside, outline_dir());
  EXPECT_EQ(err("write_outline_file", basic), refused_outside("outline", outside));
  EXPECT_FALSE(fs::exists(outside / "basic"));  // not even its folder is made there
  EXPECT_EQ(read_file(outside / "01_a.md"), "外部卷");
  EXPECT_EQ(read_file(outside / "type.md"), "外部设定");

  // A folder link that stays inside the book is refused too: the undo never walks one.
  fs::remove(outline_dir());
  fs::create_directories(book / "notes");
  fs::create_directories(outline_dir());
  // This link stays inside the book and is still refused, because undo does not walk linked
  // folders.
  fs::create_directory_symlink(book / "notes", outline_dir() / "detail");
  EXPECT_EQ(err("write_outline_volume", volume), "outline/detail 是链接文件夹，已拒绝：经过它的修改无法撤销");
  fs::remove(outline_dir() / "detail");

  // A file link leading out of the book, or to nothing, is not written through.
  fs::create_directories(outline_dir() / "basic");
  fs::create_symlink(outside / "type.md", outline_dir() / "basic" / "type.md");
  EXPECT_EQ(err("write_outline_file", basic), refused_outside("outline/basic/type.md", outside / "type.md"));
  fs::create_directories(outline_dir() / "detail");
  // A dangling relative link. The message shows the joined path as it stands, without resolving
  // it.
  fs::create_symlink("../../missing.md", outline_dir() / "detail" / "01_a.md");
  EXPECT_EQ(err("write_outline_volume", volume), "outline/detail/01_a.md 是指向不存在位置的链接（" +
                                                     (outline_dir() / "detail" / "../../missing.md").string() +
                                                     "），已拒绝");
  // The link's missing target is not created.
  EXPECT_FALSE(fs::exists(book / "missing.md"));
  EXPECT_EQ(read_file(outside / "type.md"), "外部设定");
  // No refusal in this test raised an event.
  EXPECT_EQ(changed_events(), 0u);

  // A file link to a file inside the book is written through and stays a link; deleting a
  // linked volume takes the link away, never its target.
  fs::remove(outline_dir() / "basic" / "type.md");
  write_file(book / "notes" / "type.md", "旧");
  // A relative link to a file inside the book is written through. The target changes and the link
  // stays a link.
  fs::create_symlink("../../notes/type.md", outline_dir() / "basic" / "type.md");
  EXPECT_EQ(ok("write_outline_file", basic), "已成功写入 outline/basic/type.md (6 字符)");
  EXPECT_TRUE(fs::is_symlink(outline_dir() / "basic" / "type.md"));
  EXPECT_EQ(read_file(book / "notes" / "type.md"), "玄幻");
  fs::remove(outline_dir() / "detail" / "01_a.md");
  fs::create_symlink(outside / "01_a.md", outline_dir() / "detail" / "01_a.md");
  // Deleting a volume that is a link to an outside file removes the link, and the outside file
  // keeps its content.
  EXPECT_EQ(ok("delete_outline_volume", {{"filename", "01_a.md"}}), "已删除 outline/detail/01_a.md");
  EXPECT_FALSE(fs::is_symlink(outline_dir() / "detail" / "01_a.md"));
  EXPECT_EQ(read_file(outside / "01_a.md"), "外部卷");
}

TEST_F(ToolTest, AWorkingFolderWithNulIsRefused) {
  fs::create_directories(outline_dir());
  // The folder name is 14 bytes with an embedded NUL. The error shows that byte as "\0".
  EXPECT_EQ(err("terminal_exec", {{"command", "pwd"}, {"work_dir", std::string("outline\0/../..", 14)}}),
            "路径含有空字符（NUL），已拒绝: outline\\0/../..");
}

TEST_F(ToolTest, PlotEventsAreListedCheckedAndPreviewed) {
  fs::create_directories(outline_dir() / "plot");
  auto events = [&](const core::json& list) { std::ofstream(outline_dir() / "plot" / "events.json") << list.dump(); };
  // With no events.json, the empty-list text is the answer, not an error.
  EXPECT_EQ(ok("get_plot_events", {}), "粗纲事件列表为空，暂无剧情节点。");  // no file yet
  core::json a = {{"eventName", "入城"}, {"timePosition", 12},   {"location", "京城"},
                  {"characters", ""},     {"content", "他来了"}, {"id", "e1"}};
  core::json b = {{"eventName", "夜战"}, {"timePosition", 2.5}, {"location", ""},
                  {"characters", "甲"},   {"content", ""},      {"id", "e2"}};
  events(core::json::array({a, b}));
  // Empty fields are left out. Event a has no 角色 line. Event b keeps only 角色, with its time shown
  // as 2.5.
  EXPECT_EQ(ok("get_plot_events", {}),
            "## 粗纲事件列表\n\n### 1. 入城 (ID: e1, 时间位置: 12)\n- 地点: 京城\n- 内容: 他来了\n\n"
            "### 2. 夜战 (ID: e2, 时间位置: 2.5)\n- 角色: 甲\n\n");
  // Each field is given a wrong type in the second event, so the error names index 1.
  const std::pair<const char*, core::json> faults[] = {{"eventName", 1}, {"timePosition", "12"}, {"location", nullptr},
                                                        {"characters", 3}, {"content", false}, {"id", 7}};
  for (const auto& [key, value] : faults) {
    auto bad = b;
    bad[key] = value;
    events(core::json::array({a, bad}));
    EXPECT_EQ(err("get_plot_events", {}),
              fmt::format("plotEvents[1].{} must be {}", key, std::string(key) == "timePosition" ? "a number" : "a string"));
  }
}

TEST_F(ToolTest, TheToolsWriteTheirTraceLines) {
  assistant::configure_chat_debug_log(home_.home() / "logs");
  fs::create_directories(outline_dir() / "detail");
  std::ofstream(outline_dir() / "detail" / "02_b.md") << "x";
  ok("write_outline_file", {{"filename", "time"}, {"content", "上古"}});
  // 51 bytes is the front matter alone, since content is empty: 4 + 6 + 11 + 13 + 13 + 4 for its
  // six lines.
  ok("write_outline_volume", {{"filename", "01_a.md"}, {"volume_id", "v"}, {"title", "t"}, {"sort_order", 0}, {"content", ""}});
  ok("delete_outline_volume", {{"filename", "02_b.md"}});
  // An unbound call still logs that it ran and what it answered.
  err("get_plot_events", {}, "");
  ok("terminal_exec", {{"command", "printf x > outline/p.md"}});
  auto log = assistant::chat_debug_log_file();
  // Logging is switched off once the file path is read, so later tests write no trace.
  assistant::configure_chat_debug_log(std::nullopt);
  ASSERT_TRUE(log);
  const std::string text = file(*log);
  for (const char* line :
       {"[tool] write_outline_file: wrote 6 bytes to basic/time.md\n",
        "[tool] write_outline_volume: wrote 51 bytes to detail/01_a.md\n",
        "[tool] delete_outline_volume: deleted detail/02_b.md\n", "[tool] executing get_plot_events\n",
        "[tool] get_plot_events result: 未指定书籍 ID\n",
        "[tool] terminal_exec wrote outline/, emitting outline-workshop-changed for book-1\n"})
    EXPECT_THAT(text, HasSubstr(line));
}

TEST(PlotPreview, CutsAfterTheCharacterAtByte300) {
  // Exactly 300 bytes comes back unchanged.
  EXPECT_EQ(assistant::plot_content_preview(std::string(300, 'a')), std::string(300, 'a'));
  // For 400 one-byte characters, bytes 0 to 300 are kept (301 in all), followed by the total in
  // characters.
  EXPECT_EQ(assistant::plot_content_preview(std::string(400, 'a')), std::string(301, 'a') + "...(共400字)");
  // 中 is three bytes: byte 300 is the start of the 101st character, kept whole.
  std::string han;
  for (int i = 0; i < 150; ++i) han += "中";
  std::string kept;
  for (int i = 0; i < 101; ++i) kept += "中";
  EXPECT_EQ(assistant::plot_content_preview(han), kept + "...(共150字)");
  // Byte 300 inside a character: that character (begun at 298) is the last one kept, whole.
  EXPECT_EQ(assistant::plot_content_preview("a" + han), "a" + kept.substr(0, 300) + "...(共151字)");
}

TEST_F(ToolTest, TerminalExecRunsInTheBookFolderAndReportsOutlineWrites) {
  fs::create_directories(harness_.data_root() / "books" / "book-1" / "outline");
  auto out = ok("terminal_exec", {{"command", "pwd; echo hi > outline/note.md"}});
  // The answer is the exit-code line, then the output. pwd shows that the command ran in the book
  // folder.
  EXPECT_EQ(out, "退出码: 0\n\n输出:\n" + (harness_.data_root() / "books" / "book-1").string() + "\n");
  EXPECT_EQ(file(outline_dir() / "note.md"), "hi\n");
  EXPECT_EQ(changed_events(), 1u);
  // A failed write and a plain read do not announce a change.
  EXPECT_EQ(ok("terminal_exec", {{"command", "echo x > outline/late.md; exit 3"}}), "退出码: 3");
  EXPECT_EQ(ok("terminal_exec", {{"command", "cat outline/note.md"}}), "退出码: 0\n\n输出:\nhi\n");
  // The cat read raised no event, so the count is still the one from the write.
  EXPECT_EQ(changed_events(), 1u);
  // The model's working folder must lie inside the book folder.
  EXPECT_EQ(ok("terminal_exec", {{"command", "pwd"}, {"work_dir", "outline"}}),
            "退出码: 0\n\n输出:\n" + outline_dir().string() + "\n");
  // Absolute paths, the parent, a tilde and a relative path that climbs out are all refused, with
  // the folder shown as given.
  for (std::string dir : {"/tmp", "..", "~/Documents", "outline/../../book-2"})
    EXPECT_EQ(err("terminal_exec", {{"command", "pwd"}, {"work_dir", dir}}), "工作目录必须位于当前书籍目录内: " + dir);
  // A linked folder inside outline that leads to /tmp is refused as a working folder.
  fs::create_directory_symlink("/tmp", outline_dir() / "out");
  EXPECT_EQ(err("terminal_exec", {{"command", "pwd"}, {"work_dir", "outline/out"}}),
            "工作目录必须位于当前书籍目录内: outline/out");
  // An unbound call is refused for the same folder.
  EXPECT_EQ(err("terminal_exec", {{"command", "pwd"}, {"work_dir", "/tmp"}}, ""), "工作目录必须位于当前书籍目录内: /tmp");
}

TEST_F(ToolTest, AStoppedCallEndsTheShellCommandAtOnce) {
  assistant::ToolInvocation call;
  call.name = "terminal_exec";
  call.input = {{"command", "sleep 120"}};
  std::stop_source stop;
  // The stop is requested before the call starts.
  stop.request_stop();
  call.stop = stop.get_token();
  auto started = std::chrono::steady_clock::now();
  auto out = assistant::execute_tool(call);
  // The 30-second bound shows the 120-second sleep was cut short, not waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  ASSERT_TRUE(out.has_value());
  // The stopped call still succeeds. Its answer carries the 60-second timeout note.
  EXPECT_THAT(*out, HasSubstr("[命令执行超时（60秒）]"));
}

TEST_F(ToolTest, LocalApiToolsWithoutAPortFileFailWithTheBaseAddressText) {
  fs::remove(harness_.data_root() / ".server-port");
  const char* kNotRunning = "Plotwick server not running. Please open Plotwick first.";
  // Without a port file, all three local API tools fail with the same text, even an empty-looking
  // command.
  EXPECT_EQ(err("execute_command", {{"command", "   "}}), kNotRunning);
  EXPECT_EQ(err("get_book_context", {}, ""), kNotRunning);
  EXPECT_EQ(err("read_chapter", {{"chapter_id", "c"}}), kNotRunning);
  // Non-digits, a negative, a value over 65535, empty, a lone plus and an inner space are all
  // invalid ports.
  for (std::string bad : {"abc", "-1", "70000", "", "+", "12 3"}) {
    std::ofstream(harness_.data_root() / ".server-port") << bad;
    EXPECT_EQ(error_of(assistant::local_api_base_url()), "Invalid port in .server-port file") << bad;
  }
  // A leading space, a plus sign and a trailing newline are accepted. The address is always
  // 127.0.0.1.
  std::ofstream(harness_.data_root() / ".server-port") << " +4321\n";
  EXPECT_EQ(assistant::local_api_base_url().value_or(""), "http://127.0.0.1:4321");
}

// Whatever the local API's port answers with a redirect is no answer: the model reads an error
// naming it, and the redirect is not followed (its target sees nothing).
TEST_F(ToolTest, ARedirectFromTheLocalApiReachesTheModelAsAnError) {
  LoopbackHttpServer elsewhere;
  std::atomic<int> elsewhere_hits{0};
  // elsewhere counts every request it receives and then leaves it unhandled.
  elsewhere.routes().set_pre_routing_handler([&](const httplib::Request&, httplib::Response&) {
    ++elsewhere_hits;
    return httplib::Server::HandlerResponse::Unhandled;
  });
  ASSERT_TRUE(elsewhere.start());
  LoopbackHttpServer api;
  std::atomic<int> status{302};
  // The API answers every request with the current status and a Location on elsewhere at the same
  // path.
  api.routes().set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    res.status = status;
    res.set_header("Location", elsewhere.url(req.path));
    return httplib::Server::HandlerResponse::Handled;
  });
  ASSERT_TRUE(api.start());
  // The port file now points at the redirecting server.
  std::ofstream(harness_.data_root() / ".server-port", std::ios::trunc) << api.port();
  struct Case {
    int status;
    std::string line, method, path;
  } cases[] = {
      {302, "list-books", "GET", "/api/books"},
      {300, "create-volume --title 卷", "POST", "/api/volumes"},
      {307, "update-chapter --chapter-id c1 --title 名", "PUT", "/api/chapters/c1"},
      {399, "delete-chapter --chapter-id c1", "DELETE", "/api/chapters/c1"},
      {304, "list-volumes", "GET", "/api/volumes"},
  };
  for (const auto& c : cases) {
    // Statuses 300, 302, 307, 399 and even 304 are all treated as redirects.
    status = c.status;
    // Unbound, so that a change is sent at once (a bound book first lists its own chapters).
    EXPECT_EQ(err("execute_command", {{"command", c.line}}, c.method == "PUT" || c.method == "DELETE" ? "" : "book-1"),
              fmt::format("HTTP {} failed: 本地 API 返回了重定向 {}，Location: {}，没有跟随；请确认本应用的本地 API 仍在该端口运行",
                          c.method, assistant::status_with_reason(c.status), elsewhere.url(c.path)))
        << c.line;
  }
  EXPECT_THAT(err("read_chapter", {{"chapter_id", "c1"}}), HasSubstr("本地 API 返回了重定向"));
  // No request reached elsewhere, so no redirect was followed.
  EXPECT_EQ(elsewhere_hits, 0);
}

TEST(EditorWords, SplitOnUnicodeSpaceAndFlagValues) {
  // Words split on ASCII whitespace and on the ideographic space U+3000.
  auto words = assistant::split_command_words(" create-volume\t--title 第一\u3000卷\n--book-id ");
  EXPECT_EQ(words, (std::vector<std::string>{"create-volume", "--title", "第一", "卷", "--book-id"}));
  EXPECT_EQ(assistant::cli_flag_value(words, "--title"), "第一");
  // A flag in last place has no value.
  EXPECT_EQ(assistant::cli_flag_value(words, "--book-id"), std::nullopt);
  // The next word is taken as the value even when it is itself a flag.
  EXPECT_EQ(assistant::cli_flag_value({"--title", "--book-id"}, "--title"), "--book-id");
  // Reserved characters and the space are percent-encoded, and 中 is encoded as its three UTF-8
  // bytes.
  EXPECT_EQ(assistant::encode_url_part("a/b?c=d&e#f 中"), "a%2Fb%3Fc%3Dd%26e%23f%20%E4%B8%AD");
}

TEST_F(ToolTest, EditorCommandsReachTheRealLocalApiWithTheToken) {
  const std::string book = make_book();
  auto cmd = [&](const std::string& line, const std::string& bound) {
    return run("execute_command", {{"command", line}}, bound);
  };
  // A line of nothing but spaces and U+3000 counts as empty.
  EXPECT_EQ(error_of(cmd("  \u3000 ", book)), "Empty command");
  EXPECT_EQ(error_of(cmd("drop-all", book)), "Unknown command: drop-all");
  // Listing another book's volumes is refused, while list-books is not tied to any book.
  EXPECT_EQ(error_of(cmd("list-volumes --book-id other", book)), "不允许操作其他书籍。当前书籍 ID: " + book);
  EXPECT_TRUE(cmd("list-books --book-id other", book).has_value());
  const std::pair<std::string, std::string> refusals[] = {
      {"list-volumes", "list-volumes requires --book-id"},
      {"get-chapter", "get-chapter requires --book-id"},
      {"create-volume --title x", "create-volume requires --book-id"},
      {"create-chapter --book-id b --volume-id v", "create-chapter requires --title"},
      {"create-chapter --book-id b --title t", "create-chapter requires --volume-id"},
      {"get-chapter --book-id b", "get-chapter requires --chapter-id"},
      {"update-chapter --title t", "update-chapter requires --chapter-id"},
      {"delete-chapter", "delete-chapter requires --chapter-id"},
      {"create-volume --book-id b --title", "create-volume requires --title"}};
  // These run unbound, so only the required-flag checks decide the answer.
  for (const auto& [line, text] : refusals) EXPECT_EQ(error_of(cmd(line, "")), text) << line;

  // The title is cut at U+3000, so only "第一" is saved.
  auto volume = core::json::parse(cmd("create-volume --title 第一\u3000卷", book).value_or("null"));
  ASSERT_TRUE(volume["success"].get<bool>()) << volume;
  EXPECT_EQ(volume["data"]["title"], "第一");
  const std::string vid = volume["data"]["id"];
  auto chapter = core::json::parse(
      cmd(fmt::format("create-chapter --title 开篇 --volume-id {} --content 正文", vid), book).value_or("null"));
  ASSERT_TRUE(chapter["success"].get<bool>()) << chapter;
  const std::string cid = chapter["data"]["id"];

  auto got = cmd("get-chapter --chapter-id " + cid, book);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_THAT(*got, HasSubstr("\"title\": \"开篇\""));
  EXPECT_EQ(error_of(cmd("get-chapter --chapter-id nope", book)), "Chapter nope not found");
  // read_chapter ignores the book_id in its input and uses the bound book. 字数 2 counts the two
  // characters of 正文.
  EXPECT_EQ(ok("read_chapter", {{"chapter_id", cid}, {"book_id", "other"}}, book), "标题: 开篇\n字数: 2\n\n内容:\n正文");
  EXPECT_EQ(ok("get_book_context", {}, book),
            fmt::format("## 书籍信息\n\n### 长夜行\n卷:\n  - 第一 (id: {})\n    - 开篇 (id: {}, 2字, draft)\n", vid, cid));
  // Unbound, and a book id that does not exist, each give their own text rather than an error.
  EXPECT_EQ(ok("get_book_context", {}, ""), "## 书籍信息\n未指定当前书籍\n");
  EXPECT_EQ(ok("get_book_context", {}, "missing"), "## 书籍信息\n暂无书籍信息\n");

  // An id carrying path and query characters is no chapter of the book: refused unsent.
  EXPECT_EQ(error_of(cmd("delete-chapter --chapter-id ../../books?x=1", book)), "不允许操作其他书籍。当前书籍 ID: " + book);
  // Unbound, it stays one id: the API refuses or misses it.
  auto hostile = cmd("delete-chapter --chapter-id ../../books?x=1", "");
  ASSERT_TRUE(hostile.has_value());
  EXPECT_THAT(*hostile, HasSubstr("\"success\":false"));
  auto deleted = core::json::parse(cmd("delete-chapter --chapter-id " + cid, book).value_or("null"));
  EXPECT_TRUE(deleted["success"].get<bool>()) << deleted;

  // Without the token the API answers 401 and the model reads that envelope.
  fs::remove(harness_.data_root() / ".server-token");
  // Without the token, the 401 reply comes back as a value the model reads, not as a tool error.
  EXPECT_THAT(cmd("list-books", book).value_or(""), HasSubstr("Unauthorized"));
}

// A conversation bound to one book never reaches another book's chapters or volumes.
TEST_F(ToolTest, EditorCommandsActOnTheBoundBookOnly) {
  auto cmd = [&](const std::string& line, const std::string& bound) {
    return run("execute_command", {{"command", line}}, bound);
  };
  struct Made {
    std::string book, volume, chapter;
  };
  auto make = [&]() {
    Made m{make_book(), "", ""};
    m.volume = core::json::parse(cmd("create-volume --title 卷", m.book).value_or("null"))["data"]["id"];
    m.chapter = core::json::parse(
        cmd(fmt::format("create-chapter --title 原名 --volume-id {}", m.volume), m.book).value_or("null"))["data"]["id"];
    return m;
  };
  const Made a = make();
  const Made b = make();
  // A second volume of book a, the target of the allowed move below.
  const Made a2{a.book, core::json::parse(cmd("create-volume --title 卷二", a.book).value_or("null"))["data"]["id"], ""};
  const std::string refused = "不允许操作其他书籍。当前书籍 ID: " + a.book;
  // Each line touches book b's chapter or volume, or a chapter that does not exist. Every one is
  // refused for book a.
  const std::string lines[] = {
      "update-chapter --chapter-id " + b.chapter + " --title 改名",
      "delete-chapter --chapter-id " + b.chapter,
      "update-chapter --chapter-id " + a.chapter + " --volume-id " + b.volume,
      "create-chapter --title 新章 --volume-id " + b.volume,
      "update-chapter --chapter-id nope --title 改名",
  };
  for (const auto& line : lines) EXPECT_EQ(error_of(cmd(line, a.book)), refused) << line;
  // Nothing of either book changed.
  auto chapters = [&](const std::string& book) {
    return core::json::parse(cmd("list-chapters", book).value_or("null"))["data"];
  };
  // Book b's chapter keeps its title, and book a's chapter stays in its first volume.
  ASSERT_EQ(chapters(b.book).size(), 1u);
  EXPECT_EQ(chapters(b.book)[0]["title"], "原名");
  ASSERT_EQ(chapters(a.book).size(), 1u);
  EXPECT_EQ(chapters(a.book)[0]["volumeId"], a.volume);

  // The book's own chapter is renamed and moved to its own volume.
  auto moved = cmd(fmt::format("update-chapter --chapter-id {} --title 改名 --volume-id {}", a.chapter, a2.volume), a.book);
  EXPECT_THAT(moved.value_or(""), HasSubstr("章节已更新"));
  EXPECT_EQ(chapters(a.book)[0]["title"], "改名");
  EXPECT_EQ(chapters(a.book)[0]["volumeId"], a2.volume);
  EXPECT_THAT(cmd("delete-chapter --chapter-id " + a.chapter, a.book).value_or(""), HasSubstr("章节已删除"));
  EXPECT_EQ(chapters(b.book).size(), 1u);
}

}  // namespace
}  // namespace testing_support

namespace testing_support {
namespace {

// The whole path: the model asks for tools, the real executor runs them, the results go back.
TEST_F(ToolTest, ModelToolCallsRunForRealAndUndoRestoresTheOutline) {
  // Three answers are queued: a write, a shell read, then text. Exactly three requests are
  // expected.
  set_limits([](auto& l) { l.nudge_rounds = 0; });
  fs::create_directories(outline_dir() / "basic");
  std::ofstream(outline_dir() / "basic" / "type.md") << "都市";
  fake_.push(FakeMessagesService::tool_answer("toolu_1", "write_outline_file",
                                              {R"({"filename":"type","content":"玄幻"})"}));
  fake_.push(FakeMessagesService::tool_answer("toolu_2", "terminal_exec", {R"({"command":"cat outline/basic/type.md"})"}));
  fake_.push(FakeMessagesService::text_answer({"改好了"}));
  send_and_wait(send_args("类型改成玄幻"));

  EXPECT_EQ(file(outline_dir() / "basic" / "type.md"), "玄幻");
  // Only the outline write raised an event. The cat command only read.
  EXPECT_EQ(changed_events(), 1u);
  auto requests = fake_.requests();
  ASSERT_EQ(requests.size(), 3u);
  // The first content block of the last message in request i is the result sent back for the call
  // before it.
  auto tool_result = [&](size_t i) { return requests[i].json()["messages"].back()["content"][0]; };
  EXPECT_EQ(tool_result(1), core::json::parse(R"j({"content":"已成功写入 outline/basic/type.md (6 字符)",)j"
                                              R"j("tool_use_id":"toolu_1","type":"tool_result"})j"));
  // The shell tool ran through the one-shot runner in the book's folder.
  EXPECT_EQ(tool_result(2)["content"], "退出码: 0\n\n输出:\n玄幻");

  // Undoing the last turn puts back the "都市" that stood before the write.
  EXPECT_EQ(*harness_.call("chat_undo_last"), "true");
  EXPECT_EQ(file(outline_dir() / "basic" / "type.md"), "都市");
}

}  // namespace
}  // namespace testing_support
