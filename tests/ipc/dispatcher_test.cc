// The dispatcher: name matching, argument kinds with their exact error texts, request
// records, answers, and asynchronous commands.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ipc/command.h"
#include "ipc/command_table.h"
#include "ipc/dispatcher.h"
#include "library/requests.h"
#include "shell/headless/headless_shell.h"
#include "tests/support/temp_home.h"

namespace {

using core::json;
using std::optional;
using std::string;
using testing_support::CommandHarness;
using testing_support::HomeTest;

// Builds the outer text that wraps every argument-decoding error. For example, args_error("v",
// "kind_u16_cmd", "invalid value: integer `65536`, expected u16") gives "invalid args `v` for
// command `kind_u16_cmd`: invalid value: integer `65536`, expected u16". The tests compare whole
// strings, so any change to the dispatcher's wording must be made here as well.
std::string args_error(const std::string& key, const std::string& command, const std::string& inner) {
  return "invalid args `" + key + "` for command `" + command + "`: " + inner;
}

// ---- The real command table ----

class RealTableTest : public HomeTest {
 protected:
  // Runs commands from the real table. call gives the raw answer, err gives only its error text,
  // ok gives its value as json, and data_root is the folder the commands write into.
  CommandHarness harness_;
};

// Each name in the list must be refused with exactly "Command <name> not found". The empty name
// gives "Command  not found", with two spaces. The last check shows that the harness does answer a
// known name, so the refusals come from name matching alone.
TEST_F(RealTableTest, NameMatching) {
  // The third entry is 24 characters of a command-like prefix plus 17 underscores, 41 in all. That
  // is the same length as the run of a's, so a familiar prefix does not let an over-long name
  // through.
  const std::string unmatched[] = {
      "get_book",                                   // 8 characters
      std::string(41, 'a'),                         // 41 characters
      "get_recent_writing_entry" + std::string(17, '_'),
      "GET_BOOKS",                                  // case differs
      "Get_books",
      "get_booksx",                                 // valid length, no command
      "get_books ",
      "",
  };
  for (const auto& name : unmatched) {
    auto answer = harness_.call(name);
    ASSERT_FALSE(answer) << name;
    EXPECT_EQ(answer.error(), "Command " + name + " not found");
  }
  EXPECT_TRUE(harness_.call("get_books"));
}

// An unknown name makes handle_invoke return false, and respond is never called. A known name
// returns true.
TEST_F(RealTableTest, UnmatchedNameIsNotAnswered) {
  shell::HeadlessShell shell;
  core::TaskPool pool(1);
  // The dispatcher takes a context made of the shell and the task pool, together with the list of
  // command rows.
  ipc::Dispatcher dispatcher({shell, pool}, ipc::command_table());
  bool answered = false;
  // The members are given in order: name, payload, respond callback, and a last member left empty.
  ipc::Invoke call{"no_such_command", json::object(), [&](ipc::Answer) { answered = true; }, {}};
  EXPECT_FALSE(dispatcher.handle_invoke(std::move(call)));
  EXPECT_FALSE(answered);
  ipc::Invoke known{"get_books", json::object(), [&](ipc::Answer a) { answered = a.has_value(); }, {}};
  EXPECT_TRUE(dispatcher.handle_invoke(std::move(known)));
  // This check relies on a sync row running its body and calling respond before handle_invoke
  // returns. A task row would leave answered false at this point.
  EXPECT_TRUE(answered);  // a synchronous command answers inside the call
}

// Each case feeds one payload to a real command and expects the exact error text. An array payload
// counts as missing every key, just like an empty object. A null required string is a type error,
// not a missing key. When both sortBy and order are wrong, only sortBy is reported: the first
// argument that fails stops decoding.
TEST_F(RealTableTest, ArgumentErrorsOfBookCommands) {
  struct Case {
    std::string command;
    json args;
    std::string error;
  };
  // A record in array form is checked by length. Too few elements gives "invalid length N,
  // expected struct X with M elements", where M is the full member count. Too many elements gives
  // "expected fewer elements in array". update_book reports 9 here, yet an 8-element array is
  // accepted further down. A byte list takes only integers from 0 to 255, and a string such as
  // "AAEC" is refused as "expected a sequence".
  const std::vector<Case> cases = {
      {"sort_books", json::object(),
       args_error("sortBy", "sort_books", "command sort_books missing required key sortBy")},
      {"sort_books", json::array({"title"}),
       args_error("sortBy", "sort_books", "command sort_books missing required key sortBy")},
      {"sort_books", {{"sortBy", nullptr}}, args_error("sortBy", "sort_books", "invalid type: null, expected a string")},
      {"sort_books", {{"sortBy", 1}, {"order", 2}},
       args_error("sortBy", "sort_books", "invalid type: integer `1`, expected a string")},
      {"sort_books", {{"sortBy", "title"}, {"order", 5}},
       args_error("order", "sort_books", "invalid type: integer `5`, expected a string")},
      {"sort_books", {{"sortBy", "title"}, {"order", 1.5}},
       args_error("order", "sort_books", "invalid type: floating point `1.5`, expected a string")},
      {"search_books", {{"query", json::array()}},
       args_error("query", "search_books", "invalid type: sequence, expected a string")},
      {"create_book", {{"book", json::object({{"genre", "g"}})}},
       args_error("book", "create_book", "missing field `title`")},
      {"create_book", {{"book", json::array({"T"})}},
       args_error("book", "create_book", "invalid length 1, expected struct CreateBookRequest with 8 elements")},
      {"create_book", {{"book", json::array({"T", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr})}},
       args_error("book", "create_book", "invalid length 9, expected fewer elements in array")},
      {"create_book", {{"book", "T"}},
       args_error("book", "create_book", "invalid type: string \"T\", expected struct CreateBookRequest")},
      {"create_book", {{"book", {{"title", "T"}, {"targetWords", 1.5}}}},
       args_error("book", "create_book", "invalid type: floating point `1.5`, expected i64")},
      {"create_book", {{"book", {{"title", "T"}, {"tags", json::array({"a", 1})}}}},
       args_error("book", "create_book", "invalid type: integer `1`, expected a string")},
      {"update_book", {{"data", json::object()}},
       args_error("id", "update_book", "command update_book missing required key id")},
      {"update_book", {{"id", "x"}, {"data", json::array({nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr})}},
       args_error("data", "update_book", "invalid length 7, expected struct UpdateBookRequest with 9 elements")},
      {"update_book",
       {{"id", "x"}, {"data", json::array({nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr})}},
       args_error("data", "update_book", "invalid length 10, expected fewer elements in array")},
      {"update_book", {{"id", "x"}, {"data", nullptr}},
       args_error("data", "update_book", "invalid type: null, expected struct UpdateBookRequest")},
      {"upload_cover", {{"bookId", "b"}, {"bytes", json::array({1, 256})}},
       args_error("bytes", "upload_cover", "invalid value: integer `256`, expected u8")},
      {"upload_cover", {{"bookId", "b"}, {"bytes", json::array({-1})}},
       args_error("bytes", "upload_cover", "invalid value: integer `-1`, expected u8")},
      {"upload_cover", {{"bookId", "b"}, {"bytes", json::array({1.5})}},
       args_error("bytes", "upload_cover", "invalid type: floating point `1.5`, expected u8")},
      {"upload_cover", {{"bookId", "b"}, {"bytes", json::array({"1"})}},
       args_error("bytes", "upload_cover", "invalid type: string \"1\", expected u8")},
      {"upload_cover", {{"bookId", "b"}, {"bytes", "AAEC"}},
       args_error("bytes", "upload_cover", "invalid type: string \"AAEC\", expected a sequence")},
      {"upload_cover", {{"bookId", "b"}}, args_error("bytes", "upload_cover", "command upload_cover missing required key bytes")},
  };
  // The dump of the payload is added to a failure message so that cases with the same command can
  // be told apart.
  for (const auto& c : cases) EXPECT_EQ(harness_.err(c.command, c.args), c.error) << c.command << " " << c.args.dump();
}

// The system reads paths and addresses as C strings: a NUL would cut them short.
TEST_F(RealTableTest, APathOrAddressHoldingNulIsRefusedBeforeAnythingRuns) {
  namespace fs = std::filesystem;
  // Built with an explicit length of 1. The constructor that takes only a C string would stop at
  // the NUL and give an empty string.
  const std::string nul("\0", 1);
  // A real book gives a real catalog.json. Its text is saved so the end of the test can show that
  // nothing overwrote it.
  const std::string book = harness_.ok("create_book", {{"book", {{"title", "书"}}}})["id"];
  const fs::path catalog = harness_.data_root() / "books" / book / "catalog.json";
  const std::string catalog_text = testing_support::read_file(catalog);
  // The remove case below aims at user_skills + NUL + "/../../x". If the value were cut at the
  // NUL, it would name user_skills itself. The real skill file written here lets the test show
  // that this folder survived.
  const fs::path user_skills = harness_.data_root() / "skills" / "user";
  testing_support::write_file(user_skills / "mine" / "SKILL.md", "x");

  struct Case {
    std::string command;
    // Each case fills in the other required arguments. This way decoding reaches the key under
    // test, rather than failing earlier on a missing key with a different message.
    json args;  // every argument but the one under test
    std::string key;
    std::string value;
    // Picks the address wording of the refusal instead of the path wording.
    bool address;
  };
  const std::string path = "a" + nul + "b";
  const std::string url = "http://127.0.0.1:1" + nul + "/x";
  const json terminal = {{"cols", 80}, {"rows", 24}};
  const json pdf = {{"title", "t"}, {"module", "m"}, {"content", "c"}, {"updatedAt", 0}, {"wordCount", 0}};
  const json post = {{"headers", json::object()}, {"body", ""}, {"streamId", "s"}};
  const std::vector<Case> cases = {
      {"aiskill_write_file", {{"content", "x"}}, "path", catalog.string() + nul + ".bak", false},
      {"aiskill_remove_user_skill_dir", json::object(), "path", user_skills.string() + nul + "/../../x", false},
      {"aiskill_dir_exists", json::object(), "path", path, false},
      {"aiskill_file_exists", json::object(), "path", path, false},
      {"aiskill_read_file", json::object(), "path", path, false},
      {"aiskill_list_dir", json::object(), "path", path, false},
      {"aiskill_find_md_files", json::object(), "dir", path, false},
      {"aiskill_resolve_path", json::object(), "path", path, false},
      {"aiskill_relative_path", {{"cwd", "/"}}, "path", path, false},
      {"aiskill_relative_path", {{"path", "/a"}}, "cwd", path, false},
      {"aiskill_discover_skill_dirs", json::object(), "basePath", path, false},
      {"open_path", json::object(), "path", path, false},
      {"reveal_path", json::object(), "path", path, false},
      {"unified_export", {{"bookId", book}, {"mode", "book"}, {"format", "txt"}}, "savePath", path, false},
      {"export_lab_research_pdf", pdf, "savePath", path, false},
      {"start_terminal", terminal, "workDir", path, false},
      {"start_writer_terminal", terminal, "workDir", path, false},
      {"terminal_exec", {{"command", "true"}}, "workDir", path, false},
      {"open_external_url", json::object(), "url", url, true},
      {"download_and_open_update", json::object(), "url", url, true},
      {"aiskill_http_post_non_streaming", post, "url", url, true},
      {"aiskill_http_post_stream", post, "url", url, true},
      {"chat_send_message", {{"message", "hi"}, {"bookId", ""}, {"apiKey", "k"}, {"model", "m"}}, "baseUrl", url, true},
      {"chat_update_config", {{"apiKey", "k"}, {"model", "m"}}, "baseUrl", url, true},
      {"world_setting_completion", {{"prompt", "p"}, {"apiKey", "k"}, {"model", "m"}}, "baseUrl", url, true},
      {"world_setting_completion_with_max_tokens", {{"prompt", "p"}, {"apiKey", "k"}, {"model", "m"}}, "baseUrl", url,
       true},
  };
  // The error is produced while arguments are decoded, so it carries the args_error prefix of the
  // key that holds the NUL.
  for (const auto& c : cases) {
    json args = c.args;
    args[c.key] = c.value;
    std::string shown = c.value;
    // The refusal shows the NUL as the two characters backslash and zero. Every value here holds
    // exactly one NUL, so find never returns npos.
    shown.replace(shown.find(nul), 1, "\\0");
    // The leading word depends on c.address, and the rest of the message is the same for paths and
    // addresses.
    std::string why = std::string(c.address ? "地址" : "路径") + "含有空字符（NUL），已拒绝: " + shown;
    EXPECT_EQ(harness_.err(c.command, args), args_error(c.key, c.command, why)) << c.command;
  }
  // Nothing ran: the catalog text is unchanged, the skill file still exists, and the chat history
  // is still empty after chat_send_message was refused.
  EXPECT_EQ(testing_support::read_file(catalog), catalog_text);
  EXPECT_TRUE(fs::exists(user_skills / "mine" / "SKILL.md"));
  EXPECT_EQ(harness_.ok("chat_get_history"), json::array());
}

// A null optional is treated as absent. Unknown members of an object record are ignored. Shorter
// and full array forms of the records are accepted.
TEST_F(RealTableTest, OptionalAbsentAndRecordsAccepted) {
  // No books exist yet, so sorting answers an empty array.
  EXPECT_EQ(harness_.ok("sort_books", {{"sortBy", "title"}, {"order", nullptr}}), json::array());
  auto book = harness_.ok("create_book", {{"book", {{"title", "T"}, {"unknownMember", {1, 2}}}}});
  ASSERT_TRUE(book.is_object());
  EXPECT_EQ(book["title"], "T");
  std::string id = book["id"];
  // The array form of UpdateBookRequest may leave out worldviewId.
  auto eight = json::array({"新", nullptr, nullptr, nullptr, "作者", nullptr, nullptr, nullptr});
  // A successful update answers null. The checks that follow show that elements 0 and 4 are stored
  // as title and author.
  EXPECT_EQ(harness_.ok("update_book", {{"id", id}, {"data", eight}}), nullptr);
  auto books = harness_.ok("get_books");
  ASSERT_EQ(books.size(), 1u);
  EXPECT_EQ(books[0]["title"], "新");
  EXPECT_EQ(books[0]["author"], "作者");
  // Array form of CreateBookRequest: eight elements.
  auto created = harness_.ok("create_book", {{"book", json::array({"A", nullptr, nullptr, nullptr, 5, json::array({"t"}), nullptr, nullptr})}});
  EXPECT_EQ(created["targetWords"], 5);
  // Tags come back as JSON text inside a string, not as an array.
  EXPECT_EQ(created["tags"], "[\"t\"]");
  // No status was given, so the book gets "draft".
  EXPECT_EQ(created["status"], "draft");
}

// A RawBytes payload is still dispatched, so handle_invoke returns true. It is then answered with
// an error naming the first key the command expects. The answer is taken through a promise, so the
// check does not depend on when respond is called.
TEST_F(RealTableTest, BytesPayloadRefusedForEveryKind) {
  ipc::Invoke call;
  call.name = "sort_books";
  call.payload = ipc::RawBytes{"abc"};
  std::promise<ipc::Answer> answer;
  call.respond = [&](ipc::Answer a) { answer.set_value(std::move(a)); };
  shell::HeadlessShell shell;
  core::TaskPool pool(1);
  ipc::Dispatcher dispatcher({shell, pool}, ipc::command_table());
  ASSERT_TRUE(dispatcher.handle_invoke(std::move(call)));
  auto a = answer.get_future().get();
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), args_error("sortBy", "sort_books",
                                  "command sort_books expected a value for key sortBy but the IPC call used a bytes payload"));
}

