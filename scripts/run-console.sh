#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds everything and starts the console against a simulated device.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
if [ -x build/src/ui/zorvan ]; then
  args=(--demo "$@")
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    exec xvfb-run -a build/src/ui/zorvan "${args[@]}"
  fi
  exec build/src/ui/zorvan "${args[@]}"
fi
# Until the window exists: a simulated device on loopback (Ctrl+C stops it).
exec build/src/device/zorvan-device --tcp 127.0.0.1:8899 "$@"
