#!/usr/bin/env bash
# WebDAV next to the usual servers, all on 127.0.0.1, one run side by side:
# - PROPFIND Depth 1 of a folder of 10,000 files: requests per second of a
#   share address (public share) and of Apache's mod_dav (goal: ours >= 1.0x);
# - PUT of a 100 MB file: MB/s of a writing guest and of nginx's dav module
#   (best of 3; goal: ours >= 0.9x);
# - PROPFIND Depth 1 of a folder of 100,000 files: how far the server's
#   resident memory grows while it answers (goal: under 16 MB);
# - COPY of a folder of COPY_FILES (100,000) empty files by a writing guest
#   next to `cp -r` and one `sync` of the same folder (goal: within 5x).
# Usage: bench/dav_compare.sh [BUILD_DIR]   (default: build-dav-bench,
# configured and built here without sanitizers). Prints figures; never
# fails on a time.
set -euo pipefail

SOURCE=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$SOURCE/build-dav-bench}
ROUNDS=${ROUNDS:-3}
REQUESTS=${REQUESTS:-200}
mkdir -p "$BUILD"
BUILD=$(cd "$BUILD" && pwd)

. "$SOURCE/bench/common.sh"
need_tools nginx apache2 curl
need_build plugins/quorvalepro/libquorvalepro.so "mavrinrun quorvalepro" -DMAVRIN_TESTS=OFF -DMAVRIN_BENCH=OFF
make_work dav-bench
APACHE_PID=""
stop_apache() { [ -n "$APACHE_PID" ] && kill "$APACHE_PID" 2>/dev/null && wait "$APACHE_PID" 2>/dev/null || true; }
trap 'stop_apache; cleanup' EXIT

SRC=$WORK/src
DATA=$WORK/data
mkdir -p "$SRC" "$DATA/Listing" "$DATA/Huge" "$DATA/upload" "$DATA/apache" "$DATA/nginx"
python3 - "$DATA/Listing" <<'PY'
import os, sys
for i in range(10000):
    with open(os.path.join(sys.argv[1], "file %05d.txt" % i), "w") as f:
        f.write("x" * (i % 100))
PY
python3 - "$DATA/Huge" <<'PY'
import os, sys
for i in range(100000):
    open(os.path.join(sys.argv[1], "entry %06d.txt" % i), "w").close()
PY
cp -a "$DATA/Listing/." "$DATA/apache/"
chmod -R 777 "$DATA"
head -c 104857600 /dev/urandom >"$SRC/big.bin"

# Our server: the public share "Listing" and a private share with a writing guest.
APP=$WORK/app
mkdir -p "$APP/plugins"
cp -r "$BUILD/plugins/quorvalepro" "$APP/plugins/"
cat >"$APP/mavrin.properties" <<PROPS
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
curl -s -o /dev/null -u "$OWNER" --data-urlencode "sharelocation=$DATA/Listing" "$BASE/app/quorvalepro/quickshare"
curl -s -o /dev/null -u "$OWNER" --data-urlencode "sharelocation=$DATA/Huge" "$BASE/app/quorvalepro/quickshare"
guest_id=$(curl -s -u "$OWNER" --data "name=bench&password=bench-pass-1" "$BASE/core/guestusers/add" | element message)
share_id=$(curl -s -u "$OWNER" --data-urlencode "sharelocation=$DATA/upload" --data "sharename=Upload&viewmode=LIST" \
  "$BASE/app/quorvalepro/addshare" | element shareid)
curl -s -o /dev/null -u "$OWNER" "$BASE/app/quorvalepro/addusertoshare?shareid=$share_id&userid=$guest_id"
curl -s -o /dev/null -u "$OWNER" "$BASE/app/quorvalepro/setuseraccessforshare?shareid=$share_id&userid=$guest_id&write=1"

