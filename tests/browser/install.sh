#!/usr/bin/env bash
# playwright-core into tests/browser/node_modules, again only when the lock changed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if ! cmp -s "$here/package-lock.json" "$here/node_modules/.installed-lock.json" 2>/dev/null; then
  npm ci --prefix "$here" --no-audit --no-fund --loglevel=error >/dev/null
  cp "$here/package-lock.json" "$here/node_modules/.installed-lock.json"
fi
