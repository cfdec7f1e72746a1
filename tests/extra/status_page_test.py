#!/usr/bin/env python3
"""The status page at http://127.0.0.1:8765/, as a shop owner's browser shows it.

The real connector runs with its own HOME against a private CUPS scheduler (from
quillbarrow-test-peers), through the real `lpstat` and `lp`: one printer is idle, the other's
backend says it is out of paper and keeps its job. After a test receipt, headless Chromium loads
the page (its text is checked from the DOM) and takes a screenshot. The page's headers are
checked with a plain HTTP client: a strict Content-Security-Policy, nosniff, and a foreign origin
refused.

Then a browser driven through the DevTools protocol (over a pipe, so no port is opened) clicks
the page's "raster" button for one printer, as a shop owner would: the form posts under the
page's Content-Security-Policy, the configuration holds the new mode, and the page shows it
pressed. Its "Print sample" button then prints a sample job. Last, the browser follows the
link to the network printers' page, fills in its form for an ESC/POS printer simulated on a
loopback port, and the printer shows on the status page as ready and takes a test receipt;
its "Remove" button removes it again. Chromium's Local Network Access
check is on, as in a shop's browser: the page and its forms are the connector's own, on the
loopback address they post to, so they need no permission.

Host names never reach DNS: Chromium resolves nothing but 127.0.0.1.
"""

import argparse
import html
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request
from pathlib import Path

from devtools import Browser, Failure, check

API = "http://127.0.0.1:8765"

# The kitchen printer's backend: out of paper, and the job it was given never ends.
PAPER_OUT_BACKEND = """cat > /dev/null
echo 'STATE: +media-empty-error' >&2
exec sleep 600
"""


class ReceiptPrinter:
    """An ESC/POS network printer on a loopback port: it keeps every byte it is sent and
    answers each real-time status request (DLE EOT n) as a printer that is ready."""

    def __init__(self):
        self.server = socket.create_server(("127.0.0.1", 0))
        self.port = self.server.getsockname()[1]
        self.lock = threading.Lock()
        self.received = []  # one bytes object per connection
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                connection, _ = self.server.accept()
            except OSError:
                return
            threading.Thread(target=self.answer, args=(connection,), daemon=True).start()

    def answer(self, connection):
        with self.lock:
            index = len(self.received)
            self.received.append(b"")
        scanned = 0
        with connection:
            while chunk := connection.recv(65536):
                with self.lock:
                    self.received[index] += chunk
                    data = self.received[index]
                answers = b""
                while (at := data.find(b"\x10\x04", scanned)) != -1 and at + 3 <= len(data):
                    if 1 <= data[at + 2] <= 4:
                        # The fixed bits alone: nothing wrong, the drawer's signal low.
                        answers += b"\x12"
                        scanned = at + 3
                    else:
                        scanned = at + 1
                if answers:
                    connection.sendall(answers)

    def connections(self):
        with self.lock:
            return list(self.received)

    def close(self):
        self.server.close()


def request(path, method="GET", headers=None, body=b""):
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    call = urllib.request.Request(API + path, method=method, headers=headers or {},
                                  data=body if method == "POST" else None)
    try:
        with opener.open(call, timeout=20) as response:
            return response.status, dict(response.headers), response.read().decode()
    except urllib.error.HTTPError as error:
        return error.code, dict(error.headers), error.read().decode()


class Peers:
    """quillbarrow-test-peers: a private cupsd, driven one JSON line at a time."""

    def __init__(self, program):
        self.process = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True, encoding="utf-8")
        self.cups_server = json.loads(self.process.stdout.readline())["cups_server"]

    def ask(self, command):
        self.process.stdin.write(json.dumps(command) + "\n")
        self.process.stdin.flush()
        answer = json.loads(self.process.stdout.readline())
        check("error" not in answer, f"{command}: {answer.get('error')}")
        return answer

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=60)


def start_connector(executable, directory, home, cups_server):
    home.mkdir(parents=True, exist_ok=True)
    config = home / ".config/quillbarrow/printer-connector"
    config.mkdir(parents=True)
    (config / "config.json").write_text(json.dumps(
        {"printer_name": "Receipt_58", "quick_printer_name": "Kitchen_80"}))
    out = open(directory / "connector.out", "wb")
    err = open(directory / "connector.err", "wb")
    process = subprocess.Popen([executable], stdout=out, stderr=err, stdin=subprocess.DEVNULL,
                               env={"HOME": str(home), "PATH": "/usr/bin:/bin",
                                    "CUPS_SERVER": cups_server})
    deadline = time.monotonic() + 30
    while (directory / "connector.out").read_text().count("\n") < 2:
        if process.poll() is not None or time.monotonic() > deadline:
            process.kill()
            raise Failure("the connector printed no banner (is port 8765 in use?): "
                          + (directory / "connector.err").read_text())
        time.sleep(0.05)
    return process, config / "connector.log"