// ---- A table of test rows for kinds the book commands do not use ----

struct Recorder {
  std::string seen;
};

class LocalTableTest : public ::testing::Test {
 protected:
  // Sends one call and blocks until respond has run. This works for sync rows, which answer inside
  // handle_invoke, and for task rows, which answer later on the pool. The promise lives on this
  // stack frame, and future.get() keeps the frame alive until respond has used it.
  ipc::Answer call(const std::string& name, std::variant<json, ipc::RawBytes> payload) {
    std::promise<ipc::Answer> promise;
    auto future = promise.get_future();
    ipc::Invoke call{name, std::move(payload), [&](ipc::Answer a) { promise.set_value(std::move(a)); }, {}};
    EXPECT_TRUE(dispatcher_.handle_invoke(std::move(call))) << name;
    return future.get();
  }

  // Rows that cover each argument kind and answer form not used by the real table. sync rows run
  // inside handle_invoke, ipc::task rows run on the pool, and the raw row gets the Invoke itself,
  // so it can answer and then throw.
  static std::vector<ipc::CommandRow> rows() {
    using ipc::arg;
    using ipc::sync;
    // Turns the decoded value back into json, so the answer shows exactly what the decoder
    // produced. echo_opt answers "absent" when the optional is empty.
    auto echo = [](auto v) -> core::Result<core::json> { return core::json(v); };
    auto echo_opt = [](auto v) -> core::Result<core::json> { return v ? core::json(*v) : core::json("absent"); };
    return {
        sync("kind_u16_cmd", echo, arg<uint16_t>("v")),
        sync("kind_i32_cmd", echo, arg<int32_t>("v")),
        sync("kind_u32_opt", echo_opt, arg<optional<uint32_t>>("v")),
        sync("kind_u64_cmd", echo, arg<uint64_t>("v")),
        sync("kind_u64_opt", echo_opt, arg<optional<uint64_t>>("v")),
        sync("kind_i64_cmd", echo, arg<int64_t>("v")),
        sync("kind_flag_opt", echo_opt, arg<optional<bool>>("v")),
        sync("kind_list_cmd", echo, arg<std::vector<string>>("v")),
        sync("kind_map_cmd", echo, arg<std::map<string, string>>("v")),
        sync("kind_text_opt", echo_opt, arg<optional<string>>("v")),
        sync("kind_volume_cmd",
             [](library::UpdateVolumeRequest r) -> core::Result<core::json> {
               // Each optional field becomes null when it is absent. This makes absent fields
               // visible in the compact answer.
               return core::json{{"title", r.title ? json(*r.title) : json(nullptr)},
                                 {"sortOrder", r.sort_order ? json(*r.sort_order) : json(nullptr)}};
             },
             arg<library::UpdateVolumeRequest>("data")),
        sync("answer_text_cmd", [](string s) -> core::Result<string> { return s; }, arg<string>("v")),
        sync("answer_none_cmd", [](string) -> core::Status { return {}; }, arg<string>("v")),
        sync("answer_fail_cmd", [](string s) -> core::Status { return core::fail(s); }, arg<string>("v")),
        sync("answer_raw_json", [](string s) -> core::Result<ipc::JsonText> { return ipc::JsonText{s}; }, arg<string>("v")),
        sync("answer_record_cmd",
             []() -> core::Result<core::ojson> {
               // The expected answer puts "z" before "a", in the order they were inserted, unlike
               // the key-sorted answers of the json rows.
               core::ojson o = core::ojson::object();
               o["z"] = 1;
               o["a"] = "中\n";
               return o;
             }),
        sync("context_cmd",
             [](ipc::Context& ctx, string event) -> core::Status {
               // The event goes to the shell held in the context. HeadlessShell records it, and
               // AnswerForms reads it back with events().
               shell::emit_text_event(ctx.shell, event, "payload");
               return {};
             },
             arg<string>("event")),
        ipc::task("async_body_cmd", [](string v) -> core::Result<string> { return v + "!"; }, arg<string>("value")),
        sync("throws_sync_cmd", []() -> core::Status { throw std::runtime_error("boom"); }),
        ipc::task("throws_task_cmd", []() -> core::Status { throw std::bad_alloc(); }),
        ipc::raw("throws_after_answer", ipc::Runs::Main,
                 [](ipc::Context&, ipc::Invoke& invoke) {
                   // Answers first, then throws a value that is not a std::exception. The
                   // dispatcher must swallow the throw and must not answer a second time.
                   invoke.respond(std::string("1"));
                   throw 42;
                 }),
    };
  }

