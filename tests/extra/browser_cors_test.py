#!/usr/bin/env python3
"""The cross-origin contract of the local API, proved with a real browser.

A page served over HTTPS calls the running connector the way the point-of-sale page does: it
reads /status (with the X-Quillbarrow-Origin header, so a preflight happens), selects a printer
with a JSON POST (preflighted too) and prints a test receipt. Headless Chromium loads the page,
and its result is read back from the DOM.

Served under the allowed origin, every call succeeds and the fake `lp` receives the test receipt.
Served under a foreign origin, the same page reads nothing, selects nothing and prints nothing,
and neither do requests that skip the preflight (no-cors, text/plain bodies): the configuration
file is never written and `lp` is never run. Under either origin, the form bodies that the
status page's forms send (text mode, sample receipt) change nothing and print nothing: the
connector takes those from its own origin alone.

A page on a rebinding name (a host of the attacker's that resolves to 127.0.0.1, here
rebind.test) shares an origin with the connector's own answers under that name, so whatever the
connector serves there the page can read. Navigating to http://rebind.test:8765/status shows that
content: the connector refuses the unknown Host, and the document holds no printer, selection or
pairing state. The same navigation to 127.0.0.1 shows the status, which proves the check sees it.

Each case also runs with the page's server counted as a public address, as a hosted page would
be. Chromium then applies Local Network Access to the calls to 127.0.0.1; headless cannot grant
that permission, so those cases disable the check and leave the outcome to the connector's own
answers.

Host names never reach DNS: Chromium maps the origins' hosts to the local HTTPS server and
resolves nothing else.
"""

import argparse
import html
import http.server
import json
import os
import re
import shlex
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request
from pathlib import Path

API = "http://127.0.0.1:8765"
FOREIGN_ORIGIN = "https://evil.example"
PRINTERS = ["Receipt_58", "Kitchen_80"]
CHOSEN = "Receipt_58"

# The page. Every call's outcome goes into <pre id="result"> as JSON.
PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>connector check</title></head>
<body><pre id="result">pending</pre>
<script>
const params = new URLSearchParams(location.search);
const api = params.get('api');
const printer = params.get('printer');

async function call(name, path, init) {
  try {
    const response = await fetch(api + path, init);
    if (response.type === 'opaque') return {name, outcome: 'opaque'};
    return {name, outcome: 'response', status: response.status, body: await response.text()};
  } catch (error) {
    return {name, outcome: 'error', error: String(error)};
  }
}

