#!/usr/bin/env bash
# Thumbnail of a 12-megapixel JPEG to 128x128: Mavrin::Data::Image next to
# vipsthumbnail (package libvips-tools) on the same file, each as one process
# making RUNS thumbnails, and their ratio (goal: ours within 1.2x).
# Usage: bench/thumbnail_bench.sh [BUILD_DIR]   (RUNS=20 by default)
set -euo pipefail

SOURCE_DIR=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${1:-$SOURCE_DIR/build-bench}
RUNS=${RUNS:-20}
BENCH=$BUILD_DIR/bench/thumbnail_bench

command -v vipsthumbnail >/dev/null || { echo "vipsthumbnail not found: apt-get install libvips-tools" >&2; exit 1; }
command -v vips >/dev/null || { echo "vips not found: apt-get install libvips-tools" >&2; exit 1; }
if [ ! -x "$BENCH" ]; then
    echo "building thumbnail_bench (Release) in $BUILD_DIR"
    cmake -S "$SOURCE_DIR" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DMAVRIN_SANITIZE=OFF -DMAVRIN_TESTS=OFF >/dev/null
    cmake --build "$BUILD_DIR" --target thumbnail_bench -j"$(nproc)" >/dev/null
fi

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

. "$SOURCE_DIR/bench/common.sh"
PICTURE=$WORK/photo.jpg
make_photo "$PICTURE"
echo "picture: $(vipsheader "$PICTURE" | sed 's/^[^:]*: //'), $(stat -c %s "$PICTURE") bytes"

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# Warm the page cache so both read the file from memory.
cat "$PICTURE" >/dev/null

start=$(now_ms)
"$BENCH" "$PICTURE" "$RUNS" "$WORK/ours.jpg"
ours=$(( $(now_ms) - start ))

inputs=()
for _ in $(seq "$RUNS"); do inputs+=("$PICTURE"); done
start=$(now_ms)
vipsthumbnail "${inputs[@]}" -s 128x128 -o "$WORK/vips_%s.jpg[Q=85,strip]"
theirs=$(( $(now_ms) - start ))

echo "ours:          $(vipsheader "$WORK/ours.jpg" | sed 's/^[^:]*: //')"
echo "vipsthumbnail: $(vipsheader "$WORK/vips_photo.jpg" | sed 's/^[^:]*: //')"
awk -v ours="$ours" -v theirs="$theirs" -v runs="$RUNS" 'BEGIN {
    printf "whole process, %d thumbnails: ours %d ms (%.1f ms each), vipsthumbnail %d ms (%.1f ms each)\n",
           runs, ours, ours / runs, theirs, theirs / runs
    printf "ratio ours/vipsthumbnail: %.2f (goal <= 1.20)\n", ours / theirs
}'
