#!/usr/bin/env python3
"""The Windows installer under Wine: install, upgrade over a running connector, logon, uninstall.

An older installer is built first from the same script, with a connector that differs in its
bytes. A silent install of it must put the programs, the user guide (with working links), the
Start-menu entries, the logon (Run) value and the "Apps & features" entry in place and start
the connector, whose launcher shows its icon (the prefix runs in a virtual desktop under Xvfb,
as in tray_checks.py). The current installer must
then replace that running connector and its launcher in place, and refuse, with an error
status, while a program file can't be replaced. A simulated logon (wineboot) must start the connector through the
launcher without a console window, and a silent uninstall must remove everything but the
configuration.

Run it in a network namespace of its own (port 8765) with WINEPREFIX naming a prefix that has
been booted there (run-wine-checks does both). Exit status 0 when every check passed.
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

from tray_checks import Desktop
from wine_checks import Checks, Wine, api, port_answers, wait_until

APP = "Quillbarrow Printer Connector"
PROGRAMS = ["quillbarrow-connector.exe", "quillbarrow-launcher.exe", "quillbarrow-preview.exe",
            "README.txt", "quillbarrow-local-network-access.reg", "docs", "uninstall.exe"]
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\QuillbarrowPrinterConnector"
OLD_VERSION = "0.0.9"
# Subsystems in a program's PE header.
WINDOWS_GUI, WINDOWS_CONSOLE = 2, 3


class Prefix(Wine):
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


def subsystem(program):
    with open(program, "rb") as image:
        header = image.read(4096)
    pe = struct.unpack_from("<I", header, 0x3C)[0]
    return struct.unpack_from("<H", header, pe + 0x5C)[0]


def wine_processes():
    """The command lines of the processes that run Windows programs in this prefix (other
    prefixes on the machine may run a connector of their own): {pid: line}."""
    own_prefix = ("WINEPREFIX=" + os.environ["WINEPREFIX"]).encode()
    found = {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                command = cmdline.read().replace(b"\0", b" ").decode(errors="replace").strip()
            if ":\\" not in command:
                continue
            with open(f"/proc/{pid}/environ", "rb") as environ:
                if own_prefix not in environ.read().split(b"\0"):
                    continue
        except OSError:
            continue
        found[int(pid)] = command
    return found


def connector_processes():
    """The installed connectors that run."""
    return {pid: command for pid, command in wine_processes().items()
            if "Programs\\Quillbarrow Printer Connector\\quillbarrow-connector.exe" in command}


def launcher_processes():
    """The installed launchers that run."""
    return {pid: command for pid, command in wine_processes().items()
            if "Programs\\Quillbarrow Printer Connector\\quillbarrow-launcher.exe" in command}


def consoles():
    """The command lines of Wine's console hosts."""
    return [command for command in wine_processes().values() if "conhost.exe" in command]


def build_older_installer(args, directory):
    """The same installer script over programs whose connector differs in its bytes."""
    files = os.path.join(directory, "old-files")
    shutil.copytree(os.path.join(args.windows_build, "packaging", "installer-files"), files)
    with open(os.path.join(files, "quillbarrow-connector.exe"), "ab") as connector:
        connector.write(b"\0older build\0")  # trailing bytes, which Windows ignores
    output = os.path.join(directory, f"quillbarrow-connector-{OLD_VERSION}-setup.exe")
    subprocess.run(["makensis", "-WX", "-V2", f"-DAPP={APP}", f"-DVERSION={OLD_VERSION}",
                    f"-DFILES={files}", f"-DOUTPUT={output}",
                    os.path.join(args.source, "packaging", "windows", "installer.nsi")],
                   check=True, capture_output=True)
    return output


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--windows-build", required=True)
    parser.add_argument("--source", required=True)
    args = parser.parse_args()
    args.windows_build = os.path.abspath(args.windows_build)
    args.source = os.path.abspath(args.source)
    new_installer = os.path.join(args.windows_build, "quillbarrow-connector-0.1.0-setup.exe")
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
        return run_checks(args, checks, prefix, directory, new_installer)
    finally:
        desktop.close()


def icon_shown(args, prefix):
    result = prefix.run(os.path.join(args.windows_build, "tests", "windows",
                                     "quillbarrow-test-tool.exe"), "tray-icon")
    return result.returncode == 0 and b'"shown": true' in result.stdout


