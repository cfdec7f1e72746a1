#!/usr/bin/env python3
"""The local API as a real browser lets a web page use it: Chromium's Local Network Access
check, and the cross-origin contract behind it.

A page served over HTTPS calls the running connector the way the point-of-sale page does: it
reads /status (with the X-Quillbarrow-Origin header, so a preflight happens), selects a printer
with a JSON POST (preflighted too) and prints a test receipt; it also reads its
`loopback-network` permission before and after. Headless Chromium, driven through the DevTools
protocol, loads the page, and its result is read back from the DOM.

The page's server counts as a public address (--ip-address-space-overrides), as the hosted
point-of-sale page is, so Chromium lets it reach 127.0.0.1 only with the `loopback-network`
permission. The three ways a shop meets that check:

- No grant. Headless Chromium denies what it can't ask, and stores the denial: the page's calls
  fail with the network error the user guide describes, and nothing at all reaches port 8765,
  not even a preflight, so nothing prints.
- The user's Allow (DevTools Browser.setPermission, as the prompt's button grants it): the page
  reads, selects and prints. Taken back, the stored denial is in force again.
- A managed policy: the example file that the packages ship (LoopbackNetworkAllowedForUrls and
  LocalNetworkAccessAllowedForUrls naming the origin), in Chromium's policies/managed/
  directory, bind-mounted for that browser alone. The permission is granted with no prompt,
  over the denial stored in the same profile.

Under the policy the cross-origin cases run. Served under the allowed origin, every call
succeeds and the fake `lp` receives the test receipt. Served under a foreign origin, the browser
keeps the page from the connector altogether; and once the user has allowed that page too, the
connector's own rule holds: it reads nothing, selects nothing and prints nothing, and neither do
requests that skip the preflight (no-cors, text/plain bodies): the configuration file is never
written and `lp` is never run. Under either origin, the form bodies that the status page's forms
send (text mode, sample receipt) change nothing and print nothing: the connector takes those
from its own origin alone. The same cases run once more with the page on a loopback address, to
which Local Network Access doesn't apply.

A page on a rebinding name (a host of the attacker's that resolves to 127.0.0.1, here
rebind.test) shares an origin with the connector's own answers under that name, so whatever the
connector serves there the page can read. Navigating to http://rebind.test:8765/status shows that
content: the connector refuses the unknown Host, and the document holds no printer, selection or
pairing state. The same navigation to 127.0.0.1 shows the status, which proves the check sees it.

Where no private mount namespace can be made (not root, a chroot), the policy can't be put in
place: the cross-origin cases then run under the user's Allow, and the test reports itself
skipped (status 77) with the reason once everything else has passed.

Host names never reach DNS: Chromium maps the origins' hosts to the local HTTPS server and
resolves nothing else.
"""

import argparse
import http.server
import json
import os
import shlex
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request
from pathlib import Path

from devtools import Browser, Failure, check, policy_mount, policy_refusal

API = "http://127.0.0.1:8765"
PORT = 8765
FOREIGN_ORIGIN = "https://evil.example"
PRINTERS = ["Receipt_58", "Kitchen_80"]
CHOSEN = "Receipt_58"
SKIPPED = 77
# What a page's fetch() rejects with when the browser keeps it from the connector.
BLOCKED_ERROR = "TypeError: Failed to fetch"

# The page. Every call's outcome goes into <pre id="result"> as JSON, with the run number from
# the query, so that a result is never taken from the page loaded before.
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

async function permission() {
  try {
    return (await navigator.permissions.query({name: 'loopback-network'})).state;
  } catch (error) {
    return 'unknown: ' + error;
  }
}

(async () => {
  const before = await permission();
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
  document.getElementById('result').textContent = JSON.stringify(
      {run: params.get('run'), origin: location.origin, permission_before: before,
       permission_after: await permission(), steps});
})();
</script></body></html>
"""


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


class PortRecorder:
    """Listens on the connector's port in its place, answers nothing and keeps whatever arrives:
    shows whether the browser sent anything at all, a preflight included."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            self.listener.bind(("127.0.0.1", PORT))
        except OSError as error:
            raise Failure(f"port {PORT} is in use: {error}")
        self.listener.listen()
        self.listener.settimeout(0.1)
        self.received = b""
        self.stopping = False
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while not self.stopping:
            try:
                connection, _ = self.listener.accept()
            except socket.timeout:
                continue
            with connection:
                connection.settimeout(1)
                try:
                    while chunk := connection.recv(65536):
                        self.received += chunk
                except socket.timeout:
                    pass

    def close(self):
        self.stopping = True
        self.thread.join()
        self.listener.close()