  // Members are built in the order they are declared, so shell_ and pool_ exist before dispatcher_
  // is given them. dispatcher_ is destroyed first, before pool_ and shell_.
  shell::HeadlessShell shell_;
  // Only one worker. AsyncCommandIsHandledAtOnceAndAnsweredByItsTask relies on blocking it to hold
  // back queued tasks.
  core::TaskPool pool_{1};
  ipc::Dispatcher dispatcher_{{shell_, pool_}, rows()};
};

// Each integer kind accepts exactly its own range. One past either end is reported as "invalid
// value". Floats are reported as "invalid type", even an integral 1.0, and so are booleans and
// strings. For example, 65536 for u16 is an invalid value, while 1.0 is an invalid type.
TEST_F(LocalTableTest, IntegerKindsAtTheirBoundaries) {
  struct Case {
    std::string command;
    json value;
    std::string answer;  // compact JSON, or the inner error text
    bool ok;
  };
  const std::vector<Case> cases = {
      {"kind_u16_cmd", 0, "0", true},
      {"kind_u16_cmd", 65535, "65535", true},
      {"kind_u16_cmd", 65536, "invalid value: integer `65536`, expected u16", false},
      {"kind_u16_cmd", -1, "invalid value: integer `-1`, expected u16", false},
      {"kind_u16_cmd", 1.0, "invalid type: floating point `1.0`, expected u16", false},
      {"kind_u16_cmd", "1", "invalid type: string \"1\", expected u16", false},
      {"kind_i32_cmd", INT32_MIN, "-2147483648", true},
      {"kind_i32_cmd", INT32_MAX, "2147483647", true},
      {"kind_i32_cmd", int64_t{INT32_MAX} + 1, "invalid value: integer `2147483648`, expected i32", false},
      {"kind_i32_cmd", int64_t{INT32_MIN} - 1, "invalid value: integer `-2147483649`, expected i32", false},
      {"kind_i32_cmd", true, "invalid type: boolean `true`, expected i32", false},
      {"kind_u32_opt", uint64_t{UINT32_MAX}, "4294967295", true},
      {"kind_u32_opt", nullptr, "\"absent\"", true},
      {"kind_u32_opt", uint64_t{UINT32_MAX} + 1, "invalid value: integer `4294967296`, expected u32", false},
      {"kind_u32_opt", -1, "invalid value: integer `-1`, expected u32", false},
      {"kind_u64_cmd", UINT64_MAX, "18446744073709551615", true},
      {"kind_u64_cmd", 0, "0", true},
      {"kind_u64_cmd", -1, "invalid value: integer `-1`, expected u64", false},
      {"kind_u64_opt", nullptr, "\"absent\"", true},
      {"kind_u64_opt", UINT64_MAX, "18446744073709551615", true},
      {"kind_i64_cmd", INT64_MIN, "-9223372036854775808", true},
      {"kind_i64_cmd", INT64_MAX, "9223372036854775807", true},
      {"kind_i64_cmd", uint64_t{INT64_MAX} + 1, "invalid value: integer `9223372036854775808`, expected i64", false},
      {"kind_i64_cmd", 2.5, "invalid type: floating point `2.5`, expected i64", false},
  };
  for (const auto& c : cases) {
    // The value is always sent under the key "v", inside an object payload.
    auto a = call(c.command, json{{"v", c.value}});
    if (c.ok) {
      ASSERT_TRUE(a) << c.command << " " << c.value << ": " << a.error();
      EXPECT_EQ(*a, c.answer) << c.command;
    } else {
      ASSERT_FALSE(a) << c.command << " " << c.value << " answered " << *a;
      EXPECT_EQ(a.error(), args_error("v", c.command, c.answer));
    }
  }
  // Beyond 64 bits the number is no integer any more.
  auto big = call("kind_u64_cmd", json::parse(R"({"v":18446744073709551616})"));
  ASSERT_FALSE(big);
  // rfind with position 0 returns 0 only when the error starts with the prefix.
  EXPECT_EQ(big.error().rfind(args_error("v", "kind_u64_cmd", "invalid type: floating point `"), 0), 0u) << big.error();
}

