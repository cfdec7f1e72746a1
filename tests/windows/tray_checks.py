"""The launcher and its notification-area icon under Wine, in a virtual desktop under Xvfb.

Part of the end-to-end check (wine_e2e_test.py), whose prefix, printer queues and paired
configuration it uses. The launcher must open the status page instead of starting a second
connector, show its icon with the connector's state in the desktop's notification area, show its
menu on a right-click and open the status page on a double-click, carry out each menu command
(sent as the WM_COMMAND that picking the item sends, through quillbarrow-test-tool), show a
failed start with its reason from the log, and end when the stop event is set, as the installer
sets it. A screenshot with the menu open is saved as tray-icon.png in the Windows build.
"""

import json
import os
import socket
import subprocess
import time

from wine_checks import api, port_answers, wait_until

DESKTOP = "quillbarrow"
SIZE = (1024, 768)
# Wine's notification area is the bottom row of its desktop; the first icon is rightmost.
ICON_AT = (SIZE[0] - 10, SIZE[1] - 10)
PRODUCT = "Quillbarrow Printer Connector"
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
STATUS_PAGE = "http://127.0.0.1:8765/"


class Desktop:
    """Xvfb on a display it picks itself, and Wine's virtual desktop on it: every Windows
    program of the prefix runs in that desktop, whose taskbar has a notification area."""

    def __init__(self, wine, directory):
        read_end, write_end = os.pipe()
        self.server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{SIZE[0]}x{SIZE[1]}x24",
             "-nolisten", "tcp"], pass_fds=(write_end,), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as numbers:
            self.display = ":" + numbers.readline().strip()
        self.env = dict(wine.env, DISPLAY=self.display)
        self.wine = wine
        for key, name, value in (
                (r"HKCU\Software\Wine\Explorer", "Desktop", DESKTOP),
                (r"HKCU\Software\Wine\Explorer\Desktops", DESKTOP, f"{SIZE[0]}x{SIZE[1]}")):
            self.run("reg", "add", key, "/v", name, "/d", value, "/f")
        self.explorer = subprocess.Popen(
            ["wine", "explorer", f"/desktop={DESKTOP},{SIZE[0]}x{SIZE[1]}"], env=self.env,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.directory = directory

    def run(self, *arguments, timeout=120):
        return subprocess.run(["wine", *arguments], env=self.env, capture_output=True,
                              timeout=timeout)

    def pointer(self, *arguments):
        subprocess.run(["xdotool", *arguments], env=dict(os.environ, DISPLAY=self.display),
                       check=True, timeout=30)

    def screenshot(self, path):
        return subprocess.run(["import", "-display", self.display, "-window", "root", path],
                              capture_output=True, timeout=60).returncode == 0

    def close(self):
        for process in (self.explorer, self.server):
            if process.poll() is None:
                process.kill()
                process.wait()


class Browser:
    """Wine's browser hand-off (winebrowser) pointed at a script that notes each address."""

    def __init__(self, desktop, directory):
        self.record = os.path.join(directory, "opened-addresses")
        script = os.path.join(directory, "browser")
        with open(script, "w", encoding="utf-8") as out:
            out.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{self.record}"\n')
        os.chmod(script, 0o755)
        desktop.run("reg", "add", r"HKCU\Software\Wine\WineBrowser", "/v", "Browsers", "/d",
                    script, "/f")

    def opened(self):
        if not os.path.exists(self.record):
            return []
        with open(self.record, encoding="utf-8") as record:
            return record.read().split()


def log_events(wine, config_path):
    """The lines of connector.log beside the configuration, without their time stamps."""
    log = os.path.join(os.path.dirname(wine.unix_path(config_path)), "connector.log")
    with open(log, "rb") as lines:
        text = lines.read().decode("utf-8", "replace")
    return [line[21:] for line in text.split("\r\n") if line]


def tray_run(checks, args, wine, queues, directory, reference_bytes):
    started = time.monotonic()
    appdata = wine.variable("APPDATA")
    config_path = appdata + "\\Quillbarrow\\Printer Connector\\config.json"
    launcher = os.path.join(args.windows_build, "quillbarrow-launcher.exe")
    tool = os.path.join(args.windows_build, "tests", "windows", "quillbarrow-test-tool.exe")
    desktop = Desktop(wine, directory)
    # Every Windows program from here on runs in the desktop, the connector and the tool too.
    saved_env, wine.env = wine.env, desktop.env
    browser = Browser(desktop, directory)
    tray = None
    console = None
    holder = None

    def icon():
        """(status, what the icon shows): status 3 when there is no launcher window."""
        result = desktop.run(tool, "tray-icon")
        shown = {}
        if result.returncode == 0:
            shown = json.loads(result.stdout)
        return result.returncode, shown

    def tooltip_line():
        status, shown = icon()
        return shown.get("tooltip", "").partition("\n")[2] if status == 0 else None

    def command(name):
        return desktop.run(tool, "tray", name).returncode

    try:
        # A connector started from a console, then the Start-menu entry: the status page opens
        # and no second connector starts.
        console = wine.start_connector(directory, "console")
        console.wait_for_banner()
        events_before = len(log_events(wine, config_path))
        result = desktop.run(launcher, timeout=60)
        checks.equal(result.returncode, 0, "launcher: with a connector running, it ends at once")
        checks.check(wait_until(lambda: browser.opened() == [STATUS_PAGE], 30),
                     "launcher: and opens the status page instead", browser.opened())
        checks.equal(log_events(wine, config_path)[events_before:], [],
                     "launcher: and starts no second connector")
        checks.equal(wine.tool("stop").returncode, 0, "launcher: the console connector stops")
        checks.equal(console.wait_for_exit(), 0, "launcher: with status 0")

        # The launcher proper: the connector and its icon.
        log_path = os.path.join(directory, "launcher.out")
        with open(log_path, "wb") as out:
            tray = subprocess.Popen(["wine", launcher], env=desktop.env, stdout=out,
                                    stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        checks.check(wait_until(port_answers, 60), "launcher: starts the connector")
        checks.equal(api("POST", "/select-printer", {"printer_name": "Front_80mm"})[0], 200,
                     "launcher: the main printer is chosen through the connector")
        paired = ('Running and paired; main printer "Front_80mm": its state can\'t be read')
        checks.check(wait_until(lambda: tooltip_line() == paired, 30),
                     "launcher: the icon's tooltip says it runs, paired, and what it knows of "
                     "the main printer", tooltip_line())
        checks.equal(icon()[1].get("shown"), True,
                     "launcher: the desktop's notification area holds the icon")

        # A right-click shows the menu: the screenshot for the record.
        desktop.pointer("mousemove", str(ICON_AT[0]), str(ICON_AT[1]), "click", "3")
        menu_shown = wait_until(lambda: icon()[1].get("menu_open"), 15)
        checks.check(menu_shown, "launcher: a right-click on the icon opens its menu")
        screenshot = os.path.join(args.windows_build, "tray-icon.png")
        checks.check(desktop.screenshot(screenshot), f"launcher: screenshot {screenshot}")
        desktop.pointer("mousemove", "300", "300", "click", "1")
        checks.check(wait_until(lambda: not icon()[1].get("menu_open", True), 15),
                     "launcher: a click elsewhere closes the menu")

        # A double-click opens the status page.
        desktop.pointer("mousemove", str(ICON_AT[0]), str(ICON_AT[1]), "click", "--repeat", "2",
                        "--delay", "80", "1")
        checks.check(wait_until(lambda: len(browser.opened()) == 2, 30),
                     "launcher: a double-click on the icon opens the status page",
                     browser.opened())

        # Each menu command.
        checks.equal(command("open-status-page"), 0, "launcher: Open status page is sent")
        checks.check(wait_until(lambda: browser.opened() == [STATUS_PAGE] * 3, 30),
                     "launcher: Open status page opens http://127.0.0.1:8765/", browser.opened())

        checks.equal(command("print-test-page"), 0, "launcher: Print test page is sent")
        try:
            page = queues["Front_80mm"].take_job(timeout=60)
        except RuntimeError as failure:
            page = str(failure).encode()
        checks.check(page == reference_bytes["test receipt"],
                     "launcher: Print test page prints the test receipt on the main printer")

        launcher_value = f'"{wine.windows_path(launcher)}"'
        checks.equal(wine.registry_value(RUN_KEY, PRODUCT), None,
                     "launcher: it doesn't start at logon before it is asked to")
        command("start-at-logon")
        checks.check(wait_until(lambda: wine.registry_value(RUN_KEY, PRODUCT) ==
                                launcher_value, 15),
                     "launcher: Start at logon writes the logon value, as the installer does",
                     wine.registry_value(RUN_KEY, PRODUCT))
        command("start-at-logon")
        checks.check(wait_until(lambda: wine.registry_value(RUN_KEY, PRODUCT) is None, 15),
                     "launcher: and a second time removes it")

        checks.equal(command("stop-connector"), 0, "launcher: Stop connector is sent")
        checks.check(wait_until(lambda: not port_answers(), 30),
                     "launcher: Stop connector stops the connector")
        checks.check(wait_until(lambda: tooltip_line() == "Stopped", 15),
                     "launcher: the icon stays and says it is stopped", tooltip_line())
        events = log_events(wine, config_path)
        checks.check(events and events[-1].startswith("stopped on request, after "),
                     "launcher: the log has the clean stop", events[-3:])

        # A start that fails shows why, from the connector's log.
        holder = socket.socket()
        # Past the stopped connector's connections that linger in TIME_WAIT.
        holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        holder.bind(("127.0.0.1", 8765))
        holder.listen()
        command("start-connector")
        refused = ("Cannot listen on 127.0.0.1:8765 because another program already listens "
                   "there, perhaps a connector that is already running")
        checks.check(wait_until(lambda: (tooltip_line() or "").startswith(
                         "Stopped: " + refused[:60]), 30),
                     "launcher: a connector that can't start shows stopped, with the reason",
                     tooltip_line())
        events = log_events(wine, config_path)
        checks.check(events and events[-1].startswith("start-failed " + refused),
                     "launcher: the log has the failed start in words", events[-2:])
        holder.close()
        holder = None

        command("start-connector")
        checks.check(wait_until(port_answers, 60) and
                     wait_until(lambda: tooltip_line() == paired, 30),
                     "launcher: Start connector starts it again", tooltip_line())

        # The Start-menu entry again, with the launcher running: the status page, no copy.
        events_before = len(log_events(wine, config_path))
        result = desktop.run(launcher, timeout=60)
        checks.equal(result.returncode, 0, "launcher: started again, it hands over and ends")
        checks.check(wait_until(lambda: len(browser.opened()) == 4, 30),
                     "launcher: and the running one opens the status page", browser.opened())
        checks.equal(log_events(wine, config_path)[events_before:], [],
                     "launcher: and no second connector starts")

        # The installer's stop: the connector and the launcher end, and the icon goes.
        checks.equal(wine.tool("stop").returncode, 0, "launcher: the stop event is set")
        try:
            status = tray.wait(timeout=30)
        except subprocess.TimeoutExpired:
            status = None
        checks.equal(status, 0, "launcher: the stop event ends the launcher too")
        checks.check(wait_until(lambda: not port_answers(), 30), "launcher: and the connector")
        checks.equal(icon()[0], 3, "launcher: its window and icon are gone")
        print(f"launcher checks took {time.monotonic() - started:.0f} s", flush=True)
    finally:
        if holder is not None:
            holder.close()
        for process in (tray, console.process if console else None):
            if process is not None and process.poll() is None:
                process.kill()
                process.wait()
        desktop.close()
        wine.env = saved_env
