#!/usr/bin/env python3
"""The Windows installer under Wine: install, upgrades that can't replace a file, an upgrade over
a running connector, the wizard's pages, logon, uninstall.

An older installer (0.0.9) is built first from the same script, with a connector that differs
in its bytes. In order:

- A silent install of it puts the programs, the user guide (with working links), the Start-menu
  entries (the connector, its status page, the guide), the logon (Run) value and the
  "Apps & features" entry in place, and starts the connector, whose launcher shows its icon
  (the prefix runs in a virtual desktop under Xvfb, as in tray_checks.py).
- While another program holds a program file open without sharing, the current installer must
  fail (status 2) and leave the installed version whole and running, with working Start-menu
  entries: silently (over what an earlier setup that stopped halfway left behind); through the
  wizard, whose welcome page names the upgrade and whose
  question names the file, answered Cancel; and when a file can't even be unpacked (then the
  connector is never stopped).
- Once the file is free, a silent upgrade replaces the running connector and its launcher.
- Through the wizard again, with a file held open until the question comes: Retry after it is
  closed succeeds, and the finish page opens the status page in the browser.
- A simulated logon (wineboot) starts the connector through the launcher without a console
  window, and the silent uninstall returns once everything but the configuration is gone.

The wizard runs in that desktop too; quillbarrow-window-tool.exe reads its pages and presses its
buttons. The "browser" is a script that notes the address it is asked to open.

Run it in a network namespace of its own (port 8765) with WINEPREFIX naming a prefix that has
been booted there (run-wine-checks does both). Exit status 0 when every check passed.
"""

import argparse
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

from pe_resources import PeResources, ico_images
from tray_checks import Desktop
from wine_checks import Checks, Wine, api, port_answers, wait_until

APP = "Quillbarrow Printer Connector"
VERSION = "0.1.0"
OLD_VERSION = "0.0.9"
STATUS_URL = "http://127.0.0.1:8765/"
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\QuillbarrowPrinterConnector"
SETUP_TITLE = APP + " Setup"
# Subsystems in a program's PE header.
WINDOWS_GUI, WINDOWS_CONSOLE = 2, 3


class Prefix(Wine):
    def __init__(self, **environment):
        super().__init__(**environment)
        self.directory = os.path.realpath(os.environ["WINEPREFIX"])

    def processes(self):
        """This prefix's running Windows programs: {pid: command line}. Other prefixes on the
        same machine (another check, another user) have their own WINEPREFIX."""
        found = {}
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                    command = cmdline.read().replace(b"\0", b" ").decode(errors="replace").strip()
                with open(f"/proc/{pid}/environ", "rb") as environ:
                    variables = environ.read().split(b"\0")
            except OSError:
                continue
            prefixes = [os.path.realpath(v[len(b"WINEPREFIX="):].decode(errors="replace"))
                        for v in variables if v.startswith(b"WINEPREFIX=")]
            if ":\\" in command and prefixes == [self.directory]:
                found[int(pid)] = command
        return found

    def connectors(self):
        """The installed connectors that run in this prefix."""
        return {pid: command for pid, command in self.processes().items()
                if "Programs\\Quillbarrow Printer Connector\\quillbarrow-connector.exe" in command}

    def launchers(self):
        """The installed launchers that run in this prefix."""
        return {pid: command for pid, command in self.processes().items()
                if "Programs\\Quillbarrow Printer Connector\\quillbarrow-launcher.exe" in command}

    def consoles(self):
        """The command lines of this prefix's console hosts."""
        return [command for command in self.processes().values() if "conhost.exe" in command]


class Wizard:
    """Reads setup's windows and presses their buttons through quillbarrow-window-tool.exe."""

    def __init__(self, prefix, tool):
        self.prefix, self.tool = prefix, tool

    def windows(self):
        """[(title, [control texts])] of the visible windows."""
        listing = self.prefix.run(self.tool, "list", timeout=60).stdout.decode(errors="replace")
        windows = []
        for line in listing.splitlines():
            line = line.rstrip("\r")
            if line.startswith("window\t"):
                windows.append((line[len("window\t"):], []))
            elif line.startswith("\t") and windows:
                windows[-1][1].append(line.split("\t", 2)[-1].replace("\\n", "\n"))
        return windows

    def wait_for(self, text, timeout=60):
        """The texts of the first window that shows `text`, joined by line breaks; "" when none
        did in time."""
        def showing():
            for title, texts in self.windows():
                if any(text in part for part in [title, *texts]):
                    return "\n".join([title, *texts])
            return ""
        return wait_until(showing, timeout, interval=0.5)

    def press(self, text, button, timeout=30):
        """Presses `button` in the window that shows `text`; False when there was none."""
        return wait_until(lambda: self.prefix.run(self.tool, "click", text, button,
                                                  timeout=60).returncode == 0,
                          timeout, interval=0.5)


