#!/usr/bin/env bash
# The bash completions (packaging/*.bash-completion, or those installed under a prefix) run with
# bash-completion's helpers as Tab runs them, and offer what the programs take: every command
# and option their --help lists, the rates of --baud, the control lines of k4sim, the ports.
#   check_completions.sh BUILD_DIR [INSTALLED_PREFIX]
# With a prefix, the programs and completions installed there are checked instead.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
prefix=${2:-}
scratch=$(mktemp -d)
sim_pid=
cleanup() {
    if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
    rm -rf "$scratch"
}
trap cleanup EXIT
problems=0
fail() {
    echo "check_completions: $*" >&2
    problems=$((problems + 1))
}
[ -r /usr/share/bash-completion/bash_completion ] || { echo "check_completions: bash-completion is not installed" >&2; exit 1; }

# The programs on PATH as the completions call them, and their completion files.
mkdir "$scratch/bin"
if [ -n "$prefix" ]; then
    for p in k4tool k4ctl k4sim; do
        [ -x "$prefix/bin/$p" ] && ln -s "$prefix/bin/$p" "$scratch/bin/$p"
    done
    completion() { echo "$prefix/share/bash-completion/completions/$1"; }
else
    ln -s "$build/ctl/k4ctl" "$build/sim/k4sim" "$scratch/bin/"
    [ -x "$build/console/k4tool" ] && ln -s "$build/console/k4tool" "$scratch/bin/"
    completion() { echo "$src/packaging/$1.bash-completion"; }
fi
export PATH=$scratch/bin:$PATH
# A private virtual-port folder with one simulator serving COM90 and a link made by hand, COM77.
export XDG_RUNTIME_DIR=$scratch/run
mkdir -p "$XDG_RUNTIME_DIR/k4tool/ports"
chmod 700 "$XDG_RUNTIME_DIR"
# Its standard input is a FIFO this script holds open: it ends at the latest when the script does.
mkfifo "$scratch/sim.in"
k4sim --com 90 <"$scratch/sim.in" >"$scratch/sim.out" 2>&1 &
sim_pid=$!
exec 3>"$scratch/sim.in"
for _ in $(seq 300); do [ -S "$XDG_RUNTIME_DIR/k4tool/ports/COM90.ctl" ] && break; sleep 0.1; done
[ -S "$XDG_RUNTIME_DIR/k4tool/ports/COM90.ctl" ] || fail "k4sim did not serve COM90: $(cat "$scratch/sim.out")"
ln -s "$(readlink "$XDG_RUNTIME_DIR/k4tool/ports/COM90")" "$XDG_RUNTIME_DIR/k4tool/ports/COM77"

# What Tab offers after LINE (its last word is completed), one word a line, sorted.
offers() {  # program, line
    local out
    out=$(bash -c '
        source /usr/share/bash-completion/bash_completion && source "$1" || exit 9
        line=$2
        read -ra COMP_WORDS <<<"$line"
        [[ $line == *" " ]] && COMP_WORDS+=("")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) COMP_LINE=$line COMP_POINT=${#line}
        "_$3" "$3" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}" || exit 9
        printf "%s\n" "${COMPREPLY[@]}"' _ "$(completion "$1")" "$2" "$1" 2>&1) ||
        { fail "Tab after '$2' fails: $out"; return; }
    sort -u <<<"$out" | sed '/^$/d'
}
expect() {  # program, line, the words expected (any order)
    local got want
    got=$(offers "$1" "$2")
    want=$(tr ' ' '\n' <<<"$3" | sed '/^$/d' | sort -u)
    [ "$got" = "$want" ] || fail "Tab after '$2' offers: $(echo $got); expected: $(echo $want)"
}
# The options a --help text lists in its "Options:" part.
help_options() {
    awk '/^Options:/ { on = 1; next } /^[^ ]/ { on = 0 } on' <<<"$1" |
        grep -oE '^ +(-[[:alnum:]],)?--[[:alnum:]][-[:alnum:]]*' | tr ',' '\n' | tr -d ' ' || true
}

# k4ctl: the commands, the options of each, the rates, the ports.
help=$(k4ctl --help)
commands=$(awk '/^Subcommands:/ { on = 1; next } /^[^ ]/ { on = 0 } on' <<<"$help" |
    grep -oE '^  [a-z][-a-z]*' || true)
global=$(help_options "$help")
expect k4ctl "k4ctl " "$commands"
expect k4ctl "k4ctl dow" "download"
expect k4ctl "k4ctl -" "$global"
expect k4ctl "k4ctl --baud " "$(grep -oE -- '--baud TEXT:\{[^}]*\}' <<<"$help" | sed 's/.*{//; s/}//' | tr ',' ' ')"
expect k4ctl "k4ctl --port " "$(k4ctl ports | awk '{print $1}')"
expect k4ctl "k4ctl --ports " "all $(k4ctl ports | awk '{print $1}')"
grep -q COM77 <<<"$(offers k4ctl "k4ctl --port COM")" || fail "k4ctl --port offers no virtual port COM77"
for c in $commands; do
    expect k4ctl "k4ctl --json $c --" "$(help_options "$(k4ctl "$c" --help)" | grep -- '^--') $(grep -- '^--' <<<"$global")"
done
expect k4ctl "k4ctl baud " "$(k4ctl baud --help | grep -oE 'RATE TEXT:\{[^}]*\}' | sed 's/.*{//; s/}//' | tr ',' ' ')"
expect k4ctl "k4ctl --port COM90 download --type " "program user"

# k4sim: its options, the ports it serves, the control lines.
help=$(k4sim --help)
expect k4sim "k4sim -" "$(help_options "$help") -h"
expect k4sim "k4sim --mode " "1C3R 3C3R 2C2R MOFN 1CNR NCNR"
expect k4sim "k4sim " "ctl"
expect k4sim "k4sim ctl " "COM90 --help"
expect k4sim "k4sim ctl COM90 " "$(k4sim ctl --help | awk '/control lines:/ { on = 1; next } on' |
    grep -oE '^  [a-z]+') help"
expect k4sim "k4sim ctl COM90 fault " "noise badsum drop hangup"
expect k4sim "k4sim ctl COM90 verify " "on off complement"

# k4tool: its options and the ports of its list.
if command -v k4tool >/dev/null; then
    expect k4tool "k4tool --" "$(k4tool --help | grep -oE '^ +--[a-z][-a-z]*')"
    ports=$(k4tool --list-ports | awk '{print $1}')
    grep -q COM77 <<<"$ports" || fail "k4tool --list-ports lists no COM77: $ports"
    expect k4tool "k4tool --port " "$ports"
    expect k4tool "k4tool --port=COM7" "$(grep '^COM7' <<<"$ports")"
fi

if [ "$problems" -ne 0 ]; then
    echo "check_completions: $problems problems" >&2
    exit 1
fi
echo "check_completions: k4ctl, k4sim$(command -v k4tool >/dev/null && echo ", k4tool") complete what they take"