(async () => {
  const steps = [];
  steps.push(await call('status', '/status',
                        {headers: {'X-Quillbarrow-Origin': location.origin}}));
  steps.push(await call('select', '/select-printer', {
    method: 'POST', headers: {'Content-Type': 'application/json'},
    body: JSON.stringify({printer_name: printer})}));
  steps.push(await call('test-print', '/test-print', {method: 'POST'}));
  // What a form on the page would post, which the browser sends without asking first: the
  // connector takes form bodies from its own status page alone, so neither origin's counts.
  const form = {method: 'POST', mode: 'no-cors',
                headers: {'Content-Type': 'application/x-www-form-urlencoded'}};
  steps.push(await call('settings-form', '/printer-settings',
                        {...form, body: 'printer_name=' + encodeURIComponent(printer) +
                                        '&text=raster'}));
  steps.push(await call('sample-form', '/printer-sample',
                        {...form, body: 'printer_name=' + encodeURIComponent(printer)}));
  if (params.get('probe') === '1') {
    // Requests a browser sends without asking first: only the connector's origin check
    // stands between them and the printer.
    steps.push(await call('select-no-cors', '/select-printer', {
      method: 'POST', mode: 'no-cors', headers: {'Content-Type': 'text/plain'},
      body: JSON.stringify({printer_name: printer})}));
    steps.push(await call('test-print-no-cors', '/test-print', {method: 'POST', mode: 'no-cors'}));
  }
  document.getElementById('result').textContent =
      JSON.stringify({origin: location.origin, steps});
})();
</script></body></html>
"""


class Failure(Exception):
    pass


def check(condition, reason):
    if not condition:
        raise Failure(reason)


class PageServer:
    """An HTTPS server on a free loopback port that serves PAGE for every path."""

    def __init__(self, directory):
        cert, key = directory / "cert.pem", directory / "key.pem"
        made = subprocess.run(
            ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
             "-subj", "/CN=app.quillbarrow.com", "-keyout", str(key), "-out", str(cert)],
            capture_output=True, text=True)
        if made.returncode != 0:
            raise Failure(f"openssl could not make a test certificate: {made.stderr}")

        body = PAGE.encode()

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                if self.path.startswith("/favicon"):
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Cache-Control", "no-store")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class Connector:
    """The real executable with its own HOME, and fake lpstat/lp first on PATH."""

    def __init__(self, executable, directory):
        self.home = directory / "home"
        self.capture = directory / "capture"
        tools = directory / "bin"
        for path in (self.home, self.capture, tools):
            path.mkdir()
        self.config = self.home / ".config/quillbarrow/printer-connector/config.json"

        # `lpstat -e` names the destinations alone, `lpstat -p` gives each its printer line.
        names = "".join(f"echo '{name}'\n" for name in PRINTERS)
        listing = "".join(f"echo 'printer {name} is idle.  enabled since Sun 20 Dec 2026'\n"
                          for name in PRINTERS)
        (tools / "lpstat").write_text(
            f'#!/bin/sh\nif [ "$1" = -e ]; then\n{names}exit 0\nfi\n{listing}')
        capture = shlex.quote(str(self.capture))
        (tools / "lp").write_text(
            "#!/bin/sh\n"
            f'printf "%s\\n" "$@" > {capture}/job-$$.args\n'
            f"cat > {capture}/job-$$.bin\n"
            'echo "request id is $2-$$ (1 file(s))"\n')
        for tool in ("lpstat", "lp"):
            (tools / tool).chmod(0o755)

        self.stdout_path = directory / "connector.out"
        self.stderr_path = directory / "connector.err"
        # No scheduler answers IPP there: printer states are empty, and no real one is asked.
        environment = {"HOME": str(self.home), "PATH": f"{tools}:/usr/bin:/bin",
                       "CUPS_SERVER": str(directory / "no-scheduler.sock")}
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.process = subprocess.Popen([executable], env=environment, stdout=out,
                                            stderr=err, stdin=subprocess.DEVNULL)
        self._wait_for_banner()

    def _wait_for_banner(self):
        deadline = time.monotonic() + 30
        while self.stdout_path.read_text().count("\n") < 2:
            if self.process.poll() is not None:
                raise Failure("the connector ended before its banner (is port 8765 in use?); "
                              f"stderr: {self.stderr_path.read_text().strip()}")
            if time.monotonic() > deadline:
                raise Failure("the connector printed no banner; stdout: "
                              f"{self.stdout_path.read_text()!r}")
            time.sleep(0.05)

    def jobs(self):
        """[(lp arguments, bytes)] of every job that the fake lp received."""
        return [((self.capture / f"{path.stem}.args").read_text().split("\n")[:-1],
                 path.read_bytes())
                for path in sorted(self.capture.glob("*.bin"))]

    def status_without_origin(self):
        """GET /status as a command-line tool sends it: proves the connector was up."""
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        with opener.open(API + "/status", timeout=20) as response:
            return response.status, json.loads(response.read())

    def stop(self):
        self.process.kill()
        self.process.wait()


def dump_dom(chromium, directory, rules, url, extra_arguments=()):
    """What headless Chromium shows for `url` after its scripts ran, with `rules` as the
    host resolver's rules and no proxy."""
    arguments = [
        chromium, "--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
        "--disable-background-networking", "--disable-component-update", "--disable-sync",
        f"--user-data-dir={directory / 'profile'}", "--ignore-certificate-errors",
        "--host-resolver-rules=" + ",".join(rules),
        "--virtual-time-budget=15000", "--dump-dom", *extra_arguments,
    ]
    if os.geteuid() == 0:
        arguments.append("--no-sandbox")
    arguments.append(url)

    environment = dict(os.environ, HOME=str(directory))
    for variable in ("http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                     "ALL_PROXY"):
        environment.pop(variable, None)
    try:
        return subprocess.run(arguments, capture_output=True, text=True, timeout=180,
                              env=environment)
    except subprocess.TimeoutExpired:
        raise Failure("chromium did not finish within 180 s")


def run_chromium(chromium, directory, origin, page_port, public, probe):
    parts = urllib.parse.urlsplit(origin)
    origin_port = parts.port or 443
    rules = [f"MAP {host}:{port} 127.0.0.1:{page_port}"
             for host, port in ((parts.hostname, origin_port),
                                (urllib.parse.urlsplit(FOREIGN_ORIGIN).hostname, 443))]
    rules += ["MAP * ~NOTFOUND", "EXCLUDE 127.0.0.1"]

    extra = []
    if public:
        extra = [f"--ip-address-space-overrides=127.0.0.1:{page_port}=public",
                 "--disable-features=LocalNetworkAccessChecks"]
    query = urllib.parse.urlencode({"api": API, "printer": CHOSEN, "probe": "1" if probe else "0"})
    ran = dump_dom(chromium, directory, rules, f"{origin}/?{query}", extra)
    found = re.search(r'<pre id="result">(.*?)</pre>', ran.stdout, re.DOTALL)
    if found is None or found.group(1) == "pending":
        raise Failure(f"the page left no result (chromium exit {ran.returncode}); "
                      f"stdout: {ran.stdout[-2000:]!r}; stderr: {ran.stderr[-3000:]}")
    return json.loads(html.unescape(found.group(1)))


def read_as_document(chromium, directory, url):
    """The text of the document that Chromium shows for `url`, with rebind.test resolving to
    127.0.0.1 and nothing else resolved."""
    rules = ["MAP rebind.test 127.0.0.1", "MAP * ~NOTFOUND", "EXCLUDE 127.0.0.1"]
    ran = dump_dom(chromium, directory, rules, url)
    return html.unescape(re.sub(r"<[^>]*>", "", ran.stdout))


def check_rebinding(chromium, directory, connector):
    for path in ("/status", "/quick-status"):
        shown = read_as_document(chromium, directory, "http://rebind.test:8765" + path)
        check("Misdirected request: unknown Host" in shown,
              f"{path} under a rebinding name was not refused: {shown[-500:]!r}")
        for leaked in ['"printers"', '"paired"', *PRINTERS]:
            check(leaked not in shown, f"{path} under a rebinding name shows {leaked}: {shown!r}")
    # The control: the same navigation under the connector's own address shows the status.
    shown = read_as_document(chromium, directory, API + "/status")
    check(all(name in shown for name in PRINTERS),
          f"/status under 127.0.0.1 did not show the printers: {shown[-500:]!r}")
    check(not connector.config.exists(), "reading the status wrote the configuration")


def steps_by_name(result):
    return {step["name"]: step for step in result["steps"]}


def expect_answer(step, status, body):
    check(step["outcome"] == "response",
          f"{step['name']}: the page could not read the answer: {step}")
    check(step["status"] == status, f"{step['name']}: status {step['status']}, expected {status}")
    check(json.loads(step["body"]) == body,
          f"{step['name']}: body {step['body']}, expected {json.dumps(body)}")


def check_admitted(result, connector):
    steps = steps_by_name(result)
    expect_answer(steps["status"], 200,
                  {"success": True, "paired": False, "printer": None, "printers": PRINTERS,
                   "platform": os.uname().sysname})
    expect_answer(steps["select"], 200, {"success": True, "printer": CHOSEN})
    expect_answer(steps["test-print"], 200, {"success": True, "printer": CHOSEN})

    for name in ("settings-form", "sample-form"):
        check(steps[name]["outcome"] == "opaque", f"{name}: {steps[name]}")

    check(connector.config.exists(), "the configuration file was not written")
    stored = json.loads(connector.config.read_text())
    check(stored.get("printer_name") == CHOSEN, f"configuration holds {stored}")
    check("printer_settings" not in stored, f"a form post changed the text mode: {stored}")

    jobs = connector.jobs()
    check(len(jobs) == 1, f"lp received {len(jobs)} jobs, expected the one test receipt")
    arguments, data = jobs[0]
    check(arguments == ["-d", CHOSEN, "-o", "raw"], f"lp arguments {arguments}")
    check(data.startswith(b"\x1b@"), f"the job does not start with ESC @: {data[:16]!r}")
    for text in (b"Quillbarrow", b"Bill No: TEST", b"Printer Test"):
        check(text in data, f"the printed bytes lack {text!r}: {data!r}")


def check_refused(result, connector):
    steps = steps_by_name(result)
    for name in ("status", "select", "test-print"):
        check(steps[name]["outcome"] == "error",
              f"{name}: a foreign page could read the connector's answer: {steps[name]}")
    for name in ("select-no-cors", "test-print-no-cors", "settings-form", "sample-form"):
        # Sent without a preflight: the request reached the connector, and its answer stays
        # hidden from the page.
        check(steps[name]["outcome"] == "opaque", f"{name}: {steps[name]}")

    # The connector was up all along, and nothing reached the configuration or lp.
    status, body = connector.status_without_origin()
    check(status == 200 and body["printers"] == PRINTERS,
          f"the connector did not answer a plain GET /status: {status} {body}")
    if connector.config.exists():
        raise Failure(f"a foreign page wrote the configuration: {connector.config.read_text()}")
    jobs = connector.jobs()
    check(jobs == [], f"a foreign page printed: {jobs}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--connector", required=True)
    parser.add_argument("--chromium", required=True)
    parser.add_argument("--allowed-origin", required=True)
    options = parser.parse_args()

    chromium = shutil.which(options.chromium) if options.chromium else None
    if chromium is None:
        print(f"FAIL: chromium not found ({options.chromium!r}); scripts/install-deps "
              "installs it", file=sys.stderr)
        return 1
    if not os.access(options.connector, os.X_OK):
        print(f"FAIL: no connector executable at {options.connector}", file=sys.stderr)
        return 1

    cases = [
        # name, page origin, page counts as a public address, admitted
        ("allowed origin", options.allowed_origin, False, True),
        ("allowed origin, public page", options.allowed_origin, True, True),
        ("foreign origin", FOREIGN_ORIGIN, False, False),
        ("foreign origin, public page", FOREIGN_ORIGIN, True, False),
    ]
    failures = 0
    with tempfile.TemporaryDirectory() as scratch:
        page = PageServer(Path(scratch))
        try:
            for index, (name, origin, public, admitted) in enumerate(cases):
                directory = Path(scratch) / f"case{index}"
                directory.mkdir()
                connector = None
                try:
                    connector = Connector(options.connector, directory)
                    result = run_chromium(chromium, directory, origin, page.port, public,
                                          probe=not admitted)
                    check(result["origin"] == origin,
                          f"the page ran under {result['origin']}, not {origin}")
                    (check_admitted if admitted else check_refused)(result, connector)
                    print(f"PASS: {name} ({origin})")
                except Failure as failure:
                    failures += 1
                    print(f"FAIL: {name} ({origin}): {failure}", file=sys.stderr)
                finally:
                    if connector is not None:
                        connector.stop()
            directory = Path(scratch) / "rebinding"
            directory.mkdir()
            connector = None
            try:
                connector = Connector(options.connector, directory)
                check_rebinding(chromium, directory, connector)
                print("PASS: rebinding name (http://rebind.test:8765)")
            except Failure as failure:
                failures += 1
                print(f"FAIL: rebinding name (http://rebind.test:8765): {failure}",
                      file=sys.stderr)
            finally:
                if connector is not None:
                    connector.stop()
        finally:
            page.close()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