def run_checks(args, checks, prefix, directory, new_installer):
    old_installer = build_older_installer(args, directory)
    install_dir = prefix.variable("LOCALAPPDATA") + "\\Programs\\" + APP
    unix_install_dir = prefix.unix_path(install_dir)
    start_menu = prefix.unix_path(prefix.variable("APPDATA") +
                                  "\\Microsoft\\Windows\\Start Menu\\Programs")
    shortcut = os.path.join(start_menu, APP + ".lnk")
    guide_shortcut = os.path.join(start_menu, APP + " user guide.lnk")
    config = prefix.unix_path(prefix.variable("APPDATA") +
                              "\\Quillbarrow\\Printer Connector\\config.json")
    launcher_value = f'"{install_dir}\\quillbarrow-launcher.exe"'

    # A silent install of the older version, with nothing running.
    result = prefix.start(old_installer, "/S")
    checks.equal(result.returncode, 0, "silent install succeeds")
    checks.equal(sorted(os.listdir(unix_install_dir)) if os.path.isdir(unix_install_dir) else [],
                 sorted(PROGRAMS), f"the programs are in {install_dir}")
    checks.check(os.path.isfile(shortcut), "the Start-menu entry is there")
    checks.check(os.path.isfile(guide_shortcut), "the Start menu has the user guide")
    checks.check(os.path.isfile(os.path.join(unix_install_dir, "docs", "user-guide.html")),
                 "the user guide is installed as docs\\user-guide.html")
    links = subprocess.run([sys.executable, os.path.join(args.source, "tests", "extra",
                                                         "doc_links.py"), unix_install_dir],
                           capture_output=True, text=True)
    checks.check(links.returncode == 0, "the installed pages' links work", links.stderr)
    checks.equal(prefix.registry_value(RUN_KEY, APP), launcher_value,
                 "the logon value starts the launcher, quoted")
    checks.equal(prefix.registry_value(UNINSTALL_KEY, "DisplayVersion"), OLD_VERSION,
                 "Apps & features lists the version")
    checks.equal(prefix.registry_value(UNINSTALL_KEY, "UninstallString"),
                 f'"{install_dir}\\uninstall.exe"', "Apps & features names the uninstaller")
    checks.check(wait_until(port_answers, 30), "the install started the connector")
    running = connector_processes()
    checks.equal(len(running), 1, "one connector runs")
    checks.check(wait_until(lambda: icon_shown(args, prefix), 30),
                 "the launcher shows the connector's icon")
    launchers = launcher_processes()
    checks.equal(len(launchers), 1, "one launcher runs")
    checks.equal(api("POST", "/deselect-printer")[0], 200, "the connector saves its configuration")
    checks.check(os.path.isfile(config), "config.json is written under APPDATA")

    # The current version over the running older one.
    started = time.monotonic()
    result = prefix.start(new_installer, "/S")
    checks.equal(result.returncode, 0, "silent upgrade over the running connector succeeds")
    checks.check(time.monotonic() - started < 25, "the running connector stopped when asked "
                 f"({time.monotonic() - started:.1f} s, no forced end)")
    with open(os.path.join(unix_install_dir, "quillbarrow-connector.exe"), "rb") as installed, \
            open(os.path.join(args.windows_build, "packaging", "installer-files",
                              "quillbarrow-connector.exe"), "rb") as built:
        checks.check(installed.read() == built.read(), "the connector was replaced by the new one")
    checks.equal(prefix.registry_value(UNINSTALL_KEY, "DisplayVersion"), "0.1.0",
                 "Apps & features lists the new version")
    checks.check(wait_until(port_answers, 30), "the upgrade started the new connector")
    checks.check(not set(running) & set(connector_processes()), "the old connector is gone")
    checks.check(not set(launchers) & set(launcher_processes()),
                 "the old launcher ended for the upgrade")
    checks.check(wait_until(lambda: icon_shown(args, prefix), 30),
                 "the new launcher shows the icon again")

    # A program file that can't be replaced makes the upgrade fail, not "succeed" half done.
    holder = subprocess.Popen(
        ["wine", os.path.join(args.windows_build, "tests", "windows", "quillbarrow-test-tool.exe"),
         "hold", install_dir + "\\quillbarrow-preview.exe", "60"],
        env=prefix.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    checks.equal(holder.stdout.readline().strip(), b"held", "a program file is held open")
    holder.stdout.close()
    result = prefix.start(new_installer, "/S")
    checks.equal(result.returncode, 2, "an upgrade that can't replace a file fails")
    checks.check(wait_until(port_answers, 30), "and starts the connector again")
    holder.kill()
    holder.wait()

    # A simulated logon: a new session runs the Run values.
    subprocess.run(["wineserver", "-k"], env=prefix.env)
    subprocess.run(["wineserver", "-w"], env=prefix.env)
    checks.check(not port_answers(), "ending the session ended the connector")
    subprocess.run(["wineserver", "-p"], env=prefix.env)
    prefix.start("wineboot")
    checks.check(wait_until(port_answers, 60), "a logon starts the connector")
    checks.equal(subsystem(os.path.join(unix_install_dir, "quillbarrow-launcher.exe")), WINDOWS_GUI,
                 "the logon value names a program without a console of its own")
    checks.equal(subsystem(os.path.join(unix_install_dir, "quillbarrow-connector.exe")),
                 WINDOWS_CONSOLE, "the connector itself stays a console program")
    hosts = consoles()
    checks.check(hosts and all("--headless" in host for host in hosts),
                 "the connector's console has no window", hosts)

    # A silent uninstall as Apps & features runs it: the uninstaller hands over to a copy of
    # itself in the temporary folder and returns, so the removal is waited for.
    quiet = prefix.registry_value(UNINSTALL_KEY, "QuietUninstallString")
    checks.equal(quiet, f'"{install_dir}\\uninstall.exe" /S', "the quiet uninstall is named")
    script = os.path.join(directory, "uninstall.cmd")
    with open(script, "w", encoding="utf-8", newline="\r\n") as out:
        out.write(f"@{quiet}\n")
    result = prefix.start("cmd", "/c", prefix.windows_path(script))
    checks.equal(result.returncode, 0, "silent uninstall starts")
    checks.check(wait_until(lambda: not os.path.exists(unix_install_dir), 60),
                 "the programs and their folder are gone")
    checks.check(wait_until(lambda: not port_answers(), 30), "the uninstall stopped the connector")
    checks.check(not os.path.exists(shortcut), "the Start-menu entry is gone")
    checks.check(not os.path.exists(guide_shortcut), "the user guide's entry is gone")
    checks.equal(prefix.registry_value(RUN_KEY, APP), None, "the logon value is gone")
    checks.equal(prefix.registry_value(UNINSTALL_KEY, "DisplayName"), None,
                 "the Apps & features entry is gone")
    checks.check(os.path.isfile(config), "config.json stays")

    return checks.finish(directory)


if __name__ == "__main__":
    sys.exit(main())