class Session:
    """One browser, its page server's hosts mapped, and the page loads made in it."""

    def __init__(self, chromium, directory, allowed_origin, page_port, public, prefix=()):
        rules = []
        for origin in (allowed_origin, FOREIGN_ORIGIN):
            parts = urllib.parse.urlsplit(origin)
            rules.append(f"MAP {parts.hostname}:{parts.port or 443} 127.0.0.1:{page_port}")
        rules += ["MAP rebind.test 127.0.0.1", "MAP * ~NOTFOUND", "EXCLUDE 127.0.0.1"]
        flags = ["--ignore-certificate-errors", "--host-resolver-rules=" + ",".join(rules)]
        if public:
            flags.append(f"--ip-address-space-overrides=127.0.0.1:{page_port}=public")
        self.browser = Browser(chromium, directory, flags, prefix)
        self.runs = 0

    def set_permission(self, origin, setting):
        """What the prompt's Allow (or Block) does for the page's origin."""
        self.browser.call("Browser.setPermission", {"permission": {"name": "loopback-network"},
                                                    "setting": setting, "origin": origin})

    def load_page(self, origin, probe=False):
        self.runs += 1
        query = urllib.parse.urlencode({"api": API, "printer": CHOSEN, "run": self.runs,
                                        "probe": "1" if probe else "0"})
        self.browser.page("Page.navigate", {"url": f"{origin}/?{query}"})
        text = self.browser.wait_for(
            "(() => { const r = document.getElementById('result');"
            " if (!r || r.textContent === 'pending') return null;"
            f" const result = JSON.parse(r.textContent); return result.run === '{self.runs}'"
            " ? r.textContent : null; })()",
            f"the page under {origin} left no result")
        result = json.loads(text)
        check(result["origin"] == origin, f"the page ran under {result['origin']}, not {origin}")
        return result

    def document_text(self, url):
        """The text of the document that the browser shows for `url`."""
        self.browser.page("Page.navigate", {"url": url})
        return self.browser.wait_for(
            f"location.href === {json.dumps(url)} && document.readyState === 'complete'"
            " && document.body && document.body.innerText",
            f"{url} did not load")

    def close(self):
        self.browser.close()


def check_rebinding(session, connector):
    for path in ("/status", "/quick-status"):
        shown = session.document_text("http://rebind.test:8765" + path)
        check("Misdirected request: unknown Host" in shown,
              f"{path} under a rebinding name was not refused: {shown[-500:]!r}")
        for leaked in ['"printers"', '"paired"', *PRINTERS]:
            check(leaked not in shown, f"{path} under a rebinding name shows {leaked}: {shown!r}")
    # The control: the same navigation under the connector's own address shows the status.
    shown = session.document_text(API + "/status")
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


def check_permission(result, before, after):
    check((result["permission_before"], result["permission_after"]) == (before, after),
          f"loopback-network permission {result['permission_before']} before the calls and "
          f"{result['permission_after']} after, expected {before} and {after}")


def check_blocked(result, connector, guide_section):
    """The browser kept every call from the connector: the page sees the network error that the
    guide tells of, and nothing was written or printed."""
    for step in result["steps"]:
        check(step["outcome"] == "error" and step["error"] == BLOCKED_ERROR,
              f"{step['name']}: expected the browser's {BLOCKED_ERROR!r}, got {step}")
    check(BLOCKED_ERROR in guide_section,
          f"the user guide's section on an unreachable connector does not name {BLOCKED_ERROR!r}")
    if connector is not None:
        status, body = connector.status_without_origin()
        check(status == 200 and body["printers"] == PRINTERS,
              f"the connector did not answer a plain GET /status: {status} {body}")
        check(not connector.config.exists(), "a blocked page wrote the configuration")
        check(connector.jobs() == [], f"a blocked page printed: {connector.jobs()}")


def guide_section(guide):
    """The user guide's section on a page that can't reach the connector."""
    text = Path(guide).read_text()
    start = text.find("### The page cannot reach the connector")
    check(start >= 0, f"{guide} has no section 'The page cannot reach the connector'")
    end = text.find("\n### ", start + 1)
    return text[start:end if end > 0 else None]


class Run:
    """Counts the cases, each with a fresh connector (or the recorder) on port 8765."""

    def __init__(self, options, scratch):
        self.options = options
        self.scratch = scratch
        self.failures = 0
        self.count = 0

    def case(self, name, body, with_connector=True):
        self.count += 1
        directory = self.scratch / f"case{self.count}"
        directory.mkdir()
        connector = None
        try:
            if with_connector:
                connector = Connector(self.options.connector, directory)
            body(connector)
            print(f"PASS: {name}")
        except Failure as failure:
            self.failures += 1
            print(f"FAIL: {name}: {failure}", file=sys.stderr)
        finally:
            if connector is not None:
                connector.stop()