def chromium_run(chromium, directory, extra):
    arguments = [chromium, "--headless=new", "--disable-gpu", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", f"--user-data-dir={directory / 'profile'}",
                 "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
                 "--no-proxy-server", "--virtual-time-budget=3000"] + extra + [API + "/"]
    if os.geteuid() == 0:
        arguments.insert(1, "--no-sandbox")
    try:
        return subprocess.run(arguments, capture_output=True, text=True, timeout=180,
                              env=dict(os.environ, HOME=str(directory)))
    except subprocess.TimeoutExpired:
        raise Failure("chromium did not finish within 180 s")


def check_settings_form(chromium, directory, config_file):
    browser = Browser(chromium, directory / "devtools-profile",
                      ["--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
                       "--window-size=1280,900"])
    try:
        browser.page("Page.navigate", {"url": API + "/"})
        raster = ('form[action="/printer-settings"]:has(input[value="Receipt_58"]) '
                  'button[value="raster"]')
        browser.wait_for(f"document.querySelector({json.dumps(raster)}) !== null",
                         "the status page shows no raster button for Receipt_58")
        check(browser.evaluate(f"document.querySelector({json.dumps(raster)})"
                               ".getAttribute('aria-pressed')") == "false",
              "Receipt_58 starts in raster mode")
        browser.click(raster)
        deadline = time.monotonic() + 30
        while "printer_settings" not in config_file.read_text():
            # The page is being replaced while the form posts: ask what it shows only once
            # the wait has failed.
            if time.monotonic() >= deadline:
                shown = browser.evaluate("location.href + ' ' + "
                                         "(document.body?.innerText ?? '').slice(0, 300)")
                raise Failure(f"the form changed nothing; the configuration reads "
                              f"{config_file.read_text()!r}; the browser shows {shown!r}")
            time.sleep(0.1)
        settings = json.loads(config_file.read_text())
        check(settings.get("printer_settings") == {"Receipt_58": {"text": "raster"}}
              and settings.get("printer_name") == "Receipt_58",
              f"the configuration reads {settings!r}")
        # Back on the page after the redirect, with raster pressed.
        browser.wait_for(f"location.pathname === '/' && document.querySelector("
                         f"{json.dumps(raster)})?.getAttribute('aria-pressed') === 'true'",
                         "the page does not show raster for Receipt_58 after the post")
        check('"text": "raster"' in request("/printers")[2], "/printers does not say raster")

        sample = ('form[action="/printer-sample"]:has(input[value="Receipt_58"]) button')
        browser.click(sample)
        deadline = time.monotonic() + 30
        while '"source": "sample"' not in request("/jobs")[2]:
            check(time.monotonic() < deadline, f"no sample was printed: {request('/jobs')[2]}")
            time.sleep(0.2)
    finally:
        browser.close()


def check_network_printer_form(chromium, directory, config_file, printer):
    browser = Browser(chromium, directory / "network-profile",
                      ["--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
                       "--window-size=1280,900"])
    try:
        browser.page("Page.navigate", {"url": API + "/"})
        browser.wait_for("document.querySelector('a[href=\"/network-printers\"]') !== null",
                         "the status page has no link to the network printers' page")
        browser.click('a[href="/network-printers"]')
        browser.wait_for("location.pathname === '/network-printers' && "
                         "document.querySelector('input[name=host]') !== null",
                         "the network printers' page shows no form")
        browser.evaluate("document.querySelector('input[name=name]').value = 'Bar';"
                         "document.querySelector('input[name=host]').value = '127.0.0.1';"
                         f"document.querySelector('input[name=port]').value = '{printer.port}';"
                         "document.querySelector('input[name=drawer]').checked = true; true")
        browser.click('form[action="/network-printers"] button[type=submit]:not([name])')
        wait_for(lambda: "network_printers" in config_file.read_text(),
                 lambda: f"the form added nothing: {config_file.read_text()!r}")
        stored = json.loads(config_file.read_text())["network_printers"]
        check(stored == [{"name": "Bar", "host": "127.0.0.1", "port": printer.port,
                          "drawer": True}], f"the configuration holds {stored!r}")
        # Between two documents there is no body yet: then the wait goes on.
        browser.wait_for("location.pathname === '/network-printers' && "
                         "document.body?.innerText.includes('127.0.0.1:" + str(printer.port)
                         + "')",
                         "the network printers' page does not list the printer it added")

        printers = json.loads(request("/printers")[2])["printers"]
        bar = [entry for entry in printers if entry["name"] == "Bar"]
        check(bar and bar[0]["state"] == "ready" and bar[0]["port"] == printer.port
              and bar[0]["drawer"] == "open", f"/printers shows {printers!r}")
        browser.page("Page.navigate", {"url": API + "/"})
        browser.wait_for("document.body?.innerText.includes('network, 127.0.0.1:"
                         + str(printer.port) + "')",
                         "the status page does not show the network printer")
        status, _, body = request("/select-printer", "POST", body=b'{"printer_name": "Bar"}')
        check(status == 200, f"selecting the network printer failed: {status} {body}")
        status, _, body = request("/test-print", "POST")
        check(status == 200, f"the test print to the network printer failed: {status} {body}")
        check(any(b"Printer Test" in bytes_ for bytes_ in printer.connections()),
              "the network printer received no test receipt")

        browser.page("Page.navigate", {"url": API + "/network-printers"})
        browser.wait_for("document.querySelector('button[name=remove]') !== null",
                         "the network printers' page has no Remove button")
        browser.click("button[name=remove]")
        wait_for(lambda: json.loads(config_file.read_text())["network_printers"] == [],
                 lambda: f"Remove left {config_file.read_text()!r}")
    finally:
        browser.close()