def tree(directory):
    """{relative path: SHA-256} of the files under directory."""
    files = {}
    for folder, _, names in os.walk(directory):
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as content:
                files[os.path.relpath(path, directory)] = hashlib.sha256(content.read()).hexdigest()
    return files


def shortcut_target(path):
    """The local path that a .lnk file points at (its LinkInfo), or None."""
    with open(path, "rb") as link:
        data = link.read()
    flags = struct.unpack_from("<I", data, 0x14)[0]
    position = 0x4C
    if flags & 0x1:  # HasLinkTargetIDList
        position += 2 + struct.unpack_from("<H", data, position)[0]
    if not flags & 0x2:  # HasLinkInfo
        return None
    base = position + struct.unpack_from("<I", data, position + 16)[0]
    return data[base:data.index(b"\0", base)].decode("mbcs" if os.name == "nt" else "latin-1")


def build_older_installer(args, directory):
    """The same installer script over programs whose connector differs in its bytes."""
    files = os.path.join(directory, "old-files")
    shutil.copytree(os.path.join(args.windows_build, "packaging", "installer-files"), files)
    with open(os.path.join(files, "quillbarrow-connector.exe"), "ab") as connector:
        connector.write(b"\0older build\0")  # trailing bytes, which Windows ignores
    output = os.path.join(directory, f"quillbarrow-connector-{OLD_VERSION}-setup.exe")
    subprocess.run(["makensis", "-WX", "-V2", f"-DAPP={APP}", f"-DVERSION={OLD_VERSION}",
                    f"-DFILES={files}",
                    f"-DARTWORK={os.path.join(args.windows_build, 'packaging', 'icons')}",
                    f"-DOUTPUT={output}",
                    os.path.join(args.source, "packaging", "windows", "installer.nsi")],
                   check=True, capture_output=True)
    return output, files


class Installation:
    """What an installation should look like, and the checks that it does."""

    def __init__(self, checks, prefix, test_tool):
        self.checks, self.prefix, self.test_tool = checks, prefix, test_tool
        self.install_dir = prefix.variable("LOCALAPPDATA") + "\\Programs\\" + APP
        self.unix_dir = prefix.unix_path(self.install_dir)
        self.start_menu = prefix.unix_path(prefix.variable("APPDATA") +
                                           "\\Microsoft\\Windows\\Start Menu\\Programs")
        self.shortcut = os.path.join(self.start_menu, APP + ".lnk")
        self.status_shortcut = os.path.join(self.start_menu, APP + " status.url")
        self.guide_shortcut = os.path.join(self.start_menu, APP + " user guide.lnk")

    def holds(self, files, version, what):
        """The installed folder is exactly `files` (a build's installer files) and an
        uninstaller, and the registry names `version`: one complete version, nothing left over
        from setup's own work."""
        expected = tree(files)
        installed = tree(self.unix_dir) if os.path.isdir(self.unix_dir) else {}
        uninstaller = installed.pop("uninstall.exe", None)
        differing = sorted(set(expected.items()) ^ set(installed.items()))
        self.checks.check(not differing and uninstaller,
                          f"{what}: the installed files are version {version}'s, whole",
                          f"differing: {[path for path, _ in differing][:8]}")
        self.checks.equal(self.prefix.registry_value(UNINSTALL_KEY, "DisplayVersion"), version,
                          f"{what}: Apps & features lists version {version}")

    def start_menu_works(self, what):
        targets = [shortcut_target(path) if os.path.isfile(path) else None
                   for path in (self.shortcut, self.guide_shortcut)]
        self.checks.check(all(targets) and all(os.path.isfile(self.prefix.unix_path(t))
                                               for t in targets),
                          f"{what}: the Start-menu entries name files that are there", targets)
        try:
            with open(self.status_shortcut, encoding="latin-1") as status:
                url = [line.strip() for line in status if line.startswith("URL=")]
        except OSError:
            url = []
        self.checks.equal(url, [f"URL={STATUS_URL}"],
                          f"{what}: the Start-menu status entry opens {STATUS_URL}")

    def runs(self, what):
        """One connector runs, and one launcher that shows its icon."""
        self.checks.check(wait_until(port_answers, 30) and len(self.prefix.connectors()) == 1,
                          f"{what}: one connector runs", self.prefix.connectors())
        self.checks.check(wait_until(self.icon_shown, 30) and len(self.prefix.launchers()) == 1,
                          f"{what}: one launcher runs and shows the icon", self.prefix.launchers())

    def icon_shown(self):
        result = self.prefix.run(self.test_tool, "tray-icon")
        return result.returncode == 0 and b'"shown": true' in result.stdout