# Apache with mod_dav on the same files, unprivileged port, own configuration.
APACHE_PORT=$(free_port)
mkdir -p "$WORK/apache"
run_as=""
[ "$(id -u)" -eq 0 ] && run_as="User www-data
Group www-data"
cat >"$WORK/apache/httpd.conf" <<CONF
ServerRoot "$WORK/apache"
ServerName 127.0.0.1
Listen 127.0.0.1:$APACHE_PORT
PidFile "$WORK/apache/httpd.pid"
ErrorLog "$WORK/apache/error.log"
LogLevel warn
Mutex file:$WORK/apache default
LoadModule mpm_event_module /usr/lib/apache2/modules/mod_mpm_event.so
LoadModule authz_core_module /usr/lib/apache2/modules/mod_authz_core.so
LoadModule dav_module /usr/lib/apache2/modules/mod_dav.so
LoadModule dav_fs_module /usr/lib/apache2/modules/mod_dav_fs.so
$run_as
KeepAlive On
MaxKeepAliveRequests 0
DavLockDB "$WORK/apache/DavLock"
DocumentRoot "$DATA/apache"
<Directory "$DATA/apache">
  Dav On
  Require all granted
</Directory>
CONF
chmod 777 "$WORK/apache"
/usr/sbin/apache2 -f "$WORK/apache/httpd.conf" -DFOREGROUND &
APACHE_PID=$!
wait_port "$APACHE_PORT"

# nginx taking PUT with its dav module.
NGINX_PORT=$(free_port)
mkdir -p "$WORK/nginx/logs" "$WORK/nginx/tmp"
cat >"$WORK/nginx/nginx.conf" <<CONF
worker_processes auto;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/logs/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  client_max_body_size 0;
  client_body_temp_path $DATA/nginx/.tmp;
  proxy_temp_path $WORK/nginx/tmp/proxy;
  fastcgi_temp_path $WORK/nginx/tmp/fastcgi;
  uwsgi_temp_path $WORK/nginx/tmp/uwsgi;
  scgi_temp_path $WORK/nginx/tmp/scgi;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    root $DATA/nginx;
    location / { dav_methods PUT; }
  }
}
CONF
start_nginx
wait_port "$NGINX_PORT"

# Requests per second of PROPFIND Depth 1 at an address, 4 at a time, keep-alive.
propfind_rate() {
  python3 - "$1" "$REQUESTS" <<'PY'
import http.client, sys, threading, time, urllib.parse
url = urllib.parse.urlsplit(sys.argv[1]); total = int(sys.argv[2]); workers = 4
counts = [0] * workers; sizes = set(); errors = []
def work(slot):
    conn = http.client.HTTPConnection(url.hostname, url.port, timeout=60)
    for _ in range(total // workers):
        conn.request("PROPFIND", url.path, body=b"", headers={"Depth": "1"})
        reply = conn.getresponse(); body = reply.read()
        if reply.status != 207:
            errors.append(reply.status); return
        sizes.add(body.count(b"</D:response>"))
        counts[slot] += 1
start = time.time()
threads = [threading.Thread(target=work, args=(i,)) for i in range(workers)]
[t.start() for t in threads]; [t.join() for t in threads]
elapsed = time.time() - start
if errors:
    sys.exit("PROPFIND answered %s" % errors[0])
print("%.2f %s" % (sum(counts) / elapsed, max(sizes)))
PY
}

echo "== PROPFIND Depth 1 of 10,000 files ($REQUESTS requests, 4 at a time)"
read -r ours_rate ours_entries < <(propfind_rate "$BASE/app/quorvalepro/share/Listing/")
read -r apache_rate apache_entries < <(propfind_rate "http://127.0.0.1:$APACHE_PORT/")
python3 -c "o=$ours_rate; a=$apache_rate
print('ours   (public share)  %8.2f requests/s  (%d entries)' % (o, $ours_entries))
print('apache (mod_dav)       %8.2f requests/s  (%d entries)' % (a, $apache_entries))
print('ratio %.2f (goal >= 1.00)' % (o/a))"

ours_put() {
  read -r code speed < <(curl -s -o /dev/null -w '%{http_code} %{speed_upload}' -u bench:bench-pass-1 -T "$SRC/big.bin" \
    "$BASE/app/quorvalepro/share/Upload/big.bin")
  case "$code" in 201|204) ;; *) echo "our PUT answered $code" >&2; exit 1 ;; esac
  cmp -s "$SRC/big.bin" "$DATA/upload/big.bin" || { echo "our PUT stored different bytes" >&2; exit 1; }
  rm -f "$DATA/upload/big.bin"
  echo "$speed"
}
nginx_put() {
  read -r code speed < <(curl -s -o /dev/null -w '%{http_code} %{speed_upload}' -T "$SRC/big.bin" \
    "http://127.0.0.1:$NGINX_PORT/big.bin")
  case "$code" in 201|204) ;; *) echo "nginx answered $code" >&2; exit 1 ;; esac
  rm -f "$DATA/nginx/big.bin"
  echo "$speed"
}

