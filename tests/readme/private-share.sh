#!/usr/bin/env bash
# Runs the README's private-share block as it stands against a fresh install
# of the build, on a free port in place of 8080, then opens the share as the
# guest it names: the steps must work when copied on a new machine.
# Usage: tests/readme/private-share.sh BUILD_DIR
set -euo pipefail
SOURCE=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(realpath "$1")

WORK=$(mktemp -d "${TMPDIR:-/tmp}/readme-steps.XXXXXX")
MAVRIN_PID=""
cleanup() {
  if [ -n "$MAVRIN_PID" ]; then
    kill "$MAVRIN_PID" 2>/dev/null || true
    wait "$MAVRIN_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() {
  echo "readme: $*" >&2
  [ -f "$WORK/steps.out" ] && sed 's/^/readme: | /' "$WORK/steps.out" >&2
  exit 1
}

# The indented block below the marker, without its indentation.
steps=$(awk '/<!-- private-share steps/ { found = 1; next }
             found && /^    / { started = 1; print substr($0, 5); next }
             found && started && !/^$/ { exit }' "$SOURCE/README.md")
[ -n "$steps" ] || fail "no private-share block in README.md"

PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cd "$WORK"
cmake --install "$BUILD" --prefix "$WORK/app" >/dev/null
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
(cd app && exec ./bin/mavrinrun "$WORK/app" "$PORT" 0 >"$WORK/mavrin.out" 2>&1) &
MAVRIN_PID=$!
BASE="http://127.0.0.1:$PORT"
for _ in $(seq 1 300); do
  curl -s -o /dev/null "$BASE/" && [ -s app/initial-owner-password ] && break
  sleep 0.1
done

bash -euo pipefail -c "${steps//127.0.0.1:8080/127.0.0.1:$PORT}" >"$WORK/steps.out" 2>&1 || fail "the steps failed"
grep -q '<success>false</success>' "$WORK/steps.out" && fail "a step answered failure"
[ "$(grep -c '<success>true</success>' "$WORK/steps.out")" -eq 2 ] || fail "the rights were not both granted"

printf 'for anna\n' >app/storage/Family/note.txt
status=$(curl -s -o "$WORK/page.html" -w '%{http_code}' -u anna:s3cret "$BASE/app/quorvalepro/share/Family/")
[ "$status" = 200 ] || fail "the guest's share page answered $status"
grep -q 'note.txt' "$WORK/page.html" || fail "the guest's share page does not list the folder's file"
status=$(curl -s -o /dev/null -w '%{http_code}' "$BASE/app/quorvalepro/share/Family/")
[ "$status" = 401 ] || fail "the share opened without a login ($status)"
kill "$MAVRIN_PID"
wait "$MAVRIN_PID" 2>/dev/null || true
MAVRIN_PID=""
bash "$SOURCE/scripts/sanitizer-reports" "$WORK/mavrin.out" "the server" || fail "the server's sanitizers reported"
echo "readme: the private-share steps made a share that anna opens"
