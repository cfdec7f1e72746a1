#!/usr/bin/env python3
"""The Windows connector end to end under Wine, against the Linux build as the reference.

A private cupsd with capture queues stands behind Wine's spooler, the test print-bridge service
plays the cloud, and an HTTPS peer of a test authority takes a pairing (quillbarrow-test-peers,
a Linux program). The Linux connector answers a sequence of requests first; the Windows connector
must then print the same bytes for the same requests. On top, only Windows does: an A4 cloud job
drawn through GDI arrives as one PostScript page from Wine's driver, which ghostscript renders
and whose text and layout must match the preview's SVG, and has its spooler job id in /jobs; a
long A4 invoice arrives as as many PostScript pages as the preview draws for the printer's
page, a page per StartPage/EndPage, each matching its page of the preview;
pairing over https once the test authority is trusted; and a clean stop when the stop event is
set. /printers and /jobs must say what Wine's spooler can't tell (its EnumJobs fails without an
error), a second connector must fail with the port in use named in words, and the log must hold
the start, the clean stop and that failure, with CR LF. Last, the launcher and its icon
(tray_checks.py).

Run it in a network namespace of its own (port 8765) with WINEPREFIX naming a prefix that has
been booted there (run-wine-checks does both). Exit status 0 when every check passed.
"""

import argparse
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time
import xml.etree.ElementTree as ElementTree

from tray_checks import tray_run
from wine_checks import Checks, Wine, api, port_answers, wait_until

BANNER = "Quillbarrow Printer Connector running on http://127.0.0.1:8765"
HEALTH = {"success": True, "service": "Quillbarrow Printer Connector", "version": "0.1.0"}
# Queues of the private scheduler, in the order added (and listed). One name is outside ASCII.
# All are raw but the A4 printer, a PostScript printer whose own default paper is Letter.
QUEUES = ["Front_80mm", "Kitchen_58", "Caisse_\u00c9t\u00e9", "Invoice_A4"]
PRINTER_DESCRIPTIONS = {"Invoice_A4": "letter-printer.ppd"}
QUICK_RECEIPT = {
    "shop_name": "Sharma & Sons", "shop_address": "14 MG Road, Pune",
    "gst_number": "27ABCDE1234F1Z5", "gst_enabled": True, "bill_id": "Q-1001",
    "items": [{"name": "Masala Tea", "qty": 2, "price": 15},
              {"name": "Samosa \u0938\u092e\u094b\u0938\u093e", "qty": 3, "price": 12.5}],
    "cgst": 1.69, "sgst": 1.69, "total": 70.88,
}
THERMAL_JOB_RECEIPT = {
    "paper_width": "80mm", "shop_name": "Corner Shop", "bill_id": "C-77",
    "created_at": "2026-12-20T18:45:10", "payment_method": "Cash",
    "items": [{"name": "Filter Coffee", "qty": 2, "price": 30}], "total": 60,
}
TICKET_ANSWER = {"success": True, "bridge_id": "bridge-wine", "token": "tok-wine-secret"}
# Items of the long A4 invoice: three pages at every resolution.
LONG_INVOICE_ITEMS = 50
# How far a glyph of the printed page may sit from the preview's, in points: ghostscript reports
# whole points, and GDI and the SVG place a box's baseline by slightly different font metrics.
LAYOUT_TOLERANCE_PT = 1.5


class Peers:
    """quillbarrow-test-peers, driven one JSON line at a time."""

    def __init__(self, program):
        self.process = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True, encoding="utf-8")
        started = json.loads(self.process.stdout.readline())
        self.cups_server = started["cups_server"]
        self.bridge_url = started["bridge_url"]
        self.ca_file = started["ca_file"]

    def ask(self, command):
        self.process.stdin.write(json.dumps(command) + "\n")
        self.process.stdin.flush()
        answer = json.loads(self.process.stdout.readline())
        if "error" in answer:
            raise RuntimeError(f"{command}: {answer['error']}")
        return answer

    def requests(self):
        return self.ask({"requests": True})["requests"]

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=60)


class Queue:
    """A capture queue: each job's bytes land in one file, which is taken away once read."""

    def __init__(self, peers, name, description=None):
        self.name = name
        command = {"queue": name}
        if description:
            command["ppd"] = description
        self.output = peers.ask(command)["output"]

    def take_job(self, timeout=60):
        if not wait_until(lambda: os.path.exists(self.output), timeout):
            raise RuntimeError(f"no job arrived at {self.name} within {timeout} s")
        with open(self.output, "rb") as job:
            data = job.read()
        os.remove(self.output)
        return data


