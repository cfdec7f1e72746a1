#!/usr/bin/env python3
"""The Windows programs' resources, read back from the built files: each carries the programs'
icon (as drawn into quillbarrow.ico), version information from the build, and a manifest that
asks for the user's own rights, declares Windows 10 and 11 and UTF-8 as its code page, under the
ids of src/windows_resources.hpp; the launcher, which shows a notification-area icon, is aware
of each monitor's scaling.

    resources_test.py BUILD_DIR SOURCE_DIR VERSION

Runs on the build machine; nothing here needs Wine. Exit status 0 when every check passed.
"""

import os
import re
import sys
import xml.etree.ElementTree as ElementTree

from pe_resources import PeResources, ico_images
from wine_checks import Checks

PRODUCT = "Quillbarrow Printer Connector"
PROGRAMS = {
    "quillbarrow-connector.exe": PRODUCT,
    "quillbarrow-launcher.exe": PRODUCT + " launcher",
    "quillbarrow-preview.exe": PRODUCT + " receipt preview",
}
WINDOWS_10 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
SETTINGS_2005 = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"
SETTINGS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"
SETTINGS_2019 = "{http://schemas.microsoft.com/SMI/2019/WindowsSettings}"


def resource_ids(source_dir):
    """The icon ids that src/windows_resources.hpp defines: {name: id}."""
    with open(os.path.join(source_dir, "src", "windows_resources.hpp"), encoding="utf-8") as header:
        return {name: int(value) for name, value in
                re.findall(r"^#define (QUILLBARROW_ICON_\w+) (\d+)", header.read(), re.M)}


def manifest_settings(text):
    """What the loader reads from a manifest: (execution level, supported OS ids, settings)."""
    root = ElementTree.fromstring(text)
    level = root.find(f"{ASM_V3}trustInfo/{ASM_V3}security/{ASM_V3}requestedPrivileges/"
                      f"{ASM_V3}requestedExecutionLevel")
    systems = {node.get("Id") for node in root.iter(f"{COMPATIBILITY}supportedOS")}
    settings = {}
    for node in root.iter(f"{ASM_V3}windowsSettings"):
        for setting in node:
            settings[setting.tag] = (setting.text or "").strip()
    return (None if level is None else level.get("level"), systems, settings,
            root.tag == f"{ASM_V1}assembly")


def main():
    if len(sys.argv) != 4:
        raise SystemExit(f"usage: {sys.argv[0]} BUILD_DIR SOURCE_DIR VERSION")
    build_dir, source_dir, version = sys.argv[1:]
    checks = Checks()
    icons = os.path.join(build_dir, "packaging", "icons")
    program_icon = ico_images(os.path.join(icons, "quillbarrow.ico"))
    ids = resource_ids(source_dir)
    numbers = tuple(int(part) for part in version.split(".")) + (0,)

    for program, description in PROGRAMS.items():
        resources = PeResources(os.path.join(build_dir, program))
        groups = resources.icon_groups()
        checks.check(groups and min(groups, key=str) == ids["QUILLBARROW_ICON_APPLICATION"] and
                     groups[ids["QUILLBARROW_ICON_APPLICATION"]] == program_icon,
                     f"{program}: the programs' icon, all {len(program_icon)} sizes, is its icon",
                     f"icon groups {sorted(groups, key=str)}")
        strings = resources.version_strings()
        checks.equal({key: strings.get(key) for key in
                      ("ProductName", "ProductVersion", "FileVersion", "CompanyName",
                       "FileDescription", "OriginalFilename")},
                     {"ProductName": PRODUCT, "ProductVersion": version, "FileVersion": version,
                      "CompanyName": "Quillbarrow", "FileDescription": description,
                      "OriginalFilename": program},
                     f"{program}: version information")
        checks.equal(resources.fixed_version(), (numbers, numbers),
                     f"{program}: numeric file and product version {version}")
        manifest = resources.manifest()
        if not checks.check(manifest is not None, f"{program}: has a manifest"):
            continue
        level, systems, settings, is_assembly = manifest_settings(manifest)
        checks.check(is_assembly and level == "asInvoker",
                     f"{program}: runs with the rights of the user who starts it (asInvoker)")
        checks.check(WINDOWS_10 in systems, f"{program}: declares Windows 10 and 11", systems)
        checks.equal(settings.get(f"{SETTINGS_2019}activeCodePage"), "UTF-8",
                     f"{program}: UTF-8 code page")
        dpi = (settings.get(f"{SETTINGS_2005}dpiAware"), settings.get(f"{SETTINGS_2016}dpiAwareness"))
        if program == "quillbarrow-launcher.exe":
            checks.equal(dpi, ("true/pm", "PerMonitorV2, PerMonitor"),
                         f"{program}: aware of each monitor's scaling")
        else:
            checks.equal(dpi, (None, None), f"{program}: a console program, left to the console")

    return checks.finish()


if __name__ == "__main__":
    sys.exit(main())
