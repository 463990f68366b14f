/*
 * Holds the two help texts, one for the windowed program and one for the line-by-line invoker, and
 * the flag check that both entry points run on their arguments.
 */
#include "app/usage.h"

#include <cstring>

namespace app {

const std::string_view kTandrelUsage =
    R"(用法: tandrel [--headless] [--help]

砚舟：为长篇网络小说作者准备的写作程序（书库、大纲、AI 助手、备份与导出）。
不带参数时打开主窗口。

选项:
  --headless   不开窗口，只运行后台（本地 API 与终端），直到收到 SIGTERM、SIGINT 或 SIGHUP
  -h, --help   显示本说明并退出
  GTK 的通用选项（如 --display）也可使用。

数据目录: $HOME/Documents/Tandrel（同一时刻只允许一个进程使用）。
本地 API 的端口和令牌在数据目录的 .server-port 与 .server-token 中，程序退出时删除。
收到 SIGTERM、SIGINT 或 SIGHUP 时程序正常退出：结束所有终端里的进程，删除这两个文件。

环境变量:
  TANDREL_WINDOW_WIDTH_PERCENT, TANDREL_WINDOW_HEIGHT_PERCENT   主窗口占屏幕的百分比（默认 90 与 85）
  TANDREL_OPENER                                                打开文件和网址所用的程序（默认 xdg-open）
)";

// A raw string literal, so the JSON examples keep their quotes and braces without escapes.
const std::string_view kInvokeUsage =
    R"(用法: tandrel-invoke [--help] < 调用.jsonl

在无窗口的后台上运行砚舟的初始化，然后从标准输入逐行读取调用，每个回答和事件各打印一行 JSON。

输入的每一行:
  {"cmd":"命令名","args":{...}}          调用命令并等待回答
  {"id":任意值,"cmd":"命令名","args":{...}}  不等待：立即读下一行，回答以同一个 "id" 开头
  {"wait_ms":N}                          暂停 N 毫秒
输出:
  {"cmd":…,"ok":…} 或 {"cmd":…,"err":…}，事件为 {"event":…,"payload":…}
输入结束后等待所有带 id 的调用回答完，然后退出；收到 SIGTERM、SIGINT 或 SIGHUP 时立即退出。
退出时结束所有终端里的进程，删除数据目录中的 .server-port 与 .server-token。

数据目录为 $HOME/Documents/Tandrel；试用时请把 HOME 指向临时目录，例如
  echo '{"cmd":"get_books","args":{}}' | HOME=$(mktemp -d) tandrel-invoke

选项:
  -h, --help   显示本说明并退出
)";

bool asks_for_help(int argc, char** argv) {
  // Starts at 1 to skip the program name; a help flag anywhere counts, even after other options,
  // and the first match returns at once. With argc of 1 or less the answer is false.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
  }
  return false;
}

}  // namespace app
