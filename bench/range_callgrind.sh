#!/usr/bin/env bash
# Instructions the whole server spends on one 1,000-byte range of a public
# share's file, counted by callgrind (repeatable where times are not): the
# server starts under valgrind with counting off, answers a warm-up, then
# COUNT ranges on one keep-alive connection are counted.
# Usage: bench/range_callgrind.sh [BUILD_DIR]   (default: build-bench, as
# front_compare.sh builds it). Prints Ir per request and the costliest
# functions; never fails on a figure.
set -euo pipefail

SOURCE=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$SOURCE/build-bench}
COUNT=${COUNT:-200}

. "$SOURCE/bench/common.sh"
need_tools valgrind curl
need_build plugins/quorvalepro/libquorvalepro.so "mavrinrun quorvalepro" -DMAVRIN_TESTS=OFF -DMAVRIN_BENCH=OFF
BUILD=$(cd "$BUILD" && pwd)
make_work range-callgrind

APP=$WORK/app
DATA=$APP/storage
mkdir -p "$DATA/files" "$APP/plugins/quorvalepro"
head -c 1048576 /dev/urandom >"$DATA/files/one.bin"
chmod -R a+rX "$WORK"

cp "$BUILD"/plugins/quorvalepro/{libquorvalepro.so,resource.zip,translations.zip} "$APP/plugins/quorvalepro/"
printf 'LogLevel=warning\n' >"$APP/mavrin.properties"
printf '<config><nuvelle><item><name>files</name><path>%s</path></item></nuvelle></config>\n' "$DATA/files" \
  >"$APP/Nuvelle.xml"
printf '#!/bin/sh\nexit 0\n' >"$APP/recreateShares.sh"
chmod +x "$APP/recreateShares.sh"
OUR_PORT=$(free_port)
(cd "$APP" && exec valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$WORK/callgrind.out" \
  "$BUILD/bin/mavrinrun" "$APP" "$OUR_PORT" 0 >"$WORK/mavrin.out" 2>&1) &
MAVRIN_PID=$!

URL=http://127.0.0.1:$OUR_PORT/app/quorvalepro/share/files/one.bin
# Valgrind starts slowly: up to 120 s for the first answer.
for _ in $(seq 1 1200); do
  [ "$(curl -s -o /dev/null -w '%{http_code}' -H 'Range: bytes=1000-1999' "$URL")" = "206" ] && break
  sleep 0.1
done
urls=()
for _ in $(seq 1 "$COUNT"); do urls+=(-o /dev/null "$URL"); done
curl -s -H 'Range: bytes=1000-1999' -o /dev/null "$URL" -o /dev/null "$URL" -o /dev/null "$URL"

callgrind_control -i on "$MAVRIN_PID" >/dev/null
answered=$(curl -s -w '%{http_code}\n' -H 'Range: bytes=1000-1999' "${urls[@]}" | grep -c '^206$' || true)
callgrind_control -i off "$MAVRIN_PID" >/dev/null
callgrind_control -d "$MAVRIN_PID" >/dev/null

total=0
for file in "$WORK"/callgrind.out*; do
  ir=$(callgrind_annotate "$file" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1; exit}') || true
  total=$((total + ${ir:-0}))
done
echo "== $answered of $COUNT ranges answered 206"
python3 -c "print('Ir per 1,000-byte range request: %d' % ($total / max($answered, 1)))"
if [ -n "${SHOW:-}" ]; then
  for file in "$WORK"/callgrind.out*; do
    callgrind_annotate --inclusive=yes "$file" 2>/dev/null | sed -n '1,/^-- /d; 1,60p' | head -"$SHOW"
  done
fi
