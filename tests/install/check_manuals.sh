#!/usr/bin/env bash
# The manual pages (docs/man) against the programs they describe: each page has the sections a
# reader looks for and formats without a groff warning; every option each program's --help
# lists, every k4ctl command and each of its options, every exit status in ctl/exit_codes.h and
# every control line of k4sim is in its page; the folders and files named are the programs' own.
#   check_manuals.sh BUILD_DIR
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
pages=$src/docs/man
k4ctl=$build/ctl/k4ctl
k4sim=$build/sim/k4sim
k4tool=$build/console/k4tool
problems=0
fail() {
    echo "check_manuals: $*" >&2
    problems=$((problems + 1))
}

# A page's source with \- as -, \(aq as ' and the font changes dropped.
plain() { sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e "s/\\\\(aq/'/g" "$1"; }
# The lines of one section (.SH) of a page.
section() {
    plain "$1" | awk -v want="$2" '/^\.SH /{ s = substr($0, 5); gsub(/"/, "", s); on = (s == want); next } on'
}
# The lines of the subsection (.SS) whose title starts with the word given.
subsection() {
    plain "$1" | awk -v want="$2" '/^\.S[HS] /{ s = substr($0, 5); gsub(/"/, "", s); split(s, w, " ");
        on = (substr($0, 1, 3) == ".SS" && w[1] == want); next } on'
}
# Whether the option stands in the text as a word of its own (--port is not --ports).
names() { grep -Eq -- "(^|[^-[:alnum:]])$2([^-[:alnum:]]|\$)" <<<"$1"; }
# The options a --help text lists in its "Options:" part: -q, --quiet, ...
help_options() {
    awk '/^Options:/ { on = 1; next } /^[^ ]/ { on = 0 } on' <<<"$1" |
        grep -oE '^ +(-[[:alnum:]],)?--[[:alnum:]][-[:alnum:]]*' | tr ',' '\n' | tr -d ' ' || true
}

check_page() {  # page, program
    local page=$pages/$2.1 out err s
    [ -f "$page" ] || { fail "$page is missing"; return; }
    for s in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" ENVIRONMENT FILES \
        "SERIAL PORT PERMISSION" EXAMPLES "SEE ALSO"; do
        grep -Eq "^\.SH \"?$s\"?\$" "$page" || fail "$2(1) has no section $s"
    done
    # groff's and man's own warnings, at a common width.
    err=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || true
    [ -z "$err" ] || fail "$2(1) formats with warnings: $err"
    out=$("$build/$1" --version)
    grep -Eq "^\.TH [^ ]+ 1 [^ ]+ \"k4tool ${out##* }\"" "$page" ||
        fail "$2(1) is not of the release the program reports ($out)"
    local files
    files=$(section "$page" FILES)
    names "$files" "$lock_dir/LCK\.\." || fail "$2(1): FILES names no $lock_dir/LCK..*"
    grep -qF -- "$runtime_folder/COM<n>" <<<"$files" ||
        fail "$2(1): FILES names no virtual port $runtime_folder/COM<n>"
    grep -qF -- "$tmp_folder" <<<"$files$(section "$page" ENVIRONMENT)" ||
        fail "$2(1) names not $tmp_folder, the folder without XDG_RUNTIME_DIR"
    grep -qF -- "$runtime_folder/COM<n>.ctl" <<<"$files" ||
        fail "$2(1): FILES names no control socket $runtime_folder/COM<n>.ctl"
    grep -q dialout <<<"$(section "$page" "SERIAL PORT PERMISSION")" ||
        fail "$2(1): the permission section names no dialout group"
}

