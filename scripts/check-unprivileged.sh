#!/usr/bin/env bash
# Connects to the simulated device on loopback as an unprivileged user (nobody) with the console's link
# code (zorvanctl shares it), and checks that the network link opens without root: the echo check falls
# back quietly when raw and ping sockets are not allowed. Exit 77 (skipped) unless run as root with setpriv.
set -euo pipefail
build=$(cd "${1:?usage: check-unprivileged.sh BUILD_DIR}" && pwd)
[ "$(id -u)" = 0 ] || { echo "skipped: needs root to drop to another user"; exit 77; }
command -v setpriv >/dev/null || { echo "skipped: setpriv is not installed"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }

# The build folder may not be readable by others; the tool goes into a scratch folder that is.
work=$(mktemp -d)
device_pid=
cleanup() { [ -n "$device_pid" ] && kill "$device_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
chmod 755 "$work"
install -m 755 "$build/src/cli/zorvanctl" "$work/zorvanctl"

"$build/src/device/zorvan-device" --tcp 127.0.0.1:0 >"$work/device.out" 2>&1 &
device_pid=$!
for _ in $(seq 100); do grep -q '^tcp ' "$work/device.out" && break; sleep 0.1; done
address=$(sed -n 's/^tcp //p' "$work/device.out")
[ -n "$address" ] || fail "the simulated device did not start: $(cat "$work/device.out")"

as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all --
           env -i PATH=/usr/bin:/bin HOME=/nonexistent)
[ "$("${as_nobody[@]}" id -u)" = 65534 ] || fail "could not become nobody"
"${as_nobody[@]}" "$work/zorvanctl" --net "$address" info >"$work/info.out" 2>"$work/info.err" ||
  fail "zorvanctl as nobody: $(cat "$work/info.err")"
grep -q '^version ' "$work/info.out" || fail "no version line: $(cat "$work/info.out")"
[ ! -s "$work/info.err" ] || fail "zorvanctl as nobody said: $(cat "$work/info.err")"
echo "connected as nobody: $(head -1 "$work/info.out")"