echo "== PUT of 100 MB (best of $ROUNDS)"
ours=0
theirs=0
for _ in $(seq 1 "$ROUNDS"); do
  ours=$(python3 -c "print(max($ours, $(ours_put)))")
  theirs=$(python3 -c "print(max($theirs, $(nginx_put)))")
done
python3 -c "o=$ours; n=$theirs
print('ours  (guest PUT, synced)  %8.1f MB/s' % (o/1e6))
print('nginx (dav PUT)            %8.1f MB/s' % (n/1e6))
print('ratio %.2f (goal >= 0.90)' % (o/n))"

echo "== PROPFIND Depth 1 of 100,000 files: the server's memory while it answers"
python3 - "$MAVRIN_PID" "$BASE/app/quorvalepro/share/Huge/" <<'PY'
import http.client, sys, threading, time, urllib.parse
pid = sys.argv[1]; url = urllib.parse.urlsplit(sys.argv[2])
def rss():
    for line in open("/proc/%s/status" % pid):
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) * 1024
peak = [0]; done = threading.Event()
def sample():
    while not done.is_set():
        peak[0] = max(peak[0], rss()); time.sleep(0.005)
def ask():
    conn = http.client.HTTPConnection(url.hostname, url.port, timeout=120)
    conn.request("PROPFIND", url.path, body=b"", headers={"Depth": "1"})
    reply = conn.getresponse(); size = len(reply.read())
    return reply.status, size
before = rss()
sampler = threading.Thread(target=sample); sampler.start()
start = time.time(); status, size = ask(); elapsed = time.time() - start
done.set(); sampler.join()
if status != 207:
    sys.exit("PROPFIND answered %d" % status)
print("answer %.1f MB in %.2f s; resident memory grew by %.1f MB (goal < 16 MB)"
      % (size / 1e6, elapsed, max(0, peak[0] - before) / 1e6))
PY

COPY_FILES=${COPY_FILES:-100000}
echo "== COPY of a folder of $COPY_FILES empty files: ours (WebDAV, a writing guest) next to cp -r + sync"
mkdir -p "$DATA/upload/many"
python3 - "$DATA/upload/many" "$COPY_FILES" <<'PY'
import os, sys
for i in range(int(sys.argv[2])):
    open(os.path.join(sys.argv[1], "entry %06d.txt" % i), "w").close()
PY
chmod -R 777 "$DATA/upload"
sync
start=$(date +%s.%N)
code=$(curl -s -o /dev/null -w '%{http_code}' --max-time 3600 -u bench:bench-pass-1 -X COPY -H "Depth: infinity" \
  -H "Destination: $BASE/app/quorvalepro/share/Upload/many-copy" "$BASE/app/quorvalepro/share/Upload/many")
ours=$(python3 -c "import time; print(time.time() - $start)")
case "$code" in 201|204) ;; *) echo "our COPY answered $code" >&2; exit 1 ;; esac
copied=$(find "$DATA/upload/many-copy" -type f | wc -l)
[ "$copied" -eq "$COPY_FILES" ] || { echo "our COPY made $copied files" >&2; exit 1; }
start=$(date +%s.%N)
cp -r "$DATA/upload/many" "$WORK/many-cp"
sync
theirs=$(python3 -c "import time; print(time.time() - $start)")
python3 -c "o=$ours; c=$theirs
print('ours  (WebDAV COPY)   %8.2f s' % o)
print('cp -r + sync          %8.2f s' % c)
print('ratio %.2f (goal <= 5.00)' % (o/c))"