# The folders as the programs name them.
runtime_folder=$(XDG_RUNTIME_DIR=/RUNTIME "$k4sim" --help | grep -oE '/RUNTIME/[^) ]+' | head -1)
runtime_folder=${runtime_folder/\/RUNTIME/\$XDG_RUNTIME_DIR}
tmp_folder=$(env -u XDG_RUNTIME_DIR "$k4sim" --help | grep -oE '/tmp/[^) ]+' | head -1)
tmp_folder=${tmp_folder/-$(id -u)\//-<uid>/}
lock_dir=/var/lock
if [ -x "$k4tool" ]; then
    lock_dir=$("$k4tool" --help | sed -nE 's/.*K4_LOCK_DIR.*\(default ([^)]+)\).*/\1/p')
fi
[ "$runtime_folder" = '$XDG_RUNTIME_DIR/k4tool/ports' ] && [ -n "$tmp_folder" ] && [ -n "$lock_dir" ] ||
    fail "cannot read the folders off k4sim --help: '$runtime_folder' '$tmp_folder' '$lock_dir'"

# k4ctl: its options, each command with its own options, the exit status table.
check_page ctl/k4ctl k4ctl
help=$("$k4ctl" --help)
options=$(section "$pages/k4ctl.1" OPTIONS)
for o in $(help_options "$help"); do
    names "$options" "$o" || fail "k4ctl(1): OPTIONS lacks $o"
done
commands=$(awk '/^Subcommands:/ { on = 1; next } /^[^ ]/ { on = 0 } on' <<<"$help" |
    grep -oE '^  [a-z][-a-z]*' | tr -d ' ' || true)
[ "$(wc -w <<<"$commands")" -ge 10 ] || fail "k4ctl --help lists few commands: $commands"
for c in $commands; do
    text=$(subsection "$pages/k4ctl.1" "$c")
    [ -n "$text" ] || { fail "k4ctl(1) has no subsection on the command $c"; continue; }
    for o in $(help_options "$("$k4ctl" "$c" --help)"); do
        case $o in -h | --help) continue ;; esac
        names "$text" "$o" || fail "k4ctl(1): the command $c lacks its option $o"
    done
done
codes=$(sed -nE 's/^ *X\(EXIT_[A-Z_]+, *([0-9]+),.*/\1/p' "$src/ctl/exit_codes.h" | sort -n)
table=$(section "$pages/k4ctl.1" "EXIT STATUS" | awk '/^\.TS/ { on = 1; next } /^\.TE/ { on = 0 } on' |
    grep -oE '^[0-9]+	' | tr -d '\t' | sort -n || true)
[ -n "$codes" ] || fail "no exit codes read from ctl/exit_codes.h"
[ "$codes" = "$table" ] || fail "k4ctl(1): the EXIT STATUS table lists $(echo $table), ctl/exit_codes.h $(echo $codes)"

# k4sim: its options and control lines.
check_page sim/k4sim k4sim
options=$(section "$pages/k4sim.1" OPTIONS)
for o in $(help_options "$("$k4sim" --help)"); do
    names "$options" "$o" || fail "k4sim(1): OPTIONS lacks $o"
done
# Each control line, by its word and a second word that is fixed ("user add", "verify complement").
tags=$(section "$pages/k4sim.1" "CONTROL LINES" | awk '/^\.TP/ { getline; sub(/^\.[BIR]+ /, ""); gsub(/"/, ""); print }' |
    tr -s ' ')
lines=$("$k4sim" ctl --help | awk '/control lines:/ { on = 1; next } on' | grep -E '^  [a-z]' |
    awk '{ n = split(substr($0, 3, 24), w, " "); print (n > 1 && w[2] ~ /^[a-z]+$/) ? w[1] " " w[2] : w[1] }')
[ "$(wc -l <<<"$lines")" -ge 20 ] || fail "k4sim ctl --help lists few control lines"
while read -r l; do
    grep -Eq "^$l( |\$)" <<<"$tags" || fail "k4sim(1): CONTROL LINES lacks '$l'"
done <<<"$lines"

# k4tool: its options (only where the window is built).
if [ -x "$k4tool" ]; then
    check_page console/k4tool k4tool
    options=$(section "$pages/k4tool.1" OPTIONS)
    for o in $("$k4tool" --help | grep -oE '^ +--[a-z][-a-z]*' | tr -d ' '); do
        names "$options" "$o" || fail "k4tool(1): OPTIONS lacks $o"
    done
fi

if [ "$problems" -ne 0 ]; then
    echo "check_manuals: $problems problems" >&2
    exit 1
fi
echo "check_manuals: the pages of k4ctl, k4sim$([ -x "$k4tool" ] && echo ", k4tool") agree with the programs"
