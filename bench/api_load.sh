#!/usr/bin/env bash
# Requests per second and median latency of the local API under wrk, beside a minimal
# loopback server that answers the same bytes from memory, in the same run:
# GET /api/health and GET /api/books (100 books), over 1 and 16 keep-alive connections.
# Usage: bench/api_load.sh [seconds per run, default 5]   (build the api_load_server target first)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
server="$top/build/bin/api_load_server"
[ -x "$server" ] || server="$top/build/bench/api_load_server"
seconds=${1:-5}
command -v wrk >/dev/null || { echo "wrk is missing (scripts/install-deps installs it)" >&2; exit 1; }

coproc SERVER { exec "$server" 2>/dev/null; }
read -r real reference token <&"${SERVER[0]}"
trap 'kill "$SERVER_PID" 2>/dev/null || true' EXIT

# "<requests/s> <p50>" of one wrk run.
measure() {
  local port=$1 path=$2 conns=$3 threads=1
  [ "$conns" -gt 1 ] && threads=2
  wrk -t"$threads" -c"$conns" -d"${seconds}s" --latency -H "Authorization: Bearer $token" \
    "http://127.0.0.1:$port$path" |
    awk '/Requests\/sec/ {rps=$2} $1=="50%" {p50=$2} /Non-2xx/ {bad=$NF} END {print rps, p50, (bad ? "non-2xx:" bad : "")}'
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)  cores: $(nproc)"
printf '%-12s %5s | %12s %9s | %12s %9s | %6s\n' route conns "api req/s" "api p50" "ref req/s" "ref p50" ratio
for path in /api/health /api/books; do
  for conns in 1 16; do
    read -r ref_rps ref_p50 ref_bad < <(measure "$reference" "$path" "$conns")
    read -r api_rps api_p50 api_bad < <(measure "$real" "$path" "$conns")
    ratio=$(awk -v a="$api_rps" -v r="$ref_rps" 'BEGIN {printf "%.2f", a / r}')
    printf '%-12s %5s | %12s %9s | %12s %9s | %6s %s\n' "$path" "$conns" "$api_rps" "$api_p50" "$ref_rps" "$ref_p50" \
      "$ratio" "$api_bad$ref_bad"
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
