"""Measurements of an idle connector for bench/load/run.sh, from /proc.

    idle.py idle PID             threads, their wake-ups over 10 s, and memory
    idle.py connections PID N    N idle connections held open: memory, threads and GET /health
                                 latency meanwhile, then how soon all is back after they close
"""

import os
import resource
import socket
import subprocess
import sys
import time


def threads(pid):
    return sorted(os.listdir(f"/proc/{pid}/task"), key=int)


def thread_name(pid, tid):
    with open(f"/proc/{pid}/task/{tid}/comm") as comm:
        return comm.read().strip()


def switches(pid, tid):
    """Voluntary and involuntary context switches of one thread so far."""
    counts = {}
    with open(f"/proc/{pid}/task/{tid}/status") as status:
        for line in status:
            key, _, value = line.partition(":")
            if key in ("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches"):
                counts[key] = int(value)
    return counts.get("voluntary_ctxt_switches", 0) + counts.get("nonvoluntary_ctxt_switches", 0)


def memory(pid):
    """Resident, peak resident, private (USS) and private dirty memory in KiB. Private clean
    pages are shared libraries' that no other process happens to map at the time, so USS
    moves with the rest of the machine; private dirty is what this process alone wrote."""
    values = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                values[key] = int(value.split()[0])
    with open(f"/proc/{pid}/smaps_rollup") as rollup:
        for line in rollup:
            key, _, value = line.partition(":")
            if key in ("Private_Clean", "Private_Dirty"):
                values["USS"] = values.get("USS", 0) + int(value.split()[0])
            if key == "Private_Dirty":
                values["dirty"] = int(value.split()[0])
    return values


def mib(kib):
    return f"{kib / 1024:.1f} MiB"


def idle(pid):
    time.sleep(3)
    before = {tid: switches(pid, tid) for tid in threads(pid)}
    seconds = 10
    time.sleep(seconds)
    after = {tid: switches(pid, tid) for tid in threads(pid)}
    print(f"threads: {len(after)}")
    for tid in after:
        woke = after[tid] - before.get(tid, 0)
        print(f"  {tid} {thread_name(pid, tid):16} {woke} context switches in {seconds} s")
    values = memory(pid)
    print(f"memory: RSS {mib(values['VmRSS'])}, private (USS) {mib(values['USS'])}, "
          f"private dirty {mib(values['dirty'])}")
    return 0


def held_by_server():
    """Established connections on the connector's side of port 8765."""
    listed = subprocess.run(["ss", "-Htn", "state", "established", "( sport = :8765 )"],
                            capture_output=True, text=True)
    return listed.stdout.count("\n")


def health_latency(seconds=10):
    """GET /health under wrk with 10 connections: requests/s, p99 and errors."""
    ran = subprocess.run(
        ["wrk", "--threads", "2", "--connections", "10", "--duration", f"{seconds}s",
         "--latency", "--header", "Connection: close", "http://127.0.0.1:8765/health"],
        capture_output=True, text=True)
    rps = p99 = "?"
    errors = 0
    for line in ran.stdout.splitlines():
        fields = line.split()
        if line.startswith("Requests/sec:"):
            rps = fields[1]
        elif fields[:1] == ["99%"]:
            p99 = fields[1]
        elif "Socket errors" in line:
            errors += sum(int(f.strip(",")) for f in fields[3::2])
        elif "Non-2xx" in line:
            errors += int(fields[-1])
    return rps, p99, errors


def connections(pid, count):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = count + 256
    if hard != resource.RLIM_INFINITY and hard < wanted:
        print(f"needs {wanted} descriptors; the hard limit is {hard}", file=sys.stderr)
        return 2
    resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, hard))

    time.sleep(3)
    idle_threads = len(threads(pid))
    idle_memory = memory(pid)
    print(f"idle:  {idle_threads} threads, RSS {mib(idle_memory['VmRSS'])}, "
          f"USS {mib(idle_memory['USS'])}, private dirty {mib(idle_memory['dirty'])}")

    held = []
    started = time.monotonic()
    for _ in range(count):
        connection = socket.socket()
        connection.connect(("127.0.0.1", 8765))
        held.append(connection)
    opened = time.monotonic() - started
    time.sleep(1)
    values = memory(pid)
    print(f"{count} connections opened in {opened:.1f} s; the connector holds {held_by_server()} "
          f"(it closes the idlest beyond its cap)")
    print(f"held:  {len(threads(pid))} threads, RSS {mib(values['VmRSS'])}, "
          f"peak {mib(values['VmHWM'])}, private dirty {mib(values['dirty'])}")

    rps, p99, errors = health_latency()
    peak_threads = len(threads(pid))
    values = memory(pid)
    print(f"GET /health meanwhile: {rps} requests/s, p99 {p99}, {errors} errors; "
          f"{peak_threads} threads, RSS {mib(values['VmRSS'])}, peak {mib(values['VmHWM'])}")

    closed_at = time.monotonic()
    for connection in held:
        connection.close()
    back = None
    while time.monotonic() - closed_at < 3:
        time.sleep(0.05)
        if back is None and len(threads(pid)) <= idle_threads:
            back = time.monotonic() - closed_at
    after_one = memory(pid)
    print(f"closed: threads back to {idle_threads} after "
          f"{'never' if back is None else f'{back:.2f} s'}; after 3 s {len(threads(pid))} "
          f"threads, RSS {mib(after_one['VmRSS'])}, private dirty {mib(after_one['dirty'])}")
    return 0 if errors == 0 and back is not None else 1


def main():
    if sys.argv[1] == "idle":
        return idle(int(sys.argv[2]))
    return connections(int(sys.argv[2]), int(sys.argv[3]))


if __name__ == "__main__":
    sys.exit(main())
