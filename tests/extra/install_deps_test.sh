#!/usr/bin/env bash
# scripts/install-deps against fake dpkg-query, id, sudo and apt-get, and the groups that the
# Makefile's targets ask it for:
#
#   install_deps_test.sh SOURCE_DIR
#
# The fake sudo clears the environment as Debian's sudo does (env_reset), so a
# DEBIAN_FRONTEND set in front of it would never reach apt-get. Each case checks which
# commands ran and that apt-get ran without questions. What a target installs is read from
# `make -n TARGET` and installed with every package missing, so a group that gains a package a
# target shouldn't pull in fails here.
set -euo pipefail

source_dir="$1"
script="$source_dir/scripts/install-deps"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fakes="$work/bin"
mkdir -p "$fakes"

cat >"$fakes/dpkg-query" <<'EOF'
#!/bin/bash
# Every package counts as installed unless FAKE_MISSING names it ("*": none is installed).
package="${!#}"
[[ "$FAKE_MISSING" == "*" || " $FAKE_MISSING " == *" $package "* ]] && exit 1
printf 'install ok installed'
EOF
cat >"$fakes/id" <<'EOF'
#!/bin/bash
echo "$FAKE_UID"
EOF
cat >"$fakes/sudo" <<'EOF'
#!/bin/bash
echo "sudo" >>"$(dirname "$0")/calls"
exec env -i PATH="$PATH" "$@"
EOF
cat >"$fakes/apt-get" <<'EOF'
#!/bin/bash
echo "apt-get frontend=${DEBIAN_FRONTEND:-unset} $*" >>"$(dirname "$0")/calls"
EOF
chmod +x "$fakes"/*

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# run_install UID MISSING GROUP...: runs the script, leaves the calls it made in $calls and
# its exit status in $status.
run_install() {
    local uid=$1 missing=$2
    shift 2
    rm -f "$fakes/calls"
    status=0
    PATH="$fakes:$PATH" FAKE_UID="$uid" FAKE_MISSING="$missing" DEBIAN_FRONTEND= \
        bash "$script" "$@" >/dev/null 2>"$work/stderr" || status=$?
    calls=$(cat "$fakes/calls" 2>/dev/null || true)
}

# uid | groups | missing packages | the calls expected, in order ("|" between calls)
cases=(
    "1000|build test|cmake curl|sudo|apt-get frontend=unset update -qq|sudo|apt-get frontend=noninteractive install -y -qq --no-install-recommends cmake curl"
    "0||make|apt-get frontend=unset update -qq|apt-get frontend=noninteractive install -y -qq --no-install-recommends make"
    "1000|all||"
    # A package of another group than the one asked for is left alone.
    "0|build|make wine|apt-get frontend=unset update -qq|apt-get frontend=noninteractive install -y -qq --no-install-recommends make"
)
for case in "${cases[@]}"; do
    IFS='|' read -r uid groups missing expected_calls <<<"$case"
    expected="${expected_calls//|/$'\n'}"
    # shellcheck disable=SC2086 # the groups are words
    run_install "$uid" "$missing" $groups
    if [[ $status != 0 || "$calls" != "$expected" ]]; then
        fail "uid=$uid groups='$groups' missing='$missing' (status $status)"
        echo "  expected: ${expected//$'\n'/ ; }"
        echo "  actual:   ${calls//$'\n'/ ; }"
    fi
done

# An unknown group or option is refused before anything is installed.
for arguments in "buld" "build nonsense" "--everything"; do
    # shellcheck disable=SC2086
    run_install 0 "*" $arguments
    [[ $status == 2 && -z "$calls" ]] ||
        fail "install-deps $arguments: status $status, calls '${calls//$'\n'/ ; }'"
done

# installed_by TARGET: sets $installed to the packages that `make TARGET` installs on a system
# that has none, one a line.
installed_by() {
    local line
    installed=""
    line=$(make -s -n -C "$source_dir" "$1" | grep -m 1 '^scripts/install-deps' || true)
    if [[ -z "$line" ]]; then
        fail "make $1 does not run scripts/install-deps"
        return
    fi
    # shellcheck disable=SC2086 # the groups are words
    run_install 0 "*" ${line#scripts/install-deps}
    [[ $status == 0 ]] || fail "make $1: $line failed: $(cat "$work/stderr")"
    installed=$(sed -n 's/^apt-get .* install -y -qq --no-install-recommends //p' <<<"$calls" |
                tr ' ' '\n')
}

# Running the connector needs no browser, no Wine and no compiler for another system; nor
# do the other targets that only build, install or package it.
for target in run build install package; do
    installed_by "$target"
    grep -qx cmake <<<"$installed" || fail "make $target does not install cmake"
    unwanted=$(grep -E '^(wine|chromium|nsis|clang|llvm|lintian|nginx|wrk)|mingw|-cross$|^(gcc|g\+\+|cpp)-.*-linux-gnu' \
               <<<"$installed" || true)
    [[ -z "$unwanted" ]] || fail "make $target installs ${unwanted//$'\n'/ }"
done

# Targets that need more get it: the suite its browser and scheduler, Windows its compiler
# and Wine, the fuzz targets clang.
for expectation in "test chromium cups-daemon" "sanitize chromium" "windows-test wine g++-mingw-w64-x86-64-posix cups-daemon" \
                   "windows g++-mingw-w64-x86-64-posix nsis" "fuzz clang" "bench wrk"; do
    read -r target needed <<<"$expectation"
    installed_by "$target"
    for package in $needed; do
        grep -qx -- "$package" <<<"$installed" || fail "make $target does not install $package"
    done
done

# `all` is every group, and --list installs nothing.
all=$(bash "$script" --list all | sort)
union=$(for group in build test windows fuzz bench; do bash "$script" --list "$group"; done | sort -u)
[[ "$all" == "$union" ]] || fail "install-deps --list all differs from the groups together"
[[ $(sort <<<"$all" | uniq -d) == "" ]] || fail "install-deps --list all names a package twice"
run_install 0 "*" --list test
[[ $status == 0 && -z "$calls" ]] || fail "install-deps --list ran ${calls//$'\n'/ ; }"

((failures == 0)) && echo "install-deps: all cases passed"
exit $((failures > 0))
