#!/usr/bin/env bash
# scripts/install-deps against fake dpkg-query, id, sudo and apt-get:
#
#   install_deps_test.sh SOURCE_DIR
#
# The fake sudo clears the environment as Debian's sudo does (env_reset), so a
# DEBIAN_FRONTEND set in front of it would never reach apt-get. Each case checks which
# commands ran and that apt-get ran without questions.
set -euo pipefail

script="$1/scripts/install-deps"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fakes="$work/bin"
mkdir -p "$fakes"

cat >"$fakes/dpkg-query" <<'EOF'
#!/bin/bash
# Every package counts as installed unless FAKE_MISSING names it.
package="${!#}"
[[ " $FAKE_MISSING " == *" $package "* ]] && exit 1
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
# uid | missing packages | the calls expected, in order ("|" between calls)
cases=(
    "1000|cmake curl|sudo|apt-get frontend=unset update -qq|sudo|apt-get frontend=noninteractive install -y -qq --no-install-recommends cmake curl"
    "0|make|apt-get frontend=unset update -qq|apt-get frontend=noninteractive install -y -qq --no-install-recommends make"
    "1000||"
)
for case in "${cases[@]}"; do
    IFS='|' read -r uid missing expected_calls <<<"$case"
    expected="${expected_calls//|/$'\n'}"
    rm -f "$fakes/calls"
    PATH="$fakes:$PATH" FAKE_UID="$uid" FAKE_MISSING="$missing" DEBIAN_FRONTEND= \
        bash "$script" >/dev/null
    actual=$(cat "$fakes/calls" 2>/dev/null || true)
    if [[ "$actual" != "$expected" ]]; then
        echo "FAIL uid=$uid missing='$missing'"
        echo "  expected: ${expected//$'\n'/ ; }"
        echo "  actual:   ${actual//$'\n'/ ; }"
        failures=$((failures + 1))
    fi
done
((failures == 0)) && echo "install-deps: all cases passed"
exit $((failures > 0))
