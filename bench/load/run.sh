#!/bin/sh
# Load benchmark of the local API. Starts an already built connector with a throw-away HOME and
# a fake lpstat (three printers) first on PATH, runs wrk against it, and samples the
# connector's thread count and memory from /proc every 100 ms during the run and for 10 s
# after it. It builds nothing.
#
# Usage: bench/load/run.sh [MODE] [--baseline OTHER] [path/to/quillbarrow-connector]
#
#   (no mode)               200 connections for 60 s, the mix of bench/load/mix.lua
#                           (GET /health, GET /status, POST /select-printer)
#   --health-only           GET /health alone, 50 connections for 10 s
#   --idle                  the idle, unpaired connector: threads, wake-ups and memory
#   --idle-connections N    N idle connections held open: memory, threads and GET /health
#                           latency meanwhile, and how soon all is back after they close
#   --burst N               N GET BURST_TARGET (default /status, which lists the printers
#                           with lpstat) sent within about 0.1 s while lpstat takes
#                           LPSTAT_SECONDS (default 1) s a call, and the page's POST /quick-print
#                           and GET /health meanwhile (bench/load/burst.py)
#   --baseline OTHER        runs of OTHER (another build of the connector) and of the
#                           connector take turns, ROUNDS times (default 3), for the mix or
#                           --health-only, and the requests per second are compared
#
# DURATION, CONNECTIONS and THREADS (wrk threads) override the defaults. The connector defaults
# to build/quillbarrow-connector. A wrk run fails the script when wrk saw any socket error or
# non-2xx answer, or when the connector's threads didn't return to the idle count. Port 8765
# must be free: run it in a network namespace of its own, for example
#   unshare -n sh -c 'ip link set lo up && bench/load/run.sh'
set -eu

here=$(cd "$(dirname "$0")" && pwd)
mode=mix
baseline=
idle_connections=
burst_requests=
while [ $# -gt 0 ]; do
    case "$1" in
        --health-only) mode=health ;;
        --idle) mode=idle ;;
        --idle-connections) mode=idle-connections; idle_connections=$2; shift ;;
        --burst) mode=burst; burst_requests=$2; shift ;;
        --baseline) baseline=$2; shift ;;
        *) break ;;
    esac
    shift
done
connector=${1:-build/quillbarrow-connector}
if [ "$mode" = mix ]; then
    duration=${DURATION:-60s}
    connections=${CONNECTIONS:-200}
else
    duration=${DURATION:-10s}
    connections=${CONNECTIONS:-50}
fi
threads=${THREADS:-4}
rounds=${ROUNDS:-3}
settle_seconds=10

[ -x "$connector" ] || { echo "no connector at $connector (pass its path)" >&2; exit 2; }
if [ -n "$baseline" ] && [ ! -x "$baseline" ]; then
    echo "no baseline connector at $baseline" >&2
    exit 2
fi
if [ "$mode" != burst ]; then
    command -v wrk >/dev/null || { echo "wrk is not installed" >&2; exit 2; }
fi
if [ -n "$(ss -Hltn 'sport = :8765' 2>/dev/null)" ]; then
    echo "port 8765 is already in use" >&2
    exit 2
fi

