/*
 * Runs a tool call the model asked for and returns the text that goes back to it, or a failure
 * message. execute_tool picks a handler by tool name. Each handler reads its inputs with
 * text_input or unsigned_input and checks them against the bound book (call.book_id). It then
 * calls the local API, the outline readers, a pty command or the file system. The handlers that
 * change outline files send outline-workshop-changed through call.shell, as does terminal_exec
 * when its command looks like an outline write; without a shell that event is skipped.
 */
#include "assistant/tool_executor.h"

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "assistant/book_bounds.h"
#include "assistant/debug_log.h"
#include "assistant/editor_command.h"
#include "assistant/local_api_client.h"
#include "assistant/outline_context.h"
#include "assistant/plot_event_preview.h"
#include "core/files.h"
#include "core/json_read.h"
#include "core/path_text.h"
#include "planning/outline_format.h"
#include "planning/outline_load.h"
#include "planning/outline_paths.h"
#include "store/paths.h"
#include "terminals/pty_runner.h"

namespace assistant {

namespace {

namespace fs = std::filesystem;
using Text = core::Result<std::string>;

// The only basic file names write_outline_file accepts; the list is also joined into its refusal
// message.
constexpr std::array<std::string_view, 8> kBasicNames = {"type",  "protagonist", "protagonist_gender", "core_gimmick",
                                                         "story_setting", "space", "time", "jiakong"};

// An input counts only as a JSON string under its key.
const std::string* text_input(const core::json& input, const char* key) {
  if (!input.is_object()) return nullptr;
  auto it = input.find(key);
  if (it == input.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

// Accepts only a non-negative JSON integer: -1, 1.5 or "3" all give nullopt, which
// write_outline_volume reports as a missing sort_order.
std::optional<uint64_t> unsigned_input(const core::json& input, const char* key) {
  if (!input.is_object()) return std::nullopt;
  auto it = input.find(key);
  if (it == input.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  if (it->get<int64_t>() < 0) return std::nullopt;
  return static_cast<uint64_t>(it->get<int64_t>());
}

void outline_changed(const ToolInvocation& call) {
  if (call.shell) shell::emit_text_event(*call.shell, "outline-workshop-changed", call.book_id);
}

// A volume file's name: one plain component that the workshop shows (no leading ".").
bool is_volume_name(const std::string& name) { return core::is_plain_component(name) && !name.starts_with('.'); }

// An empty or multi-line value would break the front matter and with it the whole workshop.
bool is_one_line(const std::string& text) {
  return !text.empty() && text.find_first_of("\r\n") == std::string::npos;
}

// Non-integers, negatives and absent keys all read as "0". obj must already be an object, which
// both callers make sure of by skipping a non-object entry or falling back to an empty object.
std::string int_or_zero(const core::json& obj, const char* key) {
  auto it = obj.find(key);
  if (it != obj.end() && it->is_number_unsigned()) return std::to_string(it->get<uint64_t>());
  if (it != obj.end() && it->is_number_integer() && it->get<int64_t>() >= 0) return std::to_string(it->get<int64_t>());
  return "0";
}

std::string text_or_empty(const core::json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A body that is not JSON, or a failed request, reads as an empty reply.
core::json parse_or_null(const Text& body) {
  if (!body) return nullptr;
  auto v = core::parse_json(*body);
  return v ? std::move(*v) : core::json(nullptr);
}

// The pointer aims into reply and is valid only while that reply lives.
const core::json* data_array(const core::json& reply) {
  if (!reply.is_object()) return nullptr;
  auto it = reply.find("data");
  return it != reply.end() && it->is_array() ? &*it : nullptr;
}

// Lists every chapter of the bound book (call.book_id; a book_id input is not read) and returns
// the one whose id matches. A failed fetch, an unparsable reply and no match each give a different
// failure. The reply is title, word count and content under fixed labels.
Text read_chapter(const ToolInvocation& call) {
  const std::string* chapter_id = text_input(call.input, "chapter_id");
  if (!chapter_id) return core::fail("Missing chapter_id");
  auto base = local_api_base_url();
  if (!base) return core::fail(base.error());
  auto body = local_api_get(call.client, *base, fmt::format("chapters?bookId={}", encode_url_part(call.book_id)),
                            call.stop);
  if (!body) return core::fail(body.error());
  auto reply = parse_reply(*body);
  if (!reply) return core::fail(reply.error());
  if (const core::json* data = data_array(*reply)) {
    for (const auto& item : *data) {
      if (!item.is_object()) continue;
      auto id = item.find("id");
      if (id == item.end() || !id->is_string() || id->get_ref<const std::string&>() != *chapter_id) continue;
      return fmt::format("标题: {}\n字数: {}\n\n内容:\n{}", text_or_empty(item, "title"),
                         int_or_zero(item, "wordCount"), text_or_empty(item, "content"));
    }
  }
  return core::fail(fmt::format("Chapter {} not found", *chapter_id));
}

// Starts with a 16-byte header, so the 30-byte check at the end adds the fallback line when the
// book was not found or the books request failed. It does not add it after "未指定当前书籍", which makes
// 38 bytes in all. A found book whose title is under 8 bytes and that has no volume list also
// stays under 30.
Text get_book_context(const ToolInvocation& call) {
  auto base = local_api_base_url();
  if (!base) return core::fail(base.error());
  std::string out = "## 书籍信息\n";
  if (call.book_id.empty()) {
    out += "未指定当前书籍\n";
  } else if (const core::json books = parse_or_null(local_api_get(call.client, *base, "books", call.stop));
             const core::json* list = data_array(books)) {
    for (const auto& book : *list) {
      if (!book.is_object() || !book.contains("id") || !book["id"].is_string() ||
          book["id"].get_ref<const std::string&>() != call.book_id)
        continue;
      out += fmt::format("\n### {}\n", text_or_empty(book, "title"));
      // Volumes are fetched only for the matching book, with chapters nested in each volume entry;
      // a non-object entry is printed with empty fields.
      const core::json volumes = parse_or_null(local_api_get(
          call.client, *base, fmt::format("volumes?bookId={}", encode_url_part(call.book_id)), call.stop));
      if (const core::json* vols = data_array(volumes)) {
        out += "卷:\n";
        for (const auto& v : *vols) {
          const core::json& vol = v.is_object() ? v : core::json::object();
          out += fmt::format("  - {} (id: {})\n", text_or_empty(vol, "title"), text_or_empty(vol, "id"));
          auto chapters = vol.find("chapters");
          if (chapters == vol.end() || !chapters->is_array()) continue;
          for (const auto& c : *chapters) {
            const core::json& ch = c.is_object() ? c : core::json::object();
            out += fmt::format("    - {} (id: {}, {}字, {})\n", text_or_empty(ch, "title"), text_or_empty(ch, "id"),
                               int_or_zero(ch, "wordCount"), text_or_empty(ch, "status"));
          }
        }
      }
      break;
    }
  }
  if (out.size() < 30) out += "暂无书籍信息\n";
  return out;
}

// Guesses from the command text alone whether it wrote outline files. The command must mention
// outline/ or outline\, and then either hold ">" or tee anywhere, or start with echo, printf or
// cat >. Any ">" counts, including one in "2>" or a script's "=>".
bool changes_outline(const std::string& command) {
  if (command.find("outline/") == std::string::npos && command.find("outline\\") == std::string::npos) return false;
  for (std::string_view w : {">", "tee ", "tee|"})
    if (command.find(w) != std::string::npos) return true;
  for (std::string_view p : {"echo ", "printf ", "cat >", "cat >>"})
    if (command.starts_with(p)) return true;
  return false;
}

// A folder the model names must resolve (links followed) inside the bound book's folder.
core::Result<std::string> checked_work_dir(const ToolInvocation& call, const std::string& given) {
  if (auto st = core::check_path_text(given); !st) return core::fail(st.error());
  auto refuse = [&] { return core::fail(fmt::format("工作目录必须位于当前书籍目录内: {}", given)); };
  if (call.book_id.empty() || !home_folder_known()) return refuse();
  std::error_code ec;
  const fs::path book = fs::weakly_canonical(store::book_dir(call.book_id), ec);
  if (ec) return refuse();
  fs::path wanted = terminals::expand_tilde(given);
  if (wanted.is_relative()) wanted = book / wanted;
  const fs::path resolved = fs::weakly_canonical(wanted, ec);
  if (ec) return refuse();
  // Both paths went through weakly_canonical, so links in existing parts are resolved before
  // comparing. Example: "outline" becomes book/outline with relative path "outline" and passes.
  // "../other", or a link leading out, starts with ".." and is refused. The book folder itself
  // gives "." and passes.
  auto rel = resolved.lexically_relative(book);
  if (rel.empty() || *rel.begin() == "..") return refuse();
  return resolved.string();
}

// Without work_dir, the command runs in the bound book's folder, written with ~. With no book and
// no work_dir, work_dir is passed as nullopt.
Text terminal_exec(const ToolInvocation& call) {
  const std::string* command = text_input(call.input, "command");
  if (!command) return core::fail("Missing command parameter");
  std::optional<std::string> work_dir;
  if (const std::string* given = text_input(call.input, "work_dir")) {
    auto dir = checked_work_dir(call, *given);
    if (!dir) return core::fail(dir.error());
    work_dir = *dir;
  } else if (!call.book_id.empty()) {
    work_dir = fmt::format("~/Documents/Tandrel/books/{}", call.book_id);
  }
  // A missing shell, or a shell with no RunnerProcesses state, passes a null runner.
  auto runner = call.shell ? call.shell->states().try_state<terminals::RunnerProcesses>() : nullptr;
  auto run = terminals::run_pty_command(*command, work_dir, std::nullopt, call.stop, runner.get());
  if (!run) return core::fail(run.error());
  // The change event needs a bound book, exit code 0 and a match from changes_outline; a failed
  // command never sends it.
  if (!call.book_id.empty() && run->exit_code == 0 && changes_outline(*command)) {
    chat_debug_log(fmt::format("[tool] terminal_exec wrote outline/, emitting outline-workshop-changed for {}",
                               call.book_id));
    outline_changed(call);
  }
  // Only the exit code, stdout and the truncated and timed_out flags are reported back to the
  // model.
  std::string out = fmt::format("退出码: {}", run->exit_code);
  if (!run->stdout_text.empty()) out += fmt::format("\n\n输出:\n{}", run->stdout_text);
  if (run->truncated) out += "\n\n[输出已截断，超出 50KB 限制]";
  if (run->timed_out) out += "\n\n[命令执行超时（60秒）]";
  return out;
}

Text get_outline_context(const ToolInvocation& call) {
  chat_debug_log("[tool] executing get_outline_context");
  // outline_get_context takes the shell, so without one this tool fails instead of reading.
  if (!call.shell) return core::fail("大纲上下文暂不可用");
  auto text = outline_get_context(*call.shell, call.book_id);
  chat_debug_log(fmt::format("[tool] get_outline_context result: {}", text ? std::string("OK") : text.error()));
  return text;
}

Text get_plot_events(const ToolInvocation& call) {
  chat_debug_log("[tool] executing get_plot_events");
  // The lambda gives one result for both outcomes, so the log line below is written once either
  // way.
  auto result = [&]() -> Text {
    if (call.book_id.empty()) return core::fail("未指定书籍 ID");
    auto events = planning::read_plot_events(call.book_id);
    if (!events) return core::fail(events.error());
    return format_plot_events(*events);
  }();
  chat_debug_log(fmt::format("[tool] get_plot_events result: {}", result ? std::string("OK") : result.error()));
  return result;
}

// Checks run in this order: inputs, bound book, allowed name, home folder and folder chain; then
// the folder is created, the target resolved and the file written atomically. The reported count
// is content->size(), the bytes of the UTF-8 text.
Text write_outline_file(const ToolInvocation& call) {
  const std::string* name = text_input(call.input, "filename");
  if (!name) return core::fail("Missing filename parameter");
  const std::string* content = text_input(call.input, "content");
  if (!content) return core::fail("Missing content parameter");
  if (call.book_id.empty()) return core::fail("没有关联的书籍，无法写入");
  bool allowed = false;
  for (auto n : kBasicNames) allowed = allowed || n == *name;
  if (!allowed) return core::fail(fmt::format("不允许的文件名: {}，可选: {}", *name, fmt::join(kBasicNames, ", ")));
  if (!home_folder_known()) return core::fail("无法获取 Home 目录");
  const fs::path book = store::book_dir(call.book_id);
  const fs::path dir = planning::outline_basic_dir(call.book_id);
  // The folder chain is checked before create_dir_all_0777 makes any missing part of
  // outline/basic.
  if (auto st = check_folders_in_book(book, dir); !st) return core::fail(st.error());
  if (auto st = core::create_dir_all_0777(dir); !st)
    return core::fail(fmt::format("创建 outline/basic 目录失败: {}", st.error()));
  auto target = write_target_in_book(book, dir / (*name + ".md"));
  if (!target) return core::fail(target.error());
  if (auto st = core::write_file_atomic(*target, *content); !st)
    return core::fail(fmt::format("写入文件失败: {}", st.error()));
  chat_debug_log(fmt::format("[tool] write_outline_file: wrote {} bytes to basic/{}.md", content->size(), *name));
  flush_chat_debug_log();
  outline_changed(call);
  return fmt::format("已成功写入 outline/basic/{}.md ({} 字符)", *name, content->size());
}

// The workshop reads a volume file's id trimmed and a quoted one unquoted: an id that would
// come back otherwise than written is refused rather than changed.
bool volume_id_reads_back(const std::string& id) {
  // Writes a throwaway volume text with the given id, title "-", order 0 and an empty body, then
  // parses it back. Only a parsed id that differs causes a refusal; text that does not parse at
  // all lets the id through. Example: " vol_1" reads back as "vol_1" and is refused.
  auto read = planning::parse_volume_file(planning::format_volume_file(id, "-", 0, core::json::array(), ""));
  return !read || read->id == id;
}

Text write_outline_volume(const ToolInvocation& call) {
  const std::string* name = text_input(call.input, "filename");
  if (!name) return core::fail("Missing filename parameter");
  const std::string* volume_id = text_input(call.input, "volume_id");
  if (!volume_id) return core::fail("Missing volume_id parameter");
  const std::string* title = text_input(call.input, "title");
  if (!title) return core::fail("Missing title parameter");
  auto sort_order = unsigned_input(call.input, "sort_order");
  if (!sort_order) return core::fail("Missing sort_order parameter");
  const std::string* content = text_input(call.input, "content");
  if (!content) return core::fail("Missing content parameter");
  if (call.book_id.empty()) return core::fail("没有关联的书籍，无法写入");
  // One plain file name only: the name must not reach outside the detail folder. A name
  // starting with "." would be hidden from the workshop and from undo.
  if (!is_volume_name(*name) || name->find('.') == std::string::npos || !name->ends_with(".md"))
    return core::fail(fmt::format("文件名格式错误: {}，应为 NN_标题.md 格式", *name));
  if (!is_one_line(*volume_id)) return core::fail("volume_id 不能为空，也不能包含换行");
  if (!volume_id_reads_back(*volume_id))
    return core::fail(fmt::format("volume_id 无法原样写入: \"{}\"（首尾不能有空白或引号）", *volume_id));
  if (!is_one_line(*title)) return core::fail("title 不能为空，也不能包含换行");
  // The workshop's own rule for titles: a volume it could not save would lock the author out.
  if (auto st = planning::check_volume_title(*sort_order, *title); !st)
    return core::fail(fmt::format("卷标题无法用作文件名: {}。标题去掉 \\ / : * ? \" < > | 后不能为空，"
                                  "由它生成的文件名也不能超过 {} 字节，请换一个标题",
                                  *title, core::kMaxNameBytes));
  if (!home_folder_known()) return core::fail("无法获取 Home 目录");
  const fs::path book = store::book_dir(call.book_id);
  const fs::path dir = planning::outline_detail_dir(call.book_id);
  if (auto st = check_folders_in_book(book, dir); !st) return core::fail(st.error());
  if (auto st = core::create_dir_all_0777(dir); !st)
    return core::fail(fmt::format("创建 outline/detail 目录失败: {}", st.error()));
  // The workshop's own writer: a title with quotes or backslashes reads back as written.
  const std::string text =
      planning::format_volume_file(*volume_id, *title, *sort_order, core::json::array(), *content);
  // The file is written under the model's filename, not one built from the title. An update that
  // keeps the old filename but changes the title therefore replaces the same file.
  auto target = write_target_in_book(book, dir / *name);
  if (!target) return core::fail(target.error());
  if (auto st = core::write_file_atomic(*target, text); !st)
    return core::fail(fmt::format("写入卷文件失败: {}", st.error()));
  chat_debug_log(fmt::format("[tool] write_outline_volume: wrote {} bytes to detail/{}", text.size(), *name));
  flush_chat_debug_log();
  outline_changed(call);
  // The count is the bytes of the body alone, not of the whole file text logged above.
  return fmt::format("已成功写入 outline/detail/{} ({} 字符正文)", *name, content->size());
}

// Only a non-directory entry is removed, and a link is removed itself, since every test here uses
// symlink_status.
Text delete_outline_volume(const ToolInvocation& call) {
  const std::string* name = text_input(call.input, "filename");
  if (!name) return core::fail("Missing filename parameter");
  if (call.book_id.empty()) return core::fail("没有关联的书籍，无法删除");
  if (!home_folder_known()) return core::fail("无法获取 Home 目录");
  // A link in the detail folder goes as a link; only a linked folder could lead elsewhere.
  if (auto st = check_folders_in_book(store::book_dir(call.book_id), planning::outline_detail_dir(call.book_id)); !st)
    return core::fail(st.error());
  const fs::path path = planning::outline_detail_dir(call.book_id) / (is_volume_name(*name) ? *name : "");
  std::error_code ec;
  // A name that is not one plain, visible file name is treated as absent: nothing outside the
  // folder, nothing the workshop and undo do not see.
  if (!is_volume_name(*name) || !fs::exists(fs::symlink_status(path, ec)))
    return core::fail(fmt::format("卷文件不存在: {}", *name));
  // A dangling link still exists by symlink_status and is removed. When the entry is a directory,
  // ec stays clear and the failure text is the EISDIR message.
  if (!fs::is_directory(fs::symlink_status(path, ec)) && fs::remove(path, ec) && !ec) {
    chat_debug_log(fmt::format("[tool] delete_outline_volume: deleted detail/{}", *name));
    flush_chat_debug_log();
    outline_changed(call);
    return fmt::format("已删除 outline/detail/{}", *name);
  }
  return core::fail(fmt::format("删除卷文件失败: {}",
                                ec ? core::error_code_text(ec) : core::errno_text(EISDIR)));
}

}  // namespace

// Compares the name against the nine tool names in turn. execute_command is handled inline,
// passing the command text and the bound book to run_editor_command. Any other name fails with
// "Unknown tool".
core::Result<std::string> execute_tool(const ToolInvocation& call) {
  const std::string& n = call.name;
  if (n == "execute_command") {
    const std::string* command = text_input(call.input, "command");
    if (!command) return core::fail("Missing command parameter");
    return run_editor_command(*command, call.book_id, call.client, call.stop);
  }
  if (n == "read_chapter") return read_chapter(call);
  if (n == "get_book_context") return get_book_context(call);
  if (n == "terminal_exec") return terminal_exec(call);
  if (n == "get_outline_context") return get_outline_context(call);
  if (n == "get_plot_events") return get_plot_events(call);
  if (n == "write_outline_file") return write_outline_file(call);
  if (n == "write_outline_volume") return write_outline_volume(call);
  if (n == "delete_outline_volume") return delete_outline_volume(call);
  return core::fail(fmt::format("Unknown tool: {}", n));
}

}  // namespace assistant
