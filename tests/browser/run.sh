#!/usr/bin/env bash
# Runs the browser tests against a build: installs it into a fresh app root,
# starts mavrinrun there on free ports, runs every tests/browser/*.test.mjs
# with MAVRIN_APP and MAVRIN_URL set, and stops the server. A sanitizer report
# in the server's output fails the run.
# Usage: tests/browser/run.sh BUILD_DIR [TEST_FILE...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -ge 1 ] || { echo "usage: $0 BUILD_DIR [TEST_FILE...]" >&2; exit 2; }
build=$(realpath "$1")
shift

bash "$here/install.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/mavrin-browser-XXXXXX")
app="$work/app"
server=""
# Stops the server as its owner would, and in the end by force.
stop_server() {
  [ -n "$server" ] || return 0
  kill "$server" 2>/dev/null || true
  for _ in $(seq 1 300); do
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$server" 2>/dev/null; then
    echo "browser tests: the server did not stop within 30 s" >&2
    kill -KILL "$server" 2>/dev/null || true
  fi
  wait "$server" 2>/dev/null || true
  server=""
}
cleanup() {
  stop_server
  rm -rf "$work"
}
trap cleanup EXIT

cmake --install "$build" --prefix "$app" >/dev/null
mkdir -p "$app/storage"

read -r http udp < <(python3 - <<'EOF'
import socket
tcp = socket.socket(); tcp.bind(("127.0.0.1", 0))
udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); udp.bind(("127.0.0.1", 0))
print(tcp.getsockname()[1], udp.getsockname()[1])
EOF
)

# The sanitizers' leak report at exit says nothing about the pages.
(cd "$app" && ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" exec "$app/bin/mavrinrun" "$app" "$http" "$udp" \
  >"$work/server.log" 2>&1) &
server=$!

url="http://127.0.0.1:$http"
deadline=$((SECONDS + 60))
until [ -s "$app/initial-owner-password" ] && curl -s -o /dev/null "$url/app/quorvalepro/quorvalepro.css"; do
  if ! kill -0 "$server" 2>/dev/null || [ $SECONDS -gt $deadline ]; then
    echo "browser tests: the server did not start; its output:" >&2
    cat "$work/server.log" >&2
    exit 1
  fi
  sleep 0.2
done

if [ $# -gt 0 ]; then
  tests=("$@")
else
  tests=("$here"/*.test.mjs)
fi
status=0
MAVRIN_APP="$app" MAVRIN_URL="$url" node --test --test-concurrency=1 "${tests[@]}" || status=$?
stop_server
ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" bash "$here/../../scripts/sanitizer-reports" "$work/server.log" \
  "the browser tests' server" || status=1
if [ $status -ne 0 ] && [ -n "${MAVRIN_BROWSER_LOG:-}" ]; then
  cp "$work/server.log" "$MAVRIN_BROWSER_LOG"
fi
exit $status