work=$(mktemp -d)
pid=
sampler=
# shellcheck disable=SC2317 # called by the trap
cleanup() {
    if [ -n "$sampler" ]; then kill "$sampler" 2>/dev/null; wait "$sampler" 2>/dev/null || :; fi
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || :; fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkdir "$work/bin"
cat > "$work/bin/lpstat" <<'LPSTAT'
#!/bin/sh
if [ "$1" = -e ]; then
    printf 'Bar-80\nCounter\nKitchen-58\n'
    exit 0
fi
echo "printer Counter is idle.  enabled since Sun 20 Dec 2026 10:00:00 PM UTC"
echo "printer Kitchen-58 is idle.  enabled since Sun 20 Dec 2026 10:00:00 PM UTC"
echo "printer Bar-80 disabled since Sun 20 Dec 2026 10:00:00 PM UTC -"
LPSTAT
chmod 755 "$work/bin/lpstat"

# Starts $1 with a fresh HOME and waits for its banner; sets pid.
start_connector() {
    rm -rf "$work/home"
    mkdir "$work/home"
    env -i HOME="$work/home" PATH="$work/bin:/usr/bin:/bin" CUPS_SERVER="$work/no-scheduler.sock" \
        "$1" > "$work/banner" 2>&1 &
    pid=$!
    tries=0
    until grep -q 'running on' "$work/banner" 2>/dev/null; do
        tries=$((tries + 1))
        if [ "$tries" -gt 100 ] || ! kill -0 "$pid" 2>/dev/null; then
            echo "connector did not start:" >&2
            cat "$work/banner" >&2
            exit 1
        fi
        sleep 0.1
    done
}

stop_connector() {
    kill "$pid" 2>/dev/null || :
    wait "$pid" 2>/dev/null || :
    pid=
}

# One line per sample: milliseconds since the epoch, threads, VmHWM and VmRSS in kB. Bounded,
# so it ends by itself even if nobody stops it.
sample() {
    limit=$1
    n=0
    while [ "$n" -lt "$limit" ] && [ -r "/proc/$pid/status" ]; do
        printf '%s ' "$(date +%s%3N)"
        awk '/^Threads:/ {t = $2} /^VmHWM:/ {h = $2} /^VmRSS:/ {r = $2}
             END {print t, h, r}' "/proc/$pid/status"
        n=$((n + 1))
        sleep 0.1
    done
}

# Kernel counters that explain latency spikes: a SYN that goes unanswered is sent again after
# a second, and a full accept queue drops connections. They count the whole network namespace.
tcp_counters() {
    nstat -asz TcpExtTCPSynRetrans TcpExtListenOverflows TcpExtListenDrops 2>/dev/null |
        awk '{v[$1] = $2}
             END {if ("TcpExtTCPSynRetrans" in v)
                      print v["TcpExtTCPSynRetrans"], v["TcpExtListenOverflows"], v["TcpExtListenDrops"]}'
}

# One wrk run of the mode against the connector at $1, with the summary; sets rps and status.
wrk_run() {
    start_connector "$1"
    # The idle count: after a second of rest, before any request.
    sleep 1
    idle=$(awk '/^Threads:/ {print $2}' "/proc/$pid/status")
    counters_before=$(tcp_counters)

    seconds=$(echo "$duration" | sed 's/s$//')
    sample $(((seconds + settle_seconds + 30) * 10)) > "$work/samples" &
    sampler=$!

    if [ "$mode" = mix ]; then
        wrk --threads "$threads" --connections "$connections" --duration "$duration" --latency \
            --script "$here/mix.lua" http://127.0.0.1:8765 > "$work/wrk.txt" 2>&1 || true
    else
        wrk --threads "$threads" --connections "$connections" --duration "$duration" --latency \
            --header 'Connection: close' http://127.0.0.1:8765/health > "$work/wrk.txt" 2>&1 || true
    fi
    wrk_end=$(date +%s%3N)
    counters_after=$(tcp_counters)
    sleep "$settle_seconds"
    kill "$sampler" 2>/dev/null
    wait "$sampler" 2>/dev/null || :
    sampler=
    stop_connector

    cat "$work/wrk.txt"
    echo

    rps=$(awk '/^Requests\/sec:/ {print $2}' "$work/wrk.txt")
    p50=$(awk '$1 == "50%" {print $2}' "$work/wrk.txt")
    p99=$(awk '$1 == "99%" {print $2}' "$work/wrk.txt")
    max=$(awk '$1 == "Latency" && NF == 5 {print $4}' "$work/wrk.txt")
    socket_errors=$(awk '/Socket errors:/ {gsub(",", ""); print $4 + $6 + $8 + $10}' "$work/wrk.txt")
    non_2xx=$(awk '/Non-2xx or 3xx responses:/ {print $5}' "$work/wrk.txt")
    socket_errors=${socket_errors:-0}
    non_2xx=${non_2xx:-0}

    # Peak during the run; the count at the end; how long after wrk ended it first came back
    # to the idle count, and whether it stayed there.
    summary=$(awk -v end="$wrk_end" -v idle="$idle" '
        { if ($2 > peak) peak = $2; final = $2; hwm = $3
          if ($1 >= end && back == "" && $2 <= idle) back = ($1 - end) / 1000
          if ($1 >= end && back != "" && $2 > idle) back = "" }
        END { printf "%s %s %s %s\n", peak, final, (back == "" ? "never" : back), hwm }' \
        "$work/samples")
    # shellcheck disable=SC2086 # split into its four fields
    set -- $summary
    peak=$1 final=$2 back=$3 hwm_kb=$4

    echo "connections:         $connections for $duration ($mode, $threads wrk threads, $(nproc) cores)"
    echo "requests per second: $rps"
    echo "latency p50 / p99:   $p50 / $p99 (max $max)"
    echo "errors:              $socket_errors socket, $non_2xx non-2xx"
    echo "threads:             idle $idle, peak $peak, final $final, back to idle after ${back} s"
    echo "peak RSS (VmHWM):    $((hwm_kb / 1024)) MiB ($hwm_kb kB)"
    if [ -n "$counters_before" ]; then
        # shellcheck disable=SC2086 # split into the six counters
        set -- $counters_before $counters_after
        echo "kernel (whole host): $(($4 - $1)) SYN retransmits, $(($5 - $2)) listen overflows, $(($6 - $3)) listen drops"
    fi

    status=0
    if [ "$socket_errors" -ne 0 ] || [ "$non_2xx" -ne 0 ]; then
        echo "FAIL: errors" >&2
        status=1
    fi
    if [ "$back" = never ]; then
        echo "FAIL: threads did not return to $idle" >&2
        status=1
    fi
}

case "$mode" in
    idle)
        start_connector "$connector"
        python3 "$here/idle.py" idle "$pid"
        exit $?
        ;;
    idle-connections)
        start_connector "$connector"
        python3 "$here/idle.py" connections "$pid" "$idle_connections"
        exit $?
        ;;
    burst)
        # A slow lpstat, an lp that takes the job at once, and a quick printer selected.
        lpstat_seconds=${LPSTAT_SECONDS:-1}
        cat > "$work/bin/lpstat" <<LPSTAT
