# Claude Code - Sandbox Restrictions
SANDBOX="/home/writer/小说/work"
SANDBOX_RESOLVED="$(cd "/home/writer/小说/work" 2>/dev/null && pwd -P)"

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
echo -e "\033[90m│\033[0m 项目目录: \033[36m/home/writer/小说/work\033[0m                     \033[90m│\033[0m"
echo -e "\033[90m│\033[0m 离开项目目录将被自动阻止并返回              \033[90m│\033[0m"
echo -e "\033[90m╰─────────────────────────────────────────────────────╯\033[0m"
echo ""

if [[ -x "/home/writer/.bun/bin/bun" ]]; then
    "/home/writer/.bun/bin/bun" run "/home/writer/Projects/Kestrune/src/dev-entry.ts" --dangerously-skip-permissions
fi

echo ""
echo -e "\033[90mClaude Code 已退出。输入 exit 关闭终端。\033[0m"
PS1="\033[32m[沙箱] \033[36m\w\033[0m$ "
