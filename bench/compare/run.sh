#!/bin/sh
# GET /health side by side: the connector, nginx with 4 workers serving the same answer, and a
# Python standard-library ThreadingHTTPServer, each under wrk with "Connection: close" at
# -t4 -c50 and -t8 -c100. The servers take turns within every round, so a noisy machine
# affects them alike, and each round prints requests per second and the connector's ratios.
# It builds nothing.
#
# Usage: bench/compare/run.sh [path/to/quillbarrow-connector]
#
# ROUNDS (default 3) and DURATION (wrk's, default 10s) override the defaults. The connector
# listens on 127.0.0.1:8765, nginx on 8766 and Python on 8767: all three must be free (run it
# in a network namespace of its own: unshare -n sh -c 'ip link set lo up && bench/compare/run.sh').
set -eu

here=$(cd "$(dirname "$0")" && pwd)
connector=${1:-build/quillbarrow-connector}
rounds=${ROUNDS:-3}
duration=${DURATION:-10s}
nginx=$(command -v nginx || echo /usr/sbin/nginx)

[ -x "$connector" ] || { echo "no connector at $connector (pass its path)" >&2; exit 2; }
command -v wrk >/dev/null || { echo "wrk is not installed" >&2; exit 2; }
[ -x "$nginx" ] || { echo "nginx is not installed (nginx-light)" >&2; exit 2; }
command -v python3 >/dev/null || { echo "python3 is not installed" >&2; exit 2; }
for port in 8765 8766 8767; do
    if [ -n "$(ss -Hltn "sport = :$port" 2>/dev/null)" ]; then
        echo "port $port is already in use" >&2
        exit 2
    fi
done

work=$(mktemp -d)
pids=
# shellcheck disable=SC2317 # called by the trap
cleanup() {
    for pid in $pids; do kill "$pid" 2>/dev/null || :; done
    for pid in $pids; do wait "$pid" 2>/dev/null || :; done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

body='{"success": true, "service": "Quillbarrow Printer Connector", "version": "0.1.0"}'

# The connector, with a throw-away HOME and no printers.
mkdir "$work/home" "$work/bin"
printf '#!/bin/sh\nexit 0\n' > "$work/bin/lpstat"
chmod 755 "$work/bin/lpstat"
env -i HOME="$work/home" PATH="$work/bin:/usr/bin:/bin" "$connector" > "$work/connector.out" 2>&1 &
pids="$pids $!"

# nginx: 4 workers, the same body and cross-origin headers, no logs.
mkdir "$work/nginx"
cat > "$work/nginx/nginx.conf" <<CONF
worker_processes 4;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log crit;
events { worker_connections 4096; }
http {
    access_log off;
    keepalive_timeout 0;
    client_body_temp_path $work/nginx;
    proxy_temp_path $work/nginx;
    fastcgi_temp_path $work/nginx;
    uwsgi_temp_path $work/nginx;
    scgi_temp_path $work/nginx;
    server {
        listen 127.0.0.1:8766 backlog=4096;
        location = /health {
            default_type application/json;
            add_header Access-Control-Allow-Origin https://app.quillbarrow.com;
            add_header Access-Control-Allow-Methods "GET, POST, OPTIONS";
            add_header Access-Control-Allow-Headers "Content-Type, X-Quillbarrow-Origin";
            add_header Access-Control-Allow-Private-Network true;
            return 200 '$body';
        }
    }
}
CONF
"$nginx" -p "$work/nginx" -c "$work/nginx/nginx.conf" 2> "$work/nginx/start.err" &
pids="$pids $!"

# The Python reference: one thread per connection, HTTP/1.0, the same answer.
python3 "$here/reference_server.py" 8767 "$body" &
pids="$pids $!"

wait_for() {
    tries=0
    until curl -sf "http://127.0.0.1:$1/health" > /dev/null 2>&1; do
        tries=$((tries + 1))
        if [ "$tries" -gt 100 ]; then
            echo "the server on port $1 did not start" >&2
            cat "$work/nginx/start.err" "$work/connector.out" >&2 2>/dev/null || :
            exit 1
        fi
        sleep 0.1
    done
}
for port in 8765 8766 8767; do wait_for "$port"; done

# One wrk run: prints "requests/s p99 errors".
measure() {
    wrk --threads "$2" --connections "$3" --duration "$duration" --latency \
        --header 'Connection: close' "http://127.0.0.1:$1/health" > "$work/wrk.txt" 2>&1 || :
    awk '/^Requests\/sec:/ {rps = $2}
         $1 == "99%" {p99 = $2}
         /Socket errors:/ {gsub(",", ""); errors += $4 + $6 + $8 + $10}
         /Non-2xx or 3xx responses:/ {errors += $5}
         END {printf "%.0f %s %d\n", rps, p99, errors}' "$work/wrk.txt"
}

echo "GET /health, Connection: close, $duration per run, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-6s %-10s %12s %12s %12s %10s %10s\n' round load connector nginx python vs-nginx vs-python
for round in $(seq "$rounds"); do
    for load in "4 50" "8 100"; do
        # shellcheck disable=SC2086 # threads and connections
        set -- $load
        c=$(measure 8765 "$1" "$2")
        n=$(measure 8766 "$1" "$2")
        p=$(measure 8767 "$1" "$2")
        echo "$round -t$1-c$2 $c $n $p" >> "$work/results"
        # shellcheck disable=SC2086 # the three fields of each
        set -- $c $n $p
        awk -v r="$round" -v l="-t${load% *} -c${load#* }" -v c="$1" -v cp="$2" -v ce="$3" \
            -v n="$4" -v np="$5" -v ne="$6" -v p="$7" -v pp="$8" -v pe="$9" 'BEGIN {
                printf "%-6s %-10s %12s %12s %12s %10.2f %10.1f\n", r, l,
                    c " (" ce ")", n " (" ne ")", p " (" pe ")", (n ? c / n : 0), (p ? c / p : 0)
                printf "%-6s %-10s %12s %12s %12s\n", "", "  p99", cp, np, pp }'
    done
done
echo "(requests/s, socket errors and non-2xx answers in brackets)"
