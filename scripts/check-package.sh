#!/usr/bin/env bash
# Builds the Debian package from a build folder and checks it as a distribution would: lintian without an
# error or warning, the AppStream metainfo and the desktop entries validate, every man page renders, every
# program answers --version and --help, the udev rule parses, no program links a library it does not use.
# Generic on purpose: whatever man pages, desktop entries, metainfo files and programs the package holds are
# checked. Exit 77 (skipped) when a checking tool is missing.
set -euo pipefail
build=$(cd "${1:?usage: check-package.sh BUILD_DIR}" && pwd)
for tool in cpack dpkg-deb desktop-file-validate man lintian appstreamcli readelf nm; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# The compressed man pages and the changelog are build products of their own.
cmake --build "$build" --target zorvan_package_files >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "build"; }
(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/out/zorvan_*.deb 2>/dev/null | head -1)
[ -n "$deb" ] || fail "no zorvan_*.deb was made"
echo "package: $(basename "$deb") ($(du -h "$deb" | cut -f1))"

# Lintian decides what a distribution would refuse; an override, should one be needed, goes into the package
# with a comment saying why.
status=0
lintian --fail-on error,warning --display-info --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>&1 || status=$?
grep -v 'running with root privileges is not recommended' "$work/lintian.txt" || true
[ "$status" = 0 ] || fail "lintian"

# Dependencies come from the shared-library scan, plus the few it cannot see.
depends=$(dpkg-deb -f "$deb" Depends)
recommends=$(dpkg-deb -f "$deb" Recommends)
echo "Depends: $depends"
echo "Recommends: $recommends"
for want in libqt6widgets6 libhidapi-hidraw0 libserialport0 qt6-qpa-plugins; do
  grep -q "$want" <<<"$depends" || fail "Depends lacks $want"
done
grep -q "fonts-noto-cjk | fonts-wqy-microhei" <<<"$recommends" || fail "Recommends lacks the CJK fonts"

root="$work/root"
dpkg-deb -x "$deb" "$root"
dpkg-deb -e "$deb" "$work/control"
for f in usr/bin/zorvan usr/bin/zorvan-j usr/bin/zorvanctl usr/bin/zorvan-device \
         usr/share/doc/zorvan/copyright usr/share/doc/zorvan/changelog.gz \
         usr/share/zorvan/manual/manual-en.html usr/share/zorvan/manual/manual-zh.html \
         usr/share/icons/hicolor/scalable/apps/zorvan.svg usr/share/icons/hicolor/256x256/apps/zorvan.png \
         usr/lib/udev/rules.d/70-zorvan.rules; do
  [ -e "$root/$f" ] || fail "missing /$f"
done

