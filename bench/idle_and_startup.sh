#!/usr/bin/env bash
# Start-up time and idle CPU of the installed server, with both plug-ins.
#   bash bench/idle_and_startup.sh [BUILD_DIR]     (default build-release; built when missing)
# Installs BUILD_DIR into a fresh temporary app root, starts bin/mavrinrun on a
# free port and prints: time from exec to "Mavrin started" (first start, when
# the owner's password is made, and a second start), the CPU the idle process
# uses over 10 s (from /proc/<pid>/stat), and the time from SIGTERM to exit.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-release}
if [ ! -x "$build/bin/mavrinrun" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMAVRIN_TESTS=OFF -DMAVRIN_BENCH=OFF >/dev/null
  cmake --build "$build" -j"$(nproc)" >/dev/null
fi

app=$(mktemp -d)
trap 'rm -rf "$app"' EXIT
cmake --install "$build" --prefix "$app" >/dev/null
for plugin in quorvalepro explorer; do
  [ -d "$app/plugins/$plugin" ] || echo "note: plug-in $plugin is not installed" >&2
done
log="$app/logs/mavrin.log"
ticks=$(getconf CLK_TCK)

started_lines() {
  local count
  count=$(grep -c "Mavrin started" "$log" 2>/dev/null || true)
  echo "${count:-0}"
}

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# Starts the server; sets pid and ready_ms (exec to ready).
start_server() {
  local before started
  before=$(started_lines)
  started=$(now_ms)
  "$app/bin/mavrinrun" "$app" 0 >/dev/null 2>>"$app/stderr.txt" &
  pid=$!
  while [ "$(started_lines)" -le "$before" ]; do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "mavrinrun ended before it was ready; see $app/stderr.txt" >&2
      cat "$app/stderr.txt" >&2
      exit 1
    fi
    sleep 0.005
  done
  ready_ms=$(( $(now_ms) - started ))
}

stop_server() {
  local started
  started=$(now_ms)
  kill -TERM "$pid"
  wait "$pid" || true
  stop_ms=$(( $(now_ms) - started ))
}

# utime + stime of the process, in clock ticks (fields 14 and 15 after the command name).
cpu_ticks() {
  local stat
  stat=$(cat "/proc/$1/stat")
  stat=${stat##*) }
  awk '{print $12 + $13}' <<<"$stat"
}

start_server
first_ready=$ready_ms
stop_server

start_server
second_ready=$ready_ms
sleep 1
cpu_before=$(cpu_ticks "$pid")
sleep 10
cpu_after=$(cpu_ticks "$pid")
stop_server

plugins=$(grep -o "Loaded plug-in [a-z]*" "$log" | sort -u | awk '{print $3}' | paste -sd, -)
idle=$(awk -v t=$((cpu_after - cpu_before)) -v hz="$ticks" 'BEGIN {printf "%.2f", t / hz / 10 * 100}')
echo "plug-ins loaded:                          ${plugins:-none}"
echo "start to ready, first start:              ${first_ready} ms   (goal < 1000 ms; includes making the owner's password)"
echo "start to ready, second start:             ${second_ready} ms   (goal < 1000 ms)"
echo "idle CPU over 10 s:                       ${idle} % of one core   (goal < 1 %)"
echo "SIGTERM to exit:                          ${stop_ms} ms"