TEST_F(LocalTableTest, OtherKinds) {
  EXPECT_EQ(call("kind_flag_opt", json{{"v", true}}).value(), "true");
  EXPECT_EQ(call("kind_flag_opt", json{{"v", nullptr}}).value(), "\"absent\"");
  EXPECT_EQ(call("kind_flag_opt", json{{"v", "yes"}}).error(),
            args_error("v", "kind_flag_opt", "invalid type: string \"yes\", expected a boolean"));
  EXPECT_EQ(call("kind_list_cmd", json{{"v", {"a", "b"}}}).value(), R"(["a","b"])");
  EXPECT_EQ(call("kind_list_cmd", json{{"v", {"a", 1}}}).error(),
            args_error("v", "kind_list_cmd", "invalid type: integer `1`, expected a string"));
  EXPECT_EQ(call("kind_list_cmd", json{{"v", "a"}}).error(),
            args_error("v", "kind_list_cmd", "invalid type: string \"a\", expected a sequence"));
  // std::map keeps its keys sorted, so input given as b then a is answered as {"a":"1","b":"2"}.
  EXPECT_EQ(call("kind_map_cmd", json{{"v", {{"b", "2"}, {"a", "1"}}}}).value(), R"({"a":"1","b":"2"})");
  EXPECT_EQ(call("kind_map_cmd", json{{"v", {{"a", 1}}}}).error(),
            args_error("v", "kind_map_cmd", "invalid type: integer `1`, expected a string"));
  EXPECT_EQ(call("kind_map_cmd", json{{"v", json::array()}}).error(),
            args_error("v", "kind_map_cmd", "invalid type: sequence, expected a map"));
}

