// Chinese explanations for the back-end texts that are in English (the terminals, the chapter
// store): the original text stays, as it is what a search or a bug report needs, and the
// explanation says what happened and what to do.
const HINTS = [
  [/^bun not found$/, '未找到 bun 运行时：AI 编程终端要用它启动。请先安装 bun（或把环境变量 BUN_HOME 设为 bun 所在的文件夹），再启动终端。'],
  [/^dev-entry\.ts not found/, '未找到 AI 编程助手的本地程序（dev-entry.ts）：请先把它安装到本机，再启动终端。写作终端和 AI 编程终端都需要它。'],
  [/^Could not determine .* project dir$/, '无法确定 AI 编程助手的程序文件夹，请检查它的安装位置。'],
  [/^Could not find documents dir$/, '找不到“文档”文件夹，无法确定数据目录。'],
  [/^Terminal session already running$/, '已有终端会话在运行，请先停止它。'],
  [/^Failed to create (sandbox script|book directory)/, '无法在工作文件夹中写入文件，请检查该文件夹是否存在、是否有写入权限。'],
  [/^(openpty|fork) failed/, '系统暂时无法再启动新的终端进程。'],
  [/^environment variable (not found|was not valid unicode)/, '无法读取主目录（环境变量 HOME）。'],
  [/^Chapter not found after update: /, '章节已保存，但随后在目录中找不到它：可能同时被别处删除或移动。请刷新目录后核对。'],
  [/^Chapter not found: /, '找不到这个章节：它可能已被删除，或章节文件已在程序之外被移走。编辑器中尚未保存的文字仍在，请先复制留存，再刷新目录。'],
  [/^Book meta not found: /, '找不到这本书的信息文件（book.json）：这本书可能已被删除或移走。请回到书架刷新。'],
  [/^Command .* is not available on Linux$/, '这个功能在 Linux 版中不可用。'],
  [/^Command .* not allowed/, '当前页面不允许执行这个操作。'],
  [/Permission denied/i, '没有权限读写相关的文件或文件夹。'],
  [/No such file or directory/i, '相关的文件或文件夹不存在。'],
  [/No space left on device/i, '磁盘空间不足：请清理磁盘（或删除旧的备份）后再试。'],
  [/Disk quota exceeded/i, '磁盘配额已用完：请清理后再试。'],
  [/Read-only file system/i, '磁盘是只读的，无法写入。'],
  [/Not a directory/i, '路径中应为文件夹的地方是一个文件。'],
  [/File exists/i, '同名的文件或文件夹已存在。'],
  [/Input\/output error/i, '磁盘读写出错，请检查磁盘。'],
  [/File name too long/i, '文件名过长。'],
];

const HAN = /\p{Script=Han}/u;

// The explanation of a system text found anywhere in a message, Chinese or not (a message of
// ours may end with the system's English words), or null.
export function explainSystem(text) {
  const t = String(text ?? '');
  for (const [pattern, hint] of HINTS) if (pattern.test(t)) return hint;
  return null;
}

// The explanation for a text that has no Chinese of its own, or null.
export function explain(text) {
  const t = String(text ?? '');
  if (!t || HAN.test(t)) return null;
  for (const [pattern, hint] of HINTS) if (pattern.test(t)) return hint;
  return '程序给出的是英文原始信息（见左），操作没有完成。';
}

// "原文（说明）" for places that show one line.
export function withExplanation(text) {
  const hint = explain(text);
  return hint ? `${text}（${hint}）` : String(text ?? '');
}
