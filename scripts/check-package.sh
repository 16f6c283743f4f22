#!/usr/bin/env bash
# Builds the Debian package from a build folder, unpacks it into a scratch root and checks its files:
# the desktop entries validate, the udev rule parses, the man pages render, the installed tool runs.
# Exit 77 (skipped) when a checking tool is missing.
set -euo pipefail
build=$(cd "${1:?usage: check-package.sh BUILD_DIR}" && pwd)
for tool in cpack dpkg-deb desktop-file-validate man; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/out/zorvan_*.deb 2>/dev/null | head -1)
[ -n "$deb" ] || fail "no zorvan_*.deb was made"
echo "package: $(basename "$deb") ($(du -h "$deb" | cut -f1))"

# Dependencies come from the shared-library scan, plus the few it cannot see.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for want in libqt6widgets6 libhidapi-hidraw0 libserialport0 qt6-qpa-plugins fonts-wqy-microhei; do
  grep -q "$want" <<<"$depends" || fail "Depends lacks $want"
done

root="$work/root"
dpkg-deb -x "$deb" "$root"
for f in usr/bin/zorvan usr/bin/zorvan-j usr/bin/zorvanctl usr/bin/zorvan-device \
         usr/share/applications/zorvan.desktop usr/share/applications/zorvan-j.desktop \
         usr/share/icons/hicolor/scalable/apps/zorvan.svg usr/share/icons/hicolor/scalable/apps/zorvan-j.svg \
         usr/share/man/man1/zorvanctl.1 usr/share/man/man1/zorvan-device.1 \
         usr/lib/udev/rules.d/70-zorvan.rules; do
  [ -e "$root/$f" ] || fail "missing /$f"
done

for d in "$root"/usr/share/applications/*.desktop; do
  out=$(desktop-file-validate "$d" 2>&1) || fail "desktop-file-validate $(basename "$d"): $out"
  [ -z "$out" ] || fail "desktop-file-validate $(basename "$d"): $out"
  exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$d")
  [ -x "$root/usr/bin/$exec_name" ] || fail "$(basename "$d") runs $exec_name, which is not installed"
done

rules="$root/usr/lib/udev/rules.d/70-zorvan.rules"
if command -v udevadm >/dev/null && udevadm verify --help >/dev/null 2>&1; then
  udevadm verify "$rules" || fail "udevadm verify"
else
  # Each rule: comma-separated KEY==/!=/=/+= "value" pairs.
  pair='[A-Za-z]+(\{[A-Za-z0-9_]+\})?[[:space:]]*(==|!=|\+=|=)[[:space:]]*"[^"]*"'
  while IFS= read -r line; do
    [[ "$line" =~ ^[[:space:]]*(#|$) ]] && continue
    grep -Eq "^[[:space:]]*$pair([[:space:]]*,[[:space:]]*$pair)*[[:space:]]*$" <<<"$line" || fail "udev rule does not parse: $line"
  done <"$rules"
fi
grep -q 'ATTRS{idVendor}=="0483", ATTRS{idProduct}=="5750", TAG+="uaccess"' "$rules" || fail "udev rule lacks the uaccess tag"

for m in "$root"/usr/share/man/man1/*.1; do
  out=$(MANWIDTH=80 man --warnings -l "$m" 2>&1 >/dev/null) || fail "man $(basename "$m")"
  [ -z "$out" ] || fail "man $(basename "$m") warns: $out"
  MANWIDTH=80 man -l "$m" 2>/dev/null | grep -q "SYNOPSIS" || fail "man $(basename "$m") renders no SYNOPSIS"
done

"$root/usr/bin/zorvanctl" --help | grep -q "^usage: zorvanctl" || fail "installed zorvanctl --help"
"$root/usr/bin/zorvan-device" --help | grep -q "^Usage: zorvan-device" || fail "installed zorvan-device --help"
echo "package check passed"
