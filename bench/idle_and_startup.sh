#!/usr/bin/env bash
# Start-up time and idle CPU of the installed server, with both plug-ins.
#   bash bench/idle_and_startup.sh [BUILD_DIR]     (default build-release; built when missing)
# Installs BUILD_DIR into a fresh temporary app root, starts bin/mavrinrun on a
# free port and prints: time from exec to "Mavrin started" (first start, when
# the owner's password is made, and a second start), the CPU the idle process
# uses over 10 s (from /proc/<pid>/stat), the time from SIGTERM to exit, and
# two more starts over a share store of HISTORY_ROWS history rows (default
# 1,000,000) with the size of its write-ahead log after each (a start that
# rewrote the store would leave it as large as the store).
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

rows=${HISTORY_ROWS:-1000000}
store="$app/profile/plugindata/quorvalepro/quorvalepro.db"
history_figures=""
if [ -f "$store" ]; then
  # Kept whole: the bound would trim the rows soon after the start.
  echo "HistoryMaxRows = $((rows * 2))" >>"$app/mavrin.properties"
  python3 - "$store" "$rows" <<'EOF_PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("PRAGMA synchronous=OFF")
db.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
           "INSERT INTO HISTORY (SHAREID, SHARELOCATION, DATE, FILESIZE, USERID, USERNAME, ISUPLOAD) "
           "SELECT i % 100 + 1, '/data/share' || (i % 100 + 1) || '/file' || i || '.jpg', "
           "strftime('%Y-%m-%d %H:%M:%S', 1600000000 + i, 'unixepoch'), i, i % 50 + 1, 'guest' || (i % 50), "
           "i % 3 = 0 FROM n", (int(sys.argv[2]),))
db.commit()
db.close()
EOF_PY
  store_bytes=$(stat -c %s "$store")
  for run in 1 2; do
    start_server
    wal=$(stat -c %s "$store-wal" 2>/dev/null || echo 0)
    stop_server
    history_figures+="start to ready, $rows history rows, start $run: ${ready_ms} ms   (goal < 500 ms); write-ahead log ${wal} bytes of a ${store_bytes}-byte store"$'\n'
  done
fi

plugins=$(grep -o "Loaded plug-in [a-z]*" "$log" | sort -u | awk '{print $3}' | paste -sd, -)
idle=$(awk -v t=$((cpu_after - cpu_before)) -v hz="$ticks" 'BEGIN {printf "%.2f", t / hz / 10 * 100}')
echo "plug-ins loaded:                          ${plugins:-none}"
echo "start to ready, first start:              ${first_ready} ms   (goal < 1000 ms; includes making the owner's password)"
echo "start to ready, second start:             ${second_ready} ms   (goal < 1000 ms)"
echo "idle CPU over 10 s:                       ${idle} % of one core   (goal < 1 %)"
echo "SIGTERM to exit:                          ${stop_ms} ms"
printf "%s" "$history_figures"
