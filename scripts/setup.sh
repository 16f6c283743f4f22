#!/usr/bin/env bash
# Installs what the build and the tests need from Debian's packages (as root), skipping what is there.
set -euo pipefail
packages=(
  g++ cmake ninja-build pkg-config git ccache mold
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev libgl-dev qt6-translations-l10n
  libhidapi-dev libserialport-dev libxlsxwriter-dev
  fonts-wqy-microhei xvfb xauth
  dpkg-dev file desktop-file-utils man-db lintian appstream
  python3-openpyxl poppler-utils
  locales
  libboost-dev libssl-dev nlohmann-json3-dev chromium chromium-driver python3-selenium
  libsqlite3-dev libtomlplusplus-dev libmosquitto-dev mosquitto python3-prometheus-client python3-paho-mqtt
)
# Fuzzing (scripts/fuzz.sh) only: clang and its libFuzzer runtime.
if [[ "${1:-}" == "--fuzz" ]]; then
  packages+=(clang libclang-rt-14-dev)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# A decimal-comma locale: the widget and report tests run once more under it (LC_ALL=de_DE.UTF-8).
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  echo "Generating the de_DE.UTF-8 locale"
  localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
