#!/usr/bin/env bash
# Checks what users get from an installation:
#   package_test.sh install BUILD_DIR SOURCE_DIR
#       `cmake --install` into a fresh prefix: programs, documentation whose links work where it
#       is installed, and a systemd user unit whose ExecStart names the installed program under
#       that prefix, that systemd-analyze finds free of errors and hardened, with its generator
#       beside it; the browser policy as an example file, nowhere a browser reads it.
#   package_test.sh deb PACKAGE.deb
#       the Debian package: only files under /usr, shared-library dependencies filled in, the
#       CUPS packages that queues need and the Noto fonts recommended (the CJK ones suggested),
#       lintian without errors, documentation whose links work, the browser policy under the
#       documentation where the user guide says, and the packaged program, unpacked with
#       dpkg-deb, starts with a fresh HOME, prints its banner and answers GET /health.
#   package_test.sh zip WINDOWS_BUILD_DIR
#       the Windows zip, made by cpack: the programs, README.txt and the user guide it names, as
#       HTML pages whose links work, at its top (README.txt says to extract it into the folder
#       where the programs stay), the user guide the Windows one, and the browser policy as a
#       .reg file for HKLM.
set -euo pipefail

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

scratch=$(mktemp -d)
connector_pid=""
cleanup() {
    if [[ -n "$connector_pid" ]]; then
        kill -KILL "$connector_pid" 2>/dev/null || true
        wait "$connector_pid" 2>/dev/null || true
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT

doc_links=$(dirname "${BASH_SOURCE[0]}")/doc_links.py

# check_doc_links DIR: every relative link in DIR's Markdown and HTML files names a file there
# (and a heading, for a #fragment).
check_doc_links() {
    local broken
    broken=$(python3 "$doc_links" "$1" 2>&1) || fail "broken documentation links in $1: $broken"
}

# check_unit LIB_DIR BINDIR: LIB_DIR/systemd/user holds a unit that starts
# BINDIR/quillbarrow-connector (quoted, for paths with spaces) with no arguments, and
# LIB_DIR/systemd/user-generators its generator.
check_unit() {
    local unit=$1/systemd/user/quillbarrow-connector.service bindir=$2
    [[ -f "$unit" ]] || fail "no systemd user unit at $unit"
    local exec_start
    exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
    [[ "$exec_start" == "\"$bindir/quillbarrow-connector\"" ]] ||
        fail "unit's ExecStart is '$exec_start', expected '\"$bindir/quillbarrow-connector\"'"
    grep -qx 'Restart=on-failure' "$unit" || fail "unit lacks Restart=on-failure"
    grep -qx 'RestartSec=[0-9]*' "$unit" || fail "unit lacks RestartSec"
    grep -qx 'WantedBy=default.target' "$unit" || fail "unit is not wanted by default.target"
    [[ -x "$1/systemd/user-generators/quillbarrow-connector-generator" ]] ||
        fail "no executable quillbarrow-connector-generator in $1/systemd/user-generators"
}

# analyze_unit FILE: systemd-analyze reads the unit without a complaint (a misspelt setting, a
# path it can't parse) and rates its exposure 2.0 or lower (9.8 without the sandbox); the
# threshold is given in tenths.
analyze_unit() {
    local unit=$1
    command -v systemd-analyze >/dev/null ||
        fail "systemd-analyze is not installed (scripts/install-deps test installs systemd)"
    local runtime="$scratch/runtime"
    mkdir -p -m 0700 "$runtime"
    local complaints
    complaints=$(XDG_RUNTIME_DIR="$runtime" systemd-analyze --user verify "$unit" 2>&1) ||
        fail "systemd-analyze verify failed: $complaints"
    [[ -z "$complaints" ]] || fail "systemd-analyze verify complains: $complaints"
    XDG_RUNTIME_DIR="$runtime" systemd-analyze --user security --offline=yes --threshold=20 \
        "$unit" >"$scratch/security.log" 2>&1 ||
        fail "unit's exposure is above 2.0: $(tail -n 1 "$scratch/security.log")"
}

# check_generator_without_kernel_log GENERATOR: in a container whose /proc/kmsg can't be
# covered (systemd-nspawn, LXC) ProtectKernelLogs= fails every start with 226/NAMESPACE, so the
# generator turns it off there, and only there. A private mount namespace with an empty /proc
# plays such a container.
check_generator_without_kernel_log() {
    local generator=$1 dropin=quillbarrow-connector.service.d/50-without-kernel-log.conf
    if unshare --mount true 2>/dev/null; then
        unshare --mount sh -c 'mount -t tmpfs none /proc && exec "$0" "$1"' \
            "$generator" "$scratch/gen-container" ||
            fail "the generator failed where /proc has no kmsg"
        grep -qx 'ProtectKernelLogs=no' "$scratch/gen-container/$dropin" 2>/dev/null ||
            fail "where /proc has no kmsg, the generator leaves ProtectKernelLogs on"
    fi
    if unshare --user --map-root-user --mount sh -c 'mount --bind /dev/null /proc/kmsg' \
            2>/dev/null; then
        "$generator" "$scratch/gen-here" || fail "the generator failed"
        [[ ! -e "$scratch/gen-here/$dropin" ]] ||
            fail "the generator turned off ProtectKernelLogs where /proc/kmsg can be hidden"
    fi
}

# check_policy_example FILE: the browser policy that an administrator may copy into place: JSON
# whose two policies admit one and the same https origin.
check_policy_example() {
    [[ -f "$1" ]] || fail "no browser policy example at $1"
    python3 - "$1" <<'EOF' || fail "the browser policy example $1 is wrong"
import json, sys
policy = json.load(open(sys.argv[1]))
origins = policy["LoopbackNetworkAllowedForUrls"]
assert sorted(policy) == ["LocalNetworkAccessAllowedForUrls", "LoopbackNetworkAllowedForUrls"]
assert policy["LocalNetworkAccessAllowedForUrls"] == origins and len(origins) == 1
assert origins[0].startswith("https://"), origins
EOF
}

test_install() {
    local build_dir=$1 source_dir=$2
    local prefix="$scratch/prefix with space"
    cmake --install "$build_dir" --prefix "$prefix" >"$scratch/install.log" 2>&1 ||
        fail "cmake --install failed: $(cat "$scratch/install.log")"

    [[ -x "$prefix/bin/quillbarrow-connector" ]] || fail "bin/quillbarrow-connector not installed"
    if [[ -x "$build_dir/quillbarrow-preview" ]]; then
        [[ -x "$prefix/bin/quillbarrow-preview" ]] || fail "bin/quillbarrow-preview not installed"
    fi

    # The documentation keeps the source tree's layout, README.md beside docs/.
    local docdir="$prefix/share/doc/quillbarrow-connector"
    local doc
    for doc in README.md docs/*.md docs/*.svg docs/*.png docs/*.json; do
        [[ -e "$source_dir/$doc" ]] || continue
        cmp -s "$source_dir/$doc" "$docdir/$doc" ||
            fail "$doc missing or different in share/doc/quillbarrow-connector"
    done
    check_doc_links "$docdir"
    # The very file that the browser test runs Chromium with; installing never activates it.
    check_policy_example "$docdir/examples/quillbarrow-local-network-access.json"
    cmp -s "$build_dir/packaging/quillbarrow-local-network-access.json" \
        "$docdir/examples/quillbarrow-local-network-access.json" ||
        fail "the installed browser policy differs from the one the browser test uses"
    local placed
    placed=$(find "$prefix" -path '*/policies/*' -o -path '*/etc/*' | head -n 3)
    [[ -z "$placed" ]] || fail "the installation puts files where browsers read policies: $placed"

    check_unit "$prefix/lib" "$prefix/bin"
    analyze_unit "$prefix/lib/systemd/user/quillbarrow-connector.service"
    check_generator_without_kernel_log "$prefix/lib/systemd/user-generators/quillbarrow-connector-generator"
    echo "PASS: install layout and unit under $prefix"
}

test_deb() {
    local package=$1
    [[ -f "$package" ]] || fail "no package at $package (the package build should have made it)"
    command -v lintian >/dev/null || fail "lintian is not installed (scripts/install-deps test installs it)"

    local outside
    outside=$(dpkg-deb --contents "$package" | awk '{print $6}' |
              grep -v -e '^\./$' -e '^\./usr/$' -e '^\./usr/' || true)
    [[ -z "$outside" ]] || fail "package holds files outside /usr: $outside"

    local depends
    depends=$(dpkg-deb --field "$package" Depends)
    for needed in libc6 libcurl4 libcups2 libstdc++6 cups-client; do
        [[ ",$depends," == *[\ ,]"$needed"[\ ,\(]* ]] ||
            fail "Depends lacks $needed: '$depends'"
    done

    # The socket and usb backends of receipt printers' queues are in `cups`, not cups-daemon.
    local recommends
    recommends=$(dpkg-deb --field "$package" Recommends)
    [[ ",$recommends," == *[\ ,]cups[\ ,\(]* ]] || fail "Recommends lacks cups: '$recommends'"
    # Raster receipts draw the shop's script with the Noto fonts; without them it prints boxes.
    [[ ",$recommends," == *[\ ,]fonts-noto-core[\ ,\(]* ]] ||
        fail "Recommends lacks fonts-noto-core: '$recommends'"
    local suggests
    suggests=$(dpkg-deb --field "$package" Suggests)
    [[ ",$suggests," == *[\ ,]fonts-noto-cjk[\ ,\(]* ]] ||
        fail "Suggests lacks fonts-noto-cjk: '$suggests'"

    lintian --fail-on error "$package" >"$scratch/lintian.log" 2>&1 ||
        fail "lintian reports errors: $(cat "$scratch/lintian.log")"

    local root="$scratch/root"
    dpkg-deb -x "$package" "$root"
    check_unit "$root/usr/lib" /usr/bin
    [[ -f "$root/usr/share/doc/quillbarrow-connector/copyright" ]] || fail "no copyright file"
    [[ -f "$root/usr/share/doc/quillbarrow-connector/docs/user-guide.md" ]] ||
        fail "no user guide in the package"
    check_doc_links "$root/usr/share/doc/quillbarrow-connector"
    local example=/usr/share/doc/quillbarrow-connector/examples/quillbarrow-local-network-access.json
    check_policy_example "$root$example"
    grep -qF "$example" "$root/usr/share/doc/quillbarrow-connector/docs/user-guide.md" ||
        fail "the user guide does not name the packaged browser policy $example"

    local home="$scratch/home"
    mkdir -p "$home"
    HOME="$home" "$root/usr/bin/quillbarrow-connector" >"$scratch/out" 2>"$scratch/err" &
    connector_pid=$!

    # Wait until the banner's two lines are out, or the program has ended.
    local tries=0
    while [[ $(wc -l <"$scratch/out") -lt 2 ]]; do
        kill -0 "$connector_pid" 2>/dev/null ||
            fail "packaged connector ended before its banner; stderr: $(cat "$scratch/err")"
        ((++tries < 400)) || fail "no banner from the packaged connector; stdout: $(cat "$scratch/out")"
        sleep 0.05
    done
    local expected
    expected=$(printf '%s\n%s' \
        "Quillbarrow Printer Connector running on http://127.0.0.1:8765" \
        "Config: $home/.config/quillbarrow/printer-connector/config.json")
    [[ "$(cat "$scratch/out")" == "$expected" ]] ||
        fail "banner differs; got: $(cat "$scratch/out")"

    local status body
    status=$(curl --silent --noproxy '*' --max-time 20 --output "$scratch/health" \
                  --write-out '%{http_code}' http://127.0.0.1:8765/health) ||
        fail "GET /health: curl failed with status $?"
    body=$(cat "$scratch/health")
    [[ "$status" == 200 ]] || fail "GET /health answered $status: $body"
    [[ "$body" == '{"success": true, "service": "Quillbarrow Printer Connector", "version": "0.1.0"}' ]] ||
        fail "GET /health body: $body"
    # The banner came after the bind, so the answer was this process's; it must still run.
    kill -0 "$connector_pid" 2>/dev/null || fail "packaged connector is not running after GET /health"
    echo "PASS: $(basename "$package") is lintian-clean and its connector answers /health"
}

test_zip() {
    local build_dir=$1
    (cd "$build_dir" && cpack -G ZIP -B "$scratch/cpack" >"$scratch/cpack.log" 2>&1) ||
        fail "cpack failed: $(cat "$scratch/cpack.log")"
    local zip
    zip=$(ls "$scratch"/cpack/*.zip)
    python3 -m zipfile -e "$zip" "$scratch/unpacked"
    local folder=$scratch/unpacked file
    for file in quillbarrow-connector.exe quillbarrow-launcher.exe quillbarrow-preview.exe \
                startup-shortcut.ps1 README.txt quillbarrow-local-network-access.reg \
                docs/user-guide.html docs/api.html docs/sample-receipt.json; do
        [[ -f "$folder/$file" ]] || fail "the zip lacks $file"
    done
    # The policy for an administrator to import: Registry Editor's format, CR LF, both browsers'
    # machine-wide keys, each admitting the one origin.
    local reg="$folder/quillbarrow-local-network-access.reg" key origins
    [[ "$(head -n 1 "$reg")" == $'Windows Registry Editor Version 5.00\r' ]] ||
        fail "the .reg file does not start with Registry Editor's header line and CR LF"
    for key in 'Google\Chrome\LoopbackNetworkAllowedForUrls' 'Google\Chrome\LocalNetworkAccessAllowedForUrls' \
               'Microsoft\Edge\LoopbackNetworkAllowedForUrls' 'Microsoft\Edge\LocalNetworkAccessAllowedForUrls'; do
        grep -qxF "[HKEY_LOCAL_MACHINE\SOFTWARE\Policies\\$key]"$'\r' "$reg" ||
            fail "the .reg file lacks HKLM\SOFTWARE\Policies\\$key"
    done
    origins=$(grep -o '^"1"="https://[^"]*"' "$reg" | sort -u | wc -l)
    [[ $(grep -c '^"1"=' "$reg") == 4 && $origins == 1 ]] ||
        fail "the .reg file does not admit one https origin under each key"
    grep -qF 'quillbarrow-local-network-access.reg' "$folder/README.txt" ||
        fail "README.txt does not name the .reg file"
    # Every page that README.txt names is in the zip.
    local named
    for named in $(grep -o 'docs\\[A-Za-z0-9._-]*[A-Za-z0-9]' "$folder/README.txt" | sort -u); do
        [[ -f "$folder/${named//\\//}" ]] || fail "README.txt names $named, which the zip lacks"
    done
    check_doc_links "$folder"
    # The guide is the Windows one: a table of contents, and no step that needs what Windows
    # lacks.
    local guide=$folder/docs/user-guide.html word
    grep -q '<nav class="contents"' "$guide" || fail "the zip's user guide has no table of contents"
    grep -qF '%APPDATA%' "$guide" || fail "the zip's user guide lacks the Windows paths"
    for word in systemctl journalctl sudo apt-get 'apt install' python3 lpadmin lpstat lpinfo \
                cupsenable cupsaccept loginctl 'ss -ltnp' '~/.config' 'only:'; do
        if grep -qF -- "$word" "$guide"; then
            fail "the zip's user guide, meant for Windows, mentions $word"
        fi
    done
    echo "PASS: $(basename "$zip") holds the programs and the Windows user guide, with working links"
}

case "${1:-}" in
    install) test_install "$2" "$3" ;;
    deb) test_deb "$2" ;;
    zip) test_zip "$2" ;;
    *) fail "usage: $0 install BUILD_DIR SOURCE_DIR | deb PACKAGE.deb | zip WINDOWS_BUILD_DIR" ;;
esac
