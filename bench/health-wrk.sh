#!/bin/sh
# Load test of GET /health: starts the built connector with a throw-away HOME and a fake
# lpstat, then runs wrk with 50 connections, one request per connection, for 10 seconds.
#
# Usage: bench/health-wrk.sh [path/to/quillbarrow-connector]   (build it as Release first)
set -eu

connector=${1:-build-release/quillbarrow-connector}
[ -x "$connector" ] || { echo "no connector at $connector (pass its path)" >&2; exit 2; }
command -v wrk >/dev/null || { echo "wrk is not installed" >&2; exit 2; }

home=$(mktemp -d)
pid=
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    rm -rf "$home"
}
trap cleanup EXIT INT TERM

mkdir "$home/bin"
printf '#!/bin/sh\nexit 0\n' > "$home/bin/lpstat"
chmod 755 "$home/bin/lpstat"

env -i HOME="$home" PATH="$home/bin:/usr/bin:/bin" "$connector" > "$home/banner" 2>&1 &
pid=$!

# The banner comes once the port is bound.
tries=0
until grep -q 'running on' "$home/banner" 2>/dev/null; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ] || ! kill -0 "$pid" 2>/dev/null; then
        echo "connector did not start:" >&2
        cat "$home/banner" >&2
        exit 1
    fi
    sleep 0.1
done

wrk --threads 4 --connections 50 --duration 10s --header 'Connection: close' \
    http://127.0.0.1:8765/health