class Connector:
    """One run of a connector with its output in files; killed if it outlives the script."""

    def __init__(self, command, env, directory, name):
        self.stdout_path = os.path.join(directory, name + ".out")
        self.stderr_path = os.path.join(directory, name + ".err")
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.process = subprocess.Popen(command, env=env, stdout=out, stderr=err,
                                            stdin=subprocess.DEVNULL)

    def output(self):
        with open(self.stdout_path, "rb") as out:
            return out.read().decode("utf-8", "replace")

    def errors(self):
        with open(self.stderr_path, "rb") as err:
            return err.read().decode("utf-8", "replace")

    def wait_for_banner(self):
        wait_until(lambda: self.output().count("\n") >= 2 or self.process.poll() is not None, 60)
        wait_until(port_answers, 30)
        return self.output()

    def wait_for_exit(self, timeout=30):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


class ConnectorWine(Wine):
    """The prefix with the private scheduler's queues behind its spooler."""

    def __init__(self, windows_build, cups_server):
        super().__init__(CUPS_SERVER=cups_server)
        self.windows_build = windows_build

    def tool(self, *arguments):
        return self.run(os.path.join(self.windows_build, "tests", "windows",
                                     "quillbarrow-test-tool.exe"), *arguments)

    def start_connector(self, directory, name):
        return Connector(["wine", os.path.join(self.windows_build, "quillbarrow-connector.exe")],
                         self.env, directory, name)

    def stop_connector(self):
        return self.tool("stop").returncode


# --- the A4 page against the preview ------------------------------------------------------------

def normalised(text):
    # Wine's PostScript fonts name the hyphen and the space glyphs so that ghostscript reads them
    # back as a soft hyphen and a no-break space.
    return text.replace("\u00ad", "-").replace("\u00a0", " ")


def preview_pages(svg_file, dots_per_inch):
    """Each page of the preview (an invoice of several pages has a group per page): each drawn
    text with its anchor and anchor point in points, from its page's corner."""
    namespace = "{http://www.w3.org/2000/svg}"
    scale = 72.0 / dots_per_inch
    root = ElementTree.parse(svg_file).getroot()
    groups = root.findall(namespace + "g") or [root]
    pages = []
    for group in groups:
        texts = []
        for element in group.iter(namespace + "text"):
            text = normalised("".join(element.itertext()))
            if text.strip():
                texts.append({"text": text, "anchor": element.get("text-anchor", "start"),
                              "x": float(element.get("x")) * scale,
                              "y": float(element.get("y")) * scale})
        pages.append(texts)
    return pages


def printed_lines(postscript, page):
    """A page's glyphs line by line, as ghostscript's txtwrite reads them: [(char, x0, x1, y)]."""
    result = subprocess.run(["gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=txtwrite",
                             "-dTextFormat=1", f"-dFirstPage={page}", f"-dLastPage={page}",
                             "-sOutputFile=-", postscript],
                            capture_output=True, check=True)
    text = result.stdout.decode("utf-8", "replace")
    lines = []
    for line in text.split("<line>")[1:]:
        glyphs = []
        for match in re.finditer(r'<char bbox="([-\d.]+) ([-\d.]+) ([-\d.]+) ([-\d.]+)" c="([^"]*)"',
                                 line):
            character = normalised(re.sub(r"&#x([0-9a-fA-F]+);",
                                          lambda hex_code: chr(int(hex_code.group(1), 16)),
                                          match.group(5)).replace("&amp;", "&")
                                   .replace("&quot;", '"').replace("&lt;", "<")
                                   .replace("&gt;", ">"))
            glyphs.append((character, float(match.group(1)), float(match.group(3)),
                           float(match.group(2))))
        if glyphs:
            lines.append(glyphs)
    return lines


def occurrences(lines, text):
    """Where `text` (spaces aside) is printed: [(line, first glyph, last glyph)]."""
    wanted = text.replace(" ", "")
    found = []
    for line_index, glyphs in enumerate(lines):
        visible = [(i, g[0]) for i, g in enumerate(glyphs) if g[0].strip()]
        string = "".join(c for _, c in visible)
        start = string.find(wanted)
        while start >= 0 and wanted:
            found.append((line_index, visible[start][0], visible[start + len(wanted) - 1][0]))
            start = string.find(wanted, start + 1)
    return found