// An optional argument is absent unless the payload is an object that holds the member with a
// non-null value. Arrays, strings, null, numbers, an empty object and an explicit null all give
// "absent". A member that is present but has the wrong type is still an error. A bytes payload is
// refused even for optional arguments, and even when the bytes are empty.
TEST_F(LocalTableTest, OptionalKindsAbsentUnlessPayloadIsAnObjectWithTheMember) {
  for (const json& payload : {json::array({"x"}), json("v"), json(nullptr), json(5), json::object(), json{{"v", nullptr}}}) {
    EXPECT_EQ(call("kind_text_opt", payload).value(), "\"absent\"") << payload.dump();
  }
  EXPECT_EQ(call("kind_text_opt", json{{"v", "x"}}).value(), "\"x\"");
  EXPECT_EQ(call("kind_text_opt", json{{"v", 3}}).error(),
            args_error("v", "kind_text_opt", "invalid type: integer `3`, expected a string"));
  EXPECT_EQ(call("kind_text_opt", ipc::RawBytes{"x"}).error(),
            args_error("v", "kind_text_opt",
                       "command kind_text_opt expected a value for key v but the IPC call used a bytes payload"));
  EXPECT_EQ(call("kind_u16_cmd", ipc::RawBytes{""}).error(),
            args_error("v", "kind_u16_cmd",
                       "command kind_u16_cmd expected a value for key v but the IPC call used a bytes payload"));
}

