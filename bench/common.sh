# shellcheck shell=bash
# Sourced by the benches that run next to nginx: the tools, a release build,
# a work folder that goes away on exit with the servers started in it, free
# ports and waiting for a server to answer.

need() { command -v "$1" >/dev/null 2>&1; }

# Installs the given tools (two or more) with apt-get when one of them is missing.
need_tools() {
  local tool
  for tool in "$@"; do
    need "$tool" && continue
    local all=("$@") names
    names=${all[*]:0:$#-1}
    echo "installing ${names// /, } and ${all[$#-1]} with apt-get"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq >/dev/null
    apt-get install -y -qq "$@" >/dev/null
    break
  done
  NGINX=$(command -v nginx || echo /usr/sbin/nginx)
}

# Configures and builds the targets in $BUILD without sanitizers unless
# mavrinrun and the given plug-in file are there already.
#   need_build PLUGIN_FILE "TARGET..." [CMAKE_OPTION...]
need_build() {
  local plugin=$1 targets=$2
  shift 2
  if [ ! -x "$BUILD/bin/mavrinrun" ] || [ ! -f "$BUILD/$plugin" ]; then
    cmake -S "$SOURCE" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DMAVRIN_SANITIZE=OFF "$@" >/dev/null
    # shellcheck disable=SC2086
    cmake --build "$BUILD" --target $targets -j"$(nproc)" >/dev/null
  fi
}

# A fresh folder in WORK; on exit the servers in MAVRIN_PID and NGINX_PID are
# stopped and the folder is removed (kept when KEEP_WORK is set).
make_work() {
  WORK=$(mktemp -d "/tmp/$1.XXXXXX")
  chmod 755 "$WORK"
  MAVRIN_PID=""
  NGINX_PID=""
  trap cleanup EXIT
}
cleanup() {
  [ -n "$MAVRIN_PID" ] && kill "$MAVRIN_PID" 2>/dev/null && wait "$MAVRIN_PID" 2>/dev/null || true
  [ -n "$NGINX_PID" ] && kill "$NGINX_PID" 2>/dev/null && wait "$NGINX_PID" 2>/dev/null || true
  [ -n "${KEEP_WORK:-}" ] && echo "kept $WORK" || rm -rf "$WORK"
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# Waits up to 10 s for any HTTP answer on the port.
wait_port() {
  for _ in $(seq 1 100); do
    curl -s -o /dev/null "http://127.0.0.1:$1/" && return 0
    sleep 0.1
  done
  echo "nothing answers on port $1" >&2
  return 1
}

# Waits up to 20 s for a 200 answer at the address.
wait_for() {
  for _ in $(seq 1 200); do
    [ "$(curl -s -o /dev/null -w '%{http_code}' "$1")" = "200" ] && return 0
    sleep 0.1
  done
  echo "no page at $1" >&2
  return 1
}

# Our server in $APP with the share plug-in of $BUILD and public device
# shares, given as NAME PATH pairs; sets OUR_PORT and MAVRIN_PID.
start_share_server() {
  mkdir -p "$APP/plugins/quorvalepro"
  cp "$BUILD"/plugins/quorvalepro/{libquorvalepro.so,resource.zip,translations.zip} "$APP/plugins/quorvalepro/"
  printf 'LogLevel=warning\n' >"$APP/mavrin.properties"
  {
    printf '<config><nuvelle>\n'
    while [ $# -ge 2 ]; do
      printf '<item><name>%s</name><path>%s</path></item>\n' "$1" "$2"
      shift 2
    done
    printf '</nuvelle></config>\n'
  } >"$APP/Nuvelle.xml"
  printf '#!/bin/sh\nexit 0\n' >"$APP/recreateShares.sh"
  chmod +x "$APP/recreateShares.sh"
  OUR_PORT=$(free_port)
  (cd "$APP" && exec "$BUILD/bin/mavrinrun" "$APP" "$OUR_PORT" 0 >"$WORK/mavrin.out" 2>&1) &
  MAVRIN_PID=$!
}

# A photo-like 4000x3000 JPEG at $1: smooth colour waves under sensor-like
# noise, so that decoding costs what a camera's picture costs. Scratch files
# go beside it.
make_photo() {
  local out=$1 dir
  dir=$(dirname "$1")
  for band in 1 2 3; do
    vips sines "$dir/s$band.v" 4000 3000 --hfreq $((band + 1)) --vfreq "$band"
    vips linear "$dir/s$band.v" "$dir/l$band.v" 90 128
    vips gaussnoise "$dir/n$band.v" 4000 3000 --sigma 12 --mean 0
    vips add "$dir/l$band.v" "$dir/n$band.v" "$dir/a$band.v"
    vips cast "$dir/a$band.v" "$dir/c$band.v" uchar
  done
  vips bandjoin "$dir/c1.v $dir/c2.v $dir/c3.v" "$dir/rgb.v"
  vips copy "$dir/rgb.v" "$out[Q=90]"
  rm -f "$dir"/{s,l,n,a,c}[123].v "$dir/rgb.v"
}

# nginx with $WORK/nginx/nginx.conf, in the foreground of a background job.
start_nginx() {
  "$NGINX" -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" -g 'daemon off;' &
  NGINX_PID=$!
}