# Every picture the manual shows is in the package.
for page in "$root"/usr/share/zorvan/manual/*.html; do
  for img in $(grep -o 'src="[^"]*"' "$page" | sed 's/src="\(.*\)"/\1/'); do
    [ -f "$(dirname "$page")/$img" ] || fail "$(basename "$page") shows $img, which is not installed"
  done
done

for d in "$root"/usr/share/applications/*.desktop; do
  out=$(desktop-file-validate "$d" 2>&1) || fail "desktop-file-validate $(basename "$d"): $out"
  [ -z "$out" ] || fail "desktop-file-validate $(basename "$d"): $out"
  exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$d")
  [ -x "$root/usr/bin/$exec_name" ] || fail "$(basename "$d") runs $exec_name, which is not installed"
done

metainfo=("$root"/usr/share/metainfo/*.metainfo.xml)
[ -e "${metainfo[0]}" ] || fail "no AppStream metainfo"
for m in "${metainfo[@]}"; do
  appstreamcli validate --no-net "$m" || fail "appstreamcli validate $(basename "$m")"
  launchable=$(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' "$m")
  [ -f "$root/usr/share/applications/$launchable" ] || fail "$(basename "$m") launches $launchable, not installed"
  # Software centres join the component, its file and its desktop entry by the one reverse-DNS ID.
  id=$(sed -n 's:.*<id>\(.*\)</id>.*:\1:p' "$m")
  [[ "$id" =~ ^[a-z][a-z0-9]*(\.[a-z_][a-z0-9_]*){2,}$ ]] || fail "$(basename "$m"): $id is no reverse-DNS ID"
  [[ "$id" != example.* ]] || fail "$(basename "$m"): $id is a placeholder"
  [ "$(basename "$m")" = "$id.metainfo.xml" ] || fail "$(basename "$m") holds $id"
  [ "$launchable" = "$id.desktop" ] || fail "$id launches $launchable"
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
grep -q 'udevadm trigger' "$work/control/postinst" || fail "postinst does not trigger udev"
sh -n "$work/control/postinst" || fail "postinst does not parse"

# The service: removing the package stops and disables it, a purge leaves no link behind, and its unit keeps
# it confined (systemd-analyze's exposure 2 or below), where the tool is there to say.
for script in prerm postrm; do
  [ -f "$work/control/$script" ] || fail "no $script"
  sh -n "$work/control/$script" || fail "$script does not parse"
done
grep -q 'deb-systemd-invoke stop zorvand.service' "$work/control/prerm" || fail "prerm does not stop zorvand"
grep -q 'deb-systemd-helper disable zorvand.service' "$work/control/prerm" || fail "prerm does not disable zorvand"
grep -q 'deb-systemd-helper purge zorvand.service' "$work/control/postrm" || fail "postrm does not purge zorvand"
unit="$root/usr/lib/systemd/system/zorvand.service"
[ -f "$unit" ] || fail "missing /usr/lib/systemd/system/zorvand.service"
if command -v systemd-analyze >/dev/null; then
  exposure=$(systemd-analyze security --offline=true "$unit" 2>/dev/null |
    sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
  [ -n "$exposure" ] || fail "systemd-analyze security gave no exposure for zorvand.service"
  awk -v e="$exposure" 'BEGIN { exit !(e <= 2.0) }' || fail "zorvand.service exposure $exposure is above 2"
  echo "zorvand.service exposure: $exposure"
fi

# Every program has a page; every page renders without a warning.
programs=("$root"/usr/bin/*)
[ -d "$root/usr/sbin" ] && programs+=("$root"/usr/sbin/*)
for p in "${programs[@]}"; do
  [ -e "$root/usr/share/man/man1/$(basename "$p").1.gz" ] || [ -e "$root/usr/share/man/man8/$(basename "$p").8.gz" ] ||
    fail "$(basename "$p") has no man page"
done
for m in "$root"/usr/share/man/man*/*.gz; do
  out=$(MANWIDTH=80 man --warnings -l "$m" 2>&1 >/dev/null) || fail "man $(basename "$m")"
  [ -z "$out" ] || fail "man $(basename "$m") warns: $out"
  grep -q "SYNOPSIS" <<<"$(MANWIDTH=80 man -l "$m" 2>/dev/null)" || fail "man $(basename "$m") renders no SYNOPSIS"
done

# Every program names its release and describes its options; none links a library it does not use. The
# consoles answer without a display.
version=$(dpkg-deb -f "$deb" Version)
for p in "${programs[@]}"; do
  name=$(basename "$p")
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$p" --version 2>&1) || fail "$name --version: $out"
  [ "$out" = "$name $version" ] || fail "$name --version says '$out', not '$name $version'"
  env -u DISPLAY -u WAYLAND_DISPLAY "$p" --help >"$work/help.txt" 2>&1 || fail "$name --help: $(cat "$work/help.txt")"
  grep -qi "usage" "$work/help.txt" || fail "$name --help shows no usage"
  unused=$(ldd -u "$p" 2>/dev/null | grep '^[[:space:]]*/' || true)
  [ -z "$unused" ] || fail "$name links libraries it does not use: $unused"
done

# Hardened as Debian builds its own programs (lintian only mentions missing hardening as information): read-only
# relocations bound at start, stack protector, fortified libc calls. Not for a build that switched it off.
if grep -q '^ZORVAN_HARDENING:BOOL=OFF' "$build/CMakeCache.txt" 2>/dev/null; then
  echo "hardening not checked: the build was configured with ZORVAN_HARDENING=OFF"
else
  for p in "${programs[@]}"; do
    name=$(basename "$p")
    # Read whole before matching: grep -q stops early, and pipefail would count the writer's broken pipe.
    headers=$(readelf -lW "$p") dynamic=$(readelf -d "$p") symbols=$(nm -D "$p")
    grep -q GNU_RELRO <<<"$headers" || fail "$name has no RELRO"
    grep -q BIND_NOW <<<"$dynamic" || fail "$name is not bound at start (bindnow)"
    grep -q '__stack_chk_fail' <<<"$symbols" || fail "$name has no stack protector"
    grep -q '_chk@' <<<"$symbols" || fail "$name uses no fortified libc call"
  done
fi
echo "package check passed"
