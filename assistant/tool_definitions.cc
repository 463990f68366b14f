/*
 * Builds the tool list sent with requests. Each entry is an object with a name, a description and
 * an input_schema of type object, whose properties give each input's type and description.
 * build_tool_definitions makes nine entries through the helper tool(). The names are the same
 * strings execute_tool compares, so renaming one side alone leaves the tool unknown.
 */
#include "assistant/tool_definitions.h"

#include <initializer_list>
#include <string>
#include <utility>

namespace assistant {

namespace {

struct Input {
  const char* name;
  const char* type;
  const char* description;
};

// Every input becomes a property with just type and description. The required key is added only
// when its list is non-empty, so a tool with no inputs sends an empty properties object and no
// required list.
core::json tool(const char* name, const char* description, std::initializer_list<Input> inputs,
                std::initializer_list<const char*> required) {
  core::json properties = core::json::object();
  for (const auto& in : inputs) properties[in.name] = {{"type", in.type}, {"description", in.description}};
  core::json schema = {{"type", "object"}, {"properties", std::move(properties)}};
  if (required.size() > 0) {
    core::json list = core::json::array();
    for (const char* r : required) list.push_back(r);
    schema["required"] = std::move(list);
  }
  return {{"name", name}, {"description", description}, {"input_schema", std::move(schema)}};
}

}  // namespace

core::json build_tool_definitions() {
  core::json tools = core::json::array();
  tools.push_back(tool("execute_command", "执行 砚舟 CLI 命令来操作编辑器（创建卷、章节、删除、移动等）",
                       {{"command", "string", "完整的 CLI 命令字符串，例如: 'create-volume --title 第二卷 --book-id xxx'"}},
                       {"command"}));
  tools.push_back(tool("read_chapter", "读取指定章节的完整内容",
                       {{"chapter_id", "string", "章节 ID"}, {"book_id", "string", "书籍 ID"}},
                       {"chapter_id", "book_id"}));
  tools.push_back(tool("get_book_context", "获取当前小说的完整上下文信息，包括卷、章节、角色、大纲等", {}, {}));
  // work_dir is optional here; the executor still refuses a folder that does not resolve inside
  // the bound book's folder.
  tools.push_back(tool("terminal_exec", "在沙箱环境中执行任意 Shell 命令。适用于文件读写、目录操作、运行脚本等。",
                       {{"command", "string", R"(要执行的 Shell 命令。例如: 'ls -la', 'cat file.md', 'find . -name "*.md"')"},
                        {"work_dir", "string", "执行命令的工作目录，默认在当前小说目录下执行。如需切换目录，可设置此参数。"}},
                       {"command"}));
  tools.push_back(tool("get_outline_context",
                       "获取大纲工坊的完整数据，包括基础设定、卷列表（含每卷大纲内容）、编辑提示词、世界观、角色设定、地图设定、其他设定等。调用此工具可以快速了解当前大纲全貌。",
                       {}, {}));
  tools.push_back(tool("get_plot_events",
                       "获取当前书籍的粗纲事件列表（剧情架构）。返回所有已创建的剧情事件，包含时间位置、事件名称、地点、角色、内容等。",
                       {}, {}));
  // The eight file names listed in this description are the ones kBasicNames in the executor
  // accepts; any other name comes back as a failure that names the allowed list.
  tools.push_back(tool("write_outline_file",
                       "⚠️ 生成大纲内容后必须调用此工具写入文件！不要只输出文本。将内容写入基础设定文件。可用文件名: type, protagonist, protagonist_gender, core_gimmick, story_setting, space, time, jiakong。",
                       {{"filename", "string", "大纲文件名（不含路径和扩展名），例如: protagonist, protagonist_gender, story_setting"},
                        {"content", "string", "要写入的完整 Markdown 内容"}},
                       {"filename", "content"}));
  // sort_order is declared as an integer; the executor also refuses a negative or fractional value
  // and reports it as missing. All five inputs are required, and any one absent fails before
  // anything is written.
  tools.push_back(tool("write_outline_volume", "⚠️ 生成卷大纲后必须调用此工具写入文件！创建或更新卷大纲文件。",
                       {{"filename", "string", "卷文件名（含 NN_前缀和.md扩展名），例如: 01_第一卷 起风云.md。创建新卷时根据序号和标题生成。"},
                        {"volume_id", "string", "卷的唯一 ID，格式为 vol_时间戳，例如: vol_1713072000000。创建新卷时自动生成，更新已有卷时使用原 ID。"},
                        {"title", "string", "卷标题，例如: 第一卷 起风云"},
                        {"sort_order", "integer", "排序序号（从0开始），例如: 0, 1, 2"},
                        {"content", "string", "卷大纲正文内容（Markdown 格式）"}},
                       {"filename", "volume_id", "title", "sort_order", "content"}));
  tools.push_back(tool("delete_outline_volume", "删除大纲工坊中的卷文件。",
                       {{"filename", "string", "要删除的卷文件名，例如: 01_第一卷 起风云.md"}}, {"filename"}));
  return tools;
}

}  // namespace assistant
