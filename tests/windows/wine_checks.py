"""What the Wine checks share: a tally of checks, waits, the local API, and a Wine prefix."""

import json
import os
import shutil
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

PORT = 8765


class Checks:
    """Collects results; a failed check is reported and the run goes on where it can."""

    def __init__(self):
        self.failures = []
        self.count = 0

    def check(self, condition, what, detail=""):
        self.count += 1
        if condition:
            print(f"ok - {what}", flush=True)
        else:
            self.failures.append(what)
            print(f"FAIL - {what}" + (f"\n    {detail}" if detail else ""), flush=True)
        return condition

    def equal(self, actual, expected, what):
        return self.check(actual == expected, what, f"expected {expected!r}\n    actual   {actual!r}")

    def finish(self, directory=None):
        """Prints the tally; the directory of the run's files, if any, stays only when something
        failed. Gives the exit status."""
        print(f"{self.count - len(self.failures)} of {self.count} checks passed")
        if self.failures:
            if directory:
                print(f"output kept in {directory}")
            return 1
        if directory:
            shutil.rmtree(directory, ignore_errors=True)
        return 0


def wait_until(condition, timeout, interval=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(interval)


def api(method, path, body=None, timeout=60):
    """One request to the local API: (status, parsed JSON answer)."""
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(f"http://127.0.0.1:{PORT}{path}", data=data, method=method)
    if data is not None:
        request.add_header("Content-Type", "application/json")
    try:
        with urllib.request.urlopen(request, timeout=timeout) as answer:
            return answer.status, json.loads(answer.read())
    except urllib.error.HTTPError as error:
        return error.code, json.loads(error.read())


def port_answers():
    try:
        return api("GET", "/health", timeout=2)[0] == 200
    except OSError:
        return False


class Wine:
    """Runs Windows programs in the prefix that WINEPREFIX names, booted in this network
    namespace (Wine's sockets belong to the namespace its wineserver started in)."""

    def __init__(self, **environment):
        if "WINEPREFIX" not in os.environ:
            raise SystemExit("WINEPREFIX must name a prefix booted in this network namespace")
        self.env = dict(os.environ, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
                        **environment)

    def run(self, *arguments, timeout=180):
        return subprocess.run(["wine", *arguments], env=self.env, capture_output=True,
                              timeout=timeout)

    def start(self, *arguments, timeout=180):
        """Runs a program that may leave others running (an installer starting the connector):
        they would keep the Unix side of an output pipe open, so output goes to a file."""
        with tempfile.TemporaryFile() as output:
            result = subprocess.run(["wine", *arguments], env=self.env, stdout=output,
                                    stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                    timeout=timeout)
            output.seek(0)
            result.stdout = output.read()
            return result

    def registry_value(self, key, name):
        """The value's data as reg.exe shows it, or None when there is no such value."""
        result = self.run("reg", "query", key, "/v", name)
        if result.returncode != 0:
            return None
        for line in result.stdout.decode(errors="replace").splitlines():
            parts = line.strip().split("    ")
            if len(parts) >= 3 and parts[0] == name:
                return parts[-1]
        return None

    def variable(self, name):
        """An environment variable as Windows programs see it (APPDATA comes from the prefix)."""
        return self.run("cmd", "/c", "echo", f"%{name}%").stdout.decode().strip()

    def windows_path(self, unix_path):
        return subprocess.run(["winepath", "-w", unix_path], env=self.env, capture_output=True,
                              text=True, check=True).stdout.strip()

    def unix_path(self, windows_path):
        return subprocess.run(["winepath", "-u", windows_path], env=self.env,
                              capture_output=True, text=True, check=True).stdout.strip()
