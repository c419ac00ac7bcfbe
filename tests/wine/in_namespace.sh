#!/usr/bin/env bash
# Runs a command with Wine made safe for this machine, inside a private mount namespace (start
# it with `unshare -m --propagation private`): every /dev/ttyS* is covered by /dev/null, since
# Wine maps COM1, COM2, ... to /dev/ttyS0, /dev/ttyS1, ... and ttyS0 is the console here; the
# cover is checked before anything of Wine runs. WINEPREFIX must name a throwaway folder; the
# prefix's wineserver is started here, its output to $WINEPREFIX.server.log (one that Wine
# started on its own would write its object dumps to the programs' error output).
#   in_namespace.sh command args...
set -euo pipefail

if [ -z "${WINEPREFIX:-}" ]; then
    echo "in_namespace.sh: WINEPREFIX is not set" >&2
    exit 2
fi
if [ "$(readlink /proc/self/ns/mnt)" = "$(readlink /proc/1/ns/mnt)" ]; then
    echo "in_namespace.sh: not in a private mount namespace (run it under unshare -m)" >&2
    exit 2
fi
null_id=$(stat -c '%t:%T' /dev/null)
for tty in /dev/ttyS*; do
    [ -e "$tty" ] || continue
    mount --bind /dev/null "$tty"
done
for tty in /dev/ttyS*; do
    [ -e "$tty" ] || continue
    if [ "$(stat -c '%t:%T' "$tty")" != "$null_id" ]; then
        echo "in_namespace.sh: $tty is not covered; Wine is not started" >&2
        exit 2
    fi
done

export WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
log=$WINEPREFIX.server.log
stop_server() {
    wineserver -k >>"$log" 2>&1 || true
    wineserver -w >>"$log" 2>&1 || true
}
trap stop_server EXIT
# Now and then the making of a fresh prefix fails inside Wine ("could not load kernel32.dll");
# the prefix is then made again from nothing, three times at most.
for attempt in 1 2 3; do
    mkdir -p "$WINEPREFIX"
    wineserver -p >>"$log" 2>&1
    rc=0
    wineboot -i >>"$log" 2>&1 || rc=$?
    [ "$rc" = 0 ] && break
    echo "in_namespace.sh: making the prefix failed (wineboot exit $rc, attempt $attempt of 3):" \
        "$(tail -1 "$log")" >&2
    stop_server
    [ "$attempt" = 3 ] && exit "$rc"
    rm -rf "$WINEPREFIX"
done
"$@"
