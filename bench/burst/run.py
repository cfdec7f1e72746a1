#!/usr/bin/env python3
"""How soon a burst of queued cloud jobs reaches the printer.

Starts quillbarrow-test-peers (the test print-bridge service and a private CUPS scheduler),
queues JOBS receipts at the service, and starts the built connector paired with it. The main
printer's backend notes the time each job reaches it. Prints each job's arrival after the
first's, and the span of the burst. Uses port 8765: run it in a network namespace of its own.

  unshare -n sh -c 'ip link set lo up && bench/burst/run.py'
"""

import argparse
import json
import os
import subprocess
import tempfile
import time
from pathlib import Path

RECEIPT = {"paper_width": "80", "shop_name": "Corner Kitchen", "bill_id": "K-1",
           "items": [{"name": "Masala Dosa", "qty": 2, "price": 80}], "total": 160}


def main():
    root = Path(__file__).resolve().parents[2]
    parser = argparse.ArgumentParser()
    parser.add_argument("--connector", default=str(root / "build/quillbarrow-connector"))
    parser.add_argument("--peers", default=str(root / "build/tests/windows/quillbarrow-test-peers"))
    parser.add_argument("--jobs", type=int, default=5)
    options = parser.parse_args()

    with tempfile.TemporaryDirectory() as scratch:
        scratch = Path(scratch)
        arrivals = scratch / "arrivals"
        peers = subprocess.Popen([options.peers], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 text=True)
        announced = json.loads(peers.stdout.readline())

        def ask(command):
            peers.stdin.write(json.dumps(command) + "\n")
            peers.stdin.flush()
            answer = json.loads(peers.stdout.readline())
            if "error" in answer:
                raise RuntimeError(answer["error"])
            return answer

        connector = None
        try:
            ask({"queue": "Kitchen",
                 "backend": f"cat > /dev/null\ndate +%s.%N >> '{arrivals}'\n"})
            for job in range(1, options.jobs + 1):
                ask({"job": {"id": job, "claim_token": f"claim-{job}", "receipt": RECEIPT}})
            config = scratch / "home/.config/quillbarrow/printer-connector"
            config.mkdir(parents=True)
            (config / "config.json").write_text(json.dumps({
                "server_url": announced["bridge_url"], "bridge_id": "bench", "token": "bench",
                "printer_name": "Kitchen"}))
            started = time.time()
            connector = subprocess.Popen(
                [options.connector], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                env={"HOME": str(scratch / "home"), "PATH": "/usr/bin:/bin",
                     "CUPS_SERVER": announced["cups_server"]})
            deadline = time.monotonic() + 60
            times = []
            while len(times) < options.jobs and time.monotonic() < deadline:
                time.sleep(0.05)
                if arrivals.exists():
                    times = [float(line) for line in arrivals.read_text().split()]
            if not times:
                raise RuntimeError("no job reached the printer within 60 s")
            first = times[0]
            print(f"first job at the printer {first - started:.2f} s after the connector started")
            for number, at in enumerate(times, 1):
                print(f"job {number}: +{at - first:.3f} s")
            print(f"{len(times)} of {options.jobs} jobs within {times[-1] - first:.3f} s "
                  f"of the first")
        finally:
            if connector:
                connector.kill()
                connector.wait()
            peers.stdin.close()
            peers.wait(timeout=60)


if __name__ == "__main__":
    main()
