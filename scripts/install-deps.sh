#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and the demo need,
# only those that are missing. Uses sudo when not run as root. clang with its
# libFuzzer runtime builds the fuzz targets (fuzz/); llvm measures what they cover.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  qt6-base-dev qt6-serialport-dev qt6-svg-dev qt6-qpa-plugins
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libx11-dev libxi-dev libxtst-dev libxrandr-dev libxfixes-dev libsm-dev libice-dev
  xvfb xserver-xephyr x11-utils xdotool trayer icewm fontconfig fonts-dejavu-core libglib2.0-bin desktop-file-utils
  valgrind
  dbus-daemon dbus-session-bus-common xfwm4
  clang libclang-rt-14-dev llvm
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update
"${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
# A font package can change its folder after fontconfig's trigger has built
# the system's font cache; bring the cache up to date.
"${sudo[@]}" fc-cache -s
