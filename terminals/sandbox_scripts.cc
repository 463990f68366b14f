/*
 * Builds the bash start-up scripts of two agent terminals from fixed templates and writes a script
 * to disk. Each builder escapes its three values, then `fill` puts them into the template's {0},
 * {1} and {2} markers in a single left-to-right pass. `write_script` writes the text into a fresh,
 * exclusively created file in the target's folder, closes it, and renames it over the target. The
 * target path is touched only by that final rename.
 */
#include "terminals/sandbox_scripts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/files.h"

namespace terminals {

namespace {

// {0} the work folder, {1} the bun path, {2} the agent's entry script. Inside the cd and pushd
// functions the folder is resolved with `builtin cd`: a plain cd there would call the function
// itself again, in a new subshell each time, without end.
constexpr std::string_view kAgentScript = R"SH(# Claude Code - Sandbox Restrictions
SANDBOX="{0}"
SANDBOX_RESOLVED="$(cd "{0}" 2>/dev/null && pwd -P)"

__check_sandbox() {
    local cwd="$(pwd -P 2>/dev/null || pwd)"
    if [[ -n "$SANDBOX_RESOLVED" && "$cwd" != "$SANDBOX_RESOLVED" && "$cwd" != "$SANDBOX_RESOLVED"/* ]]; then
        echo -e "\033[33m⚠ 已离开项目目录，自动返回: $SANDBOX_RESOLVED\033[0m"
        builtin cd "$SANDBOX" 2>/dev/null
    fi
}

cd() {
    local target="${1:-$SANDBOX}"
    if [[ -z "$1" ]]; then
        builtin cd "$SANDBOX" && return 0
    fi
    local resolved=""
    if [[ "$target" == /* ]]; then
        resolved="$(builtin cd "$target" 2>/dev/null && pwd -P 2>/dev/null)" || {
            echo -e "\033[31mcd: 路径不存在: $target\033[0m"
            return 1
        }
    else
        resolved="$(builtin cd "$target" 2>/dev/null && pwd -P 2>/dev/null)" || {
            echo -e "\033[31mcd: 路径不存在: $target\033[0m"
            return 1
        }
    fi
    if [[ -n "$SANDBOX_RESOLVED" && "$resolved" != "$SANDBOX_RESOLVED" && "$resolved" != "$SANDBOX_RESOLVED"/* ]]; then
        echo -e "\033[31m⛔ 访问被限制：仅允许在项目目录内操作\033[0m"
        echo -e "\033[90m   项目目录: $SANDBOX_RESOLVED\033[0m"
        return 1
    fi
    builtin cd "$target"
}

pushd() {
    if [[ "${1:-.}" == /* ]]; then
        local resolved="$(builtin cd "$1" 2>/dev/null && pwd -P 2>/dev/null)"
        if [[ -n "$SANDBOX_RESOLVED" && "$resolved" != "$SANDBOX_RESOLVED" && "$resolved" != "$SANDBOX_RESOLVED"/* ]]; then
            echo -e "\033[31m⛔ pushd: 访问被限制\033[0m"
            return 1
        fi
    fi
    builtin pushd "$@"
}

PROMPT_COMMAND="__check_sandbox"

echo -e "\033[90m╭─────────────────────────────────────────────────────╮\033[0m"
echo -e "\033[90m│\033[0m \033[1mClaude Code - 沙箱模式\033[0m                              \033[90m│\033[0m"
echo -e "\033[90m│\033[0m 项目目录: \033[36m{0}\033[0m                     \033[90m│\033[0m"
echo -e "\033[90m│\033[0m 离开项目目录将被自动阻止并返回              \033[90m│\033[0m"
echo -e "\033[90m╰─────────────────────────────────────────────────────╯\033[0m"
echo ""

if [[ -x "{1}" ]]; then
    "{1}" run "{2}" --dangerously-skip-permissions
fi

echo ""
echo -e "\033[90mClaude Code 已退出。输入 exit 关闭终端。\033[0m"
PS1="\033[32m[沙箱] \033[36m\w\033[0m$ "
)SH";

// {0} the book folder, {1} the bun path, {2} the agent's entry script; resolved with
// `builtin cd` as above (the script runs its own cd at start, which would never return).
constexpr std::string_view kWriterScript = R"SH(# 砚舟 AI Assistant - Sandbox
SANDBOX="{0}"

# Resolve sandbox path - handle non-existent directory gracefully
if [[ -d "{0}" ]]; then
    SANDBOX_RESOLVED="$(cd "{0}" && pwd -P)"
else
    SANDBOX_RESOLVED="{0}"
fi

__check_sandbox() {
    local cwd="$(pwd -P 2>/dev/null || pwd)"
    if [[ -n "$SANDBOX_RESOLVED" && "$cwd" != "$SANDBOX_RESOLVED" && "$cwd" != "$SANDBOX_RESOLVED"/* ]]; then
        echo -e "\033[33m⚠ 已离开小说目录，自动返回: $SANDBOX_RESOLVED\033[0m"
        builtin cd "$SANDBOX" 2>/dev/null
    fi
}

cd() {
    local target="${1:-$SANDBOX}"
    if [[ -z "$1" ]]; then
        builtin cd "$SANDBOX" 2>/dev/null && return 0
        return 1
    fi
    # Try to resolve the path
    local resolved=""
    if [[ -e "$target" ]]; then
        resolved="$(builtin cd "$target" 2>/dev/null && pwd -P 2>/dev/null)"
    fi
    if [[ -z "$resolved" ]]; then
        echo -e "\033[31mcd: 路径不存在: $target\033[0m"
        return 1
    fi
    if [[ -n "$SANDBOX_RESOLVED" && "$resolved" != "$SANDBOX_RESOLVED" && "$resolved" != "$SANDBOX_RESOLVED"/* ]]; then
        echo -e "\033[31m⛔ 访问被限制：仅允许在小说目录内操作\033[0m"
        echo -e "\033[90m   小说目录: $SANDBOX_RESOLVED\033[0m"
        return 1
    fi
    builtin cd "$target"
}

pushd() {
    if [[ "${1:-.}" == /* ]]; then
        local resolved="$(builtin cd "$1" 2>/dev/null && pwd -P 2>/dev/null)"
        if [[ -n "$SANDBOX_RESOLVED" && "$resolved" != "$SANDBOX_RESOLVED" && "$resolved" != "$SANDBOX_RESOLVED"/* ]]; then
            echo -e "\033[31m⛔ pushd: 访问被限制\033[0m"
            return 1
        fi
    fi
    builtin pushd "$@"
}

echo -e "\033[90m╭─ 砚舟 AI助手 ──────────────────────────────────────╮\033[0m"
echo -e "\033[90m│\033[0m 小说目录: \033[36m{0}\033[0m"
echo -e "\033[90m│\033[0m \033[33m提示: 拖拽面板右边缘可调宽终端，获得更好显示效果\033[0m"
echo -e "\033[90m╰────────────────────────────────────────────────────────╯\033[0m"
echo ""

cd "{0}"

if [[ -x "{1}" && -f "{2}" ]]; then
    "{1}" run "{2}" --dangerously-skip-permissions
else
    echo -e "\033[31m✗ Claude Code 启动失败\033[0m"
    echo -e "\033[90m  bun: {1}\033[0m"
    echo -e "\033[90m  入口: {2}\033[0m"
fi

echo ""
echo -e "\033[90mClaude Code 已退出。输入 exit 关闭终端。\033[0m"
PS1="\033[32m[砚舟] \033[36m\w\033[0m$ "
)SH";

// Replaces {0}, {1} and {2} in one pass, so that a value holding such a marker stays as it is.
std::string fill(std::string_view script, const std::string (&values)[3]) {
  // The 256 bytes of headroom only size the first allocation; longer values still fit because the
  // string grows as needed.
  std::string out;
  out.reserve(script.size() + 256);
  // Output is only appended and never scanned again, so a value that holds "{1}" is copied as it
  // stands.
  for (size_t i = 0; i < script.size(); ++i) {
    // A marker needs its '}' inside the text (i + 2 < size) and a digit 0 to 2. For "{3}", "{a}"
    // or a lone '{' at the end, the first byte is copied and scanning goes on from the next one.
    if (script[i] == '{' && i + 2 < script.size() && script[i + 2] == '}' && script[i + 1] >= '0' &&
        script[i + 1] <= '2') {
      out += values[script[i + 1] - '0'];
      // Skips the digit and the '}'; the loop's ++i then steps past the marker. For example, "{1}"
      // at i = 5 resumes at i = 8.
      i += 2;
    } else {
      out += script[i];
    }
  }
  return out;
}

// Returns ".sandbox-" plus 10 characters drawn from the 36 in kChars.
std::string random_name() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char raw[10];
  // If getentropy fails, every byte is zero, so the name is ".sandbox-aaaaaaaaaa".
  if (::getentropy(raw, sizeof raw) != 0) std::memset(raw, 0, sizeof raw);
  std::string out = ".sandbox-";
  // sizeof kChars - 1 is 36, which leaves the array's terminating NUL out of the choice.
  for (unsigned char b : raw) out += kChars[b % (sizeof kChars - 1)];
  return out;
}

}  // namespace

// Puts a backslash before each of the four characters that stay special inside bash double quotes.
// For example, a"$b`c becomes a\"\$b\`c.
std::string escape_for_double_quotes(std::string_view text) {
  std::string out;
  // Reserves only the input size; each escape grows the string by one byte beyond that.
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\' || c == '"' || c == '$' || c == '`') out += '\\';
    out += c;
  }
  return out;
}

std::string agent_sandbox_script(std::string_view work_dir, std::string_view bun, std::string_view entry) {
  // Every value is escaped because each marker in both templates sits inside double quotes.
  return fill(kAgentScript, {escape_for_double_quotes(work_dir), escape_for_double_quotes(bun),
                             escape_for_double_quotes(entry)});
}

std::string writer_sandbox_script(std::string_view book_dir, std::string_view bun, std::string_view entry) {
  return fill(kWriterScript, {escape_for_double_quotes(book_dir), escape_for_double_quotes(bun),
                              escape_for_double_quotes(entry)});
}

core::Status write_script(const std::filesystem::path& path, std::string_view text) {
  // The temporary file is created in the target's own folder so that the final rename stays within
  // one filesystem. A bare file name uses ".".
  std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  std::string temp;
  int fd = -1;
  // Only EEXIST, meaning the random name is already taken, leads to another try. Any other open
  // error returns at once.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = (dir / random_name()).string();
    // O_EXCL with O_NOFOLLOW means the call never opens an existing file or follows a link at the
    // temporary name. The umask may narrow 0700; the fchmod below sets 0755 explicitly.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0 && errno != EEXIST) return core::fail(core::errno_text(errno));
  }
  // Reached only when all 100 names were taken.
  if (fd < 0) return core::fail(core::errno_text(EEXIST));
  // Closes and removes the temporary file, so a failed write leaves nothing behind and the target
  // stays as it was.
  auto drop = [&](int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return core::fail(core::errno_text(err));
  };
  // write_all returns 0 on success, otherwise the error number.
  if (int err = core::write_all(fd, text); err != 0) return drop(err);
  ::fchmod(fd, 0755);  // a failure here leaves the script as created, which is allowed
  // close can report a write error that surfaced late; the script is then discarded, not renamed
  // into place.
  if (::close(fd) != 0) {
    // errno is saved before unlink, which may change it.
    int err = errno;
    ::unlink(temp.c_str());
    return core::fail(core::errno_text(err));
  }
  // rename replaces whatever is at the path, a link included, and never writes through it.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    // Saved for the same reason: the unlink that follows can overwrite errno.
    int err = errno;
    ::unlink(temp.c_str());
    return core::fail(core::errno_text(err));
  }
  // An empty Status means success.
  return {};
}

}  // namespace terminals
