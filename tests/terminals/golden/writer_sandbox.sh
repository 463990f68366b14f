# 砚舟 AI Assistant - Sandbox
SANDBOX="/home/writer/Documents/Tandrel/books/b1"

# Resolve sandbox path - handle non-existent directory gracefully
if [[ -d "/home/writer/Documents/Tandrel/books/b1" ]]; then
    SANDBOX_RESOLVED="$(cd "/home/writer/Documents/Tandrel/books/b1" && pwd -P)"
else
    SANDBOX_RESOLVED="/home/writer/Documents/Tandrel/books/b1"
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
echo -e "\033[90m│\033[0m 小说目录: \033[36m/home/writer/Documents/Tandrel/books/b1\033[0m"
echo -e "\033[90m│\033[0m \033[33m提示: 拖拽面板右边缘可调宽终端，获得更好显示效果\033[0m"
echo -e "\033[90m╰────────────────────────────────────────────────────────╯\033[0m"
echo ""

cd "/home/writer/Documents/Tandrel/books/b1"

if [[ -x "/home/writer/.bun/bun-linux-x64/bun" && -f "/home/writer/Desktop/Kestrune/src/dev-entry.ts" ]]; then
    "/home/writer/.bun/bun-linux-x64/bun" run "/home/writer/Desktop/Kestrune/src/dev-entry.ts" --dangerously-skip-permissions
else
    echo -e "\033[31m✗ Claude Code 启动失败\033[0m"
    echo -e "\033[90m  bun: /home/writer/.bun/bun-linux-x64/bun\033[0m"
    echo -e "\033[90m  入口: /home/writer/Desktop/Kestrune/src/dev-entry.ts\033[0m"
fi

echo ""
echo -e "\033[90mClaude Code 已退出。输入 exit 关闭终端。\033[0m"
PS1="\033[32m[砚舟] \033[36m\w\033[0m$ "
