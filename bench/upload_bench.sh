#!/usr/bin/env bash
# Upload of one 1 GiB file through a share page's upload address
# (/app/quorvalepro/upload, multipart, a guest with the write right) next to
# nginx's dav module accepting the same bytes as a PUT, both on 127.0.0.1:
# MB/s of each (best of 3), the ratio (goal: ours >= 0.7 of nginx), and the
# RSS of mavrinrun before and at its peak during our uploads (goal: flat).
# Usage: bench/upload_bench.sh [BUILD_DIR]   (default: build-upload-bench,
# configured and built here without sanitizers). Prints figures; never
# fails on a time.
set -euo pipefail

SOURCE=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$SOURCE/build-upload-bench}
ROUNDS=${ROUNDS:-3}
mkdir -p "$BUILD"
BUILD=$(cd "$BUILD" && pwd)

. "$SOURCE/bench/common.sh"
need_tools nginx curl
need_build plugins/quorvalepro/libquorvalepro.so "mavrinrun quorvalepro"
make_work upload-bench

SRC=$WORK/src
DATA=$WORK/data
mkdir -p "$SRC" "$DATA/share" "$DATA/dav"
chmod -R 777 "$DATA"
head -c 1073741824 /dev/urandom > "$SRC/big.bin"

# Our server: an app root with the share plug-in, one share and a guest who may write.
APP=$WORK/app
mkdir -p "$APP/plugins"
cp -r "$BUILD/plugins/quorvalepro" "$APP/plugins/"
cat > "$APP/mavrin.properties" <<PROPS
StorageRoots=$DATA
LogLevel=warning
PROPS
OUR_PORT=$(free_port)
(cd "$APP" && exec "$BUILD/bin/mavrinrun" "$APP" "$OUR_PORT" 0 >"$WORK/mavrin.out" 2>&1) &
MAVRIN_PID=$!
wait_port "$OUR_PORT"
OWNER="owner:$(cat "$APP/initial-owner-password")"
BASE="http://127.0.0.1:$OUR_PORT"
element() { sed -n "s:.*<$1>\([^<]*\)</$1>.*:\1:p"; }
guest_id=$(curl -s -u "$OWNER" --data "name=bench&password=bench-pass-1" "$BASE/core/guestusers/add" | element message)
share_id=$(curl -s -u "$OWNER" --data-urlencode "sharelocation=$DATA/share" --data "sharename=Bench&viewmode=LIST" \
  "$BASE/app/quorvalepro/addshare" | element shareid)
curl -s -o /dev/null -u "$OWNER" "$BASE/app/quorvalepro/addusertoshare?shareid=$share_id&userid=$guest_id"
curl -s -o /dev/null -u "$OWNER" "$BASE/app/quorvalepro/setuseraccessforshare?shareid=$share_id&userid=$guest_id&write=1"
OUR_UPLOAD="$BASE/app/quorvalepro/upload?appname=quorvalepro&expandzip=0&directory=&dirname=Bench&sharename=Bench"

# nginx: an unprivileged configuration with the dav module taking PUT.
NGINX_PORT=$(free_port)
mkdir -p "$WORK/nginx/logs" "$WORK/nginx/tmp"
cat > "$WORK/nginx/nginx.conf" <<CONF
worker_processes auto;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/logs/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  client_max_body_size 0;
  client_body_temp_path $DATA/dav/.tmp;
  proxy_temp_path $WORK/nginx/tmp/proxy;
  fastcgi_temp_path $WORK/nginx/tmp/fastcgi;
  uwsgi_temp_path $WORK/nginx/tmp/uwsgi;
  scgi_temp_path $WORK/nginx/tmp/scgi;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    root $DATA/dav;
    location / { dav_methods PUT; create_full_put_path on; }
  }
}
CONF
start_nginx
wait_port "$NGINX_PORT"

rss() { ps -o rss= -p "$MAVRIN_PID" | tr -d ' '; }
RSS_BEFORE=$(rss)
echo "$RSS_BEFORE" >"$WORK/rss.peak"

# One upload; prints bytes per second. Our RSS is sampled while it runs.
ours_once() {
  local out=$WORK/ours.speed
  curl -s -o "$WORK/ours.body" -w '%{http_code} %{speed_upload}' -u bench:bench-pass-1 \
    -F "file=@$SRC/big.bin;type=application/octet-stream" "$OUR_UPLOAD" >"$out" &
  local pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    local now peak
    now=$(rss)
    peak=$(cat "$WORK/rss.peak")
    [ "$now" -gt "$peak" ] && echo "$now" >"$WORK/rss.peak"
    sleep 0.1
  done
  wait "$pid"
  read -r code speed <"$out"
  [ "$code" = "200" ] || { echo "our upload answered $code: $(cat "$WORK/ours.body")" >&2; exit 1; }
  cmp -s "$SRC/big.bin" "$DATA/share/big.bin" || { echo "our upload stored different bytes" >&2; exit 1; }
  rm -f "$DATA/share/big.bin"
  echo "$speed"
}

nginx_once() {
  read -r code speed < <(curl -s -o /dev/null -w '%{http_code} %{speed_upload}' -T "$SRC/big.bin" \
    "http://127.0.0.1:$NGINX_PORT/big.bin")
  case "$code" in 201|204) ;; *) echo "nginx answered $code" >&2; exit 1 ;; esac
  rm -f "$DATA/dav/big.bin"
  echo "$speed"
}

echo "== 1 GiB upload over 127.0.0.1 (best of $ROUNDS)"
ours=0
theirs=0
for _ in $(seq 1 "$ROUNDS"); do
  ours=$(python3 -c "print(max($ours, $(ours_once)))")
  theirs=$(python3 -c "print(max($theirs, $(nginx_once)))")
done
python3 -c "o=$ours; n=$theirs
print('ours  (multipart upload, guest)  %8.1f MB/s' % (o/1e6))
print('nginx (dav PUT)                  %8.1f MB/s' % (n/1e6))
print('ratio %.2f (goal >= 0.70)' % (o/n))"
python3 -c "b=$RSS_BEFORE; p=$(cat "$WORK/rss.peak"); print('RSS of mavrinrun before %.1f MB, peak during uploads %.1f MB, growth %.1f MB' % (b/1024, p/1024, (p-b)/1024))"
