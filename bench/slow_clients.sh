#!/usr/bin/env bash
# Slow and many clients against the HTTP front (share plug-in, default limits):
#   1. 1,000 connections that send their heads slowly (slowhttptest, from
#      127.0.0.1): time of a normal request from another address (goal < 1 s);
#   2. 256 long downloads running: time of a small request (goal < 1 s);
#   3. 10,000 idle keep-alive connections (from 50 loopback addresses):
#      resident memory (goal < 200 MB);
#   4. memory after bursts: 50,000 malformed requests, then 64 clients on a
#      20,000-file list page: resident memory back within 30 MB of the start.
# Usage: bench/slow_clients.sh [BUILD_DIR]   (default: build-bench). Prints
# figures; never fails on a time.
set -euo pipefail

SOURCE=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$SOURCE/build-bench}

. "$SOURCE/bench/common.sh"
need_tools slowhttptest wrk curl
need_build plugins/quorvalepro/libquorvalepro.so "mavrinrun quorvalepro" -DMAVRIN_TESTS=OFF -DMAVRIN_BENCH=OFF
BUILD=$(cd "$BUILD" && pwd)
make_work slow-bench
ulimit -n "$(ulimit -Hn)"

APP=$WORK/app
DATA=$APP/storage
mkdir -p "$DATA/files" "$DATA/many"
head -c 268435456 /dev/zero >"$DATA/files/long.bin"
printf 'small' >"$DATA/files/small.txt"
python3 - "$DATA/many" <<'PY'
import os, sys
for i in range(20000):
    open(os.path.join(sys.argv[1], "file %05d.txt" % i), "w").close()
PY
chmod -R a+rX "$WORK"
start_share_server files "$DATA/files" many "$DATA/many"
PORT=$OUR_PORT
BASE=http://127.0.0.1:$PORT/app/quorvalepro/share
wait_for "$BASE/files/small.txt"

rss_kb() { ps -o rss= -p "$(pgrep -P "$MAVRIN_PID" mavrinrun || echo "$MAVRIN_PID")" | tr -d ' '; }
# Seconds for one request from another loopback address.
timed() { curl -s -o /dev/null --interface 127.0.0.2 --max-time 30 -w '%{time_total}' "$1" || echo "failed"; }

echo "== 1,000 slow-header connections (slowhttptest -H)"
slowhttptest -H -c 1000 -r 500 -i 5 -x 10 -p 3 -l 30 -u "$BASE/files/small.txt" -o "$WORK/slow" >/dev/null 2>&1 &
SLOW=$!
sleep 5
echo "connections open: $(ss -Htn state established "( dport = :$PORT )" | wc -l)"
echo "normal request: $(timed "$BASE/files/small.txt") s (goal < 1 s)"
kill "$SLOW" 2>/dev/null || true
wait "$SLOW" 2>/dev/null || true

echo "== 256 long downloads running"
pids=()
for _ in $(seq 1 256); do
  curl -s -o /dev/null --interface 127.0.0.3 --limit-rate 2M --max-time 20 "$BASE/files/long.bin" &
  pids+=($!)
done
sleep 3
echo "small request: $(timed "$BASE/files/small.txt") s (goal < 1 s)"
kill "${pids[@]}" 2>/dev/null || true
wait "${pids[@]}" 2>/dev/null || true

echo "== 10,000 idle keep-alive connections"
before=$(rss_kb)
python3 - "$PORT" "$WORK/idle.ready" <<'PY' &
import resource, socket, sys, time
port, ready = int(sys.argv[1]), sys.argv[2]
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
held = []
request = b"GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n"
for i in range(10000):
    s = socket.socket()
    s.bind(("127.0.0.%d" % (10 + i // 200), 0))
    s.connect(("127.0.0.1", port))
    s.sendall(request)
    held.append(s)
for s in held:
    s.recv(4096)
open(ready, "w").close()
time.sleep(4)
PY
IDLE=$!
for _ in $(seq 1 300); do [ -f "$WORK/idle.ready" ] && break; sleep 0.1; done
sleep 1
held=$(ss -Htn state established "( dport = :$PORT )" | wc -l)
during=$(rss_kb)
python3 -c "print('%d connections held; RSS %.1f MB before, %.1f MB with them (goal < 200 MB)' % ($held, $before/1024, $during/1024))"
wait "$IDLE" 2>/dev/null || true

echo "== memory after bursts"
sleep 3
start=$(rss_kb)
python3 - "$PORT" <<'PY'
import socket, sys
port = int(sys.argv[1])
bad = [b"GET / HTTP/9.9\r\n\r\n", b"\x00\x01garbage\r\n\r\n", b"GET " + b"a" * 9000 + b" HTTP/1.1\r\n\r\n",
       b"GET / HTTP/1.1\r\nX: " + b"b" * 20000 + b"\r\n\r\n", b"GET /%zz HTTP/1.0\r\n\r\n"]
for i in range(50000):
    s = socket.socket()
    s.bind(("127.0.0.%d" % (100 + i % 100), 0))
    s.connect(("127.0.0.1", port))
    try:
        s.sendall(bad[i % len(bad)])
        s.recv(4096)
    except OSError:
        pass
    s.close()
PY
wrk -t4 -c64 -d10s --timeout 30s "$BASE/many/" | awk '/Requests\/sec/ {print "20,000-file list page, 64 clients: " $2 " pages/s"}'
peak=$(rss_kb)
sleep 6
after=$(rss_kb)
python3 -c "s=$start; p=$peak; a=$after; print('RSS at start %.1f MB, after the bursts %.1f MB, 6 s later %.1f MB: %.1f MB above the start (goal < 30 MB)' % (s/1024, p/1024, a/1024, (a-s)/1024))"
