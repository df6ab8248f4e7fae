#!/usr/bin/env bash
# The HTTP front next to nginx (all its workers, the same files, one run,
# 16 connections with wrk), through the share plug-in's public device shares:
#   1. 1 MB downloads (goal >= 0.6x nginx);
#   2. 1,000-byte ranges of a 1 MB file (goal >= 0.1x);
#   3. a cached 128-pixel thumbnail next to nginx serving the same JPEG (goal >= 0.1x);
#   4. the 1,000-file list page next to nginx's autoindex (goal >= 0.4x);
#   5. one 1 GiB download, MB/s (goal >= 1.0x);
#   6. PHOTOS (200) uncached 128-pixel thumbnails of 4000x3000 photos over six
#      connections next to six vipsthumbnail processes on the same files
#      (goal >= 0.8x), and a 2-byte download meanwhile next to its idle time
#      (goal <= 3x). ROUNDS (2) rounds, the two in turn, each on new names.
# Usage: bench/front_compare.sh [BUILD_DIR]   (default: build-bench, configured
# and built here without sanitizers). Prints figures; never fails on a time.
set -euo pipefail

SOURCE=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$SOURCE/build-bench}
DURATION=${DURATION:-10}

. "$SOURCE/bench/common.sh"
need_tools nginx wrk curl
need_build plugins/quorvalepro/libquorvalepro.so "mavrinrun quorvalepro" -DMAVRIN_TESTS=OFF -DMAVRIN_BENCH=OFF
BUILD=$(cd "$BUILD" && pwd)
make_work front-bench

APP=$WORK/app
DATA=$APP/storage
mkdir -p "$DATA/files" "$DATA/list" "$DATA/photos"
head -c 1048576 /dev/urandom >"$DATA/files/one.bin"
printf 'hi' >"$DATA/files/small.bin"
make_photo "$WORK/photo.jpg"
head -c 1073741824 /dev/zero >"$DATA/files/big.bin"
vips black "$WORK/black.v" 1600 1200 --bands 3
vips gaussnoise "$WORK/noise.v" 1600 1200 --sigma 40 --mean 128
vips cast "$WORK/noise.v" "$DATA/files/photo.jpg" uchar
python3 - "$DATA/list" <<'PY'
import os, sys
folder = sys.argv[1]
for i in range(1000):
    name = ("Report %05d.pdf", "photo_%05d.jpg", "notes-%05d.TXT", "track %05d.mp3")[i % 4] % i
    with open(os.path.join(folder, name), "w") as f:
        f.write("x" * (i % 4096))
for i in range(10):
    os.mkdir(os.path.join(folder, "Folder %03d" % i))
PY
chmod -R a+rX "$WORK"
# Written back before the runs: a download must not race the disk for the pages.
sync "$DATA/files/big.bin"

start_share_server files "$DATA/files" list "$DATA/list" photos "$DATA/photos"

NGINX_PORT=$(free_port)
mkdir -p "$WORK/nginx/logs" "$WORK/nginx/tmp" "$WORK/nginx/root"
cat >"$WORK/nginx/nginx.conf" <<CONF
worker_processes auto;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/logs/error.log warn;
events { worker_connections 4096; }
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
    location /files/ { root $DATA; }
    location /list/ { root $DATA; autoindex on; }
    location /thumb/ { root $WORK/nginx/root; }
  }
}
CONF

OURS=http://127.0.0.1:$OUR_PORT/app/quorvalepro/share
THEIRS=http://127.0.0.1:$NGINX_PORT
wait_for "$OURS/list/"
# The thumbnail once, so that the runs read it from the picture cache; nginx serves the same bytes.
mkdir -p "$WORK/nginx/root/thumb"
curl -s -o "$WORK/nginx/root/thumb/photo.jpg" "$OURS/files/photo.jpg?thumbsize=1"
chmod -R a+rX "$WORK/nginx/root"
start_nginx
wait_for "$THEIRS/list/"

per_s() { wrk -t4 -c16 -d"${DURATION}s" --timeout 30s "$@" | awk '/Requests\/sec/ {print $2}'; }
compare() {
  local label=$1 goal=$2 ours_url=$3 theirs_url=$4
  shift 4
  local ours theirs
  ours=$(per_s "$@" "$ours_url")
  theirs=$(per_s "$@" "$theirs_url")
  python3 -c "o=$ours; n=$theirs; print('%-34s ours %9.0f/s   nginx %9.0f/s   ratio %5.2f (goal >= $goal)' % ('$label', o, n, o/n if n else 0))"
}

echo "== 16 connections, ${DURATION}s each (wrk -t4 -c16), nginx with worker_processes auto"
compare "1 MB downloads" 0.6 "$OURS/files/one.bin" "$THEIRS/files/one.bin"
compare "1,000-byte ranges" 0.1 "$OURS/files/one.bin" "$THEIRS/files/one.bin" -H "Range: bytes=1000-1999"
compare "cached 128-px thumbnail" 0.1 "$OURS/files/photo.jpg?thumbsize=1" "$THEIRS/thumb/photo.jpg"
compare "1,000-file list page" 0.4 "$OURS/list/" "$THEIRS/list/"

