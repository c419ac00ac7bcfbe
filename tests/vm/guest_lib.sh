# Helpers of the scripts that run inside the test machine (sourced, POSIX sh).
# shellcheck shell=sh
. ./env.sh
failures=0

say() { echo "$*"; }
pass() { echo "ok   $*"; }
flunk() {
    echo "FAIL $*"
    failures=$((failures + 1))
}
# expect WHAT WANTED GOT
expect() {
    if [ "$2" = "$3" ]; then pass "$1"; else flunk "$1: wanted '$2', got '$3'"; fi
}
# expect_in WHAT TEXT FILE: the file holds the text.
expect_in() {
    if grep -qF -- "$2" "$3"; then pass "$1"; else flunk "$1: '$2' not in: $(tail -c 600 "$3")"; fi
}

now() { date +%s.%N; }
# seconds_between T0 T1
seconds_between() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
# at_most WHAT SECONDS LIMIT
at_most() {
    if awk -v s="$2" -v l="$3" 'BEGIN { exit !(s <= l) }'; then
        pass "$1 ($2 s)"
    else
        flunk "$1: $2 s, more than $3 s"
    fi
}

# vm_request unplug|plug: the host does it through QMP; waits until it is done (20 s at most).
request_count=0
vm_request() {
    request_count=$((request_count + 1))
    req=$K4_VM_SHARE/qmp/$request_count
    echo "$1" >"$req.tmp"
    mv "$req.tmp" "$req.req"
    i=0
    while [ ! -f "$req.done" ]; do
        i=$((i + 1))
        if [ $i -gt 400 ]; then
            flunk "the host did not $1 the adapter within 20 s"
            return 1
        fi
        sleep 0.05
    done
    read -r rc rest <"$req.done"
    [ "$rc" = 0 ] || flunk "$1: $rest"
    [ "$rc" = 0 ]
}

# wait_for_file FILE SECONDS: true once FILE exists.
wait_for_file() {
    i=0
    while [ ! -e "$1" ]; do
        i=$((i + 1))
        [ $i -gt $(($2 * 20)) ] && return 1
        sleep 0.05
    done
}

# wait_for_line FILE REGEX SECONDS PID: true once a line of FILE matches; false when PID ended
# first.
wait_for_line() {
    i=0
    while ! grep -qE -- "$2" "$1" 2>/dev/null; do
        kill -0 "$4" 2>/dev/null || return 1
        i=$((i + 1))
        [ $i -gt $(($3 * 50)) ] && return 1
        sleep 0.02
    done
}

finish() {
    echo "$failures failure(s)"
    [ "$failures" -eq 0 ]
}
