"""A local program's burst of complete requests against the running connector, and the page
meanwhile (bench/load/run.sh --burst N).

N connections each send GET TARGET (/status, which lists the printers with lpstat) within
about 0.1 s (four processes open them side by side), while lpstat takes a second a call. Meanwhile the point-of-sale page sends POST /quick-print (with
its Origin), sending it again 50 ms after each 503, as the busy answer asks, and a probe sends
GET /health every 20 ms. Reports how the burst was answered (200, 503, or closed without an
answer), how soon the page's print succeeded and the slowest /health. Exits 1 when a request of
the burst, or one of the page's, was closed without an answer.
"""

import errno
import multiprocessing
import resource
import selectors
import socket
import sys
import threading
import time

HOST, PORT = "127.0.0.1", 8765
TARGET = sys.argv[3] if len(sys.argv) > 3 else "/status"
BURST_REQUEST = b"GET " + TARGET.encode() + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
PAGE_ORIGIN = sys.argv[4] if len(sys.argv) > 4 else "https://app.quillbarrow.com"
PRINT_BODY = b'{"items": [{"name": "Tea", "qty": 1, "price": 15}], "total": 15}'
PRINT_TARGET_S = 2.0
HEALTH_TARGET_MS = 100.0


def exchange(request, timeout=30):
    """Sends one request on a new connection; the status, or None for no answer."""
    with socket.create_connection((HOST, PORT), timeout=timeout) as s:
        s.sendall(request)
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    if not data.startswith(b"HTTP/"):
        return None
    return int(data.split(b" ", 2)[1])


def page(started, result):
    request = (b"POST /quick-print HTTP/1.1\r\nHost: 127.0.0.1:8765\r\nOrigin: "
               + PAGE_ORIGIN.encode() + b"\r\nContent-Type: application/json\r\n"
               b"Content-Length: " + str(len(PRINT_BODY)).encode() + b"\r\n\r\n" + PRINT_BODY)
    attempts = []
    while time.monotonic() - started < 60:
        status = exchange(request)
        attempts.append((time.monotonic() - started, status))
        if status == 200 or status is None:
            break
        time.sleep(0.05)
    result["attempts"] = attempts


def probe(started, stop, result):
    request = b"GET /health HTTP/1.1\r\nHost: 127.0.0.1:8765\r\n\r\n"
    latencies = []
    while not stop.is_set():
        sent = time.monotonic()
        status = exchange(request)
        latencies.append(((time.monotonic() - sent) * 1000, sent - started, status))
        time.sleep(0.02)
    result["latencies"] = latencies


def burst(count):
    """Opens `count` connections that each send the request; returns them and the time taken."""
    selector = selectors.DefaultSelector()
    opened = []
    started = time.monotonic()
    for _ in range(count):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        code = s.connect_ex((HOST, PORT))
        if code not in (0, errno.EINPROGRESS):
            raise OSError(code, "connect: " + errno.errorcode.get(code, str(code)))
        selector.register(s, selectors.EVENT_WRITE)
        opened.append(s)
    pending = len(opened)
    while pending:
        for key, _ in selector.select(timeout=10):
            selector.unregister(key.fileobj)
            key.fileobj.sendall(BURST_REQUEST)
            pending -= 1
    return opened, time.monotonic() - started


def answers(sockets):
    """Reads every connection to its end; counts of statuses (None: closed without one)."""
    selector = selectors.DefaultSelector()
    received = {}
    for s in sockets:
        selector.register(s, selectors.EVENT_READ)
        received[s] = b""
    counts = {}
    deadline = time.monotonic() + 120
    while received and time.monotonic() < deadline:
        for key, _ in selector.select(timeout=1):
            s = key.fileobj
            try:
                chunk = s.recv(65536)
            except ConnectionResetError:
                chunk = b""
                received[s] = b""
            if chunk:
                received[s] += chunk
                continue
            data = received.pop(s)
            selector.unregister(s)
            s.close()
            status = int(data.split(b" ", 2)[1]) if data.startswith(b"HTTP/") else None
            counts[status] = counts.get(status, 0) + 1
    counts["still open"] = len(received)
    return counts


def burst_worker(count, start_at, results):
    """One of the processes that send the burst: waits for the common start, sends, reads."""
    time.sleep(max(0, start_at - time.time()))
    late = time.time() - start_at
    sockets, sent_in = burst(count)
    results.put((late + sent_in, answers(sockets)))


def main():
    count = int(sys.argv[1])
    lpstat_seconds = sys.argv[2]
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = count + 256
    if hard != resource.RLIM_INFINITY and hard < wanted:
        sys.exit(f"needs {wanted} descriptors, the hard limit is {hard}")
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, wanted), hard))

    workers = 4
    results = multiprocessing.Queue()
    start_at = time.time() + 0.5
    senders = [multiprocessing.Process(target=burst_worker,
                                       args=(count // workers + (i < count % workers),
                                             start_at, results))
               for i in range(workers)]
    for sender in senders:
        sender.start()
    time.sleep(max(0, start_at - time.time()))
    started = time.monotonic()
    stop = threading.Event()
    page_result, probe_result = {}, {}
    prober = threading.Thread(target=probe, args=(started, stop, probe_result))
    prober.start()
    # The page's print goes out while the burst is still being sent.
    page_thread = threading.Timer(0.05, page, args=(started, page_result))
    page_thread.start()
    page_thread.join()
    time.sleep(max(0, 3 - (time.monotonic() - started)))  # the probe covers the crowd's first 3 s
    stop.set()
    prober.join()
    counts = {}
    sent_in = 0
    for _ in senders:
        worker_sent_in, worker_counts = results.get()
        sent_in = max(sent_in, worker_sent_in)
        for status, n in worker_counts.items():
            counts[status] = counts.get(status, 0) + n
    for sender in senders:
        sender.join()

    print(f"burst:        {count} GET {TARGET} sent in {sent_in:.3f} s, lpstat takes "
          f"{lpstat_seconds} s a call")
    unanswered = counts.pop(None, 0) + counts.pop("still open", 0)
    listed = ", ".join(f"{n} answered {status}" for status, n in sorted(counts.items()))
    print(f"answers:      {listed}, {unanswered} closed without an answer")
    attempts = page_result.get("attempts", [])
    busy = sum(1 for _, status in attempts if status == 503)
    if attempts and attempts[-1][1] == 200:
        at = attempts[-1][0]
        verdict = "met" if at <= PRINT_TARGET_S else "missed"
        print(f"/quick-print: succeeded {at:.3f} s after the burst began, after {busy} answers 503 "
              f"(target {PRINT_TARGET_S} s: {verdict})")
    else:
        print(f"/quick-print: did not succeed: {attempts}")
    latencies = probe_result.get("latencies", [])
    failed = [(at, status) for _, at, status in latencies if status != 200]
    slowest = max(latencies) if latencies else (0, 0, None)
    verdict = "met" if slowest[0] <= HEALTH_TARGET_MS and not failed else "missed"
    print(f"/health:      {len(latencies)} probes over 3 s, slowest {slowest[0]:.1f} ms at "
          f"{slowest[1]:.2f} s, {len(failed)} not 200 (target {HEALTH_TARGET_MS:.0f} ms: {verdict})")
    page_answered = bool(attempts) and attempts[-1][1] is not None
    return 0 if unanswered == 0 and page_answered and not any(s is None for _, s in failed) else 1


if __name__ == "__main__":
    sys.exit(main())
