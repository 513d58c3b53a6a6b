#!/usr/bin/env bash
# Start-up failures that end the program with status 101 and a report, run
# for real against the built program: a process limit that leaves no room
# for the context thread, and a log folder that cannot be made.
set -u
tarvo="$1"
fail=0
check() {  # name, expected status, stderr pattern, status, stderr file
    if [ "$4" -ne "$2" ] || ! grep -q -- "$3" "$5"; then
        echo "FAIL $1: status $4, stderr:"; cat "$5"; fail=1
    else
        echo "ok   $1"
    fi
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"

# An unprivileged user whose process limit leaves no room for a second
# thread: the context thread cannot start. The user runs a copy of the bundle
# in a folder it can reach, wherever the build lives.
#
# The limit counts the thread the web engine's allocator starts while the
# application module loads, so it is two. Under AddressSanitizer that
# allocator starts none; two would let the context thread start and fall on
# the runtime's workers instead, so there it is one.
limit=2
[ -n "${TARVO_SANITIZE:-}" ] && limit=1
bundle=$(cd "$(dirname "$tarvo")/../.." && pwd)
cp -a "$bundle" "$work/Tarvo.app"
chmod -R a+rX "$work/Tarvo.app"
HOME="$work" prlimit --nproc=$limit:$limit setpriv --reuid=65534 --regid=65534 --clear-groups \
    "$work/Tarvo.app/Contents/MacOS/$(basename "$tarvo")" >"$work/out" 2>"$work/err"
check "context thread cannot start" 101 "^unable to create thread with 8MiB stack: Os { code: 11" $? "$work/err"

# A plain file where the log folder should be.
mkdir -p "$work/home/Library"
touch "$work/home/Library/Logs"
HOME="$work/home" DISPLAY=:none "$tarvo" >"$work/out" 2>"$work/err"
check "log folder cannot be made" 101 "error while running application: Io(" $? "$work/err"
[ -s "$work/out" ] && { echo "FAIL: wrote to standard output before failing"; fail=1; }

# Arbitrary arguments change nothing: the same stop, the same report.
HOME="$work/home" DISPLAY=:none "$tarvo" --flag -x some/path >"$work/out" 2>"$work/err"
check "arguments are not read" 101 "error while running application: Io(" $? "$work/err"

[ $fail -eq 0 ] && echo "3 passed, 0 failed" || echo "some checks failed"
exit $fail
