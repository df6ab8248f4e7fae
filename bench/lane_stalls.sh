#!/usr/bin/env bash
# What another visitor waits while the share plug-in has slow work: the
# 2-byte GET of one share, asked every 20 ms, while
#   1. six guests PUT small files over WebDAV into a share of FILES (100,000)
#      files that has a size limit (goal: p99 <= 20 ms);
#   2. eight clients ask for the list page of a folder of ENTRIES (50,000)
#      files, over and over (goal: p99 <= 50 ms).
# Prints the probe's median, p99 and maximum, and the work done meanwhile.
# Usage: bench/lane_stalls.sh [BUILD_DIR]   (default: build-rel, configured and
# built here without sanitizers). Prints figures; never fails on a time.
set -euo pipefail

SOURCE=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$SOURCE/build-rel}
DURATION=${DURATION:-10}
FILES=${FILES:-100000}
ENTRIES=${ENTRIES:-50000}
mkdir -p "$BUILD"
BUILD=$(cd "$BUILD" && pwd)

. "$SOURCE/bench/common.sh"
need_tools curl python3
need_build plugins/quorvalepro/libquorvalepro.so "mavrinrun quorvalepro" -DMAVRIN_TESTS=OFF -DMAVRIN_BENCH=OFF
make_work lane-stalls

DATA=$WORK/data
mkdir -p "$DATA/small" "$DATA/limited" "$DATA/list"
printf 'hi' >"$DATA/small/small.bin"
python3 - "$DATA/limited" "$FILES" "$DATA/list" "$ENTRIES" <<'PY'
import os, sys
limited, files, listed, entries = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
for i in range(files):
    folder = os.path.join(limited, "d%03d" % (i % 100))
    if i < 100:
        os.mkdir(folder)
    with open(os.path.join(folder, "f%06d.txt" % i), "w") as f:
        f.write("x" * (i % 64))
for i in range(entries):
    open(os.path.join(listed, "file %05d.txt" % i), "w").close()
PY
chmod -R a+rwX "$DATA"

APP=$WORK/app
mkdir -p "$APP/plugins"
cp -r "$BUILD/plugins/quorvalepro" "$APP/plugins/"
# Six bodies from one address at once.
cat >"$APP/mavrin.properties" <<PROPS
StorageRoots=$DATA
LogLevel=warning
MaxStreamsPerAddress=8
PROPS
OUR_PORT=$(free_port)
(cd "$APP" && exec "$BUILD/bin/mavrinrun" "$APP" "$OUR_PORT" 0 >"$WORK/mavrin.out" 2>&1) &
MAVRIN_PID=$!
wait_port "$OUR_PORT"
OWNER="owner:$(cat "$APP/initial-owner-password")"
BASE="http://127.0.0.1:$OUR_PORT"
element() { sed -n "s:.*<$1>\([^<]*\)</$1>.*:\1:p"; }
add_share() {
  curl -s -u "$OWNER" --data-urlencode "sharelocation=$2" --data "sharename=$1&viewmode=LIST&sharesizelimit=$3" \
    "$BASE/app/quorvalepro/addshare" | element shareid
}
public() { curl -s -o /dev/null -u "$OWNER" "$BASE/app/quorvalepro/setallowpublicaccess?shareid=$1&allowpublicaccess=1"; }
public "$(add_share Small "$DATA/small" 0)"
public "$(add_share List "$DATA/list" 0)"
guest_id=$(curl -s -u "$OWNER" --data "name=bench&password=bench-pass-1" "$BASE/core/guestusers/add" | element message)
# A limit far above what the share holds: every PUT is counted against it and allowed.
limited_id=$(add_share Limited "$DATA/limited" 10485760)
curl -s -o /dev/null -u "$OWNER" "$BASE/app/quorvalepro/addusertoshare?shareid=$limited_id&userid=$guest_id"
curl -s -o /dev/null -u "$OWNER" \
  "$BASE/app/quorvalepro/setuseraccessforshare?shareid=$limited_id&userid=$guest_id&write=1"
wait_for "$BASE/app/quorvalepro/share/Small/small.bin"

# Runs the load (put or list) for DURATION seconds beside the probe; prints
# the probe's median, p99 and maximum in ms, its count, and the load's count.
probe_under() {
  python3 - "$OUR_PORT" "$DURATION" "$1" <<'PY'
import base64, http.client, statistics, sys, threading, time
port, duration, load = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3]
done = threading.Event()
probes, work, failures = [], [0], [0]
lock = threading.Lock()
def probe():
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    while not done.is_set():
        start = time.perf_counter()
        conn.request("GET", "/app/quorvalepro/share/Small/small.bin")
        reply = conn.getresponse()
        reply.read()
        probes.append((time.perf_counter() - start) * 1000)
        if reply.status != 200:
            raise SystemExit("probe answered %d" % reply.status)
        time.sleep(0.02)
auth = "Basic " + base64.b64encode(b"bench:bench-pass-1").decode()
def putter(n):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    i = 0
    while not done.is_set():
        conn.request("PUT", "/app/quorvalepro/share/Limited/up%d_%d.bin" % (n, i), body=b"x" * 1000,
                     headers={"Authorization": auth})
        reply = conn.getresponse()
        reply.read()
        with lock:
            work[0] += 1
            if reply.status not in (200, 201, 204):
                failures[0] += 1
        if reply.getheader("Connection", "").lower() == "close":
            conn.close()
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
        i += 1
def lister(n):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    while not done.is_set():
        conn.request("GET", "/app/quorvalepro/share/List/")
        reply = conn.getresponse()
        reply.read()
        with lock:
            work[0] += 1
            if reply.status != 200:
                failures[0] += 1
clients = [threading.Thread(target=putter if load == "put" else lister, args=(n,))
           for n in range(6 if load == "put" else 8)]
prober = threading.Thread(target=probe)
for c in clients: c.start()
time.sleep(0.5)
prober.start()
time.sleep(duration)
done.set()
prober.join()
for c in clients: c.join()
probes.sort()
print("%.2f %.2f %.2f %d %d %d" % (statistics.median(probes), probes[min(len(probes) - 1, int(len(probes) * 0.99))],
                                   probes[-1], len(probes), work[0], failures[0]))
PY
}

echo "== 2-byte GET every 20 ms, ${DURATION}s under each load"
read -r median p99 worst count done failed < <(probe_under put)
python3 -c "print('%-60s median %7.2f ms  p99 %8.2f ms  max %8.2f ms (goal p99 <= 20 ms)' % ('while 6 guests PUT into a $FILES-file share with a limit', $median, $p99, $worst))
print('%-60s %d probes, %d PUTs (%d not 2xx)' % ('', $count, $done, $failed))"
read -r median p99 worst count done failed < <(probe_under list)
python3 -c "print('%-60s median %7.2f ms  p99 %8.2f ms  max %8.2f ms (goal p99 <= 50 ms)' % ('while 8 list pages of a $ENTRIES-file folder are made', $median, $p99, $worst))
print('%-60s %d probes, %d pages (%d not 200)' % ('', $count, $done, $failed))"