def hold(args, prefix, path, seconds=300):
    """A program that has `path` open without sharing, as a virus scanner may, until killed."""
    holder = subprocess.Popen(
        ["wine", os.path.join(args.windows_build, "tests", "windows", "quillbarrow-test-tool.exe"),
         "hold", path, str(seconds)],
        env=prefix.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    held = holder.stdout.readline().strip() == b"held"
    holder.stdout.close()
    return holder, held


def release(holder):
    holder.kill()
    holder.wait()
    time.sleep(0.5)  # until the wineserver has closed the handle


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--windows-build", required=True)
    parser.add_argument("--source", required=True)
    args = parser.parse_args()
    args.windows_build = os.path.abspath(args.windows_build)
    args.source = os.path.abspath(args.source)
    new_installer = os.path.join(args.windows_build, f"quillbarrow-connector-{VERSION}-setup.exe")
    new_files = os.path.join(args.windows_build, "packaging", "installer-files")
    if port_answers():
        raise SystemExit("something already answers on port 8765: run this in a network namespace")

    checks = Checks()
    directory = tempfile.mkdtemp(prefix="quillbarrow-installer-")
    prefix = Prefix()
    # A desktop with a notification area, so that the launcher stays with its icon, as at a
    # shop's till: an upgrade must then replace a launcher that runs too.
    desktop = Desktop(prefix, directory)
    prefix.env = desktop.env
    try:
        run_checks(args, checks, prefix, directory, new_installer, new_files)
    finally:
        desktop.close()
    return checks.finish(directory)


def run_checks(args, checks, prefix, directory, new_installer, new_files):
    tools = os.path.join(args.windows_build, "tests", "windows")
    wizard = Wizard(prefix, os.path.join(tools, "quillbarrow-window-tool.exe"))
    old_installer, old_files = build_older_installer(args, directory)
    installation = Installation(checks, prefix, os.path.join(tools, "quillbarrow-test-tool.exe"))
    check_installer_resources(checks, new_installer)
    install_older(checks, prefix, installation, args, old_installer, old_files)
    upgrades_that_fail(checks, prefix, installation, args, wizard, new_installer, old_files,
                       new_files)
    upgrade_over_running(checks, prefix, installation, new_installer, new_files)
    upgrade_through_the_wizard(checks, prefix, installation, args, wizard, directory,
                               new_installer, new_files)
    logon(checks, prefix, installation)
    uninstall(checks, prefix, installation, wizard, directory)


def check_installer_resources(checks, installer):
    resources = PeResources(installer)
    strings = resources.version_strings()
    checks.equal({key: strings.get(key) for key in ("ProductName", "ProductVersion", "FileVersion",
                                                    "CompanyName", "FileDescription")},
                 {"ProductName": APP, "ProductVersion": VERSION, "FileVersion": VERSION,
                  "CompanyName": "Quillbarrow", "FileDescription": APP + " setup"},
                 "setup's version information")
    manifest = resources.manifest() or ""
    checks.check('level="asInvoker"' in manifest and
                 "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}" in manifest,
                 "setup's manifest: the user's own rights, Windows 10 and 11")
    icon = ico_images(os.path.join(os.path.dirname(installer), "packaging", "icons",
                                   "quillbarrow.ico"))
    checks.check(list(resources.icon_groups().values()) == [icon],
                 "setup's icon is the programs' icon")


def install_older(checks, prefix, installation, args, old_installer, old_files):
    """A silent install of the older version, with nothing running."""
    result = prefix.start(old_installer, "/S")
    checks.equal(result.returncode, 0, "silent install succeeds")
    installation.holds(old_files, OLD_VERSION, "install")
    installation.start_menu_works("install")
    links = subprocess.run([sys.executable, os.path.join(args.source, "tests", "extra",
                                                         "doc_links.py"),
                            installation.unix_dir], capture_output=True, text=True)
    checks.check(links.returncode == 0, "the installed pages' links work", links.stderr)
    launcher = f"{installation.install_dir}\\quillbarrow-launcher.exe"
    checks.equal(prefix.registry_value(RUN_KEY, APP), f'"{launcher}"',
                 "the logon value starts the launcher, quoted")
    checks.equal(prefix.registry_value(UNINSTALL_KEY, "UninstallString"),
                 f'"{installation.install_dir}\\uninstall.exe"',
                 "Apps & features names the uninstaller")
    checks.equal([prefix.registry_value(UNINSTALL_KEY, name)
                  for name in ("DisplayIcon", "Publisher")], [f"{launcher},0", "Quillbarrow"],
                 "Apps & features shows the programs' icon and the publisher")
    size = prefix.registry_value(UNINSTALL_KEY, "EstimatedSize")
    installed_kib = sum(os.path.getsize(os.path.join(folder, name))
                        for folder, _, names in os.walk(installation.unix_dir)
                        for name in names) / 1024
    checks.check(size is not None and abs(int(size, 16) - installed_kib) < 64,
                 f"Apps & features gives the size ({size} KiB, {installed_kib:.0f} KiB installed)")
    uninstaller = PeResources(os.path.join(installation.unix_dir, "uninstall.exe"))
    icon = ico_images(os.path.join(args.windows_build, "packaging", "icons", "quillbarrow.ico"))
    checks.check(list(uninstaller.icon_groups().values()) == [icon],
                 "the uninstaller's icon is the programs' icon")
    installation.runs("install")
    checks.equal(api("POST", "/deselect-printer")[0], 200, "the connector saves its configuration")


def run_wizard(prefix, program):
    return subprocess.Popen(["wine", program], env=prefix.env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def ended(process, timeout=60):
    """The program's exit status, or "still running" (then it is ended)."""
    try:
        return process.wait(timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        return "still running"


def interrupted_swap(installation, files):
    """What a setup leaves when the computer goes off halfway through its swap: one old file
    moved aside, the new files still waiting beside the rest."""
    os.makedirs(os.path.join(installation.unix_dir, "setup-old-version"))
    os.rename(os.path.join(installation.unix_dir, "README.txt"),
              os.path.join(installation.unix_dir, "setup-old-version", "README.txt"))
    shutil.copytree(files, os.path.join(installation.unix_dir, "setup-new-version"))


def upgrades_that_fail(checks, prefix, installation, args, wizard, new_installer, old_files,
                       new_files):
    """Every way out of an upgrade that doesn't finish leaves the old version whole and
    running."""
    running = prefix.connectors()
    setup = run_wizard(prefix, new_installer)
    wizard.wait_for(f"from {OLD_VERSION} to {VERSION}")
    wizard.press(f"from {OLD_VERSION} to {VERSION}", "Cancel")
    wizard.press("Are you sure you want to quit", "Yes")
    checks.check(ended(setup) != "still running" and prefix.connectors() == running,
                 "wizard: Cancel on the welcome page leaves the connector running, untouched")
    installation.holds(old_files, OLD_VERSION, "wizard, Cancel at once")

    held_file = installation.install_dir + "\\quillbarrow-preview.exe"
    holder, held = hold(args, prefix, held_file)
    checks.check(held, "a program file is held open without sharing")

    # Over what an earlier setup left halfway, too: its old file must come back.
    interrupted_swap(installation, new_files)
    result = prefix.start(new_installer, "/S")
    checks.equal(result.returncode, 2, "silent: an upgrade that can't replace a file fails")
    installation.holds(old_files, OLD_VERSION, "silent, file held, after an interrupted setup")
    installation.start_menu_works("silent, file held")
    installation.runs("silent, file held")

    setup = run_wizard(prefix, new_installer)
    welcome = wizard.wait_for(f"{APP} {VERSION}")
    checks.check(f"upgrade {APP} from {OLD_VERSION} to {VERSION}" in welcome,
                 "wizard: the welcome page names the product and the upgrade", welcome)
    wizard.press(f"from {OLD_VERSION} to {VERSION}", "Next >")
    question = wizard.wait_for("could not replace")
    checks.check(held_file in question and "another program has that file open" in question and
                 "run setup again once it is closed" in question,
                 "wizard: the question names the whole file, the other program and what to do",
                 question)
    checks.check(wait_until(port_answers, 30), "wizard: the connector runs while the question waits")
    checks.check(wizard.press("could not replace", "Cancel"), "wizard: the question is answered")
    wizard.press("Installation Aborted", "Cancel", timeout=20)
    checks.equal(ended(setup), 2, "wizard: setup ends with status 2")
    installation.holds(old_files, OLD_VERSION, "wizard, Cancel")
    installation.start_menu_works("wizard, Cancel")
    installation.runs("wizard, Cancel")
    release(holder)

    # A file that can't even be unpacked: an earlier setup's leftover, still held.
    staging = installation.install_dir + "\\setup-new-version"
    os.makedirs(prefix.unix_path(staging), exist_ok=True)
    shutil.copy(os.path.join(old_files, "README.txt"), prefix.unix_path(staging + "\\README.txt"))
    holder, held = hold(args, prefix, staging + "\\README.txt")
    running = prefix.connectors()
    result = prefix.start(new_installer, "/S")
    checks.equal(result.returncode, 2, "silent: an upgrade that can't unpack a file fails")
    checks.check(running and prefix.connectors() == running,
                 "and never stopped the connector", prefix.connectors())
    release(holder)
    shutil.rmtree(prefix.unix_path(staging), ignore_errors=True)
    installation.holds(old_files, OLD_VERSION, "silent, unpacking failed")


def upgrade_over_running(checks, prefix, installation, new_installer, new_files):
    running, launchers = prefix.connectors(), prefix.launchers()
    started = time.monotonic()
    result = prefix.start(new_installer, "/S")
    checks.equal(result.returncode, 0, "silent upgrade over the running connector succeeds")
    checks.check(time.monotonic() - started < 25, "the running connector stopped when asked "
                 f"({time.monotonic() - started:.1f} s, no forced end)")
    installation.holds(new_files, VERSION, "upgrade")
    installation.start_menu_works("upgrade")
    installation.runs("upgrade")
    checks.check(not set(running) & set(prefix.connectors()), "the old connector is gone")
    checks.check(not set(launchers) & set(prefix.launchers()),
                 "the old launcher ended for the upgrade")


def upgrade_through_the_wizard(checks, prefix, installation, args, wizard, directory,
                               new_installer, new_files):
    """Retry once the other program has let go, then the finish page opens the status page."""
    opened = os.path.join(directory, "opened-addresses")
    browser = os.path.join(directory, "browser")
    with open(browser, "w", encoding="utf-8") as script:
        script.write(f'#!/bin/sh\necho "$@" >> "{opened}"\n')
    os.chmod(browser, 0o755)
    prefix.run("reg", "add", r"HKCU\Software\Wine\WineBrowser", "/v", "Browsers", "/d", browser,
               "/f")

    held_file = installation.install_dir + "\\README.txt"
    holder, _ = hold(args, prefix, held_file)
    setup = run_wizard(prefix, new_installer)
    welcome = wizard.wait_for(f"{APP} {VERSION}")
    checks.check(f"reinstall {APP} {VERSION}" in welcome,
                 "wizard: the welcome page says it reinstalls the same version", welcome)
    wizard.press("reinstall", "Next >")
    question = wizard.wait_for("could not replace")
    checks.check(held_file in question, "wizard: the question names the held file", question)
    release(holder)
    checks.check(wizard.press("could not replace", "Retry"), "wizard: Retry once it is closed")
    finish = wizard.wait_for("Open the status page")
    checks.check(f"{APP} {VERSION} is running" in finish, "wizard: the finish page", finish)
    wizard.press("Open the status page", "Finish")
    checks.equal(ended(setup), 0, "wizard: setup succeeds after Retry")
    installation.holds(new_files, VERSION, "wizard, Retry")
    installation.runs("wizard, Retry")

    def addresses():
        try:
            with open(opened, encoding="utf-8") as lines:
                return lines.read().split()
        except OSError:
            return []
    checks.equal(wait_until(addresses, 20), [STATUS_URL],
                 "wizard: the finish page opened the status page in the browser")
    os.remove(opened)
    result = prefix.start("cmd", "/c", "start", "",
                          prefix.windows_path(installation.status_shortcut))
    checks.check(wait_until(addresses, 20) == [STATUS_URL],
                 "the Start-menu status entry opens the status page", result.stdout)


def logon(checks, prefix, installation):
    """A simulated logon: a new session runs the Run values."""
    subprocess.run(["wineserver", "-k"], env=prefix.env)
    subprocess.run(["wineserver", "-w"], env=prefix.env)
    checks.check(not port_answers(), "ending the session ended the connector")
    subprocess.run(["wineserver", "-p"], env=prefix.env)
    prefix.start("wineboot")
    checks.check(wait_until(port_answers, 60), "a logon starts the connector")
    checks.equal(subsystem(os.path.join(installation.unix_dir, "quillbarrow-launcher.exe")),
                 WINDOWS_GUI, "the logon value names a program without a console of its own")
    checks.equal(subsystem(os.path.join(installation.unix_dir, "quillbarrow-connector.exe")),
                 WINDOWS_CONSOLE, "the connector itself stays a console program")
    hosts = prefix.consoles()
    checks.check(hosts and all("--headless" in host for host in hosts),
                 "the connector's console has no window", hosts)


def uninstall(checks, prefix, installation, wizard, directory):
    """The uninstaller's page says what stays; the silent uninstall, as a deployment script
    runs it (start /wait), is over when it returns."""
    settings = prefix.variable("APPDATA") + "\\Quillbarrow\\Printer Connector"
    config = prefix.unix_path(settings + "\\config.json")
    uninstaller = run_wizard(prefix, installation.install_dir + "\\uninstall.exe")
    page = wizard.wait_for("will be stopped and removed")
    checks.check(all(part in page for part in (settings, "the pairing", "the printer choices",
                                               "config.json", "the log", "connector.log")),
                 "the uninstaller's page says that the pairing, the printer choices and the log "
                 "stay, and where", page)
    wizard.press("will be stopped and removed", "Cancel")
    ended(uninstaller)
    
    quiet = prefix.registry_value(UNINSTALL_KEY, "QuietUninstallString")
    checks.equal(quiet, f'"{installation.install_dir}\\uninstall.exe" /S '
                 f'_?={installation.install_dir}', "the quiet uninstall is named, in place")
    script = os.path.join(directory, "uninstall.cmd")
    with open(script, "w", encoding="utf-8", newline="\r\n") as out:
        out.write(f'@start "" /wait {quiet}\n')
    result = prefix.start("cmd", "/c", prefix.windows_path(script))
    checks.equal(result.returncode, 0, "silent uninstall succeeds")
    left = sorted(os.listdir(installation.unix_dir)) if os.path.isdir(installation.unix_dir) else []
    checks.check(left in ([], ["uninstall.exe"]), "when it returns, the programs are gone", left)
    checks.check(not port_answers() and not prefix.connectors() and not prefix.launchers(),
                 "when it returns, the connector and its launcher have stopped")
    for shortcut in (installation.shortcut, installation.status_shortcut,
                     installation.guide_shortcut):
        checks.check(not os.path.exists(shortcut),
                     f"when it returns, {os.path.basename(shortcut)} is gone")
    checks.equal(prefix.registry_value(RUN_KEY, APP), None, "when it returns, the logon value is gone")
    checks.equal(prefix.registry_value(UNINSTALL_KEY, "DisplayName"), None,
                 "when it returns, the Apps & features entry is gone")
    checks.check(wait_until(lambda: not os.path.exists(installation.unix_dir), 10),
                 "the uninstaller's own file and the folder follow as it ends")
    checks.check(os.path.isfile(config), "config.json stays")


def subsystem(program):
    with open(program, "rb") as image:
        header = image.read(4096)
    pe = struct.unpack_from("<I", header, 0x3C)[0]
    return struct.unpack_from("<H", header, pe + 0x5C)[0]


if __name__ == "__main__":
    sys.exit(main())