speed() { curl -s -o /dev/null -w '%{speed_download}' "$1"; }
echo "== one 1 GiB download (best of 3, the two servers in turn)"
ours=0 theirs=0
for _ in 1 2 3; do
  ours=$(python3 -c "print(max($ours, $(speed "$OURS/files/big.bin")))")
  theirs=$(python3 -c "print(max($theirs, $(speed "$THEIRS/files/big.bin")))")
done
python3 -c "o=$ours; n=$theirs; print('ours %8.1f MB/s   nginx %8.1f MB/s   ratio %.2f (goal >= 1.0)' % (o/1e6, n/1e6, o/n))"

PHOTOS=${PHOTOS:-200}
ROUNDS=${ROUNDS:-2}
echo "== $PHOTOS uncached 128-px thumbnails of a 4000x3000 photo ($(stat -c %s "$WORK/photo.jpg") bytes), six at a time"
# Each round names the photo anew (hard links), so none is in our picture cache yet.
photo_names() {
  mkdir -p "$DATA/photos/$1"
  for i in $(seq -w 1 "$PHOTOS"); do
    ln "$WORK/photo.jpg" "$DATA/photos/$1/p$i.jpg"
    echo "$1/p$i.jpg"
  done
}
# Six clients, one connection each, share the names; a seventh client asks for
# the 2-byte file all along. Prints the seconds, then the probe's median and
# 90th-percentile milliseconds.
our_thumbnails() {
  python3 - "$OUR_PORT" "$@" <<'PY'
import http.client, statistics, sys, threading, time
port, names = int(sys.argv[1]), sys.argv[2:]
def get(conn, path):
    conn.request("GET", path)
    reply = conn.getresponse()
    reply.read()
    if reply.status != 200:
        raise SystemExit("%s answered %d" % (path, reply.status))
done = threading.Event()
probes = []
def probe():
    conn = http.client.HTTPConnection("127.0.0.1", port)
    while not done.is_set():
        start = time.perf_counter()
        get(conn, "/app/quorvalepro/share/files/small.bin")
        probes.append((time.perf_counter() - start) * 1000)
        time.sleep(0.02)
def client(part):
    conn = http.client.HTTPConnection("127.0.0.1", port)
    for name in part:
        get(conn, "/app/quorvalepro/share/photos/" + name + "?thumbsize=1")
prober = threading.Thread(target=probe)
prober.start()
clients = [threading.Thread(target=client, args=(names[i::6],)) for i in range(6)]
start = time.perf_counter()
for c in clients: c.start()
for c in clients: c.join()
took = time.perf_counter() - start
done.set()
prober.join()
probes.sort()
print("%.3f %.2f %.2f" % (took, statistics.median(probes), probes[int(len(probes) * 0.9)]))
PY
}
idle_download() {
  python3 - "$OUR_PORT" <<'PY'
import http.client, statistics, sys, time
conn = http.client.HTTPConnection("127.0.0.1", int(sys.argv[1]))
times = []
for _ in range(50):
    start = time.perf_counter()
    conn.request("GET", "/app/quorvalepro/share/files/small.bin")
    conn.getresponse().read()
    times.append((time.perf_counter() - start) * 1000)
    time.sleep(0.02)
print("%.2f" % statistics.median(times))
PY
}
vips_thumbnails() {
  local start
  mkdir -p "$WORK/vips-out"
  start=$(date +%s.%N)
  (cd "$DATA/photos" && printf '%s\n' "$@" | xargs -P6 -n $(( ($# + 5) / 6 )) \
    vipsthumbnail -s 128x128 -o "$WORK/vips-out/%s.jpg[Q=85,strip]")
  python3 -c "print('%.3f' % ($(date +%s.%N) - $start))"
}
ours_total=0 theirs_total=0
for round in $(seq "$ROUNDS"); do
  idle=$(idle_download)
  mapfile -t names < <(photo_names "r$round")
  read -r ours median p90 < <(our_thumbnails "${names[@]}")
  theirs=$(vips_thumbnails "${names[@]}")
  ours_total=$(python3 -c "print($ours_total + $ours)")
  theirs_total=$(python3 -c "print($theirs_total + $theirs)")
  python3 -c "o=$ours; v=$theirs; n=$PHOTOS
print('round $round: ours %6.1f/s   vipsthumbnail %6.1f/s   ratio %5.2f' % (n/o, n/v, v/o))
print('         2-byte download: idle %.2f ms, under load median %.2f ms (%.1fx), p90 %.2f ms (goal <= 3x)'
      % ($idle, $median, $median / $idle, $p90))"
done
python3 -c "o=$ours_total; v=$theirs_total; n=$PHOTOS * $ROUNDS
print('%-34s ours %9.1f/s   vipsthumbnail x6 %6.1f/s   ratio %5.2f (goal >= 0.8)' % ('uncached 128-px thumbnails', n/o, n/v, v/o))"
