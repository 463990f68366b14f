#!/usr/bin/env bash
# Requests per second and median latency of the local API under wrk, beside a minimal
# loopback server that answers the same bytes from memory, in the same run:
# GET /api/health and GET /api/books (100 books), over 1 and 16 keep-alive connections.
# Then a newcomer under a flood: while FLOOD (default 1000) connections pipeline /api/health
# (wrk, 16 requests per write, reconnecting when closed), fresh connections ask once each; the
# time to their answer, median and slowest, and how many got no answer (target: none refused,
# the median within 1.5 times the reference's).
# Usage: bench/api_load.sh [seconds per run, default 3] [runs per server, default 3; 0: the flood only]
# (build the api_load_server target first)
# wrk runs one thread for one connection and WRK_THREADS (default 4) for 16: with two, wrk
# itself is the first to run out of CPU on the book list (both its threads busy throughout,
# whichever server it loads), and the figures then measure wrk rather than the servers.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
server="$top/build/bin/api_load_server"
[ -x "$server" ] || server="$top/build/bench/api_load_server"
seconds=${1:-3}
rounds=${2:-3}
command -v wrk >/dev/null || { echo "wrk is missing (scripts/install-deps installs it)" >&2; exit 1; }

coproc SERVER { exec "$server" 2>/dev/null; }
read -r real reference token <&"${SERVER[0]}"
trap 'kill "$SERVER_PID" 2>/dev/null || true' EXIT

# "<requests/s> <p50>" of one wrk run.
measure() {
  local port=$1 path=$2 conns=$3 threads=1
  [ "$conns" -gt 1 ] && threads=${WRK_THREADS:-4}
  wrk -t"$threads" -c"$conns" -d"${seconds}s" --latency -H "Authorization: Bearer $token" \
    "http://127.0.0.1:$port$path" |
    awk '/Requests\/sec/ {rps=$2} $1=="50%" {p50=$2} /Non-2xx/ {bad=$NF} END {print rps, p50, (bad ? "non-2xx:" bad : "")}'
}

# Medians of `rounds` runs each, the two servers taking turns, so that a passing disturbance
# of the machine weighs on both alike.
median() { sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
micros() { awk '{v=$1; if (v ~ /ms$/) {sub(/ms$/,"",v); v*=1000} else if (v ~ /us$/) sub(/us$/,"",v); else if (v ~ /s$/) {sub(/s$/,"",v); v*=1e6}; print v}'; }

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)  cores: $(nproc)  runs: $rounds x ${seconds}s each  wrk threads at 16 connections: ${WRK_THREADS:-4}"
printf '%-12s %5s | %12s %9s | %12s %9s | %6s\n' route conns "api req/s" "api p50" "ref req/s" "ref p50" ratio
paths=(/api/health /api/books)
[ "$rounds" -gt 0 ] || paths=()
for path in "${paths[@]}"; do
  for conns in 1 16; do
    api_rps=() api_p50=() ref_rps=() ref_p50=() bad=""
    for ((round = 0; round < rounds; round++)); do
      read -r r p b < <(measure "$reference" "$path" "$conns"); ref_rps+=("$r"); ref_p50+=("$p"); bad+=$b
      read -r r p b < <(measure "$real" "$path" "$conns"); api_rps+=("$r"); api_p50+=("$p"); bad+=$b
    done
    a=$(printf '%s\n' "${api_rps[@]}" | median); r=$(printf '%s\n' "${ref_rps[@]}" | median)
    ap=$(printf '%s\n' "${api_p50[@]}" | micros | median); rp=$(printf '%s\n' "${ref_p50[@]}" | micros | median)
    ratio=$(awk -v a="$a" -v r="$r" 'BEGIN {printf "%.2f", a / r}')
    printf '%-12s %5s | %12.0f %7.0fus | %12.0f %7.0fus | %6s %s\n' "$path" "$conns" "$a" "$ap" "$r" "$rp" "$ratio" "$bad"
  done
done
flood_script=$(mktemp --suffix=.lua)
trap 'kill "$SERVER_PID" 2>/dev/null || true; rm -f "$flood_script"' EXIT
cat >"$flood_script" <<'LUA'
init = function(args)
  local r = {}
  for i = 1, 16 do r[i] = wrk.format(nil, "/api/health") end
  batch = table.concat(r)
end
request = function() return batch end
LUA

# "<median ms> <slowest ms> <not answered>" of `count` newcomers, one at a time, during a flood.
newcomers() {
  local port=$1 count=${NEWCOMERS:-20} times=() failed=0
  wrk -t4 -c"${FLOOD:-1000}" -d600s -s "$flood_script" "http://127.0.0.1:$port/api/health" >/dev/null 2>&1 &
  local flood=$!
  sleep 1
  for ((i = 0; i < count; i++)); do
    local started=$EPOCHREALTIME status=""
    if exec 3<>"/dev/tcp/127.0.0.1/$port"; then
      printf 'GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nConnection: close\r\n\r\n' "$port" >&3 || true
      IFS= read -r -t 30 status <&3 || true
      exec 3<&-
    fi
    times+=("$(awk -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN {printf "%.1f", (b - a) * 1000}')")
    [[ $status == "HTTP/1.1 200"* ]] || failed=$((failed + 1))
    sleep 0.1
  done
  kill "$flood" 2>/dev/null || true
  wait "$flood" 2>/dev/null || true
  printf '%s\n' "${times[@]}" | sort -g | awk -v f="$failed" '{v[NR]=$1} END {print v[int((NR + 1) / 2)], v[NR], f}'
}

printf '\n%-28s | %9s %9s %6s\n' "newcomer under a flood" "median" "slowest" "failed"
for which in api ref; do
  port=$real
  [ "$which" = ref ] && port=$reference
  read -r m w f < <(newcomers "$port")
  printf '%-28s | %7sms %7sms %6s\n' "$which (${FLOOD:-1000} pipelining)" "$m" "$w" "$f"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