def without_grant_and_with_the_users_allow(run, chromium, profile, page_port, guide):
    allowed = run.options.allowed_origin
    session = Session(chromium, profile, allowed, page_port, public=True)
    try:
        def nothing_reaches_the_port(_):
            recorder = PortRecorder()
            try:
                result = session.load_page(allowed)
                time.sleep(0.5)  # for anything still on its way
            finally:
                recorder.close()
            check_permission(result, "prompt", "denied")
            check_blocked(result, None, guide)
            check(recorder.received == b"",
                  f"the browser sent the connector's port {recorder.received[:300]!r}")
        run.case("no grant: the browser denies, and nothing reaches port 8765",
                 nothing_reaches_the_port, with_connector=False)

        def nothing_prints(connector):
            result = session.load_page(allowed)
            check_permission(result, "denied", "denied")
            check_blocked(result, connector, guide)
        run.case("no grant, stored: the connector prints nothing", nothing_prints)

        def the_users_allow(connector):
            session.set_permission(allowed, "granted")
            result = session.load_page(allowed)
            check_permission(result, "granted", "granted")
            check_admitted(result, connector)
        run.case("the user's Allow: the page reads, selects and prints", the_users_allow)

        def taken_back(_):
            session.browser.call("Browser.resetPermissions")
            result = session.load_page(allowed)
            check_permission(result, "denied", "denied")
        run.case("the Allow taken back: the stored denial holds again", taken_back,
                 with_connector=False)
    finally:
        session.close()


def cross_origin_cases(run, chromium, profile, page_port, public, prefix, guide):
    """The allowed and the foreign origin, under the policy (`prefix`) or, without one, under
    the user's Allow for the allowed origin."""
    allowed = run.options.allowed_origin
    where = "public page" if public else "loopback page"
    session = Session(chromium, profile, allowed, page_port, public, prefix)
    try:
        def admitted(connector):
            if public and not prefix:
                session.set_permission(allowed, "granted")
            result = session.load_page(allowed)
            if public:
                # Under the policy, granted before any call: no prompt, and the denial that this
                # profile stored earlier doesn't count.
                check_permission(result, "granted", "granted")
            check_admitted(result, connector)
        run.case(f"allowed origin, {where} ({allowed})", admitted)

        if public:
            def blocked_by_the_browser(connector):
                result = session.load_page(FOREIGN_ORIGIN, probe=True)
                check_permission(result, "prompt", "denied")
                check_blocked(result, connector, guide)
            run.case(f"foreign origin, {where}, no grant ({FOREIGN_ORIGIN})",
                     blocked_by_the_browser)

        def refused(connector):
            if public:
                session.set_permission(FOREIGN_ORIGIN, "granted")
            result = session.load_page(FOREIGN_ORIGIN, probe=True)
            check_refused(result, connector)
        run.case(f"foreign origin, {where}{', allowed by the user' if public else ''} "
                 f"({FOREIGN_ORIGIN})", refused)

        if public:
            run.case("rebinding name (http://rebind.test:8765)",
                     lambda connector: check_rebinding(session, connector))
    finally:
        session.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--connector", required=True)
    parser.add_argument("--chromium", required=True)
    parser.add_argument("--allowed-origin", required=True)
    parser.add_argument("--guide", required=True, help="docs/user-guide.md")
    parser.add_argument("--policy", required=True,
                        help="the browser policy file that the packages ship")
    options = parser.parse_args()

    chromium = shutil.which(options.chromium) if options.chromium else None
    if chromium is None:
        print(f"FAIL: chromium not found ({options.chromium!r}); scripts/install-deps test "
              "installs it", file=sys.stderr)
        return 1
    guide = guide_section(options.guide)

    policy = json.loads(Path(options.policy).read_text())
    expected = {"LoopbackNetworkAllowedForUrls": [options.allowed_origin],
                "LocalNetworkAccessAllowedForUrls": [options.allowed_origin]}
    if policy != expected:
        print(f"FAIL: {options.policy} holds {policy}, expected {expected}", file=sys.stderr)
        return 1
    refusal = policy_refusal()
    with tempfile.TemporaryDirectory() as scratch_name:
        scratch = Path(scratch_name)
        run = Run(options, scratch)
        page = PageServer(scratch)
        try:
            prefix = () if refusal else policy_mount(chromium, options.policy, scratch)
            # One profile for the first two browsers: the denial stored by the first is in it
            # when the policy's browser starts.
            profile = scratch / "profile"
            without_grant_and_with_the_users_allow(run, chromium, profile, page.port, guide)
            cross_origin_cases(run, chromium, profile, page.port, True, prefix, guide)
            cross_origin_cases(run, chromium, scratch / "loopback-profile", page.port, False,
                               prefix, guide)
        except Failure as failure:
            run.failures += 1
            print(f"FAIL: {failure}", file=sys.stderr)
        finally:
            page.close()
    if run.failures:
        return 1
    if refusal:
        print(f"SKIP: the managed policy's cases ({refusal}); the cross-origin cases ran under "
              "the user's Allow instead")
        return SKIPPED
    return 0


if __name__ == "__main__":
    sys.exit(main())
