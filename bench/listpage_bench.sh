#!/usr/bin/env bash
# The list page of a share folder with 1,000 and with 10,000 files next to
# nginx's autoindex of the same folders, side by side in one run: pages per
# second at 8 connections (wrk), each server with one worker (nginx
# worker_processes 1; the share plug-in builds its pages on its one delivery
# lane), the ratio of ours to nginx's (goal >= 0.5, and the same ratio at
# 10,000 files as at 1,000), and the resident memory of mavrinrun while it
# serves the 10,000-file page. Then one request at a time: a page's time
# when the folder is unchanged since the last request, and when a file of it
# changed just before (the folder is read afresh).
# Usage: bench/listpage_bench.sh [BUILD_DIR]   (default: build-listbench,
# configured and built here without sanitizers). Prints figures; never fails
# on a time.
set -euo pipefail

SOURCE=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$SOURCE/build-listbench}
DURATION=${DURATION:-10}

. "$SOURCE/bench/common.sh"
need_tools nginx wrk curl
need_build plugins/quorvalepro/libquorvalepro.so "mavrinrun quorvalepro" -DMAVRIN_TESTS=OFF -DMAVRIN_BENCH=OFF
BUILD=$(cd "$BUILD" && pwd)
make_work listpage-bench

# The same folders for both servers: names of differing case and length, small files.
APP=$WORK/app
DATA=$APP/storage
for count in 1000 10000; do
  folder=$DATA/f$count
  mkdir -p "$folder"
  python3 - "$folder" "$count" <<'PY'
import os, sys
folder, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    name = ("Report %05d.pdf", "photo_%05d.jpg", "notes-%05d.TXT", "track %05d.mp3")[i % 4] % i
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write("x" * (i % 4096))
    # Files of a folder filled over time: 100 different minutes, a day apart.
    stamp = 1700000000 + (i % 100) * 86400 + (i % 60)
    os.utime(path, (stamp, stamp))
for i in range(count // 100):
    os.mkdir(os.path.join(folder, "Folder %03d" % i))
PY
done
chmod -R a+rX "$WORK"

# Our server: the share plug-in with both folders as public device shares.
start_share_server f1000 "$DATA/f1000" f10000 "$DATA/f10000"

# nginx: one worker, autoindex of the same folders, unprivileged configuration.
NGINX_PORT=$(free_port)
mkdir -p "$WORK/nginx/logs" "$WORK/nginx/tmp"
cat >"$WORK/nginx/nginx.conf" <<CONF
worker_processes 1;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/logs/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $WORK/nginx/tmp/body;
  proxy_temp_path $WORK/nginx/tmp/proxy;
  fastcgi_temp_path $WORK/nginx/tmp/fastcgi;
  uwsgi_temp_path $WORK/nginx/tmp/uwsgi;
  scgi_temp_path $WORK/nginx/tmp/scgi;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    root $DATA;
    location / { autoindex on; }
  }
}
CONF
start_nginx

OURS=http://127.0.0.1:$OUR_PORT/app/quorvalepro/share
THEIRS=http://127.0.0.1:$NGINX_PORT
wait_for "$OURS/f1000/"
wait_for "$THEIRS/f1000/"

pages_per_s() { wrk -t2 -c8 -d"${DURATION}s" --timeout 30s "$1" | awk '/Requests\/sec/ {print $2}'; }
rss_kb() { ps -o rss= -p "$(pgrep -P "$MAVRIN_PID" mavrinrun || echo "$MAVRIN_PID")" | tr -d ' '; }
page_kb() { curl -s "$1" | wc -c | awk '{printf "%.0f", $1 / 1024}'; }

echo "== list page of one folder, 8 connections, ${DURATION}s each (wrk -t2 -c8)"
ratios=()
for count in 1000 10000; do
  peak=0
  if [ "$count" = 10000 ]; then
    ( while sleep 0.2; do rss_kb; done ) >"$WORK/rss.txt" 2>/dev/null &
    SAMPLER=$!
  fi
  ours=$(pages_per_s "$OURS/f$count/")
  if [ "$count" = 10000 ]; then
    kill "$SAMPLER" 2>/dev/null || true
    wait "$SAMPLER" 2>/dev/null || true
    peak=$(sort -n "$WORK/rss.txt" | tail -1)
  fi
  theirs=$(pages_per_s "$THEIRS/f$count/")
  ratio=$(python3 -c "print('%.2f' % ($ours / $theirs))")
  ratios+=("$ratio")
  printf '%6d files: ours %8.1f pages/s (%5s KiB)   nginx autoindex %8.1f pages/s (%5s KiB)   ratio %s (goal >= 0.5)\n' \
    "$count" "$ours" "$(page_kb "$OURS/f$count/")" "$theirs" "$(page_kb "$THEIRS/f$count/")" "$ratio"
  if [ "$count" = 10000 ]; then
    python3 -c "print('        resident memory of mavrinrun while serving it: %.1f MB (peak of 0.2 s samples)' % ($peak / 1024))"
  fi
done
python3 -c "a=${ratios[0]}; b=${ratios[1]}; print('ratio at 10,000 files / ratio at 1,000 files: %.2f (goal: about 1)' % (b / a))"

echo "== one request at a time, median of 20: folder unchanged, and a file's time changed just before each request"
for count in 1000 10000; do
  python3 - "$OURS/f$count/" "$DATA/f$count" "$count" <<'PY'
import os, sys, time, urllib.request
url, folder, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
changed = os.path.join(folder, "Report 00000.pdf")
def median(touch):
    times = []
    for _ in range(20):
        if touch:
            os.utime(changed)
        start = time.perf_counter()
        urllib.request.urlopen(url).read()
        times.append(time.perf_counter() - start)
    return sorted(times)[len(times) // 2] * 1000
print("%6d files: unchanged %7.2f ms per page   changed %7.2f ms per page" % (count, median(False), median(True)))
PY
done