def page_text(dom):
    body = re.sub(r"<style>.*?</style>", "", dom, flags=re.DOTALL)
    return html.unescape(re.sub(r"\s+", " ", re.sub(r"<[^>]+>", " ", body)))


def wait_for(condition, reason, seconds=30):
    deadline = time.monotonic() + seconds
    while not condition():
        check(time.monotonic() < deadline, reason())
        time.sleep(0.2)


def run(options, directory):
    home = Path(options.home) if options.home else directory / "home"
    peers = Peers(options.peers)
    process = None
    try:
        peers.ask({"queue": "Receipt_58"})
        peers.ask({"queue": "Kitchen_80", "backend": PAPER_OUT_BACKEND})
        process, log = start_connector(options.connector, directory, home, peers.cups_server)
        run_checks(options, directory, home, log)
    finally:
        if process:
            process.kill()
            process.wait()
        peers.close()


def run_checks(options, directory, home, log):
    # A quick receipt leaves the kitchen printer out of paper, with its job waiting.
    status, _, body = request("/quick-print", "POST", body=b'{"items": []}')
    check(status == 200, f"the quick print failed: {status} {body}")
    wait_for(lambda: '"message": "Out of paper"' in request("/printers")[2],
             lambda: f"the kitchen printer never ran out of paper: {request('/printers')[2]}")

    status, _, body = request("/test-print", "POST")
    check(status == 200, f"the test print failed: {status} {body}")
    deadline = time.monotonic() + 30
    while '"outcome": "printed"' not in request("/jobs")[2]:
        check(time.monotonic() < deadline, f"the test print never printed: {request('/jobs')}")
        time.sleep(0.2)

    status, headers, _ = request("/")
    check(status == 200, f"GET / answered {status}")
    check(headers.get("Content-Type") == "text/html; charset=utf-8", f"headers {headers}")
    policy = headers.get("Content-Security-Policy", "")
    check(policy.startswith("default-src 'none'") and "script-src" not in policy,
          f"Content-Security-Policy {policy!r}")
    check(headers.get("X-Content-Type-Options") == "nosniff", f"headers {headers}")
    status, _, _ = request("/", headers={"Origin": "https://evil.example"})
    check(status == 403, f"a foreign origin got {status}")

    ran = chromium_run(options.chromium, directory, ["--dump-dom"])
    text = page_text(ran.stdout)
    for expected in ("Not paired with the Quillbarrow service\\.",
                     "Main printer Receipt_58", "Quick printer Kitchen_80",
                     "Receipt_58 ready 0 main",
                     "Kitchen_80 error Out of paper 1 quick",
                     r"test Receipt_58 Receipt_58-\d+ printed"):
        check(re.search(expected, text),
              f"the page lacks {expected!r}; it reads: {text[:3000]!r}; "
              f"chromium stderr: {ran.stderr[-2000:]}")

    if options.screenshot:
        shot = Path(options.screenshot).resolve()
        shot.parent.mkdir(parents=True, exist_ok=True)
        ran = chromium_run(options.chromium, directory,
                           [f"--screenshot={shot}", "--window-size=1000,900",
                            "--hide-scrollbars"])
        check(shot.exists() and shot.stat().st_size > 0,
              f"no screenshot; chromium stderr: {ran.stderr[-2000:]}")
        print(f"screenshot: {shot}")

    check_settings_form(options.chromium, directory, home /
                        ".config/quillbarrow/printer-connector/config.json")
    printer = ReceiptPrinter()
    try:
        check_network_printer_form(options.chromium, directory, home /
                                   ".config/quillbarrow/printer-connector/config.json", printer)
    finally:
        printer.close()

    lines = log.read_text()
    check(re.search(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ printed job 2 \(test\) on "
                    r'"Receipt_58": Receipt_58-\d+, \d+ bytes$', lines, re.MULTILINE),
          f"the log lacks the printed line: {lines!r}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--connector", required=True)
    parser.add_argument("--chromium", required=True)
    parser.add_argument("--peers", required=True, help="quillbarrow-test-peers")
    parser.add_argument("--screenshot", help="where to save a PNG of the page")
    parser.add_argument("--home", help="the connector's HOME (default: a scratch directory), "
                                       "so that a screenshot shows a path of your choice")
    options = parser.parse_args()
    chromium = shutil.which(options.chromium) if options.chromium else None
    if chromium is None:
        print(f"FAIL: chromium not found ({options.chromium!r})", file=sys.stderr)
        return 1
    options.chromium = chromium
    with tempfile.TemporaryDirectory() as scratch:
        try:
            run(options, Path(scratch))
        except Failure as failure:
            print(f"FAIL: {failure}", file=sys.stderr)
            return 1
    print("PASS: status page")
    return 0


if __name__ == "__main__":
    sys.exit(main())