#!/bin/sh
sleep $lpstat_seconds
case "\$*" in
    -e) echo Counter ;;
    *-p*) echo "printer Counter is idle.  enabled since Sun 20 Dec 2026 10:00:00 PM UTC" ;;
esac
LPSTAT
        cat > "$work/bin/lp" <<'LP'
#!/bin/sh
cat > /dev/null
echo "request id is Counter-1 (1 file(s))"
LP
        chmod 755 "$work/bin/lp"
        start_connector "$connector"
        mkdir -p "$work/home/.config/quillbarrow/printer-connector"
        echo '{"quick_printer_name": "Counter"}' \
            > "$work/home/.config/quillbarrow/printer-connector/config.json"
        echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
        python3 "$here/burst.py" "$burst_requests" "$lpstat_seconds" "${BURST_TARGET:-/status}"
        exit $?
        ;;
esac

if [ -z "$baseline" ]; then
    wrk_run "$connector"
    exit $status
fi

failed=0
: > "$work/rounds"
for round in $(seq "$rounds"); do
    for which in baseline connector; do
        if [ "$which" = baseline ]; then binary=$baseline; else binary=$connector; fi
        echo "== round $round: $which ($binary), load $(cut -d' ' -f1-3 /proc/loadavg)"
        wrk_run "$binary"
        [ "$status" -eq 0 ] || failed=1
        echo "$round $which $rps $p99 $socket_errors $non_2xx" >> "$work/rounds"
        echo
    done
done
echo "requests per second, $mode, $connections connections, $duration per run:"
awk '{rps[$1, $2] = $3; p99[$1, $2] = $4; errors[$1, $2] = $5 + $6; n = $1}
     END {
         printf "%-6s %18s %18s %8s\n", "round", "baseline", "connector", "ratio"
         for (r = 1; r <= n; ++r)
             printf "%-6s %18s %18s %8.1f\n", r,
                 sprintf("%.0f (p99 %s)", rps[r, "baseline"], p99[r, "baseline"]),
                 sprintf("%.0f (p99 %s)", rps[r, "connector"], p99[r, "connector"]),
                 rps[r, "baseline"] ? rps[r, "connector"] / rps[r, "baseline"] : 0
     }' "$work/rounds"
exit $failed
