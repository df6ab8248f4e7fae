#!/usr/bin/env bash
# Side-by-side figures for the HTTP front (mavrinrun with the test plug-in
# "echoplugin") and nginx (sendfile on), both on 127.0.0.1, in one run:
#   1. one 1 GiB download, MB/s of each and the ratio (goal: ours >= 0.8 of nginx);
#   2. 50 concurrent 1 GiB downloads: RSS growth of mavrinrun (goal: < 50 MB);
#   3. small answers at 8 connections with wrk: requests/s of each and the ratio.
# Usage: bench/http_compare.sh [BUILD_DIR]   (default: build-bench, configured
# and built here without sanitizers). Prints figures; never fails on a time.
set -euo pipefail

SOURCE=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$SOURCE/build-bench}
SECONDS_SMALL=${SECONDS_SMALL:-10}

. "$SOURCE/bench/common.sh"
need_tools nginx wrk curl
need_build plugins/echoplugin/libechoplugin.so "mavrinrun echoplugin"
make_work http-bench

DATA=$WORK/data
mkdir -p "$DATA"
chmod 755 "$DATA"
head -c 1073741824 /dev/urandom > "$DATA/big.bin"
printf 'small answer' > "$DATA/small.txt"
chmod 644 "$DATA"/*

# Our server: a bare app root with the test plug-in and the data folder shared.
APP=$WORK/app
mkdir -p "$APP/plugins/echoplugin"
cp "$BUILD/plugins/echoplugin/libechoplugin.so" "$APP/plugins/echoplugin/"
cat > "$APP/mavrin.properties" <<PROPS
StorageRoots=$DATA
HTTPThreads=64
LogLevel=warning
PROPS
OUR_PORT=$(free_port)
"$BUILD/bin/mavrinrun" "$APP" "$OUR_PORT" 0 >"$WORK/mavrin.out" 2>&1 &
MAVRIN_PID=$!
wait_port "$OUR_PORT"

# nginx: an unprivileged configuration in the temporary folder.
NGINX_PORT=$(free_port)
mkdir -p "$WORK/nginx/logs" "$WORK/nginx/tmp"
cat > "$WORK/nginx/nginx.conf" <<CONF
worker_processes auto;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/logs/error.log warn;
events { worker_connections 1024; }
http {
  sendfile on;
  tcp_nopush on;
  access_log off;
  client_body_temp_path $WORK/nginx/tmp/body;
  proxy_temp_path $WORK/nginx/tmp/proxy;
  fastcgi_temp_path $WORK/nginx/tmp/fastcgi;
  uwsgi_temp_path $WORK/nginx/tmp/uwsgi;
  scgi_temp_path $WORK/nginx/tmp/scgi;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    root $DATA;
    location = /small { default_type text/plain; return 200 "small answer"; }
  }
}
CONF
start_nginx
wait_port "$NGINX_PORT"

OUR_BIG="http://127.0.0.1:$OUR_PORT/app/echoplugin/sendfile?path=$DATA/big.bin"
NGINX_BIG="http://127.0.0.1:$NGINX_PORT/big.bin"

best_speed() {
  local best=0 speed
  for _ in 1 2 3; do
    speed=$(curl -s -o /dev/null -w '%{speed_download}' "$1")
    best=$(python3 -c "print(max($best, $speed))")
  done
  echo "$best"
}

echo "== 1 GiB download over 127.0.0.1 (best of 3)"
ours=$(best_speed "$OUR_BIG")
theirs=$(best_speed "$NGINX_BIG")
python3 -c "o=$ours; n=$theirs; print('ours  %8.1f MB/s' % (o/1e6)); print('nginx %8.1f MB/s' % (n/1e6)); print('ratio %8.2f (goal >= 0.80)' % (o/n))"

echo "== 50 concurrent 1 GiB downloads: RSS of mavrinrun"
rss() { ps -o rss= -p "$MAVRIN_PID" | tr -d ' '; }
before=$(rss)
peak=$before
pids=()
for _ in $(seq 1 50); do
  curl -s -o /dev/null --max-time 20 "$OUR_BIG" &
  pids+=($!)
done
while kill -0 "${pids[0]}" 2>/dev/null || [ "$(jobs -rp | wc -l)" -gt 2 ]; do
  now=$(rss)
  [ "$now" -gt "$peak" ] && peak=$now
  sleep 0.2
  running=0
  for p in "${pids[@]}"; do kill -0 "$p" 2>/dev/null && running=$((running + 1)); done
  [ "$running" -eq 0 ] && break
done
wait "${pids[@]}" 2>/dev/null || true
python3 -c "b=$before; p=$peak; print('RSS before %.1f MB, peak %.1f MB, growth %.1f MB (goal < 50 MB)' % (b/1024, p/1024, (p-b)/1024))"

echo "== small answers, 8 connections, ${SECONDS_SMALL}s (wrk -t2 -c8)"
req_per_s() { wrk -t2 -c8 -d"${SECONDS_SMALL}s" "$1" | awk '/Requests\/sec/ {print $2}'; }
ours_small=$(req_per_s "http://127.0.0.1:$OUR_PORT/app/echoplugin/status?code=200")
nginx_small=$(req_per_s "http://127.0.0.1:$NGINX_PORT/small")
ours_file=$(req_per_s "http://127.0.0.1:$OUR_PORT/app/echoplugin/sendfile?path=$DATA/small.txt")
nginx_file=$(req_per_s "http://127.0.0.1:$NGINX_PORT/small.txt")
python3 -c "
o=$ours_small; n=$nginx_small; of=$ours_file; nf=$nginx_file
print('plug-in answer: ours %9.0f req/s   nginx return: %9.0f req/s   ratio %.2f' % (o, n, o/n))
print('small file:     ours %9.0f req/s   nginx static: %9.0f req/s   ratio %.2f' % (of, nf, of/nf))"
