// The tool list the model is offered.
#include <gmock/gmock.h>

#include "assistant/tool_definitions.h"

namespace {

// The order checked here is fixed. The indexes used below rely on it: 2 is get_book_context, 3 is
// terminal_exec and 7 is write_outline_volume.
TEST(ToolDefinitionsTest, NineToolsInOrderWithTheirSchemas) {
  auto tools = assistant::build_tool_definitions();
  std::vector<std::string> names;
  for (const auto& t : tools) names.push_back(t["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"execute_command", "read_chapter", "get_book_context", "terminal_exec",
                                             "get_outline_context", "get_plot_events", "write_outline_file",
                                             "write_outline_volume", "delete_outline_volume"}));
  // Keys in ascending order; tools without inputs have empty properties and no `required`.
  EXPECT_EQ(core::to_compact(tools[2]),
            R"({"description":"获取当前小说的完整上下文信息，包括卷、章节、角色、大纲等","input_schema":{"properties":{},"type":"object"},"name":"get_book_context"})");
  // terminal_exec requires command. work_dir is offered but optional.
  EXPECT_EQ(core::to_compact(tools[3]["input_schema"]),
            R"({"properties":{"command":{"description":"要执行的 Shell 命令。例如: 'ls -la', 'cat file.md', 'find . -name \"*.md\"'","type":"string"},)"
            R"("work_dir":{"description":"执行命令的工作目录，默认在当前小说目录下执行。如需切换目录，可设置此参数。","type":"string"}},)"
            R"("required":["command"],"type":"object"})");
  // write_outline_volume requires all five of its fields.
  const auto& volume = tools[7]["input_schema"];
  EXPECT_EQ(volume["required"], core::json::parse(R"(["filename","volume_id","title","sort_order","content"])"));
  EXPECT_EQ(volume["properties"]["sort_order"]["type"], "integer");
  // Every property of every tool is a string, with one exception: sort_order, which is an integer.
  for (const auto& t : tools) {
    for (const auto& [key, property] : t["input_schema"]["properties"].items()) {
      if (key != "sort_order") {
        EXPECT_EQ(property["type"], "string") << key;
      }
    }
  }
}

}  // namespace
