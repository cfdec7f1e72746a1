"""Headless Chromium for the browser tests, driven through the DevTools protocol over a pipe (so
no port is opened), optionally with a managed policy that only this browser sees.

Chromium reads managed policies from JSON files in a directory under /etc. The test's policy is
put there by a bind mount in a mount namespace of the browser's own, so the machine's /etc is
never written and no other browser sees it. Making that namespace needs root (CAP_SYS_ADMIN)
and a / that is a mount point (not a chroot); `policy_refusal()` says why it can't be made.
"""

import fcntl
import json
import os
import select
import shutil
import subprocess
import time
from pathlib import Path


class Failure(Exception):
    pass


class Navigated(Failure):
    """The page went on to another document while it was being asked."""


# DevTools' words for a question that a navigation cut short.
NAVIGATION_ERRORS = ("Inspected target navigated or closed", "Execution context was destroyed",
                     "Cannot find context with specified id")


def check(condition, reason):
    if not condition:
        raise Failure(reason)


# Flags for a browser that reaches nothing but this machine: no background traffic, no proxy,
# and host names resolved only by the caller's rules.
QUIET_FLAGS = ["--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update",
               "--disable-sync", "--no-proxy-server"]


def root_flags():
    """Chromium refuses to start as root with its sandbox; users' browsers never run as root."""
    return ["--no-sandbox"] if os.geteuid() == 0 else []


def managed_policy_directory(chromium):
    """Where this browser reads managed policies (Linux)."""
    name = Path(os.path.realpath(chromium)).name
    if "chrome" in name and "chromium" not in name:
        return Path("/etc/opt/chrome/policies/managed")
    if "edge" in name:
        return Path("/etc/opt/edge/policies/managed")
    return Path("/etc/chromium/policies/managed")


def policy_refusal():
    """Why no private mount namespace can be made here, or None where one can."""
    try:
        probe = subprocess.run(["unshare", "--mount", "--propagation", "private", "true"],
                               capture_output=True, text=True, timeout=30)
    except (OSError, subprocess.TimeoutExpired) as error:
        return f"unshare could not run: {error}"
    if probe.returncode == 0:
        return None
    return ("no private mount namespace for the browser's managed policy (needs root, and a / "
            f"that is a mount point, unlike a chroot): {probe.stderr.strip()}")


def policy_mount(chromium, policy_file, scratch):
    """The command prefix that starts a program with `policy_file` in the browser's managed
    policy directory. The nearest existing directory above it (/etc/chromium for Debian's
    Chromium) is covered by a copy of itself that holds the policy file besides what it held."""
    target = managed_policy_directory(chromium)
    covered = target
    while not covered.is_dir():
        covered = covered.parent
    check(covered != Path("/etc") and Path("/etc") in covered.parents,
          f"{target}: no directory of the browser's own under /etc to cover")
    copy = scratch / "policy-root"
    shutil.rmtree(copy, ignore_errors=True)
    shutil.copytree(covered, copy, symlinks=True)
    inside = copy / target.relative_to(covered)
    inside.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(policy_file, inside / Path(policy_file).name)
    return ["unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
            'mount --bind "$0" "$1" && shift && exec "$@"', str(copy), str(covered)]