def anchor_of(glyphs, first, last, anchor):
    if anchor == "start":
        return glyphs[first][1]
    if anchor == "end":
        return glyphs[last][2]
    return (glyphs[first][1] + glyphs[last][2]) / 2


def compare_layout(checks, lines, texts, page):
    """Every preview text is printed once, at the same place up to one shift of the whole page
    (the printer's margins), and nothing else is printed."""
    placed = [occurrences(lines, item["text"]) for item in texts]
    missing = [item["text"] for item, places in zip(texts, placed) if not places]
    checks.check(not missing, f"{page} prints each of the preview's {len(texts)} texts",
                 f"missing: {missing}")
    unique = [(item, places[0]) for item, places in zip(texts, placed) if len(places) == 1]
    if not unique:
        checks.check(False, f"some text of {page} is printed once only")
        return

    def median(values):
        values = sorted(values)
        return values[len(values) // 2]

    shift_x = median([anchor_of(lines[l], f, t, item["anchor"]) - item["x"]
                      for item, (l, f, t) in unique])
    shift_y = median([lines[l][f][3] - item["y"] for item, (l, f, t) in unique])
    used = set()
    worst = 0.0
    misplaced = []
    for item, places in zip(texts, placed):
        if not places:
            continue
        def distance(place):
            line, first, last = place
            dx = anchor_of(lines[line], first, last, item["anchor"]) - item["x"] - shift_x
            dy = lines[line][first][3] - item["y"] - shift_y
            return max(abs(dx), abs(dy))
        best = min((p for p in places if p not in used), key=distance, default=None)
        if best is None:
            misplaced.append(f"{item['text']!r} printed fewer times than drawn")
            continue
        used.add(best)
        worst = max(worst, distance(best))
        if distance(best) > LAYOUT_TOLERANCE_PT:
            misplaced.append(f"{item['text']!r} is {distance(best):.1f} pt away")
    checks.check(not misplaced, f"every text of {page} sits where the preview draws it "
                 f"(worst {worst:.1f} pt, page shifted by {shift_x:.1f}, {shift_y:.1f} pt)",
                 "; ".join(misplaced))
    covered = set()
    for line, first, last in used:
        covered.update((line, index) for index in range(first, last + 1))
    extra = "".join(g[0] for l, glyphs in enumerate(lines) for i, g in enumerate(glyphs)
                    if g[0].strip() and (l, i) not in covered)
    checks.equal(extra, "", f"{page} prints nothing that the preview doesn't")


def long_invoice(receipt, count):
    """The receipt with `count` items, too many for one sheet."""
    items = [{"name": f"Item {i}", "qty": 1 + i % 3, "price": 10 + i} for i in range(1, count + 1)]
    return dict(receipt, bill_id="INV-LONG-7", items=items)


def check_a4_job(checks, postscript_bytes, receipt, name, wine, args, directory):
    """The job of an A4 invoice against the preview drawn for the printer's page: as many
    PostScript pages, each inked, each printing its page of the preview. Returns the pages."""
    postscript = os.path.join(directory, name + ".ps")
    with open(postscript, "wb") as out:
        out.write(postscript_bytes)
    checks.check(postscript_bytes.startswith(b"%!PS-Adobe-3.0"), f"the {name} job is PostScript")
    checks.check(b"*PageSize A4" in postscript_bytes, f"the {name} pages are A4")
    checks.check(b"%%Orientation: Portrait" in postscript_bytes, f"the {name} pages are portrait")

    caps_run = wine.tool("device-caps", "Invoice_A4")
    if not checks.check(caps_run.returncode == 0, "the printer's device context reports its size",
                        caps_run.stderr.decode(errors="replace")):
        return 0
    caps = json.loads(caps_run.stdout)
    dots_per_inch = caps["pixels_per_inch_y"]
    checks.equal(caps["pixels_per_inch_x"], dots_per_inch,
                 f"the printer's resolution is square ({dots_per_inch} dpi, a printable area of "
                 f"{caps['horizontal_resolution']} by {caps['vertical_resolution']})")
    # The preview's page is the printable area that GDI reports.
    width_mm = (caps["horizontal_resolution"] + 0.5) * 25.4 / dots_per_inch
    height_mm = (caps["vertical_resolution"] + 0.5) * 25.4 / dots_per_inch
    receipt_file = os.path.join(directory, name + ".json")
    with open(receipt_file, "w", encoding="utf-8") as out:
        json.dump(receipt, out)
    svg = os.path.join(directory, name + ".svg")
    preview = subprocess.run([os.path.join(args.linux_build, "quillbarrow-preview"), receipt_file,
                              svg, "--dpi", str(dots_per_inch), "--page-width-mm",
                              f"{width_mm:.4f}", "--page-height-mm", f"{height_mm:.4f}"],
                             capture_output=True, text=True)
    if not checks.check(preview.returncode == 0, f"the preview draws the {name}", preview.stderr):
        return 0
    pages = preview_pages(svg, dots_per_inch)

    declared = re.findall(rb"%%Pages: (\d+)", postscript_bytes)
    checks.check(declared and int(declared[-1]) == len(pages),
                 f"the {name} job is {len(pages)} page(s), as the preview draws it",
                 f"%%Pages: {declared}")
    coverage = subprocess.run(["gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=inkcov",
                               "-sOutputFile=-", postscript], capture_output=True, text=True)
    inked = [line for line in coverage.stdout.splitlines() if line.strip().endswith("OK")]
    checks.check(coverage.returncode == 0 and len(inked) == len(pages) and
                 all(float(line.split()[3]) > 0 for line in inked),
                 f"ghostscript renders {len(pages)} inked page(s) of the {name}",
                 coverage.stdout + coverage.stderr)
    for number, texts in enumerate(pages, start=1):
        compare_layout(checks, printed_lines(postscript, number), texts,
                       f"page {number} of {len(pages)} of the {name}")
    return len(pages)


def check_a4_page(checks, postscript_bytes, args, wine, directory):
    # The queue's own default is Letter, so an A4 page shows that the connector asked for A4.
    default_run = wine.tool("default-paper", "Invoice_A4")
    checks.equal(json.loads(default_run.stdout or "null"), {"width_mm": 216, "height_mm": 279},
                 "the A4 printer's own default paper is Letter")
    pages = check_a4_job(checks, postscript_bytes, args.a4_receipt, "invoice", wine, args,
                         directory)
    checks.equal(pages, 1, "the sample invoice is one page")


# --- the runs ---------------------------------------------------------------------------------

def sequence(checks, queues, label):
    """The requests that both builds answer, and the bytes each job printed."""
    printed = {}
    status, answer = api("POST", "/select-printer", {"printer_name": "Front_80mm"})
    checks.equal((status, answer), (200, {"success": True, "printer": "Front_80mm"}),
                 f"{label}: select the main printer")
    status, answer = api("POST", "/test-print")
    checks.equal((status, answer), (200, {"success": True, "printer": "Front_80mm"}),
                 f"{label}: test print")
    printed["test receipt"] = queues["Front_80mm"].take_job()
    status, answer = api("POST", "/quick-select-printer", {"printer_name": "Kitchen_58"})
    checks.equal(status, 200, f"{label}: select the quick printer")
    status, answer = api("POST", "/quick-print", QUICK_RECEIPT)
    checks.equal((status, answer), (200, {"success": True, "printer": "Kitchen_58"}),
                 f"{label}: quick print")
    printed["quick receipt"] = queues["Kitchen_58"].take_job()
    return printed


def selections_beside_readers(checks, selections=100, readers=4):
    """The page polls /status while the shop selects printers: every selection must be saved
    although readers have the configuration file open at the same time."""
    stop = threading.Event()
    failed_reads = []

    def read_status():
        while not stop.is_set():
            status, answer = api("GET", "/status")
            if status != 200:
                failed_reads.append(answer)

    threads = [threading.Thread(target=read_status) for _ in range(readers)]
    for thread in threads:
        thread.start()
    refused = []
    try:
        for index in range(selections):
            printer = "Front_80mm" if index % 2 == 0 else "Kitchen_58"
            status, answer = api("POST", "/select-printer", {"printer_name": printer})
            if status != 200:
                refused.append(answer.get("message"))
    finally:
        stop.set()
        for thread in threads:
            thread.join()
    checks.check(not refused, f"Windows: {selections} selections beside {readers} readers of "
                 "/status are all saved", f"{len(refused)} refused, e.g. {refused[:1]}")
    checks.equal(failed_reads, [], "Windows: and every reader is answered")
    api("POST", "/select-printer", {"printer_name": "Front_80mm"})


def pair_and_print_thermal_job(checks, peers, queues, label):
    status, answer = api("POST", "/connect",
                         {"ticket": "T-" + label, "server_url": peers.bridge_url + "/"})
    checks.check((status, answer.get("success"), answer.get("paired")) == (200, True, True),
                 f"{label}: pairing over http", answer)
    peers.ask({"job": {"id": 77, "claim_token": "claim-" + label,
                       "receipt": THERMAL_JOB_RECEIPT}})
    job = queues["Front_80mm"].take_job()
    return job


def completions(peers, claim):
    return [json.loads(r["body"]) for r in peers.requests()
            if r["path"].endswith("/complete") and claim in r["body"]]


def linux_reference(checks, args, peers, queues, directory):
    home = os.path.join(directory, "linux-home")
    os.makedirs(home)
    env = {"HOME": home, "PATH": "/usr/bin:/bin", "CUPS_SERVER": peers.cups_server, "LC_ALL": "C"}
    connector = Connector([os.path.join(args.linux_build, "quillbarrow-connector")], env,
                          directory, "linux")
    try:
        connector.wait_for_banner()
        checks.check(port_answers(), "Linux: the reference connector answers")
        status = api("GET", "/status")[1]
        printed = sequence(checks, queues, "Linux")
        printed["80 mm cloud job"] = pair_and_print_thermal_job(checks, peers, queues, "Linux")
        connector.process.send_signal(signal.SIGTERM)
        checks.equal(connector.wait_for_exit(), 0, "Linux: SIGTERM ends it with status 0")
        return status, printed
    finally:
        connector.kill()


def windows_run(checks, args, wine, peers, queues, directory, reference_status, reference_bytes):
    appdata = wine.variable("APPDATA")
    config_path = appdata + "\\Quillbarrow\\Printer Connector\\config.json"
    connector = wine.start_connector(directory, "windows")
    try:
        banner = connector.wait_for_banner()
        checks.equal(banner, f"{BANNER}\r\nConfig: {config_path}\r\n",
                     "Windows: banner with the configuration path under APPDATA")
        checks.equal(api("GET", "/health"), (200, HEALTH), "Windows: GET /health")
        status, answer = api("GET", "/status")
        # The spooler lists its printers in its own order (by name), not the scheduler's.
        spooler_order = answer.get("printers", [])
        checks.equal(dict(answer, printers=sorted(spooler_order)),
                     dict(reference_status, printers=sorted(QUEUES), platform="Windows"),
                     "Windows: /status lists the CUPS queues through the spooler")
        checks.equal(sorted(spooler_order), sorted(QUEUES),
                     "Windows: every queue is listed, the one outside ASCII included")

        printed = sequence(checks, queues, "Windows")
        for what, data in printed.items():
            checks.check(data == reference_bytes[what],
                         f"Windows: the {what} is byte for byte the Linux build's "
                         f"({len(data)} bytes)")
        selections_beside_readers(checks)

        https = peers.ask({"tls_peer": json.dumps(dict(TICKET_ANSWER, bridge_id="bridge-tls"))})
        status, answer = api("POST", "/connect", {"ticket": "T-untrusted", "server_url": https["url"]})
        checks.check(status != 200 and answer.get("success") is False,
                     "Windows: pairing with a service of an untrusted authority fails", answer)
        # WinHTTP's codes once came out as "Windows error 12029 (12029)".
        message = answer.get("message", "")
        checks.check(message and not re.search(r"(\d+)\D+\1\b", message),
                     f"Windows: its message names the system's failure once: {message!r}")
        checks.equal(api("GET", "/status")[1].get("paired"), False,
                     "Windows: the failed pairing stores nothing")

        before = len(peers.requests())
        job = pair_and_print_thermal_job(checks, peers, queues, "Windows")
        checks.check(job == reference_bytes["80 mm cloud job"],
                     f"Windows: the 80 mm cloud job is the Linux build's ESC/POS ({len(job)} bytes)")
        checks.check(wait_until(lambda: completions(peers, "claim-Windows"), 30) ==
                     [{"claim_token": "claim-Windows", "success": True}],
                     "Windows: the job is reported printed once")
        heartbeats = [r for r in peers.requests()[before:] if r["path"].endswith("/heartbeat")]
        checks.check(heartbeats and json.loads(heartbeats[0]["body"]) ==
                     {"printer_name": "Front_80mm", "printers": spooler_order} and
                     heartbeats[0]["headers"].get("X-Print-Bridge-Id") == "bridge-wine",
                     "Windows: heartbeats carry the credentials and the printers over WinHTTP")

        config_file = wine.unix_path(config_path)
        with open(config_file, "rb") as stored:
            config_bytes = stored.read()
        checks.check(b"\r\n" in config_bytes and b"\n" not in config_bytes.replace(b"\r\n", b""),
                     "Windows: the configuration file has CR LF line breaks")
        checks.equal(json.loads(config_bytes).get("token"), "tok-wine-secret",
                     "Windows: pairing stored the token")

        checks.equal(api("POST", "/select-printer", {"printer_name": "Invoice_A4"})[0], 200,
                     "Windows: select the A4 printer as the main printer")
        peers.ask({"job": {"id": "a4-1", "claim_token": "claim-a4",
                           "receipt": args.a4_receipt}})
        page = queues["Invoice_A4"].take_job()
        checks.check(wait_until(lambda: completions(peers, "claim-a4"), 30) ==
                     [{"claim_token": "claim-a4", "success": True}],
                     "Windows: the A4 job is reported printed")
        check_a4_page(checks, page, args, wine, directory)

        # A long invoice: a page per StartPage/EndPage, the closing rows on the last.
        receipt = long_invoice(args.a4_receipt, LONG_INVOICE_ITEMS)
        peers.ask({"job": {"id": "a4-2", "claim_token": "claim-a4-long", "receipt": receipt}})
        pages = queues["Invoice_A4"].take_job()
        checks.check(wait_until(lambda: completions(peers, "claim-a4-long"), 30) ==
                     [{"claim_token": "claim-a4-long", "success": True}],
                     "Windows: the long A4 job is reported printed")
        count = check_a4_job(checks, pages, receipt, "long invoice", wine, args, directory)
        checks.check(count > 1, f"Windows: the long invoice is {count} pages")

        record = next((job for job in api("GET", "/jobs")[1].get("jobs", [])
                       if job.get("printer") == "Invoice_A4"), {})
        checks.check(re.fullmatch(r"[0-9]+", record.get("system_job") or "") and
                     record.get("outcome") != "failed",
                     "Windows: /jobs follows the A4 job by the spooler's job id", record)
        printers_and_jobs_through_wines_spooler(checks)

        # A second connector can't listen, and says why in words.
        second = wine.start_connector(directory, "windows-second")
        checks.equal(second.wait_for_exit(60), 1, "Windows: a second connector ends with status 1")
        checks.check(re.fullmatch(r"\S+Z start-failed Cannot listen on 127\.0\.0\.1:8765 because "
                                  r"another program already listens there, perhaps a connector "
                                  r"that is already running \(.+\)\r\n", second.errors()),
                     "Windows: its log line names the port in use in words", second.errors())

        checks.equal(wine.stop_connector(), 0, "Windows: the stop event is set")
        checks.equal(connector.wait_for_exit(), 0, "Windows: the stop event ends it with status 0")
        # Standard error carries the log and nothing else: a line per event, the same lines as
        # connector.log beside the configuration (the second connector's too), never the token.
        errors = connector.errors()
        log_file = os.path.join(os.path.dirname(config_file), "connector.log")
        with open(log_file, "rb") as log:
            log_text = log.read().decode("utf-8", "replace")
        checks.check(errors and all(re.match(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ [a-z-]+( |$)", line)
                                    for line in errors.splitlines()),
                     "Windows: standard error holds only log lines", errors)
        # Standard error is a text stream there, with CR LF line breaks; the file has them too,
        # as the configuration beside it does.
        lines = log_text.split("\r\n")
        checks.check(lines[-1] == "" and all("\n" not in line for line in lines),
                     "Windows: connector.log has CR LF line breaks", log_text[-300:])
        checks.equal([line for line in lines if " start-failed " not in line],
                     errors.split("\r\n"), "Windows: connector.log holds the same lines")
        started = (f"started Quillbarrow Printer Connector 0.1.0 on http://127.0.0.1:8765, "
                   f"configuration {config_path}")
        checks.check(lines[0][21:] == started and
                     lines[-2][21:].startswith("stopped on request, after "),
                     "Windows: the log begins with the start and ends with the clean stop",
                     [lines[0], lines[-2]])
        checks.check(" paired with " in errors and "tok-wine-secret" not in errors,
                     "Windows: the log names the pairing, never the token", errors)
    finally:
        connector.kill()


def printers_and_jobs_through_wines_spooler(checks):
    """Wine's EnumJobsW fails without setting an error. The printers' state can't be read
    there: each is `unknown` with that reason, never `offline` for it; and a print whose
    progress can't be read stays `accepted` with the reason, never `stuck` (it arrived)."""
    unreadable = "EnumJobs failed without an error code"
    status, answer = api("GET", "/printers")
    listed = answer.get("printers", [])
    checks.check(status == 200 and sorted(p.get("name") for p in listed) == sorted(QUEUES) and
                 all((p.get("state"), p.get("message")) == ("unknown", unreadable)
                     for p in listed),
                 "Windows: /printers says each queue's state can't be read, and why", listed)

    def first_test_print():
        jobs = api("GET", "/jobs")[1].get("jobs", [])
        return next((job for job in reversed(jobs) if job.get("source") == "test"), {})

    # The journal decides 30 s after the print.
    wait_until(lambda: first_test_print().get("message"), 45, interval=1)
    record = first_test_print()
    checks.check(record.get("printer") == "Front_80mm" and
                 re.fullmatch(r"[0-9]+", record.get("system_job") or "") and
                 (record.get("outcome"), record.get("message")) ==
                 ("accepted", "Its progress can't be read: " + unreadable),
                 "Windows: /jobs keeps the test print accepted, with why it can't follow it",
                 record)


def windows_https_pairing(checks, wine, peers, directory):
    result = wine.tool("trust", wine.windows_path(peers.ca_file))
    checks.check(result.returncode == 0, "Windows: the test authority is trusted in the prefix",
                 result.stderr.decode(errors="replace"))
    https = peers.ask({"tls_peer": json.dumps(dict(TICKET_ANSWER, bridge_id="bridge-tls",
                                                   server_url=peers.bridge_url))})
    connector = wine.start_connector(directory, "windows-https")
    try:
        connector.wait_for_banner()
        status, answer = api("POST", "/connect", {"ticket": "T-tls", "server_url": https["url"]})
        checks.check((status, answer.get("success")) == (200, True),
                     "Windows: pairing over https with the trusted test authority", answer)
        transcript = peers.ask({"tls_transcript": True})["transcript"]
        checks.check("POST /api/print-bridge/connect-with-ticket HTTP/1.1" in transcript,
                     "Windows: the ticket went over TLS")
        checks.check(wait_until(lambda: any(
            r["headers"].get("X-Print-Bridge-Id") == "bridge-tls" for r in peers.requests()), 30),
            "Windows: the worker polls the service that the answer named")
        checks.equal(wine.stop_connector(), 0, "Windows: the stop event is set again")
        checks.equal(connector.wait_for_exit(), 0, "Windows: and it ends with status 0")
    finally:
        connector.kill()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--windows-build", required=True)
    parser.add_argument("--linux-build", required=True)
    parser.add_argument("--source", required=True)
    args = parser.parse_args()
    for build in ("windows_build", "linux_build", "source"):
        setattr(args, build, os.path.abspath(getattr(args, build)))
    with open(os.path.join(args.source, "docs", "sample-receipt.json"), encoding="utf-8") as sample:
        args.a4_receipt = json.load(sample)
    if port_answers():
        raise SystemExit("something already answers on port 8765: run this in a network namespace")

    checks = Checks()
    directory = tempfile.mkdtemp(prefix="quillbarrow-wine-e2e-")
    peers = Peers(os.path.join(args.linux_build, "tests", "windows", "quillbarrow-test-peers"))
    try:
        queues = {name: Queue(peers, name, PRINTER_DESCRIPTIONS.get(name) and os.path.join(
                      args.source, "tests", "windows", PRINTER_DESCRIPTIONS[name]))
                  for name in QUEUES}
        peers.ask({"ticket": TICKET_ANSWER})
        wine = ConnectorWine(args.windows_build, peers.cups_server)
        reference_status, reference_bytes = linux_reference(checks, args, peers, queues, directory)
        windows_run(checks, args, wine, peers, queues, directory, reference_status,
                    reference_bytes)
        windows_https_pairing(checks, wine, peers, directory)
        tray_run(checks, args, wine, queues, directory, reference_bytes)
    finally:
        peers.close()
    return checks.finish(directory)


if __name__ == "__main__":
    sys.exit(main())
