#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and the demo need,
# only those that are missing. Uses sudo when not run as root. clang with its
# libFuzzer runtime builds the fuzz targets (fuzz/); llvm measures what they cover;
# clang-format checks the house style (scripts/check-format.sh).
#   scripts/install-deps.sh --release  only what a Release build of the program
#                                      needs (scripts/install.sh)
# Where there is no sudo it prints the command to give as root and stops.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  qt6-base-dev qt6-serialport-dev qt6-svg-dev qt6-qpa-plugins
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libx11-dev libxi-dev libxtst-dev libxrandr-dev libxfixes-dev libsm-dev libice-dev
  xvfb xserver-xephyr x11-utils xdotool trayer icewm fontconfig fonts-dejavu-core libglib2.0-bin desktop-file-utils
  valgrind strace
  at-spi2-core dbus-daemon dbus-session-bus-common xfwm4
  clang libclang-rt-14-dev llvm
  clang-format
  libwayland-dev qt6-wayland sway
  build-essential debhelper lintian appstream fakeroot file man-db
)

# A Release build of the program, and what it needs to run; nothing of the
# tests, the fuzzers, the benchmarks, the demo or the package.
release_packages=(
  cmake g++ make pkg-config
  qt6-base-dev qt6-serialport-dev qt6-svg-dev qt6-qpa-plugins
  libx11-dev libxtst-dev libxrandr-dev libxfixes-dev
  libwayland-dev
)
case ${1:-} in
  "") ;;
  --release) packages=("${release_packages[@]}") ;;
  -h | --help) sed -n '2,8s/^# \{0,1\}//p' "$0"; exit 0 ;;
  *) echo "install-deps: unknown argument \"$1\" (--release or nothing; --help tells more)" >&2; exit 2 ;;
esac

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

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "install-deps: these packages are missing: ${missing[*]}" >&2
    echo "install-deps: there is no sudo here; install them as root (with root's password), then run this again:" >&2
    echo "  su -c 'apt-get update && apt-get install --no-install-recommends ${missing[*]}'" >&2
    exit 1
  fi
  sudo=(sudo)
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${missing[@]}"
# A font package can change its folder after fontconfig's trigger has built
# the system's font cache; bring the cache up to date.
"${sudo[@]}" fc-cache -s