TEST_F(LocalTableTest, RecordForms) {
  // In object form, extra members are ignored. In array form, the fields are taken in the order
  // title, then sortOrder. The answer lists sortOrder before title, because its keys are sorted,
  // even though the body builds title first.
  EXPECT_EQ(call("kind_volume_cmd", json{{"data", {{"title", "卷"}, {"extra", true}}}}).value(),
            R"({"sortOrder":null,"title":"卷"})");
  EXPECT_EQ(call("kind_volume_cmd", json{{"data", json::array({"卷", -4})}}).value(), R"({"sortOrder":-4,"title":"卷"})");
  EXPECT_EQ(call("kind_volume_cmd", json{{"data", json::array({nullptr, nullptr})}}).value(),
            R"({"sortOrder":null,"title":null})");
  struct Case {
    json data;
    std::string inner;
  };
  // With an array of [1, 1], the first element fills title, which must be a string.
  const std::vector<Case> cases = {
      {5, "invalid type: integer `5`, expected struct UpdateVolumeRequest"},
      {"x", "invalid type: string \"x\", expected struct UpdateVolumeRequest"},
      {true, "invalid type: boolean `true`, expected struct UpdateVolumeRequest"},
      {json::array({"卷"}), "invalid length 1, expected struct UpdateVolumeRequest with 2 elements"},
      {json::array(), "invalid length 0, expected struct UpdateVolumeRequest with 2 elements"},
      {json::array({"卷", 1, 2}), "invalid length 3, expected fewer elements in array"},
      {json::array({1, 1}), "invalid type: integer `1`, expected a string"},
      // Members are read in byte order of their keys: sortOrder fails before title.
      {json{{"title", 1}, {"sortOrder", "x"}}, "invalid type: string \"x\", expected i64"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("kind_volume_cmd", json{{"data", c.data}}).error(), args_error("data", "kind_volume_cmd", c.inner))
        << c.data.dump();
  }
}