class Browser:
    """Chromium's DevTools protocol over --remote-debugging-pipe: JSON messages ended by NUL,
    read by the browser from descriptor 3 and written to descriptor 4. `flags` come after the
    quiet ones; `prefix` (policy_mount's) wraps the start."""

    def __init__(self, chromium, profile, flags=(), prefix=()):
        # The browser's ends are moved above 9 first, so that none of them is 3 or 4 already.
        def high(fd):
            moved = fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 10)
            os.close(fd)
            return moved
        to_browser_read, self.to_browser = map(high, os.pipe())
        self.from_browser, from_browser_write = map(high, os.pipe())
        arguments = [chromium, *root_flags(), *QUIET_FLAGS, f"--user-data-dir={profile}",
                     "--remote-debugging-pipe", *flags, "about:blank"]
        shell = (f'exec "$0" "$@" 3<&{to_browser_read} 4>&{from_browser_write} '
                 f'{to_browser_read}<&- {from_browser_write}>&-')
        self.stderr_path = Path(profile).parent / (Path(profile).name + ".stderr")
        with open(self.stderr_path, "wb") as stderr:
            self.process = subprocess.Popen(
                [*prefix, "bash", "-c", shell, *arguments],
                pass_fds=(to_browser_read, from_browser_write), stdout=subprocess.DEVNULL,
                stderr=stderr, env=dict(os.environ, HOME=str(Path(profile).parent)))
        os.close(to_browser_read)
        os.close(from_browser_write)
        self.pending = b""
        self.next_id = 0
        self.closed = False
        try:
            targets = self.call("Target.getTargets")["targetInfos"]
            page = next(t for t in targets if t["type"] == "page")
            self.session = self.call("Target.attachToTarget",
                                     {"targetId": page["targetId"], "flatten": True})["sessionId"]
        except Failure:
            self.close()
            raise

    def call(self, method, params=None, session=None):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + 60
        while True:
            while b"\0" not in self.pending:
                # A browser that hangs fails the call at the deadline instead of blocking it.
                readable, _, _ = select.select([self.from_browser], [], [],
                                               max(0.0, deadline - time.monotonic()))
                check(readable, f"no DevTools answer to {method}")
                chunk = os.read(self.from_browser, 65536)
                check(chunk, f"the browser closed its DevTools pipe during {method}; stderr: "
                             f"{self.stderr_path.read_text(errors='replace')[-2000:]}")
                self.pending += chunk
            raw, self.pending = self.pending.split(b"\0", 1)
            answer = json.loads(raw)
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    error = answer["error"]
                    kind = (Navigated if any(words in str(error.get("message"))
                                             for words in NAVIGATION_ERRORS) else Failure)
                    raise kind(f"{method} failed: {error}")
                return answer["result"]

    def page(self, method, params=None):
        return self.call(method, params, self.session)

    def evaluate(self, expression):
        answer = self.page("Runtime.evaluate", {"expression": expression, "returnByValue": True})
        if "exceptionDetails" in answer:
            details = str(answer["exceptionDetails"])
            kind = (Navigated if any(words in details for words in NAVIGATION_ERRORS)
                    else Failure)
            raise kind(f"{expression} failed: {answer}")
        return answer["result"].get("value")

    def wait_for(self, expression, reason, seconds=30):
        """Polls `expression` until it is truthy, and returns its value. A page that navigates
        while it is asked (a form's post, a redirect) is asked again."""
        deadline = time.monotonic() + seconds
        while True:
            try:
                value = self.evaluate(expression)
            except Navigated:
                value = None
            if value:
                return value
            check(time.monotonic() < deadline, reason)
            time.sleep(0.1)

    def click(self, selector):
        """A real mouse click in the middle of the element, not a script's click()."""
        box = self.evaluate(f"(() => {{ const e = document.querySelector({json.dumps(selector)});"
                            " if (!e) return null; e.scrollIntoView({block: 'center', inline: 'center'});"
                            " const r = e.getBoundingClientRect();"
                            " return [r.x + r.width / 2, r.y + r.height / 2]; })()")
        check(box, f"the page has no {selector}")
        for event in ("mousePressed", "mouseReleased"):
            self.page("Input.dispatchMouseEvent", {"type": event, "x": box[0], "y": box[1],
                                                   "button": "left", "clickCount": 1})

    def close(self):
        """Closes the browser as a user would, so that it saves its profile (a stored permission
        among it), and kills it only if it doesn't end."""
        if self.closed:
            return
        self.closed = True
        try:
            if self.process.poll() is None:
                self.call("Browser.close")
                self.process.wait(timeout=20)
        except (Failure, OSError, subprocess.TimeoutExpired):
            pass
        finally:
            if self.process.poll() is None:
                self.process.kill()
                self.process.wait()
            os.close(self.to_browser)
            os.close(self.from_browser)