// A text answer is JSON-encoded: the quote is escaped and non-ASCII text is kept as it is. A
// Status answers "null". A failure's text comes back without the args_error prefix. JsonText is
// passed through unchanged, spaces included.
TEST_F(LocalTableTest, AnswerForms) {
  EXPECT_EQ(call("answer_text_cmd", json{{"v", "a\"中"}}).value(), R"("a\"中")");
  EXPECT_EQ(call("answer_none_cmd", json{{"v", ""}}).value(), "null");
  EXPECT_EQ(call("answer_fail_cmd", json{{"v", "出错了: x"}}).error(), "出错了: x");
  EXPECT_EQ(call("answer_raw_json", json{{"v", "[1, 2]"}}).value(), "[1, 2]");
  EXPECT_EQ(call("answer_record_cmd", json::object()).value(), "{\"z\":1,\"a\":\"中\\n\"}");
  EXPECT_EQ(call("context_cmd", json{{"event", "some-event"}}).value(), "null");
  // Each event is a name together with its payload as JSON text, so the string payload comes back
  // quoted.
  auto events = shell_.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "some-event");
  EXPECT_EQ(events[0].second, "\"payload\"");
}

// A task row is accepted at once, even when its arguments are wrong. Decoding happens inside the
// task, so the argument error reaches respond from the pool and not from handle_invoke.
TEST_F(LocalTableTest, AsyncCommandIsHandledAtOnceAndAnsweredByItsTask) {
  // Hold the only worker so the task cannot run before the dispatcher returns.
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  // Takes the single worker until gate is set, so both queued tasks wait behind it.
  pool_.spawn([opened] { opened.wait(); });

  std::promise<ipc::Answer> missing_answer, good_answer;
  ipc::Invoke missing{"async_body_cmd", json::object(), [&](ipc::Answer a) { missing_answer.set_value(std::move(a)); }, {}};
  ipc::Invoke good{"async_body_cmd", json{{"value", "v"}}, [&](ipc::Answer a) { good_answer.set_value(std::move(a)); }, {}};
  auto missing_future = missing_answer.get_future();
  auto good_future = good_answer.get_future();
  EXPECT_TRUE(dispatcher_.handle_invoke(std::move(missing)));
  EXPECT_TRUE(dispatcher_.handle_invoke(std::move(good)));
  // A wait of zero reports timeout only because the task holding the missing-key error has not run
  // yet.
  EXPECT_EQ(missing_future.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  // Opening the gate lets the blocker finish, and then the two queued tasks run in turn.
  gate.set_value();
  auto a = missing_future.get();
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), args_error("value", "async_body_cmd", "command async_body_cmd missing required key value"));
  EXPECT_EQ(good_future.get().value(), "\"v!\"");
}

// A thrown exception becomes the answer's error text, made from the command name and the
// exception's what(). The bad_alloc case expects the standard library's what() text for
// std::bad_alloc.
TEST_F(LocalTableTest, ThrownExceptionsBecomeTheCallsErrorText) {
  const std::pair<std::string, ipc::Answer> cases[] = {
      {"throws_sync_cmd", core::fail("命令 throws_sync_cmd 执行出错: boom")},
      {"throws_task_cmd", core::fail("命令 throws_task_cmd 执行出错: std::bad_alloc")},
      {"throws_after_answer", std::string("1")},  // answered once, the later throw swallowed
  };
  for (const auto& [command, expected] : cases) {
    std::promise<ipc::Answer> answer;
    int answers = 0;
    // Counts every answer but fulfils the promise only on the first one. A second set_value would
    // throw.
    ipc::Invoke invoke{command, json::object(), [&](ipc::Answer a) {
                         if (++answers == 1) answer.set_value(std::move(a));
                       }, {}};
    EXPECT_TRUE(dispatcher_.handle_invoke(std::move(invoke)));
    EXPECT_EQ(answer.get_future().get(), expected) << command;
    // Lets any late work on the pool finish before answers is read, so a second answer would be
    // counted.
    pool_.wait_idle(std::chrono::seconds(5));
    EXPECT_EQ(answers, 1) << command;
  }
  // The dispatcher still serves calls afterwards.
  EXPECT_EQ(call("answer_text_cmd", json{{"v", "x"}}).value(), "\"x\"");
}

// too_deep lists the arguments that were cut off because they were nested too deeply. The null in
// the payload would otherwise give "invalid type: null". Getting "recursion limit exceeded" shows
// that too_deep is checked before the value is decoded.
TEST_F(LocalTableTest, ArgumentCutForNestingTooDeepIsRefused) {
  std::promise<ipc::Answer> answer;
  ipc::Invoke invoke{"answer_text_cmd", json{{"v", nullptr}}, [&](ipc::Answer a) { answer.set_value(std::move(a)); }, {}};
  invoke.too_deep = {"v"};
  EXPECT_TRUE(dispatcher_.handle_invoke(std::move(invoke)));
  auto got = answer.get_future().get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), args_error("v", "answer_text_cmd", "recursion limit exceeded"));
}

// Counts the live copies of a command body, so the body can tell whether its row still exists.
struct LiveCopies {
  // A counter shared by every copy. It goes up on construction and on copy, and down on
  // destruction.
  std::shared_ptr<std::atomic<int>> count;
  explicit LiveCopies(std::shared_ptr<std::atomic<int>> c) : count(std::move(c)) { ++*count; }
  // A user-declared copy constructor stops the compiler from creating a move constructor. So a
  // move also copies here and counts up, and no copy can escape the count.
  LiveCopies(const LiveCopies& o) : count(o.count) { ++*count; }
  LiveCopies& operator=(const LiveCopies&) = delete;
  ~LiveCopies() { --*count; }
};

// The dispatcher and its rows are destroyed while their task is still queued behind the blocked
// worker. The task must still run with a live copy of its body, and every copy must be gone once
// the pool is idle.
TEST(DispatcherLifetime, QueuedTaskOutlivesTheDispatcher) {
  shell::HeadlessShell shell;
  core::TaskPool pool(1);
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  pool.spawn([opened] { opened.wait(); });
  std::promise<ipc::Answer> answer;
  auto copies = std::make_shared<std::atomic<int>>(0);
  {
    std::vector<ipc::CommandRow> rows;
    // Destroyed at the end of the block, together with rows and dispatcher. After that point, a
    // count above zero can only come from copies held by the queued task.
    LiveCopies live(copies);
    rows.push_back(ipc::task("async_body_cmd",
                             [live](string v) -> core::Result<string> {
                               // Fails the call if no copy of the body is left when it runs.
                               if (*live.count <= 0) return core::fail("body ran after its row was destroyed");
                               return v;
                             },
                             ipc::arg<string>("value")));
    ipc::Dispatcher dispatcher({shell, pool}, std::move(rows));
    ipc::Invoke call{"async_body_cmd", json{{"value", "late"}}, [&](ipc::Answer a) { answer.set_value(std::move(a)); }, {}};
    EXPECT_TRUE(dispatcher.handle_invoke(std::move(call)));
  }
  // Opened only after the dispatcher is gone, so the body surely runs after its row has been
  // destroyed.
  gate.set_value();
  EXPECT_EQ(answer.get_future().get().value(), "\"late\"");
  pool.wait_idle(std::chrono::seconds(5));
  // Zero means that the task, and everything else holding the body, released every copy.
  EXPECT_EQ(*copies, 0);
}

}  // namespace
